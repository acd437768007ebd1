// Held folders on Windows: a folder made or found in a held folder is held itself, only a real
// folder counts, a held folder cannot be renamed or removed while it is held, and what is copied,
// listed and removed in a held folder lands in that folder.
#include <windows.h>
// After windows.h, whose types it uses.
#include <winioctl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/stop_flag.h"
#include "tests/support/junction.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

class HeldFolderWin32Test : public ::testing::Test {
  protected:
    HeldFolderWin32Test() {
        MakeDirs(m_temp / L"there/deep");
        WriteFile(m_temp / L"file.txt", "file");
        m_target = fsvc::HeldFolder::Open(m_temp.Path());
    }
    // Every hold goes before the fixture removes the folder.
    ~HeldFolderWin32Test() override { m_target.Close(); }

    // Makes the services record a cause that no row expects, so that a row's cause cannot be one
    // left over from the row before.
    void RecordUnrelatedCause() {
        static_cast<void>(fsvc::RemoveFile(m_temp / L"no-such-folder\\x"));
        ASSERT_EQ(static_cast<DWORD>(fsvc::LastError()), DWORD{ERROR_PATH_NOT_FOUND});
    }

    TempDir m_temp;
    fsvc::HeldFolder m_target;
};

const char* FoundName(fsvc::FolderFound found) {
    switch (found) {
        case fsvc::FolderFound::kMade:
            return "made";
        case fsvc::FolderFound::kThere:
            return "there";
        case fsvc::FolderFound::kAbsent:
            return "absent";
        case fsvc::FolderFound::kUnusable:
            return "unusable";
    }
    return "?";
}

// What MakeFolderIn and LookFolderIn find at each kind of name, and what each leaves held: a
// folder of its own (the one at the name, by its identity) only where a real folder is there, and
// the cause of every refusal (0 where the row checks none). A make takes one name; a look also
// takes a kept folder's path below the folder, one name after another.
struct FindCase {
    const char* what;
    CString name;
    fsvc::FolderFound made;
    DWORD madeCause;
    fsvc::FolderFound looked;
    DWORD lookedCause;
};

constexpr fsvc::FolderFound kMade = fsvc::FolderFound::kMade;
constexpr fsvc::FolderFound kThere = fsvc::FolderFound::kThere;
constexpr fsvc::FolderFound kAbsent = fsvc::FolderFound::kAbsent;
constexpr fsvc::FolderFound kUnusable = fsvc::FolderFound::kUnusable;

const FindCase kFindCases[] = {
    {"nothing there", L"new", kMade, 0, kAbsent, ERROR_FILE_NOT_FOUND},
    {"a folder there", L"there", kThere, 0, kThere, 0},
    {"a folder there under another case", L"THERE", kThere, 0, kThere, 0},
    {"a file there", L"file.txt", kUnusable, ERROR_DIRECTORY, kUnusable, ERROR_DIRECTORY},
    {"the folder above", L"..", kUnusable, ERROR_INVALID_NAME, kUnusable, ERROR_INVALID_NAME},
    {"the folder itself", L".", kUnusable, ERROR_INVALID_NAME, kUnusable, ERROR_INVALID_NAME},
    {"a folder in a folder", L"there\\deep", kUnusable, ERROR_INVALID_NAME, kThere, 0},
    {"nothing in a folder", L"there\\inner", kUnusable, ERROR_INVALID_NAME, kAbsent,
     ERROR_FILE_NOT_FOUND},
    {"a name in a missing folder", L"missing\\inner", kUnusable, ERROR_INVALID_NAME, kAbsent,
     ERROR_FILE_NOT_FOUND},
    {"a name in a file", L"file.txt\\inner", kUnusable, ERROR_INVALID_NAME, kUnusable,
     ERROR_DIRECTORY},
    {"a path through the folder above", L"there\\..\\there", kUnusable, ERROR_INVALID_NAME,
     kUnusable, ERROR_INVALID_NAME},
    {"a path ending in a separator", L"there\\", kUnusable, ERROR_INVALID_NAME, kUnusable,
     ERROR_INVALID_NAME},
    {"a name the path rules cut short", L"there.", kUnusable, ERROR_INVALID_NAME, kUnusable,
     ERROR_INVALID_NAME},
    {"an empty name", L"", kUnusable, ERROR_INVALID_NAME, kUnusable, ERROR_INVALID_NAME},
};

