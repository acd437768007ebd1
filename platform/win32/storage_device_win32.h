// What Windows tells of the disk under a volume: whether a virtual machine's host emulates it.
#pragma once

#include <cstddef>

namespace fsvc::storage_device {

// True where a STORAGE_DEVICE_DESCRIPTOR of `size` bytes, as IOCTL_STORAGE_QUERY_PROPERTY gives
// it for StorageDeviceProperty, describes a virtual disk: its bus is a virtual one (a VHD or a
// virtual bus) or its vendor or product names QEMU, VMware, Hyper-V ("Msft", "Virtual Disk") or
// VirtualBox. Such disks report a seek penalty whatever lies under them. Offsets that point
// outside the descriptor are ignored.
bool IsVirtualDisk(const void* descriptor, size_t size);

}  // namespace fsvc::storage_device
