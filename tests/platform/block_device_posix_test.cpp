// Whether a folder lies on a rotating disk, as Linux's sysfs tells it: read from a copy of the
// shape of /sys (physical and virtual disks, partitions, device-mapper, md and loop devices, a
// device without a queue), and from the real one for folders of this machine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/block_device.h"
#include "platform/virtual_disk.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// What a fake disk tells of itself: its queue/rotational (nullptr: no such file), the name of its
// driver (empty: no driver link) and its device's vendor and model files (empty: none).
struct DiskFacts {
    const char* rotational;
    std::string driver;
    std::string vendor;
    std::string model;
};

// A sysfs-like tree as Linux lays it out: devices/.../<disk> holds queue/rotational, a device/
// folder with its driver link, vendor and model; a partition's folder lies in its disk's and holds
// a `partition` file; a dm or md device lists the devices under it as links in slaves/; a loop
// device names its file in loop/backing_file; dev/block/<major>:<minor> are links to the device
// folders.
class FakeSysfs {
  public:
    explicit FakeSysfs(const fs::path& root) : m_root(root) {
        fs::create_directories(m_root / "dev/block");
    }

    // A disk at devices/<name> ("virtual/block/dm-0" and the like may hold folders).
    void AddDisk(const std::string& name, const std::string& numbers, const DiskFacts& facts) {
        const fs::path disk = m_root / "devices" / name;
        fs::create_directories(disk / "queue");
        if (facts.rotational) WriteFile((disk / "queue/rotational").native(), facts.rotational);
        if (!facts.driver.empty() || !facts.vendor.empty() || !facts.model.empty()) {
            fs::create_directories(disk / "device");
        }
        if (!facts.driver.empty()) {
            fs::create_directory_symlink("../../../bus/drivers/" + facts.driver,
                                         disk / "device/driver");
        }
        // SCSI pads its strings with spaces, as the kernel shows them.
        if (!facts.vendor.empty())
            WriteFile((disk / "device/vendor").native(), facts.vendor + "\n");
        if (!facts.model.empty()) WriteFile((disk / "device/model").native(), facts.model + "\n");
        Link(name, numbers);
    }

    void AddPartition(const std::string& disk, const std::string& name,
                      const std::string& numbers) {
        const fs::path partition = m_root / "devices" / disk / name;
        fs::create_directories(partition);
        WriteFile((partition / "partition").native(), "1\n");
        Link(disk + "/" + name, numbers);
    }

    // A device built over `slaves` (paths under devices/, a disk or a partition each); its own
    // flag is 0, as a dm device over SSDs would report, so only its slaves can make it spin.
    void AddStacked(const std::string& name, const std::string& numbers,
                    const std::vector<std::string>& slaves) {
        AddDisk(name, numbers, {"0\n", "", "", ""});
        const fs::path folder = m_root / "devices" / name / "slaves";
        fs::create_directories(folder);
        for (const std::string& slave : slaves) {
            fs::create_directory_symlink(m_root / "devices" / slave,
                                         folder / fs::path(slave).filename());
        }
    }

    // A loop device over the file `backing`; its own flag is 0, as an idle loop device's is.
    void AddLoop(const std::string& name, const std::string& numbers, const std::string& backing) {
        AddDisk(name, numbers, {"0\n", "", "", ""});
        fs::create_directories(m_root / "devices" / name / "loop");
        WriteFile((m_root / "devices" / name / "loop/backing_file").native(), backing + "\n");
    }

    std::string DevBlock() const { return (m_root / "dev/block").native(); }

  private:
    void Link(const std::string& device, const std::string& numbers) {
        std::string up = "../../devices/";
        fs::create_directory_symlink(up + device, m_root / "dev/block" / numbers);
    }

    fs::path m_root;
};

// A SCSI disk's vendor field is 8 characters, its model 16, padded with spaces.
const DiskFacts kRealSpinning = {"1\n", "sd", "ATA     ", "ST2000DM008-2FR1"};
const DiskFacts kRealSsd = {"0\n", "sd", "ATA     ", "Samsung SSD 870 "};
const DiskFacts kVirtio = {"1\n", "virtio_blk", "0x1af4", ""};

struct Case {
    const char* what;
    const char* numbers;
    int rotational;
};