void ExpectHeldAt(const fsvc::HeldFolder& folder, const CString& path) {
    ASSERT_TRUE(folder.Valid());
    EXPECT_EQ(folder.Error(), 0);
    EXPECT_EQ(ToUtf8(folder.Path()), ToUtf8(path));
    fsvc::FolderId held;
    fsvc::FolderId there;
    ASSERT_TRUE(folder.GetId(held));
    ASSERT_TRUE(fsvc::GetFolderId(path, there));
    EXPECT_TRUE(held == there) << "the folder held is the one at the name";
}

TEST_F(HeldFolderWin32Test, LookFindsWhatMakeWouldFindAndWritesNothing) {
    ASSERT_TRUE(m_target.Valid());
    for (const FindCase& c : kFindCases) {
        SCOPED_TRACE(c.what);
        const std::vector<CString> before = Names(m_temp.Path());
        for (const bool hold : {false, true}) {
            SCOPED_TRACE(hold ? "holding" : "looking only");
            RecordUnrelatedCause();
            fsvc::HeldFolder found;
            const fsvc::FolderFound result =
                fsvc::LookFolderIn(m_target, c.name, hold ? &found : nullptr);
            EXPECT_STREQ(FoundName(result), FoundName(c.looked));
            if (c.lookedCause) {
                EXPECT_EQ(static_cast<DWORD>(fsvc::LastError()), c.lookedCause);
            }
            if (hold && result == fsvc::FolderFound::kThere) {
                ExpectHeldAt(found, m_temp / c.name);
            } else {
                EXPECT_FALSE(found.Valid());
                if (hold && c.lookedCause) {
                    EXPECT_EQ(static_cast<DWORD>(found.Error()), c.lookedCause);
                }
            }
        }
        EXPECT_EQ(Names(m_temp.Path()), before) << "a look makes nothing";
    }
}

TEST_F(HeldFolderWin32Test, MakeHoldsOnlyARealFolderAtTheName) {
    ASSERT_TRUE(m_target.Valid());
    for (const FindCase& c : kFindCases) {
        SCOPED_TRACE(c.what);
        RecordUnrelatedCause();
        fsvc::HeldFolder folder;
        EXPECT_STREQ(FoundName(fsvc::MakeFolderIn(m_target, c.name, folder)), FoundName(c.made));
        if (c.made == fsvc::FolderFound::kUnusable) {
            if (c.madeCause) {
                EXPECT_EQ(static_cast<DWORD>(fsvc::LastError()), c.madeCause);
            }
            EXPECT_FALSE(folder.Valid());
            EXPECT_EQ(folder.Error(), fsvc::LastError()) << "the folder keeps the cause";
        } else {
            ExpectHeldAt(folder, m_temp / c.name);
            EXPECT_TRUE(fsvc::IsRealFolder(m_temp / c.name));
        }
    }
    EXPECT_FALSE(Exists(m_temp / L"there\\inner")) << "no name reaches into another folder";
    EXPECT_EQ(ReadFile(m_temp / L"file.txt"), "file") << "a file at the name stays";
}

// Making the same name again finds the folder made before: the second of two batches into one
// folder, or a resumed run.
TEST_F(HeldFolderWin32Test, SecondMakeOfANameFindsTheFirst) {
    fsvc::HeldFolder first;
    fsvc::HeldFolder second;
    ASSERT_EQ(fsvc::MakeFolderIn(m_target, L"data1", first), fsvc::FolderFound::kMade);
    ASSERT_EQ(fsvc::MakeFolderIn(m_target, L"data1", second), fsvc::FolderFound::kThere);
    fsvc::FolderId a;
    fsvc::FolderId b;
    ASSERT_TRUE(first.GetId(a));
    ASSERT_TRUE(second.GetId(b));
    EXPECT_TRUE(a == b);
}

