// What a copy and the manifest writer may do at their destination: never write through a batch
// folder that is a link, never replace a file the user may not write, and never leave a copy under
// its final name that was reported failed. The failures that no file system here gives on demand
// come from the backend's test hooks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/file_system_faults.h"
#include "platform/stop_flag.h"
#include "tests/support/copy_path.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace testing_support {
namespace {

using fsvc::faults::Call;

// Past the size up to which a copy goes through an unnamed file: such a copy takes the named
// temporary file's way.
constexpr uint64_t kNamedCopySize = (64u << 20) + 1;

std::string CopyResultText(const CString& source, const CString& destination) {
    CStopFlag stop;
    const fsvc::CopyResult result = CopyPath(source, destination, stop, nullptr);
    std::string text = ResultName(result);
    if (result == fsvc::CopyResult::kFailed)
        text += std::string(" ") + std::strerror(fsvc::LastError());
    return text;
}

// What a file holds, or only its size when it is large, so that a failure message stays short.
std::string ContentOrSize(const CString& path) {
    const uint64_t size = std::filesystem::file_size(FsPath(path));
    return size <= 4096 ? ReadFile(path) : "<" + std::to_string(size) + " bytes>";
}

// A target, a folder outside it, and a small and a large source file to copy in.
class DestinationTest : public ::testing::Test {
  protected:
    DestinationTest() : m_target(m_temp / "target"), m_outside(m_temp / "outside") {
        MakeDirs(m_target);
        MakeDirs(m_outside);
        WriteFile(m_temp / "in/small.txt", "new content");
        WriteSparseFile(m_temp / "in/large.bin", kNamedCopySize);
        fsvc::ForgetOpenFolders();
    }
    ~DestinationTest() override {
        fsvc::faults::ClearFailures();
        fsvc::ForgetOpenFolders();
    }