void ExpectCases(const FakeSysfs& sysfs, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " at " + c.numbers);
        unsigned major = 0, minor = 0;
        ASSERT_EQ(std::sscanf(c.numbers, "%u:%u", &major, &minor), 2);
        EXPECT_EQ(fsvc::block_device::Rotational(sysfs.DevBlock(), major, minor), c.rotational);
    }
}

// Disks and their partitions: a flag of 1 from a disk that a virtual machine's host emulates says
// nothing (unknown), from a physical disk it says the disk spins.
TEST(BlockDevice, RotationalFlagOfPhysicalAndVirtualDisksAndTheirPartitions) {
    TempDir temp;
    FakeSysfs sysfs(FsPath(temp.Path()));
    sysfs.AddDisk("pci0/ata1/sda", "8:0", kRealSpinning);
    sysfs.AddPartition("pci0/ata1/sda", "sda1", "8:1");
    sysfs.AddDisk("pci0/nvme/nvme0n1", "259:0", {"0\n", "", "", ""});
    sysfs.AddPartition("pci0/nvme/nvme0n1", "nvme0n1p2", "259:2");
    sysfs.AddDisk("pci0/virtio1/vda", "254:0", kVirtio);
    sysfs.AddPartition("pci0/virtio1/vda", "vda1", "254:1");
    // virtio without the vendor file: the driver alone tells.
    sysfs.AddDisk("pci0/virtio2/vdb", "254:16", {"1\n", "virtio_blk", "", ""});
    // A virtio disk seen without its driver link: its PCI vendor tells.
    sysfs.AddDisk("pci0/virtio4/vdc", "254:32", {"1\n", "", "0x1af4", ""});
    sysfs.AddDisk("vbd-51712/xvda", "202:0", {"1\n", "vbd", "", ""});
    sysfs.AddPartition("vbd-51712/xvda", "xvda1", "202:1");
    sysfs.AddDisk("virtio3/host0/sdb", "8:16", {"1\n", "sd", "QEMU    ", "QEMU HARDDISK   "});
    sysfs.AddPartition("virtio3/host0/sdb", "sdb1", "8:17");
    sysfs.AddDisk("pci0/mptspi/sdc", "8:32", {"1\n", "sd", "VMware  ", "Virtual disk    "});
    sysfs.AddPartition("pci0/mptspi/sdc", "sdc1", "8:33");
    sysfs.AddDisk("VMBUS/host1/sdd", "8:48", {"1\n", "sd", "Msft    ", "Virtual Disk    "});
    sysfs.AddPartition("VMBUS/host1/sdd", "sdd1", "8:49");
    // QEMU's emulated IDE disk through libata: the vendor is "ATA", the model names QEMU.
    sysfs.AddDisk("pci0/ata2/sde", "8:64", {"1\n", "sd", "ATA     ", "QEMU HARDDISK   "});
    sysfs.AddDisk("odd", "7:0", {nullptr, "", "", ""});  // a device whose queue says nothing
    ExpectCases(sysfs, {
                           {"ATA ST2000DM008", "8:0", 1},
                           {"its partition", "8:1", 1},
                           {"NVMe", "259:0", 0},
                           {"its partition", "259:2", 0},
                           {"virtio", "254:0", -1},
                           {"its partition", "254:1", -1},
                           {"virtio without vendor", "254:16", -1},
                           {"virtio vendor without driver", "254:32", -1},
                           {"Xen vbd", "202:0", -1},
                           {"its partition", "202:1", -1},
                           {"SCSI QEMU", "8:16", -1},
                           {"its partition", "8:17", -1},
                           {"SCSI VMware", "8:32", -1},
                           {"its partition", "8:33", -1},
                           {"SCSI Msft Virtual Disk", "8:48", -1},
                           {"its partition", "8:49", -1},
                           {"ATA QEMU HARDDISK", "8:64", -1},
                           {"no flag", "7:0", -1},
                           {"no device", "0:42", -1},
                       });
}