// A folder that is not held gives its cause to whatever it is used for, and nothing is made.
TEST_F(HeldFolderWin32Test, UnheldFolderGivesItsCauseToEveryUse) {
    const struct {
        const char* what;
        CString path;
        DWORD cause;
    } opens[] = {
        {"missing", m_temp / L"missing", ERROR_FILE_NOT_FOUND},
        {"a file", m_temp / L"file.txt", ERROR_DIRECTORY},
    };
    CStopFlag stop;
    const CString sourcePath = m_temp / L"file.txt";
    fsvc::CopySource source(sourcePath);
    std::vector<CString> names;
    for (const auto& o : opens) {
        SCOPED_TRACE(o.what);
        const fsvc::HeldFolder unheld = fsvc::HeldFolder::Open(o.path);
        ASSERT_FALSE(unheld.Valid());
        ASSERT_EQ(static_cast<DWORD>(unheld.Error()), o.cause);
        EXPECT_EQ(ToUtf8(unheld.Path()), ToUtf8(o.path));
        fsvc::HeldFolder made;
        fsvc::FolderId id;
        const struct {
            const char* use;
            std::function<bool()> fails;
        } uses[] = {
            {"make in it",
             [&] {
                 return fsvc::MakeFolderIn(unheld, L"data1", made) ==
                            fsvc::FolderFound::kUnusable &&
                        !made.Valid() && static_cast<DWORD>(made.Error()) == o.cause;
             }},
            {"look in it",
             [&] {
                 return fsvc::LookFolderIn(unheld, L"data1", &made) == fsvc::FolderFound::kUnusable;
             }},
            {"list it", [&] { return !fsvc::ListFolder(unheld, names); }},
            {"remove a file in it", [&] { return !fsvc::RemoveFileIn(unheld, L"file.txt"); }},
            {"read its identity", [&] { return !unheld.GetId(id); }},
            {"copy into it",
             [&] {
                 return fsvc::CopyFileAtomic(source, unheld, L"copy.txt", stop, nullptr) ==
                        fsvc::CopyResult::kFailed;
             }},
            {"look at a copy in it",
             [&] { return !fsvc::SameSizeAndTime(source, unheld, L"file.txt"); }},
            {"ask whether its name still holds it",
             [&] { return !fsvc::StillNamed(unheld, L"there", m_target); }},
            {"ask whether a name still holds it",
             [&] { return !fsvc::StillNamed(m_target, L"there", unheld); }},
        };
        for (const auto& u : uses) {
            SCOPED_TRACE(u.use);
            RecordUnrelatedCause();
            EXPECT_TRUE(u.fails());
            EXPECT_EQ(static_cast<DWORD>(fsvc::LastError()), o.cause);
        }
        const fsvc::HeldFolder duplicate = unheld.Duplicate();
        EXPECT_FALSE(duplicate.Valid());
        EXPECT_EQ(static_cast<DWORD>(duplicate.Error()), o.cause);
    }
    EXPECT_FALSE(Exists(m_temp / L"data1"));
    EXPECT_FALSE(Exists(m_temp / L"copy.txt"));
    EXPECT_EQ(ReadFile(m_temp / L"file.txt"), "file");
}

