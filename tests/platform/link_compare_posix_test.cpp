// Link, comparison and case probe cases that need POSIX: the inode a link shares, a file the user
// may not write (as an ordinary user), a second file system under /dev/shm, links refused by the
// kernel (through the fault hooks), a batch folder that is a link, pipes and devices, and an
// exFAT folder that ignores case.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/file_system_faults.h"
#include "platform/stop_flag.h"
#include "tests/platform/link_compare_cases.h"
#include "tests/support/case_insensitive_folder.h"
#include "tests/support/copy_path.h"
#include "tests/support/other_file_system_posix.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace testing_support {
namespace {

struct stat StatOf(const CString& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    return st;
}

std::string ErrorName(int error) { return error == 0 ? "no error" : std::strerror(error); }

TEST_F(LinkCompareTest, LinkSharesTheSourcesInode) {
    const CString source = Join(m_in, "a.txt");
    const CString destination = Join(m_out, "a.txt");
    WriteFile(source, "content");
    WriteFile(destination, "earlier");

    EXPECT_STREQ(LinkResultName(LinkPath(source, destination)), "linked");
    EXPECT_EQ(StatOf(destination).st_ino, StatOf(source).st_ino);
    EXPECT_EQ(StatOf(source).st_nlink, 2u);
}

// A file the user may not write is left as it is, as Windows leaves a read-only file; a writable
// one is replaced. Runs as an ordinary user: root may write anything. The source is the
// ordinary user's to read and write, so that the kernel's hard link protection lets them link it.
TEST_F(LinkCompareTest, AFileTheUserMayNotWriteIsNotReplacedByALink) {
    const CString source = Join(m_in, "a.txt");
    WriteFile(source, "content");
    ::chmod(m_temp.Path().c_str(), 0755);
    ::chmod(m_in.c_str(), 0755);
    ::chmod(m_out.c_str(), 0777);
    ::chmod(source.c_str(), 0666);
    WriteFile(Join(m_out, "read-only"), "earlier");
    ::chmod(Join(m_out, "read-only").c_str(), 0444);
    WriteFile(Join(m_out, "writable"), "earlier");
    ::chmod(Join(m_out, "writable").c_str(), 0666);

    const UnprivilegedRun run = RunUnprivileged(
        [&] {
            std::string text;
            for (const char* name : {"read-only", "writable"}) {
                const fsvc::LinkResult result = LinkPath(source, Join(m_out, name));
                text += std::string(name) + ": " + LinkResultName(result);
                if (result == fsvc::LinkResult::kNotLinked) {
                    text += " " + ErrorName(fsvc::LastError());
                }
                text += "\n";
            }
            return text;
        },
        m_out);
    if (run.noDrop) GTEST_SKIP() << run.reason;
    ASSERT_TRUE(run.ran) << run.reason;
    EXPECT_EQ(run.output, "read-only: not linked " + ErrorName(EACCES) + "\nwritable: linked\n");
    EXPECT_EQ(ReadFile(Join(m_out, "read-only")), "earlier");
    EXPECT_EQ(StatOf(Join(m_out, "writable")).st_ino, StatOf(source).st_ino);
    EXPECT_FALSE(HasTemporaryFiles(m_out));
}

// The kernel's refusals of a link: another file system (a real one, /dev/shm), and, through the
// fault hooks, too many links, no right to link, a file system without links, and the rename
// over an earlier file refused. Each leaves the destination as it was and no temporary name, tells
// its cause, and the same source then still copies.
TEST_F(LinkCompareTest, RefusedLinksChangeNothingAndTheSourceStillCopies) {
    using fsvc::faults::Call;
    ShmFolder shm;
    const std::string noShm = shm.UnavailableBeside(m_out);
    const bool otherFileSystem = noShm.empty();
    const CString shmSource = otherFileSystem ? Join(shm.Path(), "a.txt") : CString();
    if (otherFileSystem) WriteFile(shmSource, "content on tmpfs");
    const CString source = Join(m_in, "a.txt");
    WriteFile(source, "content");

    struct Case {
        const char* what;
        const std::string& unavailable;
        bool fromShm;
        Call refused;
        int error;  // 0: no fault asked for
        bool replacing;
    };
    const Case cases[] = {
        {"another file system, new name", noShm, true, Call::kLink, 0, false},
        {"another file system, replacing", noShm, true, Call::kLink, 0, true},
        {"too many links, new name", "", false, Call::kLink, EMLINK, false},
        {"no right to link, replacing", "", false, Call::kLink, EPERM, true},
        {"no links on this file system, new name", "", false, Call::kLink, EOPNOTSUPP, false},
        {"rename refused, replacing", "", false, Call::kRename, EIO, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!RowRunsHere(c.what, c.unavailable)) continue;
        fsvc::faults::ClearFailures();
        fsvc::faults::ForgetLearnedLimits();
        const CString folder = Join(m_out, "row" + std::to_string(index++));
        const CString destination = Join(folder, "a.txt");
        MakeDirs(folder);
        if (c.replacing) WriteFile(destination, "earlier");
        const std::vector<CString> before = Names(folder);
        const CString& from = c.fromShm ? shmSource : source;
        fsvc::CopySource opened(from);
        // Every link the service may try fails: by descriptor and through /proc.
        if (c.error != 0) fsvc::faults::FailNext(c.refused, c.error, 2);

        EXPECT_STREQ(LinkResultName(fsvc::LinkFileAtomic(opened, destination)), "not linked");
        EXPECT_EQ(ErrorName(fsvc::LastError()), ErrorName(c.error != 0 ? c.error : EXDEV));
        fsvc::faults::ClearFailures();
        EXPECT_EQ(Names(folder), before);
        if (c.replacing) {
            EXPECT_EQ(ReadFile(destination), "earlier");
        }
        EXPECT_EQ(StatOf(from).st_nlink, 1u);

        CStopFlag stop;
        EXPECT_STREQ(ResultName(fsvc::CopyFileAtomic(opened, destination, stop, nullptr)),
                     "copied");
        EXPECT_EQ(ReadFile(destination), ReadFile(from));
        EXPECT_NE(StatOf(destination).st_ino, StatOf(from).st_ino);
        EXPECT_FALSE(HasTemporaryFiles(folder));
    }
    fsvc::faults::ForgetLearnedLimits();
}

// A batch folder is used only as the real folder at its name: through a link there, nothing is
// linked and no earlier copy is taken for the source's.
TEST_F(LinkCompareTest, ABatchFolderThatIsALinkIsRefused) {
    const CString source = Join(m_in, "a.txt");
    WriteFile(source, "content");
    const CString real = Join(m_out, "real");
    const CString linked = Join(m_out, "data1");
    MakeDirs(real);
    MakeFolderLink(real, linked);
    CStopFlag stop;
    ASSERT_STREQ(ResultName(CopyPath(source, Join(real, "copied.txt"), stop, nullptr)), "copied");
    fsvc::ForgetOpenFolders();

    fsvc::CopySource opened(source);
    EXPECT_FALSE(fsvc::SameSizeAndTime(opened, Join(linked, "copied.txt")));
    EXPECT_STREQ(LinkResultName(fsvc::LinkFileAtomic(opened, Join(linked, "a.txt"))), "not linked");
    EXPECT_NE(fsvc::LastError(), 0);
    EXPECT_EQ(Names(real), std::vector<CString>{"copied.txt"});
    EXPECT_EQ(StatOf(source).st_nlink, 1u);
}

// What is no regular file is not compared, with the cause told; a pipe does not wait for a
// writer.
TEST_F(LinkCompareTest, CompareFilesRefusesWhatIsNoRegularFile) {
    const CString file = Join(m_in, "a.txt");
    WriteFile(file, "content");
    MakeDirs(Join(m_in, "folder"));
    MakeNamedPipe(Join(m_in, "pipe"));
    const struct {
        CString other;
        int error;
    } cases[] = {
        {Join(m_in, "folder"), EISDIR},
        {Join(m_in, "pipe"), EOPNOTSUPP},
        {"/dev/null", EOPNOTSUPP},
        {Join(m_in, "missing"), ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.other);
        CStopFlag stop;
        for (const bool otherFirst : {false, true}) {
            const fsvc::CompareResult result =
                otherFirst ? fsvc::CompareFiles(c.other, file, stop, nullptr)
                           : fsvc::CompareFiles(file, c.other, stop, nullptr);
            EXPECT_STREQ(CompareResultName(result), "failed");
            EXPECT_EQ(ErrorName(fsvc::LastError()), ErrorName(c.error));
        }
    }
}

// Names that differ only in case side by side can only be on a file system that heeds case; an
// exFAT folder ignores it, told by an entry's name or, for an empty folder, by its own.
TEST_F(LinkCompareTest, FolderIgnoresCaseReadOnlyTellsTheFileSystemsApart) {
    const CString both = Join(m_temp.Path(), "both");
    WriteFile(Join(both, "readme.txt"), "lower");
    WriteFile(Join(both, "README.TXT"), "upper");
    EXPECT_FALSE(fsvc::FolderIgnoresCaseReadOnly(both));

    CaseInsensitiveFolder exfat;
    if (exfat.Path().empty()) GTEST_SKIP() << exfat.Unavailable();
    WriteFile(Join(exfat.Path(), "Readme.txt"), "x");
    MakeDirs(Join(exfat.Path(), "empty"));
    WriteFile(Join(exfat.Path(), "names/é"), "x");
    for (const CString& folder :
         {exfat.Path(), Join(exfat.Path(), "empty"), Join(exfat.Path(), "names")}) {
        SCOPED_TRACE(folder);
        const std::vector<CString> before = Names(folder);
        EXPECT_TRUE(fsvc::FolderIgnoresCaseReadOnly(folder));
        EXPECT_EQ(Names(folder), before);
        EXPECT_TRUE(fsvc::FolderIgnoresCase(folder));
    }
}

}  // namespace
}  // namespace testing_support
