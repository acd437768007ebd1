// Every failing file service leaves its cause for LastError(): the command line prints it beside
// each failure. The causes are errno values, so the table is the POSIX one. Failures no file
// system here gives on demand (a full disk, a failing close) come from the backend's test hooks.
#include <errno.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/file_system_faults.h"
#include "platform/stop_flag.h"
#include "tests/support/copy_path.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

using fsvc::faults::Call;
using fsvc::faults::FailNext;

// Gives number and text together, so that a mismatch in the table names both causes in full:
// ENOENT, which is 2, comes out as "2 (" followed by the system's wording and ")".
std::string ErrnoText(int error) {
    return std::to_string(error) + " (" + std::strerror(error) + ")";
}

// A temporary folder with a file, a folder, a full folder, a link and a pipe to fail calls on.
class ErrorCauseTest : public ::testing::Test {
  protected:
    // The folder "full" has no MakeDirs call of its own: it comes from writing an entry inside it.
    // "missing" is not made here, because the rows need a path that leads nowhere.
    ErrorCauseTest() {
        WriteFile(m_temp / "file.txt", "content");
        WriteFile(m_temp / "full/entry", "x");
        MakeDirs(m_temp / "folder");
        MakeDirs(m_temp / "out");
        MakeFolderLink(m_temp / "folder", m_temp / "link");
        MakeNamedPipe(m_temp / "pipe");
        fsvc::ForgetOpenFolders();
    }
    ~ErrorCauseTest() override {
        // Runs even when an ASSERT ended the test body early, so a failure armed with FailNext and
        // not yet used up cannot reach the next test.
        fsvc::faults::ClearFailures();
        fsvc::ForgetOpenFolders();
    }

    // Makes the recorded cause one other than `error` by a failing call of its own, so that a call
    // that records nothing shows.
    void RecordOtherCause(int error) {
        if (error == EEXIST) {
            EXPECT_FALSE(fsvc::RemoveFile(m_temp / "no-such-file"));
            EXPECT_EQ(fsvc::LastError(), ENOENT);
        } else {
            EXPECT_FALSE(fsvc::CreateFolder(m_temp / "folder"));
            EXPECT_EQ(fsvc::LastError(), EEXIST);
        }
    }

    // Only kFailed counts. Any other result makes this false, which the table then shows as "the
    // call did not fail".
    bool CopyFails(const CString& source, const CString& destination) {
        CStopFlag stop;
        return CopyPath(source, destination, stop, nullptr) == fsvc::CopyResult::kFailed;
    }

    // As a member it is destroyed after the destructor's body has run, so the calls there are made
    // while the folder's object still exists.
    TempDir m_temp;
};

