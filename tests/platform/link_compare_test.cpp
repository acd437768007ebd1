// The services of a resumed split, of a split by hard links and of a verify: whether a copy of an
// earlier run still stands for its source, a link made in place of a copy, the comparison of two
// files, and the case probe and whole-file read that write nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/stop_flag.h"
#include "tests/platform/link_compare_cases.h"
#include "tests/support/copy_path.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// A copy made by CopyFileAtomic passes; any change of size or time, nothing there, or something
// other than a regular file in its place does not.
TEST_F(LinkCompareTest, SameSizeAndTimeAcceptsOnlyAnUnchangedCopy) {
    const CString source = Join(m_in, _T("a.bin"));
    WriteSizedFile(source, 1000, 4);
    SetModificationTime(source, 1234567890, 123456700);
    const int64_t step = TimeStepNanoseconds();
    struct Case {
        const char* what;
        std::function<void(const CString&)> change;  // applied to the complete copy
        std::string unavailable;
        bool same;
    };
    const Case cases[] = {
        {"the copy as made", [](const CString&) {}, "", true},
        {"one byte longer",
         [](const CString& copy) {
             AppendTo(copy, "x");
             SetModificationTime(copy, 1234567890, 123456700);
         },
         "", false},
        {"one byte shorter",
         [](const CString& copy) {
             fs::resize_file(FsPath(copy), 999);
             SetModificationTime(copy, 1234567890, 123456700);
         },
         "", false},
        {"a second later",
         [](const CString& copy) { SetModificationTime(copy, 1234567891, 123456700); }, "", false},
        {"one time step later",
         [step](const CString& copy) { SetModificationTime(copy, 1234567890, 123456700 + step); },
         "", false},
        {"missing", [](const CString& copy) { fs::remove(FsPath(copy)); }, "", false},
        {"a folder in its place",
         [](const CString& copy) {
             fs::remove(FsPath(copy));
             MakeDirs(copy);
         },
         "", false},
        {"a link to the source in its place",
         [&source](const CString& copy) {
             fs::remove(FsPath(copy));
             MakeFileLink(source, copy);
         },
         LinksUnavailable(), false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!RowRunsHere(c.what, c.unavailable)) continue;
        const CString folder = Join(m_out, _T("row") + ToDecimal(index++));
        const CString copy = Join(folder, _T("a.bin"));
        MakeDirs(folder);
        CStopFlag stop;
        ASSERT_STREQ(ResultName(CopyPath(source, copy, stop, nullptr)), "copied");
        c.change(copy);

        fsvc::CopySource opened(source);
        EXPECT_EQ(fsvc::SameSizeAndTime(opened, copy), c.same);
        // Only a look: what is there stays, and the source still copies.
        EXPECT_FALSE(HasTemporaryFiles(folder));
        const CString copyAgain = Join(folder, _T("again.bin"));
        EXPECT_STREQ(ResultName(fsvc::CopyFileAtomic(opened, copyAgain, stop, nullptr)), "copied");
        EXPECT_TRUE(ReadFile(copyAgain) == ReadFile(source));
    }
}

TEST_F(LinkCompareTest, SameSizeAndTimeOfASourceThatIsNotThereIsFalse) {
    const CString copy = Join(m_out, _T("a.bin"));
    WriteFile(copy, "");
    const CString missing = Join(m_in, _T("missing.bin"));
    fsvc::CopySource opened(missing);
    EXPECT_FALSE(fsvc::SameSizeAndTime(opened, copy));
    EXPECT_NE(fsvc::LastError(), 0);
}

// A link is the source itself under the destination's name: bytes added to the source afterwards
// show there too. An earlier file is replaced whole, a link there already stays, and no
// temporary name is left.
TEST_F(LinkCompareTest, LinkFileAtomicMakesTheDestinationANameOfTheSource) {
    const CString source = Join(m_in, _T("a.txt"));
    WriteFile(source, "source content");
    struct Case {
        const char* what;
        std::function<void(const CString&)> before;  // prepares the destination
    };
    const Case cases[] = {
        {"a new name", [](const CString&) {}},
        {"replacing an earlier file",
         [](const CString& destination) { WriteFile(destination, "a longer earlier content"); }},
        {"replacing an empty file", [](const CString& destination) { WriteFile(destination, ""); }},
        {"a link to the source already",
         [&source](const CString& destination) {
             fs::create_hard_link(FsPath(source), FsPath(destination));
         }},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CString folder = Join(m_out, _T("row") + ToDecimal(index++));
        const CString destination = Join(folder, _T("a.txt"));
        MakeDirs(folder);
        c.before(destination);

        EXPECT_STREQ(LinkResultName(LinkPath(source, destination)), "linked");
        EXPECT_EQ(ReadFile(destination), ReadFile(source));
        AppendTo(source, "+");
        EXPECT_EQ(ReadFile(destination), ReadFile(source)) << "the destination is a copy";
        EXPECT_EQ(Names(folder), std::vector<CString>{_T("a.txt")});
    }
}