// A duplicate is a hold of its own, on the same folder under the same path, that outlives the
// original; a move hands the hold over and leaves nothing held behind.
TEST_F(HeldFolderWin32Test, DuplicateAndMoveHandTheHoldOn) {
    fsvc::HeldFolder batch;
    ASSERT_EQ(fsvc::MakeFolderIn(m_target, L"data1", batch), fsvc::FolderFound::kMade);
    fsvc::HeldFolder duplicate = batch.Duplicate();
    EXPECT_NE(duplicate.Handle(), batch.Handle());
    batch.Close();
    EXPECT_FALSE(batch.Valid());
    ExpectHeldAt(duplicate, m_temp / L"data1");

    fsvc::HeldFolder moved;
    moved = std::move(duplicate);
    EXPECT_FALSE(duplicate.Valid());
    ExpectHeldAt(moved, m_temp / L"data1");
    fsvc::HeldFolder constructed(std::move(moved));
    EXPECT_FALSE(moved.Valid());
    ExpectHeldAt(constructed, m_temp / L"data1");
}

// Whether `path` can be renamed away now (and is then renamed back), and the cause when not.
bool RenamesAway(const CString& path, DWORD& cause) {
    const CString away = path + L"-away";
    if (!::MoveFileExW(path.c_str(), away.c_str(), 0)) {
        cause = ::GetLastError();
        return false;
    }
    cause = 0;
    EXPECT_TRUE(::MoveFileExW(away.c_str(), path.c_str(), 0));
    return true;
}

