// Whether a path lies on a disk that seeks with a moving head: the volume's seek penalty, not
// taken from a virtual machine's disk.
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <string>

#include "platform/virtual_disk.h"
#include "platform/win32/file_system_win32.h"
#include "platform/win32/storage_device_win32.h"

namespace fsvc {

using win32::Failed;

bool OnRotatingDisk(const CString& path) {
    wchar_t mountPoint[MAX_PATH];
    wchar_t volume[MAX_PATH];
    if (!::GetVolumePathNameW(path.c_str(), mountPoint, MAX_PATH) ||
        !::GetVolumeNameForVolumeMountPointW(mountPoint, volume, MAX_PATH)) {
        return Failed(false);
    }
    // "\\?\Volume{...}\" names the volume's root; without its last backslash, the volume itself,
    // which answers the storage queries without administrator rights when opened for no access.
    CString device = volume;
    if (!device.empty() && device.back() == L'\\') device.pop_back();
    const HANDLE handle = ::CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Failed(false);
    STORAGE_PROPERTY_QUERY query = {};
    query.PropertyId = StorageDeviceSeekPenaltyProperty;
    query.QueryType = PropertyStandardQuery;
    DEVICE_SEEK_PENALTY_DESCRIPTOR penalty = {};
    DWORD bytes = 0;
    const BOOL answered =
        ::DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &penalty,
                          sizeof penalty, &bytes, nullptr);
    if (!answered) Failed(false);
    bool rotating = answered && bytes >= sizeof penalty && penalty.IncursSeekPenalty;
    if (rotating) {
        // Hyper-V's and VMware's disks, and VHDs, report a seek penalty whatever lies under them:
        // from those the answer is not taken. The descriptor's strings follow it in the buffer.
        query.PropertyId = StorageDeviceProperty;
        alignas(STORAGE_DEVICE_DESCRIPTOR) unsigned char descriptor[1024] = {};
        if (::DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                              descriptor, sizeof descriptor, &bytes, nullptr) &&
            storage_device::IsVirtualDisk(descriptor, bytes)) {
            rotating = false;
        }
    }
    ::CloseHandle(handle);
    return rotating;
}

namespace storage_device {

namespace {

// The text at `offset` in the descriptor; empty where there is none (offset 0) or it does not end
// inside the descriptor.
std::string DescriptorText(const unsigned char* bytes, size_t size, DWORD offset) {
    if (offset == 0 || offset >= size) return {};
    const unsigned char* end =
        static_cast<const unsigned char*>(std::memchr(bytes + offset, 0, size - offset));
    if (!end) return {};
    return std::string(reinterpret_cast<const char*>(bytes + offset),
                       static_cast<size_t>(end - (bytes + offset)));
}

}  // namespace

bool IsVirtualDisk(const void* descriptor, size_t size) {
    if (size < sizeof(STORAGE_DEVICE_DESCRIPTOR)) return false;
    STORAGE_DEVICE_DESCRIPTOR header;
    std::memcpy(&header, descriptor, sizeof header);
    if (header.BusType == BusTypeVirtual || header.BusType == BusTypeFileBackedVirtual) return true;
    // Only what the system wrote counts, however large the buffer was.
    if (header.Size < size) size = header.Size;
    const auto* bytes = static_cast<const unsigned char*>(descriptor);
    return IsVirtualDiskName(DescriptorText(bytes, size, header.VendorIdOffset),
                             DescriptorText(bytes, size, header.ProductIdOffset));
}

}  // namespace storage_device

}  // namespace fsvc