// A link that cannot be made leaves the destination's folder as it was.
TEST_F(LinkCompareTest, LinkFileAtomicFailuresChangeNothing) {
    const CString source = Join(m_in, _T("a.txt"));
    WriteFile(source, "source content");
    MakeDirs(Join(m_in, _T("folder")));
    WriteFile(Join(m_out, _T("full-folder/inside.txt")), "inside");
    const struct {
        const char* what;
        CString source;
        CString destination;
    } cases[] = {
        {"destination is a folder with a file", source, Join(m_out, _T("full-folder"))},
        {"destination folder missing", source, Join(m_out, _T("missing/a.txt"))},
        {"source missing", Join(m_in, _T("missing.txt")), Join(m_out, _T("missing.txt"))},
        {"source is a folder", Join(m_in, _T("folder")), Join(m_out, _T("folder"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_STREQ(LinkResultName(LinkPath(c.source, c.destination)), "not linked");
        EXPECT_NE(fsvc::LastError(), 0);
        EXPECT_FALSE(HasTemporaryFiles(m_out));
        EXPECT_EQ(Names(m_out), std::vector<CString>{_T("full-folder")});
        EXPECT_EQ(ReadFile(Join(m_out, _T("full-folder/inside.txt"))), "inside");
    }
}

// Two files are compared byte for byte, unless one is the other or their sizes differ, which
// tells without reading. `read` grows by what was read from both.
TEST_F(LinkCompareTest, CompareFilesTellsSameAndDifferentFiles) {
    const uint64_t big = (3u << 20) + 5;  // several chunks, the last one short
    WriteFile(Join(m_in, _T("small")), "0123456789");
    WriteFile(Join(m_out, _T("small")), "0123456789");
    WriteFile(Join(m_out, _T("small-last")), "012345678X");
    WriteFile(Join(m_out, _T("small-first")), "X123456789");
    WriteFile(Join(m_out, _T("small-longer")), "0123456789!");
    WriteFile(Join(m_in, _T("empty")), "");
    WriteFile(Join(m_out, _T("empty")), "");
    WriteSizedFile(Join(m_in, _T("big")), big, 6);
    WriteSizedFile(Join(m_out, _T("big")), big, 6);
    WriteSizedFile(Join(m_out, _T("big-last")), big, 6);
    {
        std::string bytes = ReadFile(Join(m_out, _T("big-last")));
        bytes.back() = static_cast<char>(bytes.back() ^ 1);
        WriteFile(Join(m_out, _T("big-last")), bytes);
        bytes = ReadFile(Join(m_in, _T("big")));
        bytes[(1u << 20) + 3] = static_cast<char>(bytes[(1u << 20) + 3] ^ 0x80);
        WriteFile(Join(m_out, _T("big-middle")), bytes);
    }
    fs::create_hard_link(FsPath(Join(m_in, _T("big"))), FsPath(Join(m_out, _T("big-link"))));
    MakeDirs(Join(m_out, _T("folder")));

    const struct {
        const TCHAR* a;  // in m_in
        const TCHAR* b;  // in m_out
        const char* result;
        uint64_t read;
    } cases[] = {
        {_T("small"), _T("small"), "same", 20},
        {_T("small"), _T("small-last"), "different", 20},
        {_T("small"), _T("small-first"), "different", 20},
        {_T("small"), _T("small-longer"), "different", 0},
        {_T("empty"), _T("empty"), "same", 0},
        {_T("empty"), _T("small"), "different", 0},
        {_T("big"), _T("big"), "same", 2 * big},
        {_T("big"), _T("big-last"), "different", 2 * big},
        {_T("big"), _T("big-link"), "same", 0},
        {_T("big"), _T("../in/big"), "same", 0},
        {_T("missing"), _T("small"), "failed", 0},
        {_T("small"), _T("missing"), "failed", 0},
        {_T("small"), _T("folder"), "failed", 0},
        {_T("../out/folder"), _T("small"), "failed", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(CString(c.a) + _T(" / ") + c.b);
        CStopFlag stop;
        std::atomic<uint64_t> read{1000};
        EXPECT_STREQ(
            CompareResultName(fsvc::CompareFiles(Join(m_in, c.a), Join(m_out, c.b), stop, &read)),
            c.result);
        EXPECT_EQ(read.load(), 1000 + c.read);
    }
    // A difference part-way ends the comparison at its chunk: not all of both files is read.
    CStopFlag stop;
    std::atomic<uint64_t> read{0};
    EXPECT_STREQ(CompareResultName(fsvc::CompareFiles(Join(m_in, _T("big")),
                                                      Join(m_out, _T("big-middle")), stop, &read)),
                 "different");
    EXPECT_LT(read.load(), 2 * big);
    EXPECT_GT(read.load(), 2u << 20);
    // Nothing is written where the files lie.
    EXPECT_FALSE(HasTemporaryFiles(m_temp.Path()));
}

// A stop raised before the comparison reads nothing; one raised part-way ends it at its next
// chunk.
TEST_F(LinkCompareTest, CompareFilesStops) {
    const CString a = Join(m_in, _T("big.bin"));
    const CString b = Join(m_out, _T("big.bin"));
    WriteSparseFile(a, 2ull << 30);
    WriteSparseFile(b, 2ull << 30);
    {
        CStopFlag stop;
        stop.Raise();
        std::atomic<uint64_t> read{0};
        EXPECT_STREQ(CompareResultName(fsvc::CompareFiles(a, b, stop, &read)), "stopped");
        EXPECT_EQ(read.load(), 0u);
    }
    CStopFlag stop;
    std::atomic<uint64_t> read{0};
    fsvc::CompareResult result = fsvc::CompareResult::kSame;
    std::thread comparer([&] { result = fsvc::CompareFiles(a, b, stop, &read); });
    const bool underWay = WaitFor([&] { return read.load() > 0; }, 60);
    stop.Raise();
    comparer.join();
    EXPECT_TRUE(underWay);
    EXPECT_STREQ(CompareResultName(result), "stopped");
    EXPECT_LT(read.load(), 4ull << 30);
}

TEST_F(LinkCompareTest, ReadWholeFileReadsUpToItsLimit) {
    const std::string binary("a\0b\r\n\xff", 6);
    WriteFile(Join(m_in, _T("binary")), binary);
    WriteFile(Join(m_in, _T("empty")), "");
    WriteSizedFile(Join(m_in, _T("big")), (1u << 20) + 7, 2);
    MakeDirs(Join(m_in, _T("folder")));
    const struct {
        const TCHAR* name;
        uint64_t maxBytes;
        bool read;
    } cases[] = {
        {_T("binary"), 1000, true},        {_T("binary"), 6, true},
        {_T("binary"), 5, false},          {_T("empty"), 0, true},
        {_T("big"), (1u << 20) + 7, true}, {_T("big"), 1u << 20, false},
        {_T("missing"), 1000, false},      {_T("folder"), 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(CString(c.name) + _T(" at most ") +
                     ToDecimal(static_cast<long long>(c.maxBytes)));
        const CString path = Join(m_in, c.name);
        std::string content = "left over";
        EXPECT_EQ(fsvc::ReadWholeFile(path, content, c.maxBytes), c.read);
        if (c.read) {
            EXPECT_TRUE(content == ReadFile(path)) << "content differs";
        } else {
            EXPECT_EQ(content, "");
            EXPECT_NE(fsvc::LastError(), 0);
        }
    }
}

// The read-only probe gives the answer of the probe that writes, and leaves every folder as it
// was: one with a name that has letters, one whose names have none (its own name tells), and an
// empty one. The folder the temporary folders are made in, which others write to meanwhile, is
// only asked.
TEST_F(LinkCompareTest, FolderIgnoresCaseReadOnlyAgreesAndWritesNothing) {
    WriteFile(Join(m_temp.Path(), _T("letters/Readme.txt")), "x");
    WriteFile(Join(m_temp.Path(), _T("digits/123")), "x");
    WriteFile(Join(m_temp.Path(), _T("digits/4-5")), "x");
    MakeDirs(Join(m_temp.Path(), _T("empty")));
    const CString folders[] = {Join(m_temp.Path(), _T("letters")),
                               Join(m_temp.Path(), _T("digits")), Join(m_temp.Path(), _T("empty"))};
    for (const CString& folder : folders) {
        SCOPED_TRACE(folder);
        const std::vector<CString> before = Names(folder);
        const bool readOnly = fsvc::FolderIgnoresCaseReadOnly(folder);
        EXPECT_EQ(Names(folder), before);
        EXPECT_EQ(readOnly, fsvc::FolderIgnoresCase(folder));
    }
    const CString shared = fsvc::ContainingFolder(m_temp.Path());
    EXPECT_EQ(fsvc::FolderIgnoresCaseReadOnly(shared), fsvc::FolderIgnoresCase(shared)) << shared;
}

}  // namespace
}  // namespace testing_support
