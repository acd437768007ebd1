// Which disks Windows describes as a virtual machine's, whose seek penalty is not taken as a
// spinning disk: descriptors as IOCTL_STORAGE_QUERY_PROPERTY fills them (the header, then the
// vendor and product strings at their offsets).
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/storage_device_win32.h"

namespace testing_support {
namespace {

// A descriptor of `bus` with the vendor and product strings after its header (nullptr: offset 0,
// as the system gives for a string the device does not have), as the system lays it out.
std::vector<unsigned char> Descriptor(STORAGE_BUS_TYPE bus, const char* vendor,
                                      const char* product) {
    STORAGE_DEVICE_DESCRIPTOR header = {};
    header.Version = sizeof header;
    header.BusType = bus;
    // The whole size is known first and the bytes are placed into it: a vector that grows by
    // insert has GCC at -O3 warn of a write out of bounds that cannot happen (array-bounds).
    const size_t vendorBytes = vendor ? std::strlen(vendor) + 1 : 0;
    const size_t productBytes = product ? std::strlen(product) + 1 : 0;
    std::vector<unsigned char> bytes(sizeof header + vendorBytes + productBytes);
    header.VendorIdOffset = vendor ? static_cast<DWORD>(sizeof header) : 0;
    header.ProductIdOffset = product ? static_cast<DWORD>(sizeof header + vendorBytes) : 0;
    header.Size = static_cast<DWORD>(bytes.size());
    std::memcpy(bytes.data(), &header, sizeof header);
    if (vendor) std::memcpy(bytes.data() + header.VendorIdOffset, vendor, vendorBytes);
    if (product) std::memcpy(bytes.data() + header.ProductIdOffset, product, productBytes);
    return bytes;
}

TEST(StorageDevice, VirtualDisksByBusVendorAndProduct) {
    struct Case {
        const char* what;
        STORAGE_BUS_TYPE bus;
        const char* vendor;
        const char* product;
        bool isVirtual;
    };
    const Case cases[] = {
        {"Hyper-V SCSI", BusTypeScsi, "Msft    ", "Virtual Disk    ", true},
        {"VMware SCSI", BusTypeSas, "VMware  ", "Virtual disk    ", true},
        {"VMware NVMe", BusTypeNvme, "NVMe    ", "VMware Virtual N", true},
        {"QEMU SATA", BusTypeSata, nullptr, "QEMU HARDDISK", true},
        {"QEMU SCSI", BusTypeScsi, "QEMU    ", "QEMU HARDDISK   ", true},
        {"VirtualBox", BusTypeSata, nullptr, "VBOX HARDDISK", true},
        {"a mounted VHD", BusTypeFileBackedVirtual, "Msft    ", "Virtual Disk    ", true},
        {"a VHD without strings", BusTypeFileBackedVirtual, nullptr, nullptr, true},
        {"a virtual bus", BusTypeVirtual, nullptr, "Some Disk", true},
        {"a Seagate on SATA", BusTypeSata, nullptr, "ST2000DM008-2FR102", false},
        {"a SAS disk", BusTypeSas, "SEAGATE ", "ST4000NM0023    ", false},
        {"no strings at all", BusTypeAta, nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<unsigned char> bytes = Descriptor(c.bus, c.vendor, c.product);
        EXPECT_EQ(fsvc::storage_device::IsVirtualDisk(bytes.data(), bytes.size()), c.isVirtual);
    }
}

// A descriptor cut short, or one whose offsets point past what was written, names nothing.
TEST(StorageDevice, StringsOutsideTheDescriptorAreNotRead) {
    std::vector<unsigned char> bytes = Descriptor(BusTypeScsi, "Msft    ", "Virtual Disk    ");
    EXPECT_FALSE(fsvc::storage_device::IsVirtualDisk(bytes.data(), sizeof(DWORD)));
    // Size says the strings were not written (a buffer too small for them).
    STORAGE_DEVICE_DESCRIPTOR header;
    std::memcpy(&header, bytes.data(), sizeof header);
    header.Size = sizeof header;
    std::memcpy(bytes.data(), &header, sizeof header);
    EXPECT_FALSE(fsvc::storage_device::IsVirtualDisk(bytes.data(), bytes.size()));
    // A string without its end inside the descriptor.
    bytes = Descriptor(BusTypeScsi, "Msft    ", nullptr);
    bytes.pop_back();
    std::memcpy(&header, bytes.data(), sizeof header);
    header.Size = static_cast<DWORD>(bytes.size());
    std::memcpy(bytes.data(), &header, sizeof header);
    EXPECT_FALSE(fsvc::storage_device::IsVirtualDisk(bytes.data(), bytes.size()));
}

}  // namespace
}  // namespace testing_support