// Why this system lets a folder be renamed, or opened to be removed, while a handle that shares
// no deletion has it open (empty where it keeps the folder in place): told by a handle opened here
// as a held folder's is, for the tests that rely on the system's sharing rules.
std::string OpenFoldersMove(const CString& scratch) {
    MakeDirs(scratch);
    const HANDLE open =
        ::CreateFileW(scratch.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (open == INVALID_HANDLE_VALUE) return "the folder did not open";
    DWORD cause = 0;
    const bool renamed = RenamesAway(scratch, cause);
    const HANDLE removing = ::CreateFileW(
        scratch.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool openedToRemove = removing != INVALID_HANDLE_VALUE;
    if (openedToRemove) ::CloseHandle(removing);
    ::CloseHandle(open);
    if (renamed || openedToRemove) {
        return "this system renames or opens for removal a folder that a handle sharing no "
               "deletion has open";
    }
    return std::string();
}

// While a folder is held, it can be neither renamed nor removed, so that its path keeps naming
// it; once every hold of it is closed (a duplicate's too), it can.
TEST_F(HeldFolderWin32Test, HeldFolderStaysAtItsPath) {
    const std::string moves = OpenFoldersMove(m_temp / L"scratch");
    if (!moves.empty()) GTEST_SKIP() << moves;
    fsvc::HeldFolder batch;
    ASSERT_EQ(fsvc::MakeFolderIn(m_target, L"data1", batch), fsvc::FolderFound::kMade);
    const CString batchPath = m_temp / L"data1";
    DWORD cause = 0;
    EXPECT_FALSE(RenamesAway(batchPath, cause));
    EXPECT_EQ(cause, DWORD{ERROR_SHARING_VIOLATION});
    EXPECT_FALSE(::RemoveDirectoryW(batchPath.c_str()));
    EXPECT_TRUE(Exists(batchPath));

    fsvc::HeldFolder duplicate = batch.Duplicate();
    batch.Close();
    EXPECT_FALSE(RenamesAway(batchPath, cause)) << "the duplicate holds it still";
    duplicate.Close();
    EXPECT_TRUE(RenamesAway(batchPath, cause)) << "every hold is closed; cause " << cause;
}

// Another program that holds the target open for its removal or rename keeps the lock from
// holding it; that is not another run's lock.
TEST_F(HeldFolderWin32Test, TargetOpenForRemovalIsNoOtherRunsLock) {
    const std::string moves = OpenFoldersMove(m_temp / L"scratch");
    if (!moves.empty()) GTEST_SKIP() << moves;
    m_target.Close();
    const HANDLE removing = ::CreateFileW(
        m_temp.Path().c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(removing, INVALID_HANDLE_VALUE);
    fsvc::TargetLock lock;
    const bool acquired = lock.Acquire(m_temp.Path());
    const int cause = fsvc::LastError();
    ::CloseHandle(removing);
    EXPECT_FALSE(acquired);
    EXPECT_EQ(static_cast<DWORD>(cause), DWORD{ERROR_BUSY});
    EXPECT_FALSE(fsvc::TargetLock::HeldByAnother(cause));
    EXPECT_FALSE(lock.Folder().Valid());
    EXPECT_TRUE(lock.Acquire(m_temp.Path())) << "the other program's handle is closed";
}

// StillNamed is true only for the held folder at its own name, never for another folder at the
// name, a missing name or the name of a file.
TEST_F(HeldFolderWin32Test, StillNamedOnlyAtTheFolderItself) {
    fsvc::HeldFolder there;
    ASSERT_EQ(fsvc::LookFolderIn(m_target, L"there", &there), fsvc::FolderFound::kThere);
    const struct {
        const char* what;
        CString name;
        bool named;
        DWORD cause;
    } cases[] = {
        {"its own name", L"there", true, 0},
        {"its own name under another case", L"THERE", true, 0},
        {"another folder", L"other", false, ERROR_FILE_INVALID},
        {"a file", L"file.txt", false, ERROR_FILE_INVALID},
        {"a missing name", L"missing", false, ERROR_FILE_NOT_FOUND},
        {"a name reaching into it", L"there\\.", false, ERROR_INVALID_NAME},
    };
    MakeDirs(m_temp / L"other");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordUnrelatedCause();
        EXPECT_EQ(fsvc::StillNamed(m_target, c.name, there), c.named);
        if (!c.named) {
            EXPECT_EQ(static_cast<DWORD>(fsvc::LastError()), c.cause);
        }
    }
}

// A copy into a held folder lands in it under its name, the resumed run's look finds it there, the
// listing names it, and the removal takes it away again.
TEST_F(HeldFolderWin32Test, CopyListAndRemoveInAHeldFolder) {
    fsvc::HeldFolder batch;
    ASSERT_EQ(fsvc::MakeFolderIn(m_target, L"data1", batch), fsvc::FolderFound::kMade);
    const CString sourcePath = m_temp / L"file.txt";
    fsvc::CopySource source(sourcePath);
    CStopFlag stop;
    std::atomic<uint64_t> written{0};
    ASSERT_STREQ(ResultName(fsvc::CopyFileAtomic(source, batch, L"copy.txt", stop, &written)),
                 "copied");
    EXPECT_EQ(ReadFile(m_temp / L"data1\\copy.txt"), "file");
    EXPECT_EQ(written.load(), 4u);
    EXPECT_TRUE(fsvc::SameSizeAndTime(source, batch, L"copy.txt"));
    EXPECT_FALSE(fsvc::SameSizeAndTime(source, batch, L"missing.txt"));

    std::vector<CString> names;
    ASSERT_TRUE(fsvc::ListFolder(batch, names));
    EXPECT_EQ(names, std::vector<CString>{L"copy.txt"});

    stop.Raise();
    EXPECT_STREQ(ResultName(fsvc::CopyFileAtomic(source, batch, L"late.txt", stop, &written)),
                 "stopped");
    EXPECT_FALSE(Exists(m_temp / L"data1\\late.txt"));

    RecordUnrelatedCause();
    EXPECT_FALSE(fsvc::RemoveFileIn(batch, L"missing.txt"));
    EXPECT_EQ(static_cast<DWORD>(fsvc::LastError()), DWORD{ERROR_FILE_NOT_FOUND});
    EXPECT_FALSE(fsvc::RemoveFileIn(m_target, L"there")) << "a folder is no file to remove";
    EXPECT_TRUE(Exists(m_temp / L"there"));
    EXPECT_TRUE(fsvc::RemoveFileIn(batch, L"copy.txt"));
    EXPECT_EQ(Names(m_temp / L"data1"), std::vector<CString>{});
}

// A folder found in a held folder is held under the folder's path and its name, one separator
// between them even where the folder's path ends with one (a drive root).
TEST_F(HeldFolderWin32Test, FolderFoundInAHeldFolderIsNamedByItsPath) {
    wchar_t windows[MAX_PATH];
    const UINT length = ::GetWindowsDirectoryW(windows, MAX_PATH);
    ASSERT_GT(length, 3u);
    const CString windowsPath(windows, length);
    const struct {
        const char* what;
        CString folder;
        CString name;
        CString path;
    } cases[] = {
        {"a folder", m_temp.Path(), L"there", m_temp / L"there"},
        {"a drive root", windowsPath.substr(0, 3), windowsPath.substr(3), windowsPath},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fsvc::HeldFolder folder = fsvc::HeldFolder::Open(c.folder);
        ASSERT_TRUE(folder.Valid()) << folder.Error();
        fsvc::HeldFolder found;
        ASSERT_EQ(fsvc::LookFolderIn(folder, c.name, &found), fsvc::FolderFound::kThere);
        EXPECT_EQ(ToUtf8(found.Path()), ToUtf8(c.path));
        EXPECT_TRUE(fsvc::StillNamed(folder, c.name, found));
    }
}

bool HasLongPathPrefix(const CString& path) { return path.compare(0, 4, L"\\\\?\\") == 0; }

// The last part of a held folder's path: empty for a drive root, which keeps its separator.
CString LastPartOf(const CString& path) { return path.substr(path.find_last_of(L'\\') + 1); }

// A folder opened by a path is held under the path where it really is, however the path was
// typed: the same folder by its identity, named plainly (no "\\?\" prefix), without "." or ".."
// parts, its last part as the folder above lists it, and a drive root with its separator.
TEST_F(HeldFolderWin32Test, OpenHoldsAFolderUnderItsOwnPath) {
    wchar_t windows[MAX_PATH];
    const UINT length = ::GetWindowsDirectoryW(windows, MAX_PATH);
    ASSERT_GT(length, 3u);
    const CString root(windows, 3);
    const struct {
        const char* what;
        CString typed;
        CString folder;
        CString lastPart;
    } cases[] = {
        {"its path", m_temp / L"there", m_temp / L"there", L"there"},
        {"with a trailing separator", m_temp / L"there\\", m_temp / L"there", L"there"},
        {"under another case", m_temp / L"THERE", m_temp / L"there", L"there"},
        {"through ..", m_temp / L"there\\deep\\..", m_temp / L"there", L"there"},
        {"through .", m_temp / L"there\\.\\deep", m_temp / L"there\\deep", L"deep"},
        {"with forward slashes", m_temp.Path() + L"/there/deep", m_temp / L"there\\deep", L"deep"},
        {"a drive root", root, root, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fsvc::HeldFolder folder = fsvc::HeldFolder::Open(c.typed);
        ASSERT_TRUE(folder.Valid()) << folder.Error();
        const CString& path = folder.Path();
        EXPECT_FALSE(HasLongPathPrefix(path)) << ToUtf8(path);
        EXPECT_EQ(path.find(L'/'), CString::npos) << ToUtf8(path);
        EXPECT_EQ(path.find(L"\\.\\"), CString::npos) << ToUtf8(path);
        EXPECT_EQ(path.find(L"\\..\\"), CString::npos) << ToUtf8(path);
        EXPECT_EQ(ToUtf8(LastPartOf(path)), ToUtf8(c.lastPart)) << ToUtf8(path);
        fsvc::FolderId held;
        fsvc::FolderId named;
        fsvc::FolderId expected;
        ASSERT_TRUE(folder.GetId(held));
        ASSERT_TRUE(fsvc::GetFolderId(path, named)) << ToUtf8(path);
        ASSERT_TRUE(fsvc::GetFolderId(c.folder, expected));
        EXPECT_TRUE(held == named) << "its path names the folder held";
        EXPECT_TRUE(held == expected) << "the folder held is the one typed";
        const fsvc::HeldFolder duplicate = folder.Duplicate();
        EXPECT_EQ(ToUtf8(duplicate.Path()), ToUtf8(path)) << "a duplicate goes by the same path";
    }
}

// A folder opened through a junction or a symbolic link above it is held under the real folder's
// path, so that the link takes no part once the folder is held: a folder swapped in at the link's
// name afterwards, with a folder of the same name in it, is not where a folder made in the held
// one lands.
TEST_F(HeldFolderWin32Test, OpenThroughALinkAboveHoldsTheRealFolder) {
    const struct {
        const char* what;
        std::function<std::string(const CString& target, const CString& link)> make;
    } kinds[] = {
        {"a junction",
         [](const CString& target, const CString& link) {
             return MakeJunction(target, link)
                        ? std::string()
                        : std::string(
                              "no junction could be made (FSCTL_SET_REPARSE_POINT made no "
                              "reparse point: Wine 8 does not implement them)");
         }},
        {"a symbolic link",
         [](const CString& target, const CString& link) {
             const std::string unavailable = LinksUnavailable();
             if (unavailable.empty()) MakeFolderLink(target, link);
             return unavailable;
         }},
    };
    std::string skipped;
    int ran = 0;
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.what);
        const CString base = m_temp / CString(k.what, k.what + std::strlen(k.what));
        const CString real = Join(base, L"real");
        const CString link = Join(base, L"link");
        MakeDirs(Join(real, L"T"));
        const std::string unavailable = k.make(real, link);
        if (!RowRunsHere(k.what, unavailable)) {
            skipped += (skipped.empty() ? "" : "; ") + unavailable;
            continue;
        }
        ++ran;
        fsvc::FolderId expected;
        ASSERT_TRUE(fsvc::GetFolderId(Join(real, L"T"), expected));
        fsvc::HeldFolder folder = fsvc::HeldFolder::Open(Join(link, L"T"));
        ASSERT_TRUE(folder.Valid()) << folder.Error();
        EXPECT_FALSE(HasLongPathPrefix(folder.Path())) << ToUtf8(folder.Path());
        EXPECT_EQ(ToUtf8(LastPartOf(folder.Path())), "T");

        // The link goes, and a real folder with a T of its own takes its name.
        ASSERT_TRUE(::RemoveDirectoryW(link.c_str())) << ::GetLastError();
        MakeDirs(Join(link, L"T"));
        fsvc::FolderId named;
        ASSERT_TRUE(fsvc::GetFolderId(folder.Path(), named)) << ToUtf8(folder.Path());
        EXPECT_TRUE(named == expected) << "its path names the real folder, not the link's";
        fsvc::HeldFolder made;
        ASSERT_EQ(fsvc::MakeFolderIn(folder, L"data1", made), fsvc::FolderFound::kMade);
        EXPECT_TRUE(Exists(Join(real, L"T\\data1")));
        EXPECT_FALSE(Exists(Join(link, L"T\\data1"))) << "nothing lands where the link was";
    }
    if (ran == 0) GTEST_SKIP() << skipped;
}

// The target lock holds the target from its start to its release, by the folder's own identity.
TEST_F(HeldFolderWin32Test, TargetLockHoldsTheTarget) {
    fsvc::TargetLock lock;
    EXPECT_FALSE(lock.Folder().Valid());
    ASSERT_TRUE(lock.Acquire(m_temp.Path()));
    ExpectHeldAt(lock.Folder(), m_temp.Path());
    lock.Release();
    EXPECT_FALSE(lock.Folder().Valid());
    RecordUnrelatedCause();
    EXPECT_FALSE(lock.Acquire(m_temp / L"file.txt"));
    EXPECT_EQ(static_cast<DWORD>(fsvc::LastError()), DWORD{ERROR_DIRECTORY});
    EXPECT_FALSE(lock.Held());
    EXPECT_FALSE(lock.Folder().Valid());
}

}  // namespace
}  // namespace testing_support
