/*
 * Gives tests the Windows side of their file system work: a temporary folder that lives as long as
 * its TempDir object, sparse files, links, file times and the rules for names. Failure builds the
 * exceptions that carry a path and the system's last error code. The functions ending in
 * Unavailable return the reason why a feature is missing, and an empty string means it can be
 * used. LinksUnavailable finds out by making a real link in a TempDir of its own, while
 * CopyProgressUnavailable goes by whether the process runs under Wine.
 */
#include <windows.h>
#include <winioctl.h>

#include <atomic>
#include <cwctype>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

std::runtime_error Failure(const std::string& what, const CString& path) {
    return std::runtime_error(what + " " + ToUtf8(path) + " (error " +
                              std::to_string(::GetLastError()) + ")");
}

// Windows counts file times in 100 ns steps from 1601-01-01; the tests speak Unix seconds.
constexpr int64_t kUnixEpochIn100ns = 116444736000000000LL;

}  // namespace

// Tries names until CreateDirectoryW makes a new folder, so the folder starts out empty and the
// destructor removes nothing that was there before.
TempDir::TempDir() {
    wchar_t base[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, base);
    // On success the length excludes the terminator; for a buffer that is too small it is the size
    // needed, so a length above MAX_PATH is a failure too.
    if (length == 0 || length > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
    CString folder(base, length);
    if (folder.back() != L'\\') folder += L'\\';
    // The process id and a counter make the name unique among running tests; a name taken by a
    // folder a crashed run left behind is passed over.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const CString candidate = folder + L"kestrova-test-" + ToDecimal(::GetCurrentProcessId()) +
                                  L"-" + ToDecimal(counter++) + L"-" +
                                  ToDecimal(static_cast<long long>(::GetTickCount64() % 100000));
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            m_path = candidate;
            return;
        }
        // Only a taken name is worth another attempt, which gets a new counter value; other
        // errors, such as denied access, end the search at once.
        if (::GetLastError() != ERROR_ALREADY_EXISTS) throw Failure("cannot create", candidate);
    }
    throw std::runtime_error("no free temporary folder name");
}

TempDir::~TempDir() {
    // Errors land here because an exception leaving a destructor would end the process. For the
    // same reason the loop calls increment, not ++, which can throw.
    std::error_code ignored;
    // Read-only files and folders refuse removal; clear the attribute first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             FsPath(m_path), std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(FsPath(m_path), ignored);
}

void WriteSparseFile(const CString& path, uint64_t size) {
    MakeDirs(FsPath(path).parent_path().native());
    // CREATE_ALWAYS empties an existing file, and share mode 0 keeps others from opening it until
    // the handle is closed.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw Failure("cannot create sparse file", path);
    // Where the file system has no sparse files the size is still set; the content reads as zeros.
    DWORD returned = 0;
    ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile puts the end at the current file position, so the pointer has to move first.
    const bool sized = ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
    ::CloseHandle(file);
    if (!sized) throw Failure("cannot size sparse file", path);
}

// Counts as root when the Administrators group is enabled in the caller's token. An administrator
// running without elevation gets false, and so does a check that fails.
bool RunningAsRoot() {
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!::AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                    DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators)) {
        return false;
    }
    BOOL member = FALSE;
    if (!::CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
    ::FreeSid(administrators);
    return member != FALSE;
}

bool NamesIgnoreCase() { return true; }

bool SameName(const CString& a, const CString& b) {
    // The ordinal comparison ignores case without applying the language rules of the user's
    // locale.
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool ValidName(const CString& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    for (const wchar_t c : name) {
        if (c < 0x20 || std::wcschr(L"\\/:*?\"<>|", c)) return false;
    }
    // Windows drops blanks and dots at the end of a name, so such a name would reach a different
    // file.
    if (name.back() == L' ' || name.back() == L'.') return false;
    // Device names stay devices in every folder, with any extension after them.
    CString stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && stem.back() == L' ') stem.pop_back();
    // By now "nul .txt" has been cut to "nul"; in upper case it matches the NUL device below.
    for (wchar_t& c : stem) c = static_cast<wchar_t>(std::towupper(c));
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL"}) {
        if (stem == device) return false;
    }
    // Refuses COM1 and lpt9.log, while COM, COM0 and COM10 pass.
    if (stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
        stem[3] >= L'1' && stem[3] <= L'9') {
        return false;
    }
    return true;
}

