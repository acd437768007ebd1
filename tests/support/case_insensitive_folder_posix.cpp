// An exFAT image mounted through FUSE: exFAT compares names through its upper-case table, as
// Windows does, and FUSE mounts it without a kernel driver. The image lies in a sparse file
// attached to a loop device, the device is mounted with exfat-fuse, and all of it is undone in
// the destructor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/case_insensitive_folder.h"
#include "tests/support/process.h"

namespace testing_support {
namespace {

constexpr off_t kImageSize = 16 << 20;

// The first line a tool wrote, for a reason that says what went wrong.
std::string FirstLine(const ProcessResult& result) {
    const std::vector<std::string> lines = Lines(result.err.empty() ? result.out : result.err);
    return lines.empty() ? "exit code " + std::to_string(result.exitCode) : lines.front();
}

bool Succeeded(const ProcessResult& result) { return result.exited && result.exitCode == 0; }

}  // namespace

CaseInsensitiveFolder::CaseInsensitiveFolder() {
    if (::geteuid() != 0) {
        m_unavailable = "mounting an exFAT image needs root (loop devices and mounts)";
        return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        m_unavailable = "no usable /dev/fuse: " + std::string(std::strerror(errno));
        return;
    }
    const std::string mkfs = FindTool("mkfs.exfat");
    const std::string losetup = FindTool("losetup");
    const std::string mount = FindTool("mount.exfat-fuse");
    if (mkfs.empty() || losetup.empty() || mount.empty()) {
        m_unavailable =
            "mkfs.exfat, losetup or mount.exfat-fuse is missing (Debian packages exfatprogs, "
            "mount, exfat-fuse; see scripts/install-deps.sh)";
        return;
    }

    const char* temp = std::getenv("TMPDIR");
    std::string pattern = std::string(temp && *temp ? temp : "/tmp") + "/kestrova-exfat-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        m_unavailable = "cannot make a folder for the image: " + std::string(std::strerror(errno));
        return;
    }
    m_base = pattern;
    const std::string image = m_base + "/image";
    const std::string mountPoint = m_base + "/mount";
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool sized = fd >= 0 && ::ftruncate(fd, kImageSize) == 0;
    if (fd >= 0) ::close(fd);
    if (!sized || ::mkdir(mountPoint.c_str(), 0755) != 0) {
        m_unavailable = "cannot make the image file or the mount point";
        return;
    }
    const ProcessResult made = RunProcess(mkfs, {image});
    if (!Succeeded(made)) {
        m_unavailable = "mkfs.exfat failed: " + FirstLine(made);
        return;
    }
    const ProcessResult attached = RunProcess(losetup, {"-f", "--show", image});
    const std::vector<std::string> device = Lines(attached.out);
    if (!Succeeded(attached) || device.empty()) {
        m_unavailable = "no loop device for the image: " + FirstLine(attached);
        return;
    }
    m_device = device.front();
    const ProcessResult mounted = RunProcess(mount, {m_device, mountPoint});
    struct stat baseStat {
    }, mountStat{};
    if (!Succeeded(mounted) || ::stat(m_base.c_str(), &baseStat) != 0 ||
        ::stat(mountPoint.c_str(), &mountStat) != 0 || baseStat.st_dev == mountStat.st_dev) {
        m_unavailable = "mount.exfat-fuse could not mount the image: " + FirstLine(mounted);
        return;
    }
    m_path = mountPoint;
}

CaseInsensitiveFolder::~CaseInsensitiveFolder() {
    if (!m_path.empty()) {
        const std::string umount = FindTool("umount");
        // A lazy unmount where the ordinary one finds the file system still in use: it goes as
        // soon as the last file on it is closed.
        if (umount.empty() || !Succeeded(RunProcess(umount, {m_path}))) {
            if (!umount.empty()) RunProcess(umount, {"-l", m_path});
        }
    }
    if (!m_device.empty()) RunProcess(FindTool("losetup"), {"-d", m_device});
    if (!m_base.empty()) {
        ::unlink((m_base + "/image").c_str());
        ::rmdir((m_base + "/mount").c_str());
        ::rmdir(m_base.c_str());
    }
}

}  // namespace testing_support
