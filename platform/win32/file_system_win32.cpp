// The file services on Windows: the Windows calls the job was written against, with paths passed
// exactly as given (no long-path prefix is added).
#include <windows.h>
// After windows.h, whose types it uses.
#include <shlwapi.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/stop_flag.h"

namespace fsvc {
namespace {

const wchar_t kTempPrefix[] = L".kestrova-";
const wchar_t kTempSuffix[] = L".tmp";

// The cause of this thread's last failure, for LastError().
thread_local DWORD t_lastError = 0;

// Records the system's last error as the cause of a failure and gives `result`.
template <class T>
T Failed(T result) {
    t_lastError = ::GetLastError();
    return result;
}

// Closes a file handle when it goes out of scope.
class Handle {
  public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool Valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }
    // Closes now and gives whether the close succeeded.
    bool Close() {
        const HANDLE handle = std::exchange(m_handle, INVALID_HANDLE_VALUE);
        return handle == INVALID_HANDLE_VALUE || ::CloseHandle(handle);
    }

  private:
    HANDLE m_handle;
};

// Makes temporary names in the folder of `path`, a new one each time: the process id and a
// counter, so that neither two copies of this process nor two writers in it meet.
class TemporaryNames {
  public:
    explicit TemporaryNames(const CString& path) {
        const size_t separator = path.find_last_of(L"\\/");
        m_prefix = (separator == CString::npos ? CString() : path.substr(0, separator + 1)) +
                   kTempPrefix + std::to_wstring(::GetCurrentProcessId()) + L"-";
    }
    CString Next() { return m_prefix + std::to_wstring(s_counter.fetch_add(1)) + kTempSuffix; }

  private:
    static std::atomic<unsigned long> s_counter;
    CString m_prefix;
};
std::atomic<unsigned long> TemporaryNames::s_counter{0};

// Removes a temporary file, also one that the copy made read-only by taking over the source's
// attributes.
void RemoveTemporary(const CString& path) {
    if (::DeleteFileW(path.c_str())) return;
    if (::GetLastError() == ERROR_ACCESS_DENIED &&
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL)) {
        ::DeleteFileW(path.c_str());
    }
}

// Creates a new temporary file beside `path` for writing and gives its handle and name.
HANDLE CreateTemporary(const CString& path, CString& tempPath) {
    TemporaryNames names(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = names.Next();
        const HANDLE file = ::CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    tempPath.clear();
    return INVALID_HANDLE_VALUE;
}

bool WriteAll(HANDLE file, const char* data, size_t size) {
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
        DWORD done = 0;
        if (!::WriteFile(file, data, chunk, &done, nullptr) || done == 0) return false;
        data += done;
        size -= done;
    }
    return true;
}

uint64_t Combine(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

// The open that ProbePath makes: read access, others allowed to read and write, an existing path.
// A folder does not open this way (no backup semantics are asked for).
bool OpensAsFile(const CString& path) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr));
    return file.Valid();
}

EntryKind KindOf(DWORD attributes) {
    // A link or junction is looked up through to what it names, as the probe does.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kUnknown;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kFolder;
    return EntryKind::kFile;
}

