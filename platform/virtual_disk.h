// Which disks a virtual machine's host emulates, told by the names the disk gives itself.
#pragma once

#include <string>

namespace fsvc {

// True where a disk's vendor and model (product), as SCSI, ATA or Windows' storage descriptor give
// them, in any case and with spaces around them, name a disk that a virtual machine's host
// emulates: QEMU's, VMware's, Hyper-V's ("Msft" with "Virtual Disk") or VirtualBox's. Such a disk
// says it spins whenever its host does not say otherwise.
bool IsVirtualDiskName(const std::string& vendor, const std::string& model);

}  // namespace fsvc