// Device-mapper and md devices are what the disks under them are: one spinning disk under them
// makes them spin, whatever the others and their own flag say.
TEST(BlockDevice, StackedDevicesFollowTheirSlavesDownToTheDisks) {
    TempDir temp;
    FakeSysfs sysfs(FsPath(temp.Path()));
    sysfs.AddDisk("ata1/sda", "8:0", kRealSpinning);
    sysfs.AddPartition("ata1/sda", "sda2", "8:2");
    sysfs.AddDisk("ata2/sdb", "8:16", kRealSsd);
    sysfs.AddDisk("virtio1/vda", "254:0", kVirtio);
    sysfs.AddPartition("virtio1/vda", "vda1", "254:1");
    sysfs.AddStacked("virtual/block/dm-0", "253:0", {"ata1/sda/sda2"});
    sysfs.AddStacked("virtual/block/md0", "9:0", {"virtio1/vda/vda1", "ata1/sda"});
    sysfs.AddStacked("virtual/block/md1", "9:1", {"virtio1/vda", "ata2/sdb"});
    sysfs.AddStacked("virtual/block/md2", "9:2", {"ata2/sdb"});
    // LVM over md over a partition of the spinning disk: followed down two levels.
    sysfs.AddStacked("virtual/block/md3", "9:3", {"ata1/sda/sda2"});
    sysfs.AddStacked("virtual/block/dm-1", "253:1", {"virtual/block/md3"});
    sysfs.AddStacked("virtual/block/dm-2", "253:2", {"virtio1/vda/vda1"});
    ExpectCases(sysfs, {
                           {"dm over a partition of a spinning disk", "253:0", 1},
                           {"md over a virtual and a spinning disk", "9:0", 1},
                           {"md over a virtual disk and an SSD", "9:1", -1},
                           {"md over an SSD", "9:2", 0},
                           {"dm over md over a spinning partition", "253:1", 1},
                           {"dm over a virtual disk's partition", "253:2", -1},
                       });
}

// A loop device is what the disk of its backing file is. The file is real (its device numbers come
// from its stat); the fake sysfs describes that device once as a spinning disk, once as virtio.
TEST(BlockDevice, LoopDeviceFollowsItsBackingFilesDisk) {
    TempDir temp;
    const CString image = temp / _T("disk.img");
    WriteFile(image, "image");
    struct stat st;
    ASSERT_EQ(::stat(FsPath(image).c_str(), &st), 0);
    const std::string numbers =
        std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    const std::string backing = FsPath(image).native();
    struct Row {
        const char* what;
        DiskFacts disk;
        int rotational;
    };
    const Row rows[] = {{"on a spinning disk", kRealSpinning, 1},
                        {"on a virtio disk", kVirtio, -1},
                        {"on an SSD", kRealSsd, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir root;
        FakeSysfs sysfs(FsPath(root.Path()));
        sysfs.AddDisk("host/disk", numbers, row.disk);
        sysfs.AddLoop("virtual/block/loop0", "7:0", backing);
        sysfs.AddPartition("virtual/block/loop0", "loop0p1", "259:7");
        sysfs.AddLoop("virtual/block/loop1", "7:1", backing + ".gone");
        sysfs.AddStacked("virtual/block/dm-3", "253:3", {"virtual/block/loop0"});
        ExpectCases(sysfs, {
                               {"loop over the file", "7:0", row.rotational},
                               {"its partition", "259:7", row.rotational},
                               {"dm over it", "253:3", row.rotational},
                               {"loop over a removed file", "7:1", -1},
                           });
    }
}

TEST(BlockDevice, VirtualDiskNames) {
    struct Name {
        const char* vendor;
        const char* model;
        bool isVirtual;
    };
    const Name names[] = {
        {"QEMU    ", "QEMU HARDDISK   ", true},
        {"VMware  ", "Virtual disk    ", true},
        {"VMware, ", "VMware Virtual S", true},
        {"Msft    ", "Virtual Disk    ", true},
        {"ATA     ", "VBOX HARDDISK   ", true},
        {"ATA     ", "QEMU HARDDISK", true},
        {"ATA     ", "Virtual HD", true},
        {"ATA     ", "ST2000DM008-2FR1", false},
        {"SEAGATE ", "ST4000NM0023    ", false},
        {"WDC", "WD40EFRX-68N32N0", false},
        {"", "", false},
    };
    for (const Name& n : names) {
        SCOPED_TRACE(std::string(n.vendor) + "/" + n.model);
        EXPECT_EQ(fsvc::IsVirtualDiskName(n.vendor, n.model), n.isVirtual);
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