    TempDir m_temp;
    CString m_target;
    CString m_outside;
};

// T/data1 leads to a folder outside the target: every way of writing into it fails with the
// cause an open refusing the link gives, and nothing appears there or in the target.
TEST_F(DestinationTest, ABatchFolderThatIsALinkIsNeverWrittenThrough) {
    MakeFolderLink(m_outside, m_target + "/data1");
    const CString batch = m_target + "/data1";
    EXPECT_FALSE(fsvc::IsRealFolder(batch));
    for (const char* name : {"small.txt", "large.bin"}) {
        SCOPED_TRACE(name);
        const std::string result = CopyResultText(m_temp / "in" + "/" + name, batch + "/" + name);
        EXPECT_TRUE(result == std::string("failed ") + std::strerror(ENOTDIR) ||
                    result == std::string("failed ") + std::strerror(ELOOP))
            << result;
    }

    EXPECT_EQ(Names(m_outside), std::vector<CString>{});
    EXPECT_EQ(Names(m_target), std::vector<CString>{"data1"});
}

// The folder was real when the job looked, and a link took its place before the copy.
TEST_F(DestinationTest, ALinkThatReplacedTheCheckedBatchFolderIsNotFollowed) {
    const CString batch = m_target + "/data1";
    MakeDirs(batch);
    ASSERT_TRUE(fsvc::IsRealFolder(batch));
    ASSERT_EQ(::rename(batch.c_str(), (m_target + "/moved").c_str()), 0);
    MakeFolderLink(m_outside, batch);

    EXPECT_NE(CopyResultText(m_temp / "in/small.txt", batch + "/small.txt"), "copied");
    EXPECT_EQ(Names(m_outside), std::vector<CString>{});
    EXPECT_EQ(Names(m_target + "/moved"), std::vector<CString>{});
}

// Copies that keep their folders go below the batch folder, each into a folder held from the
// target down. A link swapped in at any folder from the batch folder down after the folders were
// held carries nothing out of the target: the copy lands in the held folder, moved away as it is.
// Folders held after the swap refuse the link with its cause, and the copy, the link and the
// resumed file's look into them all fail; the old path-based copy would follow a link above the
// copy's own folder.
TEST_F(DestinationTest, NoFolderFromTheBatchFolderDownIsFollowedWhereALinkTookItsPlace) {
    for (const char* linked : {"data1", "data1/2024", "data1/2024/June"}) {
        SCOPED_TRACE(linked);
        std::filesystem::remove_all(FsPath(m_target));
        std::filesystem::remove_all(FsPath(m_outside));
        MakeDirs(m_target + "/data1/2024/June");
        MakeDirs(m_outside + "/2024/June");
        const fsvc::HeldFolder target = fsvc::HeldFolder::Open(m_target);
        // Holds data1/2024/June from `from` down, as a copy thread does; the last folder reached.
        const auto holdDown = [](const fsvc::HeldFolder& from) {
            fsvc::HeldFolder current = from.Duplicate();
            for (const char* part : {"data1", "2024", "June"}) {
                fsvc::HeldFolder next;
                fsvc::MakeFolderIn(current, part, next);
                current = std::move(next);
            }
            return current;
        };
        const fsvc::HeldFolder heldBefore = holdDown(target);
        ASSERT_TRUE(heldBefore.Valid());

        const CString moved = m_target + "/moved";
        ASSERT_EQ(::rename((m_target + "/" + linked).c_str(), moved.c_str()), 0);
        // The link leads to a tree of the same shape outside, so that a followed link finds a
        // folder to write into.
        const CString leadsTo = m_outside + CString(linked).substr(5);
        MakeFolderLink(leadsTo, m_target + "/" + linked);

        CStopFlag stop;
        fsvc::CopySource source(m_temp / "in/small.txt");
        EXPECT_EQ(fsvc::CopyFileAtomic(source, heldBefore, "small.txt", stop, nullptr),
                  fsvc::CopyResult::kCopied);
        EXPECT_EQ(FilesUnder(m_outside), std::vector<CString>{});
        EXPECT_EQ(FilesUnder(m_target + "/moved").size(), 1u);

        const fsvc::HeldFolder heldAfter = holdDown(target);
        EXPECT_FALSE(heldAfter.Valid());
        EXPECT_EQ(heldAfter.Error(), ELOOP) << std::strerror(heldAfter.Error());
        fsvc::CopySource again(m_temp / "in/small.txt");
        EXPECT_EQ(fsvc::CopyFileAtomic(again, heldAfter, "other.txt", stop, nullptr),
                  fsvc::CopyResult::kFailed);
        EXPECT_EQ(fsvc::LastError(), ELOOP);
        fsvc::CopySource linkedCopy(m_temp / "in/small.txt");
        EXPECT_EQ(fsvc::LinkFileAtomic(linkedCopy, heldAfter, "other.txt"),
                  fsvc::LinkResult::kNotLinked);
        EXPECT_FALSE(fsvc::SameSizeAndTime(linkedCopy, heldAfter, "small.txt"));
        EXPECT_EQ(FilesUnder(m_outside), std::vector<CString>{});
    }
}

// The target itself may be reached through a link, and may be one: only the batch folder's own
// name is not followed. file.txt is written into the target the link leads to.
TEST_F(DestinationTest, TheFoldersAboveTheBatchFolderMayBeLinks) {
    MakeFolderLink(m_target, m_temp / "target-link");
    MakeDirs(m_target + "/data1");
    EXPECT_EQ(CopyResultText(m_temp / "in/small.txt", m_temp / "target-link/data1/small.txt"),
              "copied");
    EXPECT_TRUE(fsvc::WriteFileAtomic(m_temp / "target-link/data1/file.txt", "manifest"));
    EXPECT_EQ(ReadFile(m_target + "/data1/small.txt"), "new content");
    EXPECT_EQ(ReadFile(m_target + "/data1/file.txt"), "manifest");
    EXPECT_TRUE(fsvc::WriteFileAtomic(m_temp / "target-link/file.txt", "listing"));
    EXPECT_EQ(ReadFile(m_target + "/file.txt"), "listing");
}

// A file with no write bit at all is read-only for whoever runs, root included, as the read-only
// attribute is on Windows for an administrator: neither a copy, a link nor file.txt replaces it.
// A file with any write bit its owner (this user) may write is replaced.
TEST_F(DestinationTest, AFileWithoutAnyWriteBitIsNotReplacedEvenByRoot) {
    const CString out = m_temp / "out";
    MakeDirs(out);
    const struct {
        mode_t mode;
        bool replaced;
    } modes[] = {{0444, false}, {0400, false}, {0555, false}, {0644, true}, {0200, true}};
    for (const auto& m : modes) {
        SCOPED_TRACE(std::to_string(m.mode));
        for (const char* name : {"copy", "link", "manifest"}) {
            WriteFile(out + "/" + name, "earlier");
            ASSERT_EQ(::chmod((out + "/" + name).c_str(), m.mode), 0);
        }
        const bool copied = CopyResultText(m_temp / "in/small.txt", out + "/copy") == "copied";
        fsvc::CopySource source(m_temp / "in/small.txt");
        const bool linked =
            fsvc::LinkFileAtomic(source, out + "/link") == fsvc::LinkResult::kLinked;
        fsvc::AtomicFileWriter writer(out + "/manifest");
        const bool written = writer.Write("manifest", 8) && writer.Commit();
        EXPECT_EQ(copied, m.replaced);
        EXPECT_EQ(linked, m.replaced);
        EXPECT_EQ(written, m.replaced);
        for (const char* name : {"copy", "link", "manifest"}) {
            if (!m.replaced) {
                EXPECT_EQ(ReadFile(out + "/" + name), "earlier") << name;
            }
            ::chmod((out + "/" + name).c_str(), 0644);
            std::filesystem::remove(FsPath(out + "/" + name));
        }
    }
}

// A file the user may not write is left as it is, as Windows leaves a read-only file; a writable
// one is replaced. Runs as an ordinary user: root may write anything.
TEST_F(DestinationTest, AFileTheUserMayNotWriteIsNotReplaced) {
    const CString out = m_temp / "out";
    MakeDirs(out);
    ::chmod(m_temp.Path().c_str(), 0755);
    ::chmod(out.c_str(), 0777);
    ::chmod((m_temp / "in").c_str(), 0755);
    for (const char* name : {"small-ro", "large-ro", "manifest-ro"}) {
        WriteFile(out + "/" + name, "earlier");
        ::chmod((out + "/" + name).c_str(), 0444);
    }
    for (const char* name : {"small-rw", "large-rw", "manifest-rw"}) {
        WriteFile(out + "/" + name, "earlier");
        ::chmod((out + "/" + name).c_str(), 0666);
    }

    const UnprivilegedRun run = RunUnprivileged(
        [&] {
            std::string text;
            for (const char* kind : {"ro", "rw"}) {
                const std::string suffix = std::string("-") + kind;
                text += "small" + suffix + ": " +
                        CopyResultText(m_temp / "in/small.txt", out + "/small" + suffix) + "\n";
                text += "large" + suffix + ": " +
                        CopyResultText(m_temp / "in/large.bin", out + "/large" + suffix) + "\n";
                fsvc::AtomicFileWriter writer(out + "/manifest" + suffix);
                const bool written = writer.Write("manifest", 8) && writer.Commit();
                text += "manifest" + suffix + ": " +
                        (written ? std::string("written")
                                 : std::string("failed ") + std::strerror(fsvc::LastError())) +
                        "\n";
            }
            return text;
        },
        out);
    if (run.noDrop) GTEST_SKIP() << run.reason;
    ASSERT_TRUE(run.ran) << run.reason;

    const std::string refused = std::string("failed ") + std::strerror(EACCES);
    EXPECT_EQ(run.output, "small-ro: " + refused + "\nlarge-ro: " + refused +
                              "\nmanifest-ro: " + refused +
                              "\nsmall-rw: copied\nlarge-rw: copied\nmanifest-rw: written\n");
    for (const char* name : {"small-ro", "large-ro", "manifest-ro"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ContentOrSize(out + "/" + name), "earlier");
        struct stat st {};
        ASSERT_EQ(::stat((out + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0444u);
    }
    EXPECT_EQ(ReadFile(out + "/small-rw"), "new content");
    EXPECT_EQ(ContentOrSize(out + "/large-rw"), "<" + std::to_string(kNamedCopySize) + " bytes>");
    EXPECT_EQ(ReadFile(out + "/manifest-rw"), "manifest");
    EXPECT_FALSE(HasTemporaryFiles(out));
}

// A close, link or rename failing at the end of a copy: the copy is reported failed with that
// cause, the destination holds its earlier content or nothing, and no temporary file is left.
// Each row copies to a name of its own in a fresh folder, with or without a file there already.
TEST_F(DestinationTest, ACopyFailingAtTheEndLeavesNothingUnderItsName) {
    // A first copy that links an unnamed file: from then on a failing link is the destination's
    // fault, not a sign that this system cannot link unnamed files.
    MakeDirs(m_temp / "warm-up");
    ASSERT_EQ(CopyResultText(m_temp / "in/small.txt", m_temp / "warm-up/small.txt"), "copied");

    const struct {
        const char* row;
        Call call;
        const char* source;
        bool existing;  // an earlier file stands under the name
    } cases[] = {
        {"close, unnamed, new name", Call::kClose, "small.txt", false},
        {"close, unnamed, replacing", Call::kClose, "small.txt", true},
        {"close, named, new name", Call::kClose, "large.bin", false},
        {"close, named, replacing", Call::kClose, "large.bin", true},
        {"link, unnamed, new name", Call::kLink, "small.txt", false},
        {"link, unnamed, replacing", Call::kLink, "small.txt", true},
        {"rename, unnamed, replacing", Call::kRename, "small.txt", true},
        {"rename, named, new name", Call::kRename, "large.bin", false},
        {"rename, named, replacing", Call::kRename, "large.bin", true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const CString folder = m_temp / ("row" + std::to_string(index++));
        MakeDirs(folder);
        const CString destination = folder + "/" + c.source;
        if (c.existing) WriteFile(destination, "earlier");

        CStopFlag stop;
        std::atomic<uint64_t> written{1000};
        fsvc::faults::FailNext(c.call, EIO);
        const fsvc::CopyResult result =
            CopyPath(m_temp / "in" + "/" + c.source, destination, stop, &written);
        fsvc::faults::ClearFailures();

        EXPECT_STREQ(ResultName(result), "failed");
        EXPECT_EQ(fsvc::LastError(), EIO) << std::strerror(fsvc::LastError());
        EXPECT_EQ(written.load(), 1000u);
        EXPECT_EQ(Names(folder),
                  c.existing ? std::vector<CString>{c.source} : std::vector<CString>{});
        if (c.existing) {
            EXPECT_EQ(ContentOrSize(destination), "earlier");
        }
    }
}

// The manifest writer: a close or rename failing at Commit keeps the earlier manifest whole.
TEST_F(DestinationTest, AManifestFailingAtCommitKeepsTheEarlierOne) {
    for (const Call call : {Call::kClose, Call::kRename}) {
        const CString path = m_target + "/file.txt";
        WriteFile(path, "earlier");
        fsvc::AtomicFileWriter writer(path);
        EXPECT_TRUE(writer.Write("manifest", 8));
        fsvc::faults::FailNext(call, EIO);
        EXPECT_FALSE(writer.Commit());
        fsvc::faults::ClearFailures();
        EXPECT_EQ(fsvc::LastError(), EIO);
        EXPECT_EQ(ReadFile(path), "earlier");
    }
    EXPECT_EQ(Names(m_target), std::vector<CString>{"file.txt"});
}

}  // namespace
}  // namespace testing_support
