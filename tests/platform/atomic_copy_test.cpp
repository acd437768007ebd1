// The atomic writers: a copy or a manifest goes to a temporary file beside its destination and is
// renamed over it only when whole, so a destination always holds its earlier content or the whole
// new one, and no temporary file outlives a failed or stopped write.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/file_system.h"
#include "platform/stop_flag.h"
#include "tests/platform/atomic_copy_cases.h"
#include "tests/support/copy_path.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

// The modification time is copied to the step the file system keeps: every nanosecond on Linux,
// 100 ns on Windows.
TEST_F(AtomicCopyTest, CopiesContentAndModificationTime) {
    const struct {
        const TCHAR* name;
        uint64_t size;
    } files[] = {
        {_T("empty.bin"), 0},
        {_T("small.txt"), 17},
        {_T("several-chunks.bin"), (9u << 20) + 5},  // past the kernel and buffer chunk sizes
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const CString source = Join(m_in, f.name);
        const CString destination = Join(m_out, f.name);
        WriteSizedFile(source, f.size, 3);
        SetModificationTime(source, 1234567890, 123456789);
        const int64_t step = TimeStepNanoseconds();
        CStopFlag stop;
        std::atomic<uint64_t> written{1000};

        EXPECT_STREQ(ResultName(CopyPath(source, destination, stop, &written)), "copied");
        EXPECT_TRUE(ReadFile(destination) == ReadFile(source)) << "content differs";
        EXPECT_EQ(ModificationTime(destination).seconds, 1234567890);
        EXPECT_EQ(ModificationTime(destination).nanoseconds, 123456789 / step * step);
        EXPECT_EQ(written.load(), 1000 + f.size);
        EXPECT_FALSE(HasTemporaryFiles(m_out));
    }
}

