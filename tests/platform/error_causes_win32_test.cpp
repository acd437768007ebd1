// The causes the Windows file services record when they fail: the system's error code of the step
// that failed (not of the clean-up after it), and a system text for it that a message can quote.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/stop_flag.h"
#include "tests/support/copy_path.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

// Holds one path for each way a call can go wrong: an ordinary file, a folder that is not empty, a
// path where nothing exists and a file that may not be replaced. The rows combine these rather
// than making files of their own.
class ErrorCausesWin32Test : public ::testing::Test {
  protected:
    ErrorCausesWin32Test()
        : m_file(m_temp / L"file.txt"),
          m_folder(m_temp / L"folder"),
          m_missing(m_temp / L"missing"),
          m_readOnly(m_temp / L"read-only.txt") {
        WriteFile(m_file, "content");
        WriteFile(Join(m_folder, L"inside.txt"), "inside");
        // The content goes in before the attribute is set, since Windows refuses to open a
        // read-only file for writing.
        WriteFile(m_readOnly, "kept");
        ::SetFileAttributesW(m_readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
    }

    // Makes the services record a cause other than `expected`, so that a row's cause cannot be
    // one left over from the row before.
    void RecordOtherCause(DWORD expected) {
        // Rows expecting ERROR_FILE_NOT_FOUND get the cause of creating a folder that exists; the
        // others get ERROR_FILE_NOT_FOUND from removing a missing file. For example, the row
        // expecting ERROR_ALREADY_EXISTS takes the second way, as the first would record the very
        // cause it is looking for.
        if (expected == ERROR_FILE_NOT_FOUND) {
            fsvc::CreateFolder(m_folder);
        } else {
            fsvc::RemoveFile(m_missing);
        }
        ASSERT_NE(static_cast<DWORD>(fsvc::LastError()), expected);
    }

    // Must stay the first member: members are initialised in the order of declaration, and the
    // constructor builds the four paths below from this one.
    TempDir m_temp;
    CString m_file;
    CString m_folder;
    CString m_missing;
    CString m_readOnly;
};

// True only for kFailed, so a copy that ends in any other way makes its row fail.
bool CopyFails(const CString& source, const CString& destination) {
    CStopFlag stop;
    std::atomic<uint64_t> written{0};
    return CopyPath(source, destination, stop, &written) == fsvc::CopyResult::kFailed;
}

// True when either step fails. After a failed write Commit is not called, so the cause is that of
// the write. The writer is destroyed before the caller reads LastError(), so its clean-up must
// leave the cause as it was.
bool WriterFails(const CString& path) {
    fsvc::AtomicFileWriter writer(path);
    const bool wrote = writer.Write("new", 3);
    return !(wrote && writer.Commit());
}

// Each failing call records the cause the system gave for the step that failed, and the system
// has a text for it.
TEST_F(ErrorCausesWin32Test, EachFailureRecordsItsCause) {
    std::vector<CString> names;
    std::vector<fsvc::EntryKind> kinds;
    fsvc::FolderId id;
    std::vector<fsvc::FolderId> ids;
    uint64_t size = 0;
    const struct {
        const char* what;
        std::function<bool()> fails;
        DWORD cause;
    } cases[] = {
        {"list a missing folder", [&] { return !fsvc::ListFolder(m_missing, names); },
         ERROR_PATH_NOT_FOUND},
        {"list a missing folder with kinds",
         [&] { return !fsvc::ListFolder(m_missing, names, kinds); }, ERROR_PATH_NOT_FOUND},
        {"list a file", [&] { return !fsvc::ListFolder(m_file, names, kinds); }, ERROR_DIRECTORY},
        {"open a missing file", [&] { return !fsvc::OpensForReading(m_missing); },
         ERROR_FILE_NOT_FOUND},
        {"open a file in a missing folder",
         [&] { return !fsvc::OpensForReading(Join(m_missing, L"file.txt")); },
         ERROR_PATH_NOT_FOUND},
        {"probe a folder", [&] { return !fsvc::ProbeOpenForReading(m_folder); },
         ERROR_ACCESS_DENIED},
        {"probe a file held without sharing",
         [&] {
             // A share mode of 0 makes Windows refuse each further open of the file with
             // ERROR_SHARING_VIOLATION until this handle is closed.
             const HANDLE held =
                 ::CreateFileW(m_file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
             // Kept in a variable so that the handle can be closed before returning; later rows
             // copy from and probe the same file.
             const bool failed = !fsvc::ProbeOpenForReading(m_file);
             ::CloseHandle(held);
             // If the file could not be held, the row counts as not failed, so a probe that failed
             // for another reason does not pass for a sharing conflict.
             return held != INVALID_HANDLE_VALUE && failed;
         },
         ERROR_SHARING_VIOLATION},
        {"size of a missing file", [&] { return !fsvc::GetFileSize(m_missing, size); },
         ERROR_FILE_NOT_FOUND},
        {"size of a missing copy source",
         [&] {
             // Constructing the source from a missing path reports nothing by itself; the failure
             // is seen when its size is asked for.
             const fsvc::CopySource source(m_missing);
             return !source.GetSize(size);
         },
         ERROR_FILE_NOT_FOUND},
        {"copy a missing source", [&] { return CopyFails(m_missing, m_temp / L"copy.txt"); },
         ERROR_FILE_NOT_FOUND},
        {"copy into a missing folder",
         [&] { return CopyFails(m_file, Join(m_missing, L"copy.txt")); }, ERROR_PATH_NOT_FOUND},
        {"copy over a folder", [&] { return CopyFails(m_file, m_folder); }, ERROR_ACCESS_DENIED},
        {"copy over a read-only file", [&] { return CopyFails(m_file, m_readOnly); },
         ERROR_ACCESS_DENIED},
        {"write in a missing folder", [&] { return WriterFails(Join(m_missing, L"new.txt")); },
         ERROR_PATH_NOT_FOUND},
        {"write over a folder", [&] { return WriterFails(m_folder); }, ERROR_ACCESS_DENIED},
        {"write over a read-only file", [&] { return WriterFails(m_readOnly); },
         ERROR_ACCESS_DENIED},
        {"create a folder that exists", [&] { return !fsvc::CreateFolder(m_folder); },
         ERROR_ALREADY_EXISTS},
        {"create a folder in a missing folder",
         [&] { return !fsvc::CreateFolder(Join(m_missing, L"sub")); }, ERROR_PATH_NOT_FOUND},
        {"identify a missing folder", [&] { return !fsvc::GetFolderId(m_missing, id); },
         ERROR_FILE_NOT_FOUND},
        {"ancestors of a missing folder", [&] { return !fsvc::GetAncestorIds(m_missing, ids); },
         ERROR_FILE_NOT_FOUND},
        {"ancestors of a file", [&] { return !fsvc::GetAncestorIds(m_file, ids); },
         ERROR_DIRECTORY},
        {"real folder that is missing", [&] { return !fsvc::IsRealFolder(m_missing); },
         ERROR_FILE_NOT_FOUND},
        {"real folder that is a file", [&] { return !fsvc::IsRealFolder(m_file); },
         ERROR_DIRECTORY},
        {"folder that is a file", [&] { return !fsvc::IsDirectory(m_file); }, ERROR_DIRECTORY},
        {"remove a missing file", [&] { return !fsvc::RemoveFile(m_missing); },
         ERROR_FILE_NOT_FOUND},
        {"remove a folder", [&] { return !fsvc::RemoveFile(m_folder); }, ERROR_ACCESS_DENIED},
        {"create a new file in a missing folder",
         [&] {
             return fsvc::CreateNewFile(Join(m_missing, L"new.ini")) ==
                    fsvc::CreateNewResult::kFailed;
         },
         ERROR_PATH_NOT_FOUND},
        {"lock a missing folder",
         [&] {
             fsvc::TargetLock lock;
             return !lock.Acquire(m_missing);
         },
         ERROR_FILE_NOT_FOUND},
        {"lock a file",
         [&] {
             fsvc::TargetLock lock;
             return !lock.Acquire(m_file);
         },
         ERROR_DIRECTORY},
        {"lock a folder held already",
         [&] {
             // The first lock must succeed for the second to have something to collide with. Both
             // are released on return, before the loop reads LastError(), so releasing them must
             // not change the cause.
             fsvc::TargetLock first, second;
             return first.Acquire(m_folder) && !second.Acquire(m_folder);
         },
         ERROR_SHARING_VIOLATION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordOtherCause(c.cause);
        // Ends the test at the first call that does not fail, because the cause compared next
        // would then mean nothing.
        ASSERT_TRUE(c.fails());
        EXPECT_EQ(static_cast<DWORD>(fsvc::LastError()), c.cause);
        const CString text = fsvc::ErrorText(static_cast<int>(c.cause));
        // ErrorText falls back to "error " and the number, so getting that form back means that no
        // system text was found: "error 5" for ERROR_ACCESS_DENIED, for instance.
        EXPECT_NE(text, L"error " + ToDecimal(c.cause)) << "the system has no text for it";
        EXPECT_FALSE(text.empty());
    }
    // Covers the two rows that tried to replace this file, one by a copy and one by the writer.
    EXPECT_EQ(ReadFile(m_readOnly), "kept");
    EXPECT_EQ(Names(m_temp.Path()),
              (std::vector<CString>{L"file.txt", L"folder", L"read-only.txt"}))
        << "no failed call leaves a file behind";
}

// The system's texts end with a period and a line end; the text given has neither. A code the
// system has no text for is given by its number.
TEST_F(ErrorCausesWin32Test, ErrorTextIsOneLineWithoutItsPeriod) {
    for (const DWORD error :
         {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_DISK_FULL, ERROR_SHARING_VIOLATION}) {
        const CString text = fsvc::ErrorText(static_cast<int>(error));
        SCOPED_TRACE(ToUtf8(text));
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.find_first_of(L"\r\n"), CString::npos);
        // Together with the next check this looks at the end of the text: taking off the line end
        // alone would leave the period, and taking off too little could leave a space.
        EXPECT_NE(text.back(), L'.');
        EXPECT_NE(text.back(), L' ');
    }
    EXPECT_EQ(fsvc::ErrorText(999999), L"error 999999");
}

// A path longer than Windows allows (260 characters, the programs not being long-path aware)
// cannot be reached: its listing and its open fail with the cause, and the job counts it as
// skipped. The tree is made through "\\?\" paths, which have no such limit.
TEST_F(ErrorCausesWin32Test, PathsOverTheLimitFailWithTheirCause) {
    const CString top = m_temp / L"deep";
    ASSERT_TRUE(::CreateDirectoryW(top.c_str(), nullptr));
    CString deep = top;
    // Each pass adds a backslash and 40 characters. With a top path of 60 characters the lengths
    // are 101, 142, 183, 224 and 265, so the loop stops after five folders, the first length over
    // MAX_PATH (260).
    while (deep.size() <= MAX_PATH) {
        // The letter follows from the length before the addition: 60 % 26 is 8 and gives "i", then
        // 101 % 26 is 23 and gives "x".
        deep += L"\\" + CString(40, static_cast<wchar_t>(L'a' + deep.size() % 26));
        ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr)) << ToUtf8(deep);
    }
    const CString file = deep + L"\\file.txt";
    const HANDLE created = ::CreateFileW((L"\\\\?\\" + file).c_str(), GENERIC_WRITE, 0, nullptr,
                                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The file has to exist for certain, or the calls below could fail simply because it is
    // missing and the test would show nothing about the length.
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    ::CloseHandle(created);

    std::vector<CString> names;
    std::vector<fsvc::EntryKind> kinds;
    uint64_t size = 0;
    // No cause column here, unlike in the table of the first test: two causes are accepted for
    // each row.
    const struct {
        const char* what;
        std::function<bool()> fails;
    } cases[] = {
        {"list the folder", [&] { return !fsvc::ListFolder(deep, names); }},
        {"list the folder with kinds", [&] { return !fsvc::ListFolder(deep, names, kinds); }},
        {"open the file", [&] { return !fsvc::OpensForReading(file); }},
        {"probe the file", [&] { return !fsvc::ProbeOpenForReading(file); }},
        {"size of the file", [&] { return !fsvc::GetFileSize(file, size); }},
    };
    std::vector<std::string> reached;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A cause neither expected one is, so that the row's own is seen.
        fsvc::RemoveFile(m_missing);
        // A call that succeeds is noted rather than failed at once, because what it means depends
        // on the system and is decided after the clean-up.
        if (!c.fails()) {
            reached.push_back(c.what);
            continue;
        }
        const DWORD cause = static_cast<DWORD>(fsvc::LastError());
        EXPECT_TRUE(cause == ERROR_PATH_NOT_FOUND || cause == ERROR_FILENAME_EXCED_RANGE)
            << "cause " << cause;
    }
    // Removed before the verdict below, so that the tree goes whether the test passes, skips or
    // fails. The prefix is needed here too, and the error code keeps a failed removal from
    // throwing.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(L"\\\\?\\" + top), ignored);
    if (!reached.empty()) {
        // Only under Wine does reaching the path lead to a skip; on Windows itself it is a
        // failure. Rows that failed with a wrong cause have been reported above either way.
        if (UnderWine()) {
            GTEST_SKIP() << "Wine does not enforce the 260-character limit: it reaches paths "
                            "over it (here "
                         << deep.size() << " characters) as any other";
        }
        ADD_FAILURE() << reached.size() << " calls reached a path of " << deep.size()
                      << " characters, over the limit";
    }
}

}  // namespace
}  // namespace testing_support
