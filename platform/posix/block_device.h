// What Linux tells of the block device under a file system, read from sysfs.
#pragma once

#include <string>

namespace fsvc::block_device {

// Whether the block device `major`:`minor` spins, read under `sysDevBlock` (/sys/dev/block, or a
// copy of its shape in a test): 1 where it lies on a disk that seeks with a moving head, 0 where
// it does not, -1 where that cannot be told.
// - A partition has no queue of its own; its disk's is read.
// - A device built over others (device-mapper, md: the names in its slaves/ folder) spins where
//   any device under it spins, does not where none does, and is unknown otherwise.
// - A loop device is what the disk of its backing file is (found by that file's stat); unknown
//   where that file cannot be found.
// - A disk's queue/rotational 1 counts only from a physical disk: a virtual disk (virtio, Xen's
//   vbd, or a SCSI or ATA disk whose vendor or model names QEMU, VMware, Hyper-V or VirtualBox)
//   says 1 whenever its host does not say otherwise, so there it is unknown.
// - No such device (a RAM, network or overlay file system) or no flag is unknown.
int Rotational(const std::string& sysDevBlock, unsigned major, unsigned minor);

}  // namespace fsvc::block_device