// Small files appear under their name in one step and large ones through a named temporary
// file: both must replace an earlier file whole and keep the source's permission bits (on Windows
// what the bits show there: whether the file is read-only).
TEST_F(AtomicCopyTest, ReplacesAnExistingDestinationInFull) {
    const struct {
        const TCHAR* name;
        uint64_t size;
    } files[] = {
        {_T("small.txt"), 3},
        {_T("past-the-one-step-limit.bin"), (64u << 20) + 1},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const CString source = Join(m_in, f.name);
        const CString destination = Join(m_out, f.name);
        WriteSizedFile(source, f.size, 5);
        namespace fs = std::filesystem;
        fs::permissions(FsPath(source),
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        WriteFile(destination, "a much longer earlier content");
        CStopFlag stop;

        EXPECT_STREQ(ResultName(CopyPath(source, destination, stop, nullptr)), "copied");
        EXPECT_TRUE(ReadFile(destination) == ReadFile(source)) << "content differs";
        EXPECT_EQ(fs::status(FsPath(destination)).permissions(),
                  fs::status(FsPath(source)).permissions());
        EXPECT_FALSE(HasTemporaryFiles(m_out));
        fs::remove(FsPath(source));
        fs::remove(FsPath(destination));
    }
}

TEST_F(AtomicCopyTest, FailuresLeaveNoTemporaryFileAndGiveBackTheCount) {
    WriteFile(Join(m_in, _T("a.txt")), "content");
    MakeDirs(Join(m_out, _T("empty-folder")));
    WriteFile(Join(m_out, _T("full-folder/inside.txt")), "inside");
    MakeDirs(Join(m_in, _T("folder")));

    const struct {
        const char* what;
        CString source;
        CString destination;
    } cases[] = {
        {"destination is an empty folder", Join(m_in, _T("a.txt")),
         Join(m_out, _T("empty-folder"))},
        {"destination is a folder with a file", Join(m_in, _T("a.txt")),
         Join(m_out, _T("full-folder"))},
        {"destination folder missing", Join(m_in, _T("a.txt")), Join(m_out, _T("missing/a.txt"))},
        {"source missing", Join(m_in, _T("missing.txt")), Join(m_out, _T("missing.txt"))},
        {"source is a folder", Join(m_in, _T("folder")), Join(m_out, _T("folder"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CStopFlag stop;
        std::atomic<uint64_t> written{1000};
        EXPECT_STREQ(ResultName(CopyPath(c.source, c.destination, stop, &written)), "failed");
        EXPECT_EQ(written.load(), 1000u);
        EXPECT_FALSE(HasTemporaryFiles(m_out));
        EXPECT_EQ(Names(m_out), (std::vector<CString>{_T("empty-folder"), _T("full-folder")}));
        EXPECT_TRUE(Names(Join(m_out, _T("empty-folder"))).empty());
        EXPECT_EQ(ReadFile(Join(m_out, _T("full-folder/inside.txt"))), "inside");
    }
}

// A stop raised before the copy starts copies nothing, leaves no file and counts nothing.
TEST_F(AtomicCopyTest, RaisedStopFlagCopiesNothing) {
    const CString source = Join(m_in, _T("a.txt"));
    WriteFile(source, "content");
    CStopFlag stop;
    stop.Raise();
    std::atomic<uint64_t> written{1000};

    EXPECT_STREQ(ResultName(CopyPath(source, Join(m_out, _T("a.txt")), stop, &written)), "stopped");
    EXPECT_TRUE(Names(m_out).empty());
    EXPECT_EQ(written.load(), 1000u);
}

// Under Wine the copy cannot be cancelled: it ends whole and is then thrown away, as a stop
// requires.
TEST_F(AtomicCopyTest, StopFromAnotherThreadEndsALargeCopy) {
    const CString source = Join(m_in, _T("big.bin"));
    WriteSparseFile(source, StoppedCopySize(kLargeSparseSize));
    ExpectStopEndsCopy(source, m_out);
}

TEST_F(AtomicCopyTest, WriteFileAtomicWritesAndReplacesInFull) {
    const CString path = Join(m_out, _T("file.txt"));
    static const char kBytes[] =
        "\xFF\xFE"
        "d\0a\0t\0a\0"
        "1\0\r\0\n\0";
    const std::string bytes(kBytes, sizeof kBytes - 1);  // NULs and bytes that are not UTF-8
    EXPECT_TRUE(fsvc::WriteFileAtomic(path, bytes));
    EXPECT_EQ(ReadFile(path), bytes);

    EXPECT_TRUE(fsvc::WriteFileAtomic(path, "short"));
    EXPECT_EQ(ReadFile(path), "short");

    EXPECT_TRUE(fsvc::WriteFileAtomic(path, ""));
    EXPECT_EQ(ReadFile(path), "");
    EXPECT_EQ(Names(m_out), std::vector<CString>{_T("file.txt")});
}

TEST_F(AtomicCopyTest, WriteFileAtomicFailuresLeaveEarlierFilesAlone) {
    const CString earlier = Join(m_out, _T("file.txt"));
    WriteFile(earlier, "earlier manifest");
    MakeDirs(Join(m_out, _T("folder")));

    EXPECT_FALSE(fsvc::WriteFileAtomic(Join(m_out, _T("missing/file.txt")), "new"));
    EXPECT_FALSE(Exists(Join(m_out, _T("missing"))));
    EXPECT_FALSE(fsvc::WriteFileAtomic(Join(m_out, _T("folder")), "new"));
    EXPECT_TRUE(Names(Join(m_out, _T("folder"))).empty());

    EXPECT_EQ(ReadFile(earlier), "earlier manifest");
    EXPECT_FALSE(HasTemporaryFiles(m_out));
    EXPECT_EQ(Names(m_out), (std::vector<CString>{_T("file.txt"), _T("folder")}));
}

TEST(TemporaryNames, RecognisesOnlyTheWritersTemporaryNames) {
    const struct {
        const TCHAR* name;
        bool temporary;
    } cases[] = {
        {_T(".kestrova-1234-0.tmp"), true},
        {_T(".kestrova-7-4294967295.tmp"), true},
        // Only the one exact form is the program's: a user's names that look like it are not.
        {_T(".kestrova-x.tmp"), false},
        {_T(".kestrova-notes.tmp"), false},
        {_T(".kestrova-1234.tmp"), false},
        {_T(".kestrova-1234-.tmp"), false},
        {_T(".kestrova--0.tmp"), false},
        {_T(".kestrova-0123-0.tmp"), false},
        {_T(".kestrova-1234-00.tmp"), false},
        {_T(".kestrova-12a4-0.tmp"), false},
        {_T(".kestrova-1234-0-1.tmp"), false},
        {_T(".kestrova-1234-0 (2).tmp"), false},
        {_T(".kestrova-lock"), false},
        {_T(".kestrova-.tmp"), false},
        {_T(".kestrova-1234-0.tmp.txt"), false},
        {_T(".kestrova-1234-0"), false},
        {_T("kestrova-1234-0.tmp"), false},
        {_T(".kestrova.tmp"), false},
        {_T(".KESTROVA-1234-0.TMP"), false},
        {_T("a.tmp"), false},
        {_T("file.txt"), false},
        {_T(""), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fsvc::IsTemporaryName(c.name), c.temporary) << c.name;
        EXPECT_EQ(fsvc::IsReservedName(c.name),
                  c.temporary || CString(c.name) == _T(".kestrova-lock"))
            << c.name;
    }
}

TEST(TemporaryNames, BatchFolderNamesAreDataAndANumberFromOne) {
    const struct {
        const TCHAR* name;
        bool batch;
    } cases[] = {
        {_T("data1"), true},   {_T("data10"), true},  {_T("DATA3"), true},   {_T("Data12"), true},
        {_T("data"), false},   {_T("data0"), false},  {_T("data01"), false}, {_T("data1a"), false},
        {_T("data-1"), false}, {_T("xdata1"), false}, {_T("data 1"), false}, {_T(""), false},
    };
    for (const auto& c : cases) EXPECT_EQ(fsvc::IsBatchFolderName(c.name), c.batch) << c.name;
}

}  // namespace
}  // namespace testing_support