bool IsDotName(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// Reads a folder's entries but "." and "..", in the order the enumeration gives them.
bool ReadFolder(const CString& folder, std::vector<CString>& names, std::vector<EntryKind>* kinds) {
    const CString pattern = folder + L"\\*.*";
    WIN32_FIND_DATAW data;
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return false;
    do {
        if (IsDotName(data.cFileName)) continue;
        names.emplace_back(data.cFileName);
        if (kinds) kinds->push_back(KindOf(data.dwFileAttributes));
    } while (::FindNextFileW(search, &data));
    ::FindClose(search);
    return true;
}

// What the copy's progress routine needs: the stop flag to answer, and how much it has reported
// into `written` so far.
struct CopyProgress {
    const CStopFlag* stop;
    std::atomic<uint64_t>* written;
    uint64_t reported = 0;
};

DWORD CALLBACK OnCopyProgress(LARGE_INTEGER /*totalSize*/, LARGE_INTEGER transferred,
                              LARGE_INTEGER /*streamSize*/, LARGE_INTEGER /*streamTransferred*/,
                              DWORD /*stream*/, DWORD /*reason*/, HANDLE /*source*/,
                              HANDLE /*destination*/, LPVOID data) {
    auto* progress = static_cast<CopyProgress*>(data);
    const uint64_t total = static_cast<uint64_t>(transferred.QuadPart);
    if (total > progress->reported) {
        if (progress->written) {
            progress->written->fetch_add(total - progress->reported, std::memory_order_relaxed);
        }
        progress->reported = total;
    }
    // The system then stops the copy and removes the file it was writing.
    return progress->stop->IsRaised() ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

// Takes back what a copy that did not complete had added to `written`.
void TakeBack(CopyProgress& progress) {
    if (progress.written) {
        progress.written->fetch_sub(progress.reported, std::memory_order_relaxed);
    }
    progress.reported = 0;
}

}  // namespace

bool ProbeOpenForReading(const CString& path) { return OpensAsFile(path); }

bool IsDirectory(const CString& path) { return ::PathIsDirectoryW(path.c_str()) != FALSE; }

bool IsDirectoryEmpty(const CString& path) {
    return ::PathIsDirectoryEmptyW(path.c_str()) != FALSE;
}

bool CreateFolder(const CString& path) { return ::CreateDirectoryW(path.c_str(), nullptr) != 0; }

bool GetFolderId(const CString& path, FolderId& id) {
    // Backup semantics are what let a folder open at all; no access is asked for, only its
    // identity is read.
    Handle folder(::CreateFileW(path.c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder.Valid()) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(folder.get(), &info)) return false;
    id.volume = info.dwVolumeSerialNumber;
    id.index = Combine(info.nFileIndexHigh, info.nFileIndexLow);
    return true;
}

bool ListFolder(const CString& folder, std::vector<CString>& names) {
    const size_t first = names.size();
    if (!ReadFolder(folder, names, nullptr)) return false;
    // NTFS gives this order already; other file systems (FAT, network shares, Wine's host file
    // system) do not, and the same tree must give the same batches everywhere.
    SortNames(names.begin() + static_cast<std::ptrdiff_t>(first), names.end());
    return true;
}

bool ListFolder(const CString& folder, std::vector<CString>& names, std::vector<EntryKind>& kinds) {
    names.clear();
    kinds.clear();
    if (!ReadFolder(folder, names, &kinds)) return false;
    SortListing(names, kinds);
    return true;
}

void ForgetOpenFolders() {
    // Nothing to forget: this backend opens every path whole and keeps no folder open between
    // calls.
}

bool OpensForReading(const CString& path) { return OpensAsFile(path); }

CString NameKey(const CString& name, bool ignoreCase) {
    if (!ignoreCase) return name;
    // Windows file systems compare names ignoring case: "A.txt" and "a.txt" are one file. The
    // invariant upper case does not depend on the user's language (no Turkish dotless i).
    // Most names are ASCII, and the splitter asks for a key on every look-up of a batch folder's
    // names: those are upper-cased here without a call into the system.
    CString key = name;
    bool ascii = true;
    for (wchar_t& c : key) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - (L'a' - L'A'));
    }
    if (ascii) return key;
    key.assign(name.size(), L'\0');
    const int length = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(),
                                       static_cast<int>(name.size()), key.data(),
                                       static_cast<int>(key.size()), nullptr, nullptr, 0);
    if (length <= 0) return name;
    key.resize(static_cast<size_t>(length));
    return key;
}

bool GetFileSize(const CString& path, uint64_t& size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        size = 0;
        return false;
    }
    size = Combine(data.nFileSizeHigh, data.nFileSizeLow);
    return true;
}

CopySource::CopySource(const CString& path) : m_path(&path) {
    // The copy below works by path (the system's copy opens the source itself), so nothing is
    // kept open here: only the size the batch rule counts is read.
    m_sizeRead = GetFileSize(path, m_size);
}

CopySource::~CopySource() = default;

