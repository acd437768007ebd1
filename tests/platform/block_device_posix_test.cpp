// Whether a folder lies on a rotating disk, as Linux's sysfs tells it: read from a copy of the
// shape of /sys/dev/block (a disk, a partition of it, a device without a queue), and from the
// real one for folders of this machine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "platform/posix/block_device.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

// A sysfs-like tree: devices/<disk>/queue/rotational holds the flag, a partition's folder lies in
// its disk's and has none, and dev/block/<major>:<minor> are links to the device folders.
class FakeSysfs {
  public:
    explicit FakeSysfs(const std::filesystem::path& root) : m_root(root) {
        std::filesystem::create_directories(m_root / "dev/block");
    }

    void AddDisk(const std::string& name, const std::string& numbers, const char* rotational) {
        const std::filesystem::path disk = m_root / "devices" / name;
        std::filesystem::create_directories(disk / "queue");
        if (rotational) WriteFile((disk / "queue/rotational").native(), rotational);
        std::filesystem::create_directory_symlink("../../devices/" + name,
                                                  m_root / "dev/block" / numbers);
    }

    void AddPartition(const std::string& disk, const std::string& name,
                      const std::string& numbers) {
        const std::filesystem::path partition = m_root / "devices" / disk / name;
        std::filesystem::create_directories(partition);
        WriteFile((partition / "partition").native(), "1\n");
        std::filesystem::create_directory_symlink("../../devices/" + disk + "/" + name,
                                                  m_root / "dev/block" / numbers);
    }

    std::string DevBlock() const { return (m_root / "dev/block").native(); }

  private:
    std::filesystem::path m_root;
};

TEST(BlockDevice, RotationalFlagOfTheDiskOrOfThePartitionsDisk) {
    TempDir temp;
    FakeSysfs sysfs(FsPath(temp.Path()));
    sysfs.AddDisk("sda", "8:0", "1\n");
    sysfs.AddPartition("sda", "sda1", "8:1");
    sysfs.AddDisk("nvme0n1", "259:0", "0\n");
    sysfs.AddPartition("nvme0n1", "nvme0n1p2", "259:2");
    sysfs.AddDisk("odd", "7:0", nullptr);  // a device whose queue says nothing
    struct Case {
        unsigned major;
        unsigned minor;
        int rotational;
    };
    const Case cases[] = {
        {8, 0, 1}, {8, 1, 1}, {259, 0, 0}, {259, 2, 0}, {7, 0, -1}, {0, 42, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + ":" + std::to_string(c.minor));
        EXPECT_EQ(fsvc::block_device::Rotational(sysfs.DevBlock(), c.major, c.minor), c.rotational);
    }
}

// This machine's folders: what the services say is what sysfs says of the folder's device, and a
// file system without a block device (here /proc) is no rotating disk.
TEST(BlockDevice, OnRotatingDiskFollowsTheFoldersDevice) {
    TempDir temp;
    struct stat st;
    ASSERT_EQ(::stat(temp.Path().c_str(), &st), 0);
    const int flag =
        fsvc::block_device::Rotational("/sys/dev/block", major(st.st_dev), minor(st.st_dev));
    EXPECT_EQ(fsvc::OnRotatingDisk(temp.Path()), flag == 1);
    EXPECT_FALSE(fsvc::OnRotatingDisk("/proc"));
    EXPECT_FALSE(fsvc::OnRotatingDisk(temp / _T("missing")));
}

}  // namespace
}  // namespace testing_support