bool NamesAreBytes() { return false; }

std::string PipesUnavailable() {
    return "Windows folders hold no named pipes, sockets or devices: they live outside the file "
           "system";
}

void MakeNamedPipe(const CString& path) {
    throw std::runtime_error("Windows folders hold no named pipes: " + ToUtf8(path));
}

void MakeSocketFile(const CString& path) {
    throw std::runtime_error("Windows folders hold no sockets: " + ToUtf8(path));
}

// No reader can exist to be released, since MakeNamedPipe always throws.
void ReleasePipeReader(const CString&) {}

namespace {

bool IsLink(const CString& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would
    // pass for a link.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Creating a link needs developer mode or the right to create symbolic links on Windows; Wine 8
// reports success without making one. Only a link that then shows as a reparse point counts.
bool MakeLink(const CString& target, const CString& link, bool folder) {
    // Windows keeps file links and folder links apart, so the kind has to be given when the link
    // is made.
    const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                        0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    ::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags);
    return IsLink(link);
}

}  // namespace

std::string LinksUnavailable() {
    // The static runs the probe once per process, and later calls return the stored answer. The
    // link points at the probe folder itself, so no other target is needed.
    static const std::string reason = [] {
        TempDir probe;
        if (MakeLink(probe.Path(), probe / L"link", true)) return std::string();
        return std::string(
            "symbolic links cannot be made here (CreateSymbolicLinkW made no link: Wine 8 does "
            "not implement links, Windows needs developer mode or the link privilege)");
    }();
    return reason;
}

void MakeFolderLink(const CString& target, const CString& link) {
    if (!MakeLink(target, link, true)) throw Failure("cannot make folder link", link);
}

void MakeFileLink(const CString& target, const CString& link) {
    if (!MakeLink(target, link, false)) throw Failure("cannot make file link", link);
}

// Wine's ntdll exports wine_get_version and that of Windows does not, so the export alone tells
// them apart.
bool UnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

std::string CopyProgressUnavailable() {
    return UnderWine() ? "Wine's CopyFileExW never calls its progress routine" : "";
}

uint64_t StoppedCopySize(uint64_t size) {
    // The limit is 256 MiB, or 268435456 bytes: under Wine a size of 300 MiB gives 256 MiB, while
    // smaller sizes come back unchanged.
    constexpr uint64_t kWineLimit = 256ull << 20;
    return UnderWine() && size > kWineLimit ? kWineLimit : size;
}

bool ProfileKeepsValuesAsTyped() { return false; }

void SetModificationTime(const CString& path, int64_t seconds, int64_t nanoseconds) {
    // FILE_FLAG_BACKUP_SEMANTICS is needed to open folders, which CreateFileW otherwise refuses.
    const HANDLE file =
        ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw Failure("cannot open", path);
    // Nanoseconds are cut to whole 100 ns steps: 1 s and 250 ns become 10000002 steps after the
    // Unix epoch, and the last 50 ns are lost.
    const uint64_t ticks =
        static_cast<uint64_t>(seconds * 10000000LL + nanoseconds / 100 + kUnixEpochIn100ns);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    // The null leaves the creation time alone; the last access time is set along with the
    // modification time.
    const bool set = ::SetFileTime(file, nullptr, &time, &time);
    ::CloseHandle(file);
    if (!set) throw Failure("cannot set the modification time of", path);
}

FileTime ModificationTime(const CString& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // A path whose attributes cannot be read gives a default FileTime, not an exception.
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return FileTime{};
    const int64_t ticks =
        static_cast<int64_t>((uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                             data.ftLastWriteTime.dwLowDateTime) -
        kUnixEpochIn100ns;
    // For example, 15000002 steps after the Unix epoch give 1 s and 500000200 ns.
    return FileTime{ticks / 10000000LL, ticks % 10000000LL * 100};
}

int64_t TimeStepNanoseconds() { return 100; }

}  // namespace testing_support