TEST_F(ErrorCauseTest, EveryFailureRecordsItsCause) {
    const CString missing = m_temp / "missing";
    const CString source = m_temp / "file.txt";
    std::vector<CString> names;
    std::vector<fsvc::EntryKind> kinds;
    fsvc::FolderId id;
    std::vector<fsvc::FolderId> ids;
    uint64_t size = 0;
    // Stays locked until the test ends, because the "TargetLock::Acquire(held)" row tries the same
    // folder again through a second lock object. Without this first lock that row would have
    // nothing to collide with, hence the ASSERT.
    fsvc::TargetLock held;
    ASSERT_TRUE(held.Acquire(m_temp / "folder"));

    const struct {
        const char* call;
        std::function<bool()> fails;  // makes the call; true when it reported a failure
        int error;
    } cases[] = {
        {"ListFolder(missing)", [&] { return !fsvc::ListFolder(missing, names); }, ENOENT},
        {"ListFolder(file)", [&] { return !fsvc::ListFolder(source, names); }, ENOTDIR},
        {"ListFolder(missing, kinds)", [&] { return !fsvc::ListFolder(missing, names, kinds); },
         ENOENT},
        {"OpensForReading(missing)", [&] { return !fsvc::OpensForReading(missing); }, ENOENT},
        {"OpensForReading(file/name)", [&] { return !fsvc::OpensForReading(source + "/name"); },
         ENOTDIR},
        {"ProbeOpenForReading(missing)", [&] { return !fsvc::ProbeOpenForReading(missing); },
         ENOENT},
        {"ProbeOpenForReading(folder)",
         [&] { return !fsvc::ProbeOpenForReading(m_temp / "folder"); }, EISDIR},
        {"ProbeOpenForReading(pipe)", [&] { return !fsvc::ProbeOpenForReading(m_temp / "pipe"); },
         EOPNOTSUPP},
        {"IsDirectory(missing)", [&] { return !fsvc::IsDirectory(missing); }, ENOENT},
        {"IsDirectory(file)", [&] { return !fsvc::IsDirectory(source); }, ENOTDIR},
        {"IsRealFolder(link)", [&] { return !fsvc::IsRealFolder(m_temp / "link"); }, ELOOP},
        {"IsRealFolder(file)", [&] { return !fsvc::IsRealFolder(source); }, ENOTDIR},
        {"IsRealFolder(missing)", [&] { return !fsvc::IsRealFolder(missing); }, ENOENT},
        {"CreateFolder(existing)", [&] { return !fsvc::CreateFolder(m_temp / "folder"); }, EEXIST},
        {"CreateFolder(missing/new)", [&] { return !fsvc::CreateFolder(missing + "/new"); },
         ENOENT},
        {"GetFolderId(missing)", [&] { return !fsvc::GetFolderId(missing, id); }, ENOENT},
        {"GetAncestorIds(file)", [&] { return !fsvc::GetAncestorIds(source, ids); }, ENOTDIR},
        {"GetFileSize(missing)", [&] { return !fsvc::GetFileSize(missing, size); }, ENOENT},
        {"RemoveFile(missing)", [&] { return !fsvc::RemoveFile(missing); }, ENOENT},
        {"RemoveFile(folder)", [&] { return !fsvc::RemoveFile(m_temp / "folder"); }, EISDIR},
        {"CreateNewFile(missing/new)",
         [&] { return fsvc::CreateNewFile(missing + "/new") == fsvc::CreateNewResult::kFailed; },
         ENOENT},
        {"TargetLock::Acquire(missing)", [&] { return !fsvc::TargetLock().Acquire(missing); },
         ENOENT},
        {"TargetLock::Acquire(file)", [&] { return !fsvc::TargetLock().Acquire(source); }, ENOTDIR},
        {"TargetLock::Acquire(held)",
         [&] { return !fsvc::TargetLock().Acquire(m_temp / "folder"); }, EWOULDBLOCK},
        {"CopyFileAtomic(missing source)", [&] { return CopyFails(missing, m_temp / "out/x"); },
         ENOENT},
        // Collected, then gone before the copy opened it; another failure in between must not
        // take the place of the copy's own cause.
        {"CopyFileAtomic(vanished source)",
         [&] {
             const CString path = m_temp / "vanishing.txt";
             WriteFile(path, "x");
             EXPECT_TRUE(fsvc::RemoveFile(path));
             fsvc::CopySource opened(path);
             // Leaves EEXIST as the last cause after the source object was made and before the
             // copy runs. The copy has to end with ENOENT all the same, so it cannot lean on what
             // the thread recorded last.
             RecordOtherCause(ENOENT);
             CStopFlag stop;
             return fsvc::CopyFileAtomic(opened, m_temp / "out/x", stop, nullptr) ==
                    fsvc::CopyResult::kFailed;
         },
         ENOENT},
        {"CopyFileAtomic(folder as source)",
         [&] { return CopyFails(m_temp / "folder", m_temp / "out/x"); }, EISDIR},
        {"CopyFileAtomic(into missing folder)", [&] { return CopyFails(source, missing + "/x"); },
         ENOENT},
        {"CopyFileAtomic(into a file as folder)", [&] { return CopyFails(source, source + "/x"); },
         ENOTDIR},
        {"CopyFileAtomic(over a folder)", [&] { return CopyFails(source, m_temp / "full"); },
         EISDIR},
        {"CopyFileAtomic(disk full)",
         [&] {
             // Armed just before the copy, so that the copy's own write meets it. The check on
             // "out" after the loop shows that no partial x stays behind.
             FailNext(Call::kWrite, ENOSPC);
             return CopyFails(source, m_temp / "out/x");
         },
         ENOSPC},
        {"AtomicFileWriter::Write(in missing folder)",
         [&] { return !fsvc::AtomicFileWriter(missing + "/file.txt").Write("x", 1); }, ENOENT},
        // The first failure is the one Commit reports, whatever failed on the thread since.
        {"AtomicFileWriter::Commit(after a failed write)",
         [&] {
             fsvc::AtomicFileWriter writer(m_temp / "out/file.txt");
             FailNext(Call::kWrite, ENOSPC);
             EXPECT_FALSE(writer.Write("x", 1));
             // Replaces the recorded ENOSPC by EEXIST. Commit passes this row only if it fails and
             // brings the write's cause back itself.
             RecordOtherCause(ENOSPC);
             return !writer.Commit();
         },
         ENOSPC},
        {"AtomicFileWriter::Commit(failing close)",
         [&] {
             fsvc::AtomicFileWriter writer(m_temp / "out/file.txt");
             EXPECT_TRUE(writer.Write("x", 1));
             // Armed after the write succeeded, so that the failure falls to Commit and not to an
             // earlier step.
             FailNext(Call::kClose, EIO);
             return !writer.Commit();
         },
         EIO},
        {"AtomicFileWriter::Commit(over a folder)",
         [&] {
             // The destination is a folder with an entry in it. Writing is expected to succeed
             // even so, and the clash with the folder shows only at Commit; the last check of the
             // test sees that the entry survived.
             fsvc::AtomicFileWriter writer(m_temp / "full");
             EXPECT_TRUE(writer.Write("x", 1));
             return !writer.Commit();
         },
         EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        RecordOtherCause(c.error);
        EXPECT_TRUE(c.fails()) << "the call did not fail";
        EXPECT_EQ(ErrnoText(fsvc::LastError()), ErrnoText(c.error));
        // A row may have armed a failure that its call did not reach; left in place, it would hit
        // the next row and give it a wrong cause.
        fsvc::faults::ClearFailures();
    }
    // Checked once after all rows, so the rows must not clean up after themselves: a leftover from
    // any failed copy or writer in this tree shows here.
    EXPECT_FALSE(HasTemporaryFiles(m_temp.Path()));
    EXPECT_EQ(Names(m_temp / "out"), std::vector<CString>{});
    EXPECT_EQ(Names(m_temp / "full"), std::vector<CString>{"entry"});
}

}  // namespace
}  // namespace testing_support