CopyResult CopyFileAtomic(CopySource& source, const CString& destination, const CStopFlag& stop,
                          std::atomic<uint64_t>* written) {
    if (stop.IsRaised()) return CopyResult::kStopped;
    TemporaryNames names(destination);
    CopyProgress progress{&stop, written};
    CString tempPath;
    BOOL copied = FALSE;
    // Whether tempPath names a file of this copy (and not one that was there before).
    bool ours = false;
    for (int attempt = 0; attempt < 100 && !copied; ++attempt) {
        tempPath = names.Next();
        // The temporary name must be new: one of another run's copies is never overwritten.
        copied = ::CopyFileExW(source.Path().c_str(), tempPath.c_str(), OnCopyProgress, &progress,
                               nullptr, COPY_FILE_FAIL_IF_EXISTS);
        const DWORD error = copied ? ERROR_SUCCESS : ::GetLastError();
        ours = error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS;
        if (ours) break;
    }
    // A cancelled or failed copy normally removes its file itself; a stop that came too late for
    // the copy to notice (or a system that does not cancel, as Wine) still ends as a stop, with
    // no file left.
    if (!copied || stop.IsRaised()) {
        if (ours) RemoveTemporary(tempPath);
        TakeBack(progress);
        return stop.IsRaised() ? CopyResult::kStopped : CopyResult::kFailed;
    }
    // The progress routine may not have been told of the last bytes (or of any, where the system
    // does not call it): the copy's size settles the count.
    uint64_t size = 0;
    if (GetFileSize(tempPath, size) && size > progress.reported) {
        if (written) written->fetch_add(size - progress.reported, std::memory_order_relaxed);
        progress.reported = size;
    }
    if (!::MoveFileExW(tempPath.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        RemoveTemporary(tempPath);
        TakeBack(progress);
        return CopyResult::kFailed;
    }
    return CopyResult::kCopied;
}

AtomicFileWriter::AtomicFileWriter(const CString& path) : m_path(path) {
    m_handle = reinterpret_cast<intptr_t>(CreateTemporary(path, m_tempPath));
    m_failed = reinterpret_cast<HANDLE>(m_handle) == INVALID_HANDLE_VALUE;
}

AtomicFileWriter::~AtomicFileWriter() {
    const HANDLE file = reinterpret_cast<HANDLE>(m_handle);
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    if (!m_tempPath.empty()) RemoveTemporary(m_tempPath);
}

bool AtomicFileWriter::Write(const char* data, size_t size) {
    if (!m_failed && !WriteAll(reinterpret_cast<HANDLE>(m_handle), data, size)) m_failed = true;
    return !m_failed;
}

bool AtomicFileWriter::Commit() {
    if (m_failed) return false;
    const HANDLE file = reinterpret_cast<HANDLE>(
        std::exchange(m_handle, reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE)));
    if (!::CloseHandle(file) ||
        !::MoveFileExW(m_tempPath.c_str(), m_path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        m_failed = true;
        return false;
    }
    m_tempPath.clear();
    return true;
}

CreateNewResult CreateNewFile(const CString& path) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Valid()) return CreateNewResult::kCreated;
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
        return CreateNewResult::kExists;
    // A folder of that name refuses the open with a denial rather than "exists": the name is
    // taken all the same.
    if (error == ERROR_ACCESS_DENIED &&
        ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return CreateNewResult::kExists;
    }
    return CreateNewResult::kFailed;
}

bool FolderIgnoresCase(const CString& folder) {
    CString probePath;
    Handle probe(CreateTemporary(folder + L"\\probe", probePath));
    // Windows volumes ignore case unless a folder is marked otherwise.
    if (!probe.Valid()) return true;
    probe.Close();
    const size_t nameStart = probePath.rfind(L'\\') + 1;
    CString upper = probePath;
    for (size_t i = nameStart; i < upper.size(); ++i) {
        if (upper[i] >= L'a' && upper[i] <= L'z') upper[i] = static_cast<wchar_t>(upper[i] - 32);
    }
    const bool same = ::GetFileAttributesW(upper.c_str()) != INVALID_FILE_ATTRIBUTES;
    RemoveTemporary(probePath);
    return same;
}

bool RemoveFile(const CString& path) { return ::DeleteFileW(path.c_str()) ? true : Failed(false); }

bool TargetLock::Acquire(const CString& folder) {
    Release();
    // A named object for the folder's identity: it lives while a handle to it is open, so it ends
    // with the process, and it needs no file.
    FolderId id;
    if (!GetFolderId(folder, id)) return false;
    const CString name =
        L"Local\\Kestrova-target-" + std::to_wstring(id.volume) + L"-" + std::to_wstring(id.index);
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex) return Failed(false);
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        t_lastError = ERROR_SHARING_VIOLATION;
        return false;
    }
    m_handle = reinterpret_cast<intptr_t>(mutex);
    return true;
}

void TargetLock::Release() {
    if (m_handle == kNone) return;
    ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(m_handle, kNone)));
}

bool IsRealFolder(const CString& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Failed(false);
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool GetAncestorIds(const CString& path, std::vector<FolderId>& ids) {
    ids.clear();
    // Windows resolves ".." by the path's text, so the ancestors are the path's own folders.
    DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return Failed(false);
    CString full(size, L'\0');
    size = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    full.resize(size);
    for (;;) {
        FolderId id;
        if (GetFolderId(full, id) && (ids.empty() || !(ids.back() == id))) ids.push_back(id);
        while (!full.empty() && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
        const size_t separator = full.find_last_of(L"\\/");
        if (separator == CString::npos) break;
        full.resize(separator + 1);
    }
    return !ids.empty();
}

int LastError() { return static_cast<int>(t_lastError); }

CString ErrorText(int error) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    CString text = length && buffer ? CString(buffer, length) : L"error " + std::to_wstring(error);
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.')) {
        text.pop_back();
    }
    return text;
}

bool IsTemporaryName(const CString& name) {
    const size_t prefix = sizeof(kTempPrefix) / sizeof(wchar_t) - 1;
    const size_t suffix = sizeof(kTempSuffix) / sizeof(wchar_t) - 1;
    return name.size() > prefix + suffix && name.compare(0, prefix, kTempPrefix) == 0 &&
           name.compare(name.size() - suffix, suffix, kTempSuffix) == 0;
}

}  // namespace fsvc
