#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/posix/block_device.h"
#include "platform/virtual_disk.h"

namespace fsvc::block_device {

namespace {

namespace fs = std::filesystem;

// Devices over devices (a loop over a file on a dm device over an md device ...) deeper than this
// are taken as unknown; it also ends a loop device whose backing file lies on itself.
constexpr int kMaxDepth = 8;

// The first line of a sysfs file without the spaces and line end around it; empty when it cannot
// be read.
std::string ReadLine(const fs::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return {};
    char buffer[4096];
    std::string line;
    if (std::fgets(buffer, sizeof buffer, file)) line = buffer;
    std::fclose(file);
    const size_t last = line.find_last_not_of(" \t\r\n");
    line.erase(last == std::string::npos ? 0 : last + 1);
    line.erase(0, line.find_first_not_of(" \t"));
    return line;
}

// True where the disk whose sysfs folder is `disk` is one that a virtual machine's host emulates:
// its driver is a paravirtual one, its PCI vendor is virtio's, or its SCSI/ATA strings say so.
bool IsVirtualDisk(const fs::path& disk) {
    std::error_code error;
    const fs::path driver = fs::read_symlink(disk / "device/driver", error);
    if (!error) {
        const std::string name = driver.filename().native();
        // virtio's block driver; Xen's paravirtual disks (xvd*) are driven by "vbd".
        if (name == "virtio_blk" || name == "vbd" || name == "xen-blkfront") return true;
    }
    const std::string vendor = ReadLine(disk / "device/vendor");
    // virtio devices give their PCI vendor here (Red Hat's, which virtio uses).
    if (vendor == "0x1af4") return true;
    return IsVirtualDiskName(vendor, ReadLine(disk / "device/model"));
}

// The flag of the device whose sysfs folder `device` is (a disk or a partition), as Rotational()
// describes it.
int DeviceRotational(const std::string& sysDevBlock, const fs::path& device, int depth);

// The flag of the device `major`:`minor`, looked up under `sysDevBlock`.
int NumberRotational(const std::string& sysDevBlock, unsigned major, unsigned minor, int depth) {
    if (depth > kMaxDepth) return -1;
    std::error_code error;
    const fs::path device = fs::canonical(
        fs::path(sysDevBlock) / (std::to_string(major) + ":" + std::to_string(minor)), error);
    return error ? -1 : DeviceRotational(sysDevBlock, device, depth);
}

int DeviceRotational(const std::string& sysDevBlock, const fs::path& device, int depth) {
    std::error_code error;
    // A partition's folder lies in its disk's, which holds the queue and the device.
    const fs::path disk = fs::exists(device / "partition", error) ? device.parent_path() : device;

    // device-mapper and md: the devices they are built on decide; one that spins makes the whole
    // spin (its head is on the path of every copy that lands on it).
    bool anySlave = false;
    int combined = 0;
    for (fs::directory_iterator it(disk / "slaves", error), end; !error && it != end;
         it.increment(error)) {
        std::error_code linkError;
        const fs::path slave = fs::canonical(it->path(), linkError);
        const int flag = linkError ? -1 : DeviceRotational(sysDevBlock, slave, depth + 1);
        anySlave = true;
        if (flag == 1) return 1;
        if (flag == -1) combined = -1;
    }
    if (anySlave) return combined;

    // A loop device is as fast as the disk under the file behind it.
    const std::string backing = ReadLine(disk / "loop/backing_file");
    if (!backing.empty()) {
        struct stat st;
        if (::stat(backing.c_str(), &st) != 0) return -1;
        return NumberRotational(sysDevBlock, major(st.st_dev), minor(st.st_dev), depth + 1);
    }

    const std::string flag = ReadLine(disk / "queue/rotational");
    if (flag == "0") return 0;
    if (flag == "1") return IsVirtualDisk(disk) ? -1 : 1;
    return -1;
}

}  // namespace

int Rotational(const std::string& sysDevBlock, unsigned major, unsigned minor) {
    return NumberRotational(sysDevBlock, major, minor, 0);
}

}  // namespace fsvc::block_device
