// What the Windows file services do differently by design: names that differ only in case are one
// name, the probe is an open that other handles' sharing can refuse, a folder has one identity
// however its path is spelled, and the copy's temporary file is the system copy's target.
#include <windows.h>
// After windows.h, whose types it uses.
#include <winioctl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/stop_flag.h"
#include "tests/support/copy_path.h"
#include "tests/support/junction.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

class FileServicesWin32Test : public ::testing::Test {
  protected:
    TempDir m_temp;
};

// A handle held open on a file for the length of a scope, as another program would hold it.
class HeldFile {
  public:
    HeldFile(const CString& path, DWORD access, DWORD share)
        : m_handle(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldFile() {
        if (Held()) ::CloseHandle(m_handle);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool Held() const { return m_handle != INVALID_HANDLE_VALUE; }

  private:
    HANDLE m_handle;
};

// NameKey decides which names the splitter treats as one file in a batch folder; it must agree
// with the file system itself, which finds a file under any spelling its key equals.
TEST_F(FileServicesWin32Test, NameKeyTreatsNamesAsTheFileSystemDoes) {
    const struct {
        const wchar_t* written;
        const wchar_t* other;
        bool same;
    } cases[] = {
        {L"a.txt", L"A.TXT", true},
        {L"Data1", L"dATA1", true},
        {L"résumé.doc", L"RÉSUMÉ.DOC", true},
        {L"файл.txt", L"ФАЙЛ.TXT", true},
        {L"αβγ.txt", L"ΑΒΓ.TXT", true},
        {L"ｆｕｌｌ.txt", L"ＦＵＬＬ.txt", true},
        {L"文件.txt", L"文件.TXT", true},
        {L"a.txt", L"b.txt", false},
        {L"straße.txt", L"STRASSE.TXT", false},
        {L"e.txt", L"é.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToUtf8(c.written) + " / " + ToUtf8(c.other));
        EXPECT_EQ(fsvc::NameKey(c.written, true) == fsvc::NameKey(c.other, true), c.same);
        TempDir folder;
        WriteFile(Join(folder.Path(), c.written), "x");
        EXPECT_EQ(fsvc::ProbeOpenForReading(Join(folder.Path(), c.other)), c.same)
            << "the file system disagrees with the key";
    }
    EXPECT_EQ(fsvc::NameKey(L"", true), L"");
    EXPECT_EQ(fsvc::NameKey(L"mixed Ünïcödé and ascii", true), L"MIXED ÜNÏCÖDÉ AND ASCII");
}

// Where case counts, a name is its own key, whatever it holds.
TEST_F(FileServicesWin32Test, NameKeyKeepsNamesWhereCaseCounts) {
    for (const wchar_t* name : {L"", L"a.txt", L"A.TXT", L"MiXeD.Txt", L"résumé.doc", L"ΑβΓ.txt",
                                L"ｆｕｌｌ.txt", L"straße", L"文件.txt"}) {
        SCOPED_TRACE(ToUtf8(name));
        EXPECT_EQ(fsvc::NameKey(name, false), name);
    }
}

// The probe opens for reading with others allowed to read and write, but not to delete; a folder
// never opens this way. The check of a listed file does the same open.
TEST_F(FileServicesWin32Test, ProbeIsAnOpenThatFoldersAndOtherHandlesCanRefuse) {
    const CString file = m_temp / L"file.txt";
    const CString folder = m_temp / L"folder";
    WriteFile(file, "content");
    MakeDirs(folder);
    EXPECT_FALSE(fsvc::ProbeOpenForReading(folder));
    EXPECT_FALSE(fsvc::OpensForReading(folder));
    EXPECT_TRUE(fsvc::IsDirectory(folder));

    const struct {
        const char* what;
        DWORD access;
        DWORD share;
        bool readable;
    } cases[] = {
        {"not held", 0, 0, true},
        {"held for reading, reading shared", GENERIC_READ, FILE_SHARE_READ, true},
        {"held for writing, all but deletion shared", GENERIC_WRITE,
         FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {"held without sharing", GENERIC_READ, 0, false},
        {"held for reading, only writing shared", GENERIC_READ, FILE_SHARE_WRITE, false},
        {"held for deletion, everything shared", DELETE,
         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<HeldFile> held;
        if (c.access != 0) {
            held = std::make_unique<HeldFile>(file, c.access, c.share);
            ASSERT_TRUE(held->Held());
        }
        EXPECT_EQ(fsvc::ProbeOpenForReading(file), c.readable);
        EXPECT_EQ(fsvc::OpensForReading(file), c.readable);
    }
}

TEST_F(FileServicesWin32Test, FolderIdIsTheSameUnderEverySpelling) {
    const CString folder = m_temp / L"Folder";
    MakeDirs(Join(folder, L"Sub"));
    MakeDirs(m_temp / L"Other");
    fsvc::FolderId id;
    ASSERT_TRUE(fsvc::GetFolderId(folder, id));

    CString forward = folder;
    for (wchar_t& c : forward) {
        if (c == L'\\') c = L'/';
    }
    const std::vector<CString> spellings = {
        m_temp / L"FOLDER", m_temp / L"folder", forward,
        folder + L"\\",     folder + L"\\.",    folder + L"\\Sub\\..",
    };
    for (const CString& spelling : spellings) {
        SCOPED_TRACE(ToUtf8(spelling));
        fsvc::FolderId other;
        ASSERT_TRUE(fsvc::GetFolderId(spelling, other));
        EXPECT_TRUE(other == id);
    }
    fsvc::FolderId sub, sibling, missing;
    ASSERT_TRUE(fsvc::GetFolderId(Join(folder, L"Sub"), sub));
    ASSERT_TRUE(fsvc::GetFolderId(m_temp / L"Other", sibling));
    EXPECT_FALSE(sub == id);
    EXPECT_FALSE(sibling == id);
    EXPECT_FALSE(fsvc::GetFolderId(m_temp / L"Missing", missing));
}

// The kinds come from the entries' attributes: hidden, system and read-only entries are files or
// folders like any other.
TEST_F(FileServicesWin32Test, ListingKindsComeFromTheAttributes) {
    const CString folder = m_temp / L"folder";
    WriteFile(Join(folder, L"plain.txt"), "x");
    WriteFile(Join(folder, L"hidden.txt"), "x");
    WriteFile(Join(folder, L"readonly.txt"), "x");
    MakeDirs(Join(folder, L"sub"));
    MakeDirs(Join(folder, L"hidden-sub"));
    ASSERT_TRUE(::SetFileAttributesW(Join(folder, L"hidden.txt").c_str(),
                                     FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(
        ::SetFileAttributesW(Join(folder, L"readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(::SetFileAttributesW(Join(folder, L"hidden-sub").c_str(),
                                     FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));

    std::vector<CString> names;
    std::vector<fsvc::EntryKind> kinds;
    ASSERT_TRUE(fsvc::ListFolder(folder, names, kinds));
    const std::vector<CString> expectedNames = {L"hidden-sub", L"hidden.txt", L"plain.txt",
                                                L"readonly.txt", L"sub"};
    const std::vector<fsvc::EntryKind> expectedKinds = {
        fsvc::EntryKind::kFolder, fsvc::EntryKind::kFile, fsvc::EntryKind::kFile,
        fsvc::EntryKind::kFile, fsvc::EntryKind::kFolder};
    EXPECT_EQ(names, expectedNames);
    EXPECT_EQ(kinds, expectedKinds);

    // The listing pattern is the folder + "\*.*", which names without a dot match as well.
    WriteFile(Join(folder, L"no-dot"), "x");
    names.clear();
    ASSERT_TRUE(fsvc::ListFolder(folder, names));
    EXPECT_EQ(names.size(), 6u);
}

// A link or junction is a reparse point: its kind is left to the probe, which follows it.
TEST_F(FileServicesWin32Test, LinkedFolderIsLeftToTheProbe) {
    const CString folder = m_temp / L"folder";
    MakeDirs(Join(folder, L"target"));
    const CString link = Join(folder, L"link");
    const BOOL made = ::CreateSymbolicLinkW(link.c_str(), Join(folder, L"target").c_str(),
                                            SYMBOLIC_LINK_FLAG_DIRECTORY);
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    if (!made || attributes == INVALID_FILE_ATTRIBUTES ||
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        GTEST_SKIP() << "no link could be made here (Wine 8 answers CreateSymbolicLinkW without "
                        "making one; Windows needs the right to make links)";
    }
    std::vector<CString> names;
    std::vector<fsvc::EntryKind> kinds;
    ASSERT_TRUE(fsvc::ListFolder(folder, names, kinds));
    EXPECT_EQ(names, (std::vector<CString>{L"link", L"target"}));
    EXPECT_EQ(kinds,
              (std::vector<fsvc::EntryKind>{fsvc::EntryKind::kUnknown, fsvc::EntryKind::kFolder}));
    EXPECT_TRUE(fsvc::IsDirectory(link));
}

// Why a test of links skips when MakeJunction made nothing, before LinksUnavailable()'s reason.
const char kNoJunction[] =
    "no junction could be made (FSCTL_SET_REPARSE_POINT made no reparse point: Wine 8 does not "
    "implement them), and ";

// Only a folder itself is a real folder, however its path is spelled and whatever its attributes:
// not a file and not a missing path.
TEST_F(FileServicesWin32Test, RealFolderIsAFolderItself) {
    const CString folder = m_temp / L"folder";
    const CString file = m_temp / L"file.txt";
    MakeDirs(Join(folder, L"sub"));
    WriteFile(file, "x");
    wchar_t windows[MAX_PATH];
    const UINT length = ::GetWindowsDirectoryW(windows, MAX_PATH);
    ASSERT_GT(length, 2u);
    const CString driveRoot = CString(windows, 2) + L"\\";
    const struct {
        const char* what;
        CString path;
        bool real;
    } cases[] = {
        {"folder", folder, true},
        {"folder with a trailing separator", folder + L"\\", true},
        {"folder under another case", m_temp / L"FOLDER", true},
        {"folder reached through ..", Join(folder, L"sub\\.."), true},
        {"hidden read-only folder", Join(folder, L"sub"), true},
        {"drive root", driveRoot, true},
        {"file", file, false},
        {"missing", m_temp / L"missing", false},
    };
    ASSERT_TRUE(::SetFileAttributesW(Join(folder, L"sub").c_str(),
                                     FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fsvc::IsRealFolder(c.path), c.real);
    }
}

// A link or junction that leads to a folder is no real folder: the folder's content may lie
// anywhere.
TEST_F(FileServicesWin32Test, LinkOrJunctionIsNoRealFolder) {
    const CString folder = m_temp / L"folder";
    MakeDirs(Join(folder, L"sub"));
    const bool junction = MakeJunction(folder, m_temp / L"junction");
    const bool link = LinksUnavailable().empty();
    if (link) MakeFolderLink(folder, m_temp / L"link");
    if (!junction && !link) {
        GTEST_SKIP() << kNoJunction << LinksUnavailable();
    }
    for (const CString& name : {CString(L"junction"), CString(L"link")}) {
        if (name == L"junction" ? !junction : !link) continue;
        SCOPED_TRACE(ToUtf8(name));
        EXPECT_TRUE(fsvc::IsDirectory(m_temp / name)) << "it does lead to a folder";
        EXPECT_FALSE(fsvc::IsRealFolder(m_temp / name));
        EXPECT_FALSE(fsvc::IsRealFolder(m_temp / name + L"\\"));
        EXPECT_TRUE(fsvc::IsRealFolder(Join(m_temp / name, L"sub")))
            << "a folder inside is real; the walk has refused the link above it already";
    }
}

// The probe finds the case rule of the folder's file system (Windows volumes and Wine's folders
// ignore case) and leaves nothing behind; a folder it cannot write in gets the usual answer.
TEST_F(FileServicesWin32Test, CaseProbeLeavesNoFileBehind) {
    const CString folder = m_temp / L"folder";
    WriteFile(Join(folder, L"kept.txt"), "x");
    const struct {
        const char* what;
        CString path;
    } cases[] = {
        {"folder", folder},
        {"folder with a trailing separator", folder + L"\\"},
        {"missing folder", m_temp / L"missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fsvc::FolderIgnoresCase(c.path), NamesIgnoreCase());
        EXPECT_EQ(Names(folder), std::vector<CString>{L"kept.txt"});
        EXPECT_EQ(Names(m_temp.Path()), std::vector<CString>{L"folder"});
    }
}

// The folder's identity and each one above it, nearest first, ending at its drive's root; ".."
// and separators in the path change nothing.
TEST_F(FileServicesWin32Test, AncestorsAreEachFolderUpToTheRoot) {
    const CString nested = m_temp / L"a\\b\\c";
    MakeDirs(nested);
    // The expected levels: the path's own folders, cut back one name at a time to "X:\".
    std::vector<fsvc::FolderId> expected;
    for (CString level = nested;;) {
        fsvc::FolderId id;
        ASSERT_TRUE(fsvc::GetFolderId(level, id)) << ToUtf8(level);
        expected.push_back(id);
        if (level.size() <= 3) break;
        const size_t separator = level.rfind(L'\\');
        level.resize(separator == 2 ? 3 : separator);
    }
    ASSERT_GE(expected.size(), 5u);
    fsvc::FolderId root;
    ASSERT_TRUE(fsvc::GetFolderId(nested.substr(0, 3), root));

    const struct {
        const char* what;
        CString path;
        size_t skip;  // levels of `expected` that lie below the path
    } cases[] = {
        {"nested folder", nested, 0},
        {"trailing separator", nested + L"\\", 0},
        {"other case", m_temp / L"A\\B\\C", 0},
        {"forward slashes", m_temp.Path() + L"/a/b/c", 0},
        {"through ..", nested + L"\\..", 1},
        {"test folder", m_temp.Path(), 3},
        {"drive root", nested.substr(0, 3), expected.size() - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<fsvc::FolderId> ids;
        ASSERT_TRUE(fsvc::GetAncestorIds(c.path, ids));
        EXPECT_TRUE(ids == std::vector<fsvc::FolderId>(expected.begin() + c.skip, expected.end()));
        ASSERT_FALSE(ids.empty());
        EXPECT_TRUE(ids.back() == root);
    }
}

// The ancestors of a folder reached through a junction or link are those of where it really is.
TEST_F(FileServicesWin32Test, AncestorsOfALinkedFolderAreThoseOfItsTarget) {
    const CString target = m_temp / L"real\\target";
    MakeDirs(Join(target, L"sub"));
    MakeDirs(m_temp / L"elsewhere");
    const CString link = m_temp / L"elsewhere\\link";
    if (!MakeJunction(target, link)) {
        if (!LinksUnavailable().empty()) {
            GTEST_SKIP() << kNoJunction << LinksUnavailable();
        }
        ::RemoveDirectoryW(link.c_str());
        MakeFolderLink(target, link);
    }
    std::vector<fsvc::FolderId> throughLink, direct;
    ASSERT_TRUE(fsvc::GetAncestorIds(Join(link, L"sub"), throughLink));
    ASSERT_TRUE(fsvc::GetAncestorIds(Join(target, L"sub"), direct));
    EXPECT_TRUE(throughLink == direct);
    fsvc::FolderId elsewhere;
    ASSERT_TRUE(fsvc::GetFolderId(m_temp / L"elsewhere", elsewhere));
    for (const fsvc::FolderId& id : throughLink) EXPECT_FALSE(id == elsewhere);
}

// Created only when nothing has the name: a file or folder there is "exists", whatever the case
// of its name, and stays untouched.
TEST_F(FileServicesWin32Test, CreateNewFileTakesOnlyAFreeName) {
    WriteFile(m_temp / L"taken.ini", "[Kestrova]\r\n");
    MakeDirs(m_temp / L"folder.ini");
    const struct {
        const char* what;
        CString path;
        fsvc::CreateNewResult result;
    } cases[] = {
        {"free name", m_temp / L"new.ini", fsvc::CreateNewResult::kCreated},
        {"a file", m_temp / L"taken.ini", fsvc::CreateNewResult::kExists},
        {"a file under other case", m_temp / L"TAKEN.INI", fsvc::CreateNewResult::kExists},
        {"a folder", m_temp / L"folder.ini", fsvc::CreateNewResult::kExists},
        {"missing folder", m_temp / L"missing\\new.ini", fsvc::CreateNewResult::kFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fsvc::CreateNewFile(c.path), c.result);
    }
    EXPECT_EQ(ReadFile(m_temp / L"new.ini"), "");
    EXPECT_EQ(ReadFile(m_temp / L"taken.ini"), "[Kestrova]\r\n");
    EXPECT_TRUE(Names(m_temp / L"folder.ini").empty());
}

class AtomicCopyWin32Test : public ::testing::Test {
  protected:
    AtomicCopyWin32Test() : m_in(m_temp / L"in"), m_out(m_temp / L"out") {
        MakeDirs(m_in);
        MakeDirs(m_out);
    }

    TempDir m_temp;
    CString m_in;
    CString m_out;
};

// The writers' temporary file lies in the destination's folder, named after this process, and is
// gone once the content is in place.
TEST_F(AtomicCopyWin32Test, TemporaryFileLiesBesideTheDestinationUnderTheProcessName) {
    const CString destination = Join(m_out, L"file.txt");
    fsvc::AtomicFileWriter first(destination);
    fsvc::AtomicFileWriter second(Join(m_out, L"other.txt"));
    ASSERT_TRUE(first.Write("first", 5));
    ASSERT_TRUE(second.Write("second", 6));

    const std::vector<CString> names = Names(m_out);
    ASSERT_EQ(names.size(), 2u) << "each writer has its own temporary file";
    const CString prefix = L".kestrova-" + ToDecimal(::GetCurrentProcessId()) + L"-";
    for (const CString& name : names) {
        SCOPED_TRACE(ToUtf8(name));
        EXPECT_TRUE(fsvc::IsTemporaryName(name));
        EXPECT_EQ(name.compare(0, prefix.size(), prefix), 0);
    }
    EXPECT_FALSE(Exists(destination));

    ASSERT_TRUE(first.Commit());
    ASSERT_TRUE(second.Commit());
    EXPECT_EQ(Names(m_out), (std::vector<CString>{L"file.txt", L"other.txt"}));
    EXPECT_EQ(ReadFile(destination), "first");
}

// The copy replaces what is there, also under another case of the name (the one file), and copies
// a read-only source, whose attribute the system's copy carries over to the temporary file.
TEST_F(AtomicCopyWin32Test, CopyReplacesTheDestinationWhateverItsCase) {
    const CString source = Join(m_in, L"report.txt");
    WriteFile(source, "new content");
    const struct {
        const char* what;
        const wchar_t* existing;
        bool readOnlySource;
    } cases[] = {
        {"same name", L"report.txt", false},
        {"other case", L"REPORT.TXT", false},
        {"read-only source", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir out;
        if (c.existing) WriteFile(Join(out.Path(), c.existing), "a much longer earlier content");
        ASSERT_TRUE(::SetFileAttributesW(
            source.c_str(), c.readOnlySource ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL));
        CStopFlag stop;
        std::atomic<uint64_t> written{1000};

        EXPECT_STREQ(ResultName(CopyPath(source, Join(out.Path(), L"report.txt"), stop, &written)),
                     "copied");
        const std::vector<CString> names = Names(out.Path());
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(fsvc::NameKey(names[0], true), L"REPORT.TXT");
        EXPECT_EQ(ReadFile(Join(out.Path(), L"report.txt")), "new content");
        EXPECT_EQ(written.load(), 1000u + 11u);
    }
    ::SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A copy that cannot be put in place (here: a folder holds the name) removes its temporary file,
// even the read-only one a read-only source gives, and takes back its count.
TEST_F(AtomicCopyWin32Test, FailedCopyOfAReadOnlySourceLeavesNoTemporaryFile) {
    const CString source = Join(m_in, L"locked.txt");
    WriteFile(source, "content");
    ASSERT_TRUE(::SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_READONLY));
    MakeDirs(Join(m_out, L"locked.txt"));
    CStopFlag stop;
    std::atomic<uint64_t> written{1000};

    EXPECT_STREQ(ResultName(CopyPath(source, Join(m_out, L"locked.txt"), stop, &written)),
                 "failed");
    EXPECT_EQ(written.load(), 1000u);
    EXPECT_EQ(Names(m_out), std::vector<CString>{L"locked.txt"});
    EXPECT_TRUE(Names(Join(m_out, L"locked.txt")).empty());
    ::SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A read-only file where a copy or a write puts its content is not replaced, under any case of its
// name: the rename refuses it as Windows does (Wine alone would replace it), the temporary file
// goes, the count is given back and the file keeps its content and attribute.
TEST_F(AtomicCopyWin32Test, ReadOnlyDestinationIsKept) {
    const CString source = Join(m_in, L"report.txt");
    WriteFile(source, "new content");
    const struct {
        const char* what;
        const wchar_t* given;  // the destination's name as the call gives it
        bool copy;
    } cases[] = {
        {"copy", L"report.txt", true},
        {"copy under another case", L"REPORT.TXT", true},
        {"writer", L"report.txt", false},
        {"writer under another case", L"Report.Txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir out;
        const CString existing = Join(out.Path(), L"report.txt");
        WriteFile(existing, "earlier content");
        ASSERT_TRUE(::SetFileAttributesW(existing.c_str(), FILE_ATTRIBUTE_READONLY));
        const CString destination = Join(out.Path(), c.given);
        if (c.copy) {
            CStopFlag stop;
            std::atomic<uint64_t> written{1000};
            EXPECT_STREQ(ResultName(CopyPath(source, destination, stop, &written)), "failed");
            EXPECT_EQ(written.load(), 1000u);
        } else {
            fsvc::AtomicFileWriter writer(destination);
            ASSERT_TRUE(writer.Write("new content", 11));
            EXPECT_FALSE(writer.Commit());
            EXPECT_EQ(fsvc::LastError(), ERROR_ACCESS_DENIED);
            EXPECT_FALSE(writer.Commit()) << "a failed writer stays failed";
        }
        EXPECT_EQ(fsvc::LastError(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(Names(out.Path()), std::vector<CString>{L"report.txt"});
        EXPECT_EQ(ReadFile(existing), "earlier content");
        EXPECT_TRUE(::GetFileAttributesW(existing.c_str()) & FILE_ATTRIBUTE_READONLY);
        EXPECT_FALSE(fsvc::WriteFileAtomic(destination, "other content"));
        EXPECT_EQ(ReadFile(existing), "earlier content");
        EXPECT_EQ(Names(out.Path()), std::vector<CString>{L"report.txt"});
    }
}

// A stop raised while the system copies ends the copy as stopped, with no temporary file and the
// earlier destination whole. Windows cancels the copy from its progress routine; Wine's copy
// ignores the cancel and copies to the end, after which the stop is honoured all the same.
TEST_F(AtomicCopyWin32Test, StopDuringTheSystemCopyLeavesNoTemporaryFile) {
    const CString source = Join(m_in, L"big.bin");
    const CString destination = Join(m_out, L"big.bin");
    WriteSparseFile(source, 512ull << 20);
    WriteFile(destination, "earlier content");
    CStopFlag stop;
    std::atomic<uint64_t> written{1000};
    fsvc::CopyResult result = fsvc::CopyResult::kCopied;
    std::thread copier([&] { result = CopyPath(source, destination, stop, &written); });
    const bool underWay = WaitFor([&] { return HasTemporaryFiles(m_out); }, 60);
    stop.Raise();
    copier.join();

    ASSERT_TRUE(underWay) << "the copy's temporary file never appeared";
    EXPECT_STREQ(ResultName(result), "stopped");
    EXPECT_FALSE(HasTemporaryFiles(m_out));
    EXPECT_EQ(Names(m_out), std::vector<CString>{L"big.bin"});
    EXPECT_EQ(ReadFile(destination), "earlier content");
    EXPECT_EQ(written.load(), 1000u);
}

}  // namespace
}  // namespace testing_support
