// The file services on Windows: the Windows calls the job was written against, with paths passed
// exactly as given (no long-path prefix is added).
#include <windows.h>
#include <winioctl.h>

#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/stop_flag.h"
#include "platform/virtual_disk.h"
#include "platform/win32/storage_device_win32.h"

namespace fsvc {
namespace {

const wchar_t kTempPrefix[] = L".kestrova-";
const wchar_t kTempSuffix[] = L".tmp";

// The cause of this thread's last failure, for LastError().
thread_local DWORD t_lastError = 0;

// Records the system's last error as the cause of a failure and gives `result`. Called before any
// clean-up (closing a handle, removing a temporary file), whose own calls change the last error.
template <class T>
T Failed(T result) {
    t_lastError = ::GetLastError();
    return result;
}

// Records `error` as the cause of a failure that the system did not report itself.
template <class T>
T FailedWith(DWORD error, T result) {
    t_lastError = error;
    return result;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The folder, a backslash and the name, without doubling the separator that a drive root such as
// "C:\" ends with already.
CString JoinPath(const CString& folder, const wchar_t* name) {
    if (!folder.empty() && IsSeparator(folder.back())) return folder + name;
    return folder + L'\\' + name;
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
    // Closes the handle held and takes `handle` instead.
    void Reset(HANDLE handle) {
        Close();
        m_handle = handle;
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

// Creates a new temporary file beside `path` for writing and gives its handle and name; on failure
// INVALID_HANDLE_VALUE, an empty name and the cause recorded.
HANDLE CreateTemporary(const CString& path, CString& tempPath) {
    TemporaryNames names(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = names.Next();
        const HANDLE file = ::CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        t_lastError = ::GetLastError();
        if (t_lastError != ERROR_FILE_EXISTS && t_lastError != ERROR_ALREADY_EXISTS) break;
    }
    tempPath.clear();
    return INVALID_HANDLE_VALUE;
}

bool WriteAll(HANDLE file, const char* data, size_t size) {
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
        DWORD done = 0;
        if (!::WriteFile(file, data, chunk, &done, nullptr)) return Failed(false);
        // A write that takes nothing and reports no error would otherwise loop for ever.
        if (done == 0) return FailedWith(ERROR_WRITE_FAULT, false);
        data += done;
        size -= done;
    }
    return true;
}

uint64_t Combine(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

// A FILETIME's count of 100 ns steps since 1601 as seconds and nanoseconds.
void SplitFileTime(const FILETIME& time, int64_t& seconds, int64_t& nanoseconds) {
    const uint64_t ticks = Combine(time.dwHighDateTime, time.dwLowDateTime);
    seconds = static_cast<int64_t>(ticks / 10000000);
    nanoseconds = static_cast<int64_t>(ticks % 10000000) * 100;
}

// Windows' code for a reparse point met where none may be (ERROR_REPARSE_POINT_ENCOUNTERED), which
// older headers lack.
constexpr DWORD kErrorReparsePointEncountered = 4395;

// The open that the probe makes: read access, others allowed to read and write, an existing path.
// A folder does not open this way (no backup semantics are asked for).
bool OpensAsFile(const CString& path) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.Valid()) return Failed(false);
    return true;
}

// Opens a file or folder, links followed, only to read what it is: backup semantics are what let
// a folder open at all, and no access is asked for.
HANDLE OpenForIdentity(const CString& path) {
    return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The identity and attributes of what `handle` has open; false with the cause recorded.
bool ReadIdentity(HANDLE handle, FolderId& id, DWORD& attributes) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info)) return Failed(false);
    id.volume = info.dwVolumeSerialNumber;
    id.index = Combine(info.nFileIndexHigh, info.nFileIndexLow);
    attributes = info.dwFileAttributes;
    return true;
}

// Opens the folder at `path` into `folder`, links followed, and reads its identity; false with
// the cause recorded when it does not open or is no folder.
bool OpenFolderIdentity(const CString& path, Handle& folder, FolderId& id) {
    folder.Reset(OpenForIdentity(path));
    if (!folder.Valid()) return Failed(false);
    DWORD attributes = 0;
    if (!ReadIdentity(folder.get(), id, attributes)) return false;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return FailedWith(ERROR_DIRECTORY, false);
    return true;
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

// Goes through a folder's entries but "." and "..", in the order the enumeration gives them,
// until `visit` gives false. False, with the cause recorded, when the folder cannot be listed; a
// failure part-way ends the walk with what was read.
template <class Visit>
bool ForEachEntry(const CString& folder, Visit visit) {
    WIN32_FIND_DATAW data;
    const HANDLE search = ::FindFirstFileW(JoinPath(folder, L"*.*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(folder.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            // Only a drive root lacks "." and "..": when it is empty, nothing matches at all.
            if (error == ERROR_FILE_NOT_FOUND && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                return true;
            }
            // A file where a folder is expected: Windows says so (ERROR_DIRECTORY) where Wine
            // calls the name invalid, and the listing gives the same cause on both.
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                return FailedWith(ERROR_DIRECTORY, false);
            }
        }
        return FailedWith(error, false);
    }
    do {
        if (!IsDotName(data.cFileName) && !visit(data)) break;
    } while (::FindNextFileW(search, &data));
    ::FindClose(search);
    return true;
}

// Reads a folder's entries, and their kinds when `kinds` is given.
bool ReadFolder(const CString& folder, std::vector<CString>& names, std::vector<EntryKind>* kinds) {
    return ForEachEntry(folder, [&](const WIN32_FIND_DATAW& data) {
        names.emplace_back(data.cFileName);
        if (kinds) kinds->push_back(KindOf(data.dwFileAttributes));
        return true;
    });
}

// Whether the reparse point at `path` leads to another place (a symbolic link, a junction, a
// mounted volume), rather than only keeping the folder's content in a special way (a cloud
// placeholder, a deduplicated or compressed folder), which leaves the folder where it is.
bool LeadsElsewhere(CString path) {
    while (path.size() > 1 && IsSeparator(path.back()) && path[path.size() - 2] != L':') {
        path.pop_back();
    }
    WIN32_FIND_DATAW data;
    const HANDLE search = ::FindFirstFileW(path.c_str(), &data);
    // When its kind cannot be read it is taken for a link: nothing is ever written through one.
    if (search == INVALID_HANDLE_VALUE) return true;
    ::FindClose(search);
    // For a reparse point the enumeration gives its tag here.
    return IsReparseTagNameSurrogate(data.dwReserved0);
}

// Renames a complete temporary file over `destination`. Windows refuses to replace a read-only
// file this way (ERROR_ACCESS_DENIED) while Wine replaces it: the attribute is checked first, so
// that both keep such a file.
bool MoveIntoPlace(const CString& tempPath, const CString& destination) {
    const DWORD attributes = ::GetFileAttributesW(destination.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        return FailedWith(ERROR_ACCESS_DENIED, false);
    }
    if (!::MoveFileExW(tempPath.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return Failed(false);
    }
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

// The length of the root at the start of a full path: "C:\", "\\server\share\", each also behind
// "\\?\" (as "\\?\C:\" and "\\?\UNC\server\share\"); 0 when there is none.
size_t RootLength(const CString& path) {
    size_t start = 0;
    bool unc = false;
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
        start = 8;
        unc = true;
    } else if (path.compare(0, 4, L"\\\\?\\") == 0) {
        start = 4;
    } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        start = 2;
        unc = true;
    }
    if (!unc) {
        const bool drive =
            path.size() >= start + 3 && path[start + 1] == L':' && IsSeparator(path[start + 2]);
        return drive ? start + 3 : 0;
    }
    // The server's and the share's names, each up to its separator.
    size_t end = start;
    for (int part = 0; part < 2; ++part) {
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        if (end == path.size()) return part == 1 ? end : 0;
        ++end;
    }
    return end;
}

// Where the open folder really is, links resolved, as a full path; empty when the system cannot
// say (a volume without a drive letter).
CString FinalPath(HANDLE folder) {
    CString path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()), 0);
        if (length == 0) break;
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.assign(length, L'\0');
    }
    return CString();
}

// The path made full by the system's rules (current folder and drive, "." and ".." by the text).
CString FullPath(const CString& path) {
    const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return CString();
    CString full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return CString();
    full.resize(length);
    return full;
}

}  // namespace

bool ProbeOpenForReading(const CString& path) { return OpensAsFile(path); }

bool IsDirectory(const CString& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Failed(false);
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // These are the link's own attributes: what it leads to decides, and a link that leads
        // nowhere is no folder.
        Handle target(OpenForIdentity(path));
        if (!target.Valid()) return Failed(false);
        FolderId ignored;
        if (!ReadIdentity(target.get(), ignored, attributes)) return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return FailedWith(ERROR_DIRECTORY, false);
    return true;
}

CString ContainingFolder(const CString& path) {
    const size_t end = path.find_last_not_of(L"\\/");
    if (end == CString::npos) return CString();
    const size_t separator = path.find_last_of(L"\\/", end);
    if (separator == CString::npos) return CString();
    const size_t folderEnd = path.find_last_not_of(L"\\/", separator);
    if (folderEnd == CString::npos) return CString(L"\\");
    CString folder = path.substr(0, folderEnd + 1);
    // "C:" alone names the drive's current folder, not its root.
    if (folder.back() == L':') folder += L'\\';
    return folder;
}

bool CreateFolder(const CString& path) {
    if (!::CreateDirectoryW(path.c_str(), nullptr)) return Failed(false);
    return true;
}

bool GetFolderId(const CString& path, FolderId& id) {
    Handle folder(OpenForIdentity(path));
    if (!folder.Valid()) return Failed(false);
    DWORD attributes = 0;
    return ReadIdentity(folder.get(), id, attributes);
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

bool OnRotatingDisk(const CString& path) {
    wchar_t mountPoint[MAX_PATH];
    wchar_t volume[MAX_PATH];
    if (!::GetVolumePathNameW(path.c_str(), mountPoint, MAX_PATH) ||
        !::GetVolumeNameForVolumeMountPointW(mountPoint, volume, MAX_PATH)) {
        return Failed(false);
    }
    // "\\?\Volume{...}\" names the volume's root; without its last backslash, the volume itself,
    // which answers the storage queries without administrator rights when opened for no access.
    CString device = volume;
    if (!device.empty() && device.back() == L'\\') device.pop_back();
    const HANDLE handle = ::CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Failed(false);
    STORAGE_PROPERTY_QUERY query = {};
    query.PropertyId = StorageDeviceSeekPenaltyProperty;
    query.QueryType = PropertyStandardQuery;
    DEVICE_SEEK_PENALTY_DESCRIPTOR penalty = {};
    DWORD bytes = 0;
    const BOOL answered =
        ::DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &penalty,
                          sizeof penalty, &bytes, nullptr);
    if (!answered) Failed(false);
    bool rotating = answered && bytes >= sizeof penalty && penalty.IncursSeekPenalty;
    if (rotating) {
        // Hyper-V's and VMware's disks, and VHDs, report a seek penalty whatever lies under them:
        // from those the answer is not taken. The descriptor's strings follow it in the buffer.
        query.PropertyId = StorageDeviceProperty;
        alignas(STORAGE_DEVICE_DESCRIPTOR) unsigned char descriptor[1024] = {};
        if (::DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                              descriptor, sizeof descriptor, &bytes, nullptr) &&
            storage_device::IsVirtualDisk(descriptor, bytes)) {
            rotating = false;
        }
    }
    ::CloseHandle(handle);
    return rotating;
}

namespace storage_device {

namespace {

// The text at `offset` in the descriptor; empty where there is none (offset 0) or it does not end
// inside the descriptor.
std::string DescriptorText(const unsigned char* bytes, size_t size, DWORD offset) {
    if (offset == 0 || offset >= size) return {};
    const unsigned char* end =
        static_cast<const unsigned char*>(std::memchr(bytes + offset, 0, size - offset));
    if (!end) return {};
    return std::string(reinterpret_cast<const char*>(bytes + offset),
                       static_cast<size_t>(end - (bytes + offset)));
}

}  // namespace

bool IsVirtualDisk(const void* descriptor, size_t size) {
    if (size < sizeof(STORAGE_DEVICE_DESCRIPTOR)) return false;
    STORAGE_DEVICE_DESCRIPTOR header;
    std::memcpy(&header, descriptor, sizeof header);
    if (header.BusType == BusTypeVirtual || header.BusType == BusTypeFileBackedVirtual) return true;
    // Only what the system wrote counts, however large the buffer was.
    if (header.Size < size) size = header.Size;
    const auto* bytes = static_cast<const unsigned char*>(descriptor);
    return IsVirtualDiskName(DescriptorText(bytes, size, header.VendorIdOffset),
                             DescriptorText(bytes, size, header.ProductIdOffset));
}

}  // namespace storage_device

bool GetFileSize(const CString& path, uint64_t& size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        size = 0;
        return Failed(false);
    }
    size = Combine(data.nFileSizeHigh, data.nFileSizeLow);
    return true;
}

CopySource::CopySource(const CString& path) : m_path(&path) {
    // The copy below works by path (the system's copy opens the source itself), so nothing is
    // kept open here: only what the path tells is read, its failure's cause recorded. The
    // last-write time is kept for SameSizeAndTime; the system's copy carries it to the copy.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        t_lastError = ::GetLastError();
        m_openError = static_cast<int>(t_lastError);
        return;
    }
    m_sizeRead = true;
    m_size = Combine(data.nFileSizeHigh, data.nFileSizeLow);
    m_mode = data.dwFileAttributes;
    SplitFileTime(data.ftLastWriteTime, m_modifiedSeconds, m_modifiedNanoseconds);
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
        if (copied) {
            ours = true;
            break;
        }
        t_lastError = ::GetLastError();
        ours = t_lastError != ERROR_FILE_EXISTS && t_lastError != ERROR_ALREADY_EXISTS;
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
    WIN32_FILE_ATTRIBUTE_DATA copy;
    if (::GetFileAttributesExW(tempPath.c_str(), GetFileExInfoStandard, &copy)) {
        const uint64_t size = Combine(copy.nFileSizeHigh, copy.nFileSizeLow);
        if (size > progress.reported) {
            if (written) written->fetch_add(size - progress.reported, std::memory_order_relaxed);
            progress.reported = size;
        }
    }
    if (!MoveIntoPlace(tempPath, destination)) {
        RemoveTemporary(tempPath);
        TakeBack(progress);
        return CopyResult::kFailed;
    }
    return CopyResult::kCopied;
}

namespace {

// Opens an entry without following a link at its name, only to read its identity.
HANDLE OpenEntryForIdentity(const CString& path) {
    return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Whether `a` and `b` name one file (hard links of it, or the same name), links at either name
// not followed. False when either cannot be opened.
bool SameEntry(const CString& a, const CString& b) {
    Handle first(OpenEntryForIdentity(a));
    Handle second(OpenEntryForIdentity(b));
    if (!first.Valid() || !second.Valid()) return false;
    FolderId idA, idB;
    DWORD attributes = 0;
    return ReadIdentity(first.get(), idA, attributes) &&
           ReadIdentity(second.get(), idB, attributes) && idA == idB;
}

// Removes a temporary name that a link added to the file at `sourcePath`. The names of a read-only
// file refuse to go: the attribute, which all names of the file share, is cleared for the removal
// and put back through the source's name.
void RemoveLinkName(const CString& tempPath, const CString& sourcePath) {
    if (::DeleteFileW(tempPath.c_str()) || ::GetLastError() != ERROR_ACCESS_DENIED) return;
    const DWORD attributes = ::GetFileAttributesW(tempPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) return;
    if (!::SetFileAttributesW(tempPath.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) return;
    ::DeleteFileW(tempPath.c_str());
    ::SetFileAttributesW(sourcePath.c_str(), attributes);
}

}  // namespace

bool SameSizeAndTime(const CopySource& source, const CString& destination) {
    if (!source.m_sizeRead) return FailedWith(static_cast<DWORD>(source.m_openError), false);
    if (source.m_mode & FILE_ATTRIBUTE_DIRECTORY) return FailedWith(ERROR_DIRECTORY, false);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(destination.c_str(), GetFileExInfoStandard, &data)) {
        return Failed(false);
    }
    // A link or a folder in the copy's place never stands for it.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return FailedWith(kErrorReparsePointEncountered, false);
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        return FailedWith(ERROR_DIRECTORY, false);
    }
    // A file that differs is an answer, not a failure: no system cause.
    t_lastError = 0;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    SplitFileTime(data.ftLastWriteTime, seconds, nanoseconds);
    return Combine(data.nFileSizeHigh, data.nFileSizeLow) == source.m_size &&
           seconds == source.m_modifiedSeconds && nanoseconds == source.m_modifiedNanoseconds;
}

LinkResult LinkFileAtomic(CopySource& source, const CString& destination) {
    if (!source.m_sizeRead) {
        return FailedWith(static_cast<DWORD>(source.m_openError), LinkResult::kNotLinked);
    }
    if (source.m_mode & FILE_ATTRIBUTE_DIRECTORY) {
        return FailedWith(ERROR_DIRECTORY, LinkResult::kNotLinked);
    }
    const DWORD attributes = ::GetFileAttributesW(destination.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // A name of the source already (an earlier run's link): a rename onto it would do nothing
        // and leave the temporary name behind.
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) && SameEntry(source.Path(), destination)) {
            return LinkResult::kLinked;
        }
        if (attributes & FILE_ATTRIBUTE_READONLY) {
            return FailedWith(ERROR_ACCESS_DENIED, LinkResult::kNotLinked);
        }
    }
    TemporaryNames names(destination);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const CString tempPath = names.Next();
        if (!::CreateHardLinkW(tempPath.c_str(), source.Path().c_str(), nullptr)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) continue;
            return FailedWith(error, LinkResult::kNotLinked);
        }
        if (!MoveIntoPlace(tempPath, destination)) {
            RemoveLinkName(tempPath, source.Path());
            return LinkResult::kNotLinked;
        }
        return LinkResult::kLinked;
    }
    return FailedWith(ERROR_FILE_EXISTS, LinkResult::kNotLinked);
}

namespace {

// Each side of a comparison is read in chunks of this size: large enough that the two files'
// reads alternate rarely (a disk then seeks rarely between them), small enough that both chunks
// stay in the processor's cache for the comparison.
constexpr DWORD kCompareChunk = 512u << 10;

// The two chunks a comparison reads into, made once per thread: a verify compares file after file.
char* CompareBuffers() {
    thread_local std::vector<char> buffers;
    if (buffers.empty()) buffers.resize(2 * size_t{kCompareChunk});
    return buffers.data();
}

// Reads up to `size` bytes into `data`, fewer only at the end of the file; false with the cause
// recorded on failure.
bool ReadFull(HANDLE file, char* data, DWORD size, DWORD& done) {
    done = 0;
    while (done < size) {
        DWORD n = 0;
        if (!::ReadFile(file, data + done, size - done, &n, nullptr)) return Failed(false);
        if (n == 0) break;
        done += n;
    }
    return true;
}

// Opens a file to compare and reads what it is; false with the cause recorded when it does not
// open as a file on a disk.
bool OpenToCompare(const CString& path, Handle& file, BY_HANDLE_FILE_INFORMATION& info) {
    // No backup semantics: a folder does not open this way.
    file.Reset(::CreateFileW(path.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.Valid()) return Failed(false);
    if (::GetFileType(file.get()) != FILE_TYPE_DISK)
        return FailedWith(ERROR_INVALID_FUNCTION, false);
    if (!::GetFileInformationByHandle(file.get(), &info)) return Failed(false);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return FailedWith(ERROR_ACCESS_DENIED, false);
    return true;
}

}  // namespace

CompareResult CompareFiles(const CString& a, const CString& b, const CStopFlag& stop,
                           std::atomic<uint64_t>* read) {
    if (stop.IsRaised()) return CompareResult::kStopped;
    Handle fileA(INVALID_HANDLE_VALUE);
    Handle fileB(INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION infoA, infoB;
    if (!OpenToCompare(a, fileA, infoA) || !OpenToCompare(b, fileB, infoB)) {
        return CompareResult::kFailed;
    }
    if (infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber &&
        infoA.nFileIndexHigh == infoB.nFileIndexHigh &&
        infoA.nFileIndexLow == infoB.nFileIndexLow) {
        return CompareResult::kSame;
    }
    const uint64_t size = Combine(infoA.nFileSizeHigh, infoA.nFileSizeLow);
    if (size != Combine(infoB.nFileSizeHigh, infoB.nFileSizeLow)) return CompareResult::kDifferent;

    // The sizes as the files were opened are compared; a file that shrinks meanwhile differs.
    char* const bufferA = CompareBuffers();
    char* const bufferB = bufferA + kCompareChunk;
    uint64_t done = 0;
    while (done < size) {
        if (stop.IsRaised()) return CompareResult::kStopped;
        const DWORD want =
            static_cast<DWORD>(size - done < kCompareChunk ? size - done : kCompareChunk);
        DWORD gotA = 0;
        DWORD gotB = 0;
        if (!ReadFull(fileA.get(), bufferA, want, gotA) ||
            !ReadFull(fileB.get(), bufferB, want, gotB)) {
            return CompareResult::kFailed;
        }
        if (read) read->fetch_add(uint64_t{gotA} + gotB, std::memory_order_relaxed);
        if (gotA != want || gotB != want || std::memcmp(bufferA, bufferB, want) != 0) {
            return CompareResult::kDifferent;
        }
        done += want;
    }
    return CompareResult::kSame;
}

namespace {

// `name` with the case of its letters changed: ASCII letters swapped, or, for a name without
// them, upper-cased (lower-cased where that changes nothing) by the invariant rules. Equal to
// `name` when it has no letter that changes.
CString CaseVariant(const CString& name) {
    CString variant = name;
    bool changed = false;
    for (wchar_t& c : variant) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - (L'a' - L'A'));
            changed = true;
        } else if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c + (L'a' - L'A'));
            changed = true;
        }
    }
    if (changed || name.empty()) return variant;
    for (const DWORD mapping : {DWORD{LCMAP_UPPERCASE}, DWORD{LCMAP_LOWERCASE}}) {
        const int length = ::LCMapStringEx(LOCALE_NAME_INVARIANT, mapping, name.data(),
                                           static_cast<int>(name.size()), variant.data(),
                                           static_cast<int>(variant.size()), nullptr, nullptr, 0);
        if (length == static_cast<int>(name.size()) && variant != name) return variant;
    }
    return name;
}

// Whether the folder lists an entry named exactly `name`.
bool Lists(const CString& folder, const CString& name) {
    bool found = false;
    ForEachEntry(folder, [&](const WIN32_FIND_DATAW& data) {
        found = name == data.cFileName;
        return !found;
    });
    return found;
}

// What looking up the entry `name` of `folder` under `variant`, its name with the case of its
// letters changed, tells: 1 when the variant names the same entry (the folder ignores case), 0
// when it names nothing or an entry of its own (it does not), -1 when the look-ups fail.
int VariantAnswer(const CString& folder, const CString& name, const CString& variant) {
    const CString variantPath = JoinPath(folder, variant.c_str());
    if (::GetFileAttributesW(variantPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : -1;
    }
    if (SameEntry(JoinPath(folder, name.c_str()), variantPath)) return 1;
    // A file system without identities answers through the listing: the variant is the same entry
    // when no entry has the variant's exact name.
    return Lists(folder, variant) ? 0 : 1;
}

// The platform's usual answer where no name tells: Windows volumes ignore case.
constexpr bool kUsuallyIgnoresCase = true;

}  // namespace

bool FolderIgnoresCaseReadOnly(const CString& folder) {
    CString name;
    CString variant;
    const bool listed = ForEachEntry(folder, [&](const WIN32_FIND_DATAW& data) {
        name = data.cFileName;
        variant = CaseVariant(name);
        return variant == name;
    });
    if (!listed) return kUsuallyIgnoresCase;
    if (variant != name) {
        const int answer = VariantAnswer(folder, name, variant);
        if (answer >= 0) return answer == 1;
    }
    // An empty folder, or one whose names have no letters: its own name in the folder above it
    // tells. A volume's root has none.
    CString full = FullPath(folder);
    while (full.size() > RootLength(full) && IsSeparator(full.back())) full.pop_back();
    if (full.size() <= RootLength(full)) return kUsuallyIgnoresCase;
    const CString parent = ContainingFolder(full);
    const CString own = full.substr(full.find_last_of(L"\\/") + 1);
    const CString ownVariant = CaseVariant(own);
    if (parent.empty() || ownVariant == own) return kUsuallyIgnoresCase;
    const int answer = VariantAnswer(parent, own, ownVariant);
    return answer >= 0 ? answer == 1 : kUsuallyIgnoresCase;
}

bool ReadWholeFile(const CString& path, std::string& content, uint64_t maxBytes) {
    content.clear();
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.Valid()) return Failed(false);
    if (::GetFileType(file.get()) != FILE_TYPE_DISK)
        return FailedWith(ERROR_INVALID_FUNCTION, false);
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file.get(), &size)) return Failed(false);
    if (static_cast<uint64_t>(size.QuadPart) > maxBytes)
        return FailedWith(ERROR_FILE_TOO_LARGE, false);
    content.reserve(static_cast<size_t>(size.QuadPart));
    char chunk[16384];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr)) {
            content.clear();
            return Failed(false);
        }
        if (n == 0) return true;
        // The file may have grown since its size was read.
        if (n > maxBytes - content.size()) {
            content.clear();
            return FailedWith(ERROR_FILE_TOO_LARGE, false);
        }
        content.append(chunk, n);
    }
}

AtomicFileWriter::AtomicFileWriter(const CString& path, WriterAccess access) : m_path(path) {
    // A new file's attributes whatever `access` asks: the settings file, the one file that would
    // keep those of the file it replaces, is written by the system's profile calls here.
    (void)access;
    m_handle = reinterpret_cast<intptr_t>(CreateTemporary(path, m_tempPath));
    m_failed = reinterpret_cast<HANDLE>(m_handle) == INVALID_HANDLE_VALUE;
}

AtomicFileWriter::~AtomicFileWriter() {
    const HANDLE file = reinterpret_cast<HANDLE>(m_handle);
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    if (!m_tempPath.empty()) RemoveTemporary(m_tempPath);
}

bool AtomicFileWriter::Write(const char* data, size_t size) {
    // Once failed, the cause recorded then stays the one LastError() gives.
    if (!m_failed && !WriteAll(reinterpret_cast<HANDLE>(m_handle), data, size)) m_failed = true;
    return !m_failed;
}

bool AtomicFileWriter::Flush() {
    if (m_failed) return false;
    if (m_flushed) return true;
    Handle file(reinterpret_cast<HANDLE>(
        std::exchange(m_handle, reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE))));
    // The content is on the disk before the rename shows it under its name.
    if (!::FlushFileBuffers(file.get()) || !file.Close()) {
        m_failed = true;
        return Failed(false);
    }
    m_flushed = true;
    return true;
}

bool AtomicFileWriter::Commit() {
    if (!Flush()) return false;
    if (!MoveIntoPlace(m_tempPath, m_path)) {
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
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        return FailedWith(ERROR_FILE_EXISTS, CreateNewResult::kExists);
    }
    // A folder of that name refuses the open with a denial rather than "exists": the name is
    // taken all the same.
    if (error == ERROR_ACCESS_DENIED &&
        ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return FailedWith(ERROR_FILE_EXISTS, CreateNewResult::kExists);
    }
    return FailedWith(error, CreateNewResult::kFailed);
}

bool FolderIgnoresCase(const CString& folder) {
    CString probePath;
    Handle probe(CreateTemporary(JoinPath(folder, L"probe"), probePath));
    // Windows volumes ignore case unless a folder is marked otherwise.
    if (!probe.Valid()) return true;
    probe.Close();
    // The temporary name is lower case but for its digits; its upper-case form names the same
    // file only where case is ignored.
    const size_t nameStart = probePath.find_last_of(L"\\/") + 1;
    CString upper = probePath;
    for (size_t i = nameStart; i < upper.size(); ++i) {
        if (upper[i] >= L'a' && upper[i] <= L'z') upper[i] = static_cast<wchar_t>(upper[i] - 32);
    }
    const bool same = ::GetFileAttributesW(upper.c_str()) != INVALID_FILE_ATTRIBUTES;
    RemoveTemporary(probePath);
    return same;
}

bool NameReachesEntry(const CString& name) {
    if (!name.empty() && (name.back() == L'.' || name.back() == L' ')) {
        return FailedWith(ERROR_INVALID_NAME, false);
    }
    return true;
}

bool RemoveFile(const CString& path) {
    if (!::DeleteFileW(path.c_str())) return Failed(false);
    return true;
}

namespace {

// The names of the kernel objects that hold a folder, by its identity: the holder's mutex, and
// the event that runs into its batch folders keep open. In the global namespace, so that
// processes of other sessions and users meet them too.
CString HolderName(const FolderId& id) {
    return L"Global\\Kestrova-target-" + std::to_wstring(id.volume) + L"-" +
           std::to_wstring(id.index);
}
CString InnerRunsName(const FolderId& id) {
    return L"Global\\Kestrova-inner-" + std::to_wstring(id.volume) + L"-" +
           std::to_wstring(id.index);
}

// Whether a kernel object of that name exists now: one that this user may not open exists too.
bool MutexExists(const CString& name) {
    const HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    if (mutex) ::CloseHandle(mutex);
    return mutex || ::GetLastError() == ERROR_ACCESS_DENIED;
}
bool EventExists(const CString& name) {
    const HANDLE event = ::OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
    if (event) ::CloseHandle(event);
    return event || ::GetLastError() == ERROR_ACCESS_DENIED;
}

// The identity of the folder above the open `folder` when the folder is named data<N> where it
// really is (links resolved); false otherwise.
bool OuterOfBatchFolder(HANDLE folder, const CString& path, FolderId& outer) {
    CString real = FinalPath(folder);
    if (real.empty()) real = FullPath(path);
    const size_t root = RootLength(real);
    if (root == 0) return false;
    while (real.size() > root && IsSeparator(real.back())) real.pop_back();
    // A root is no batch folder.
    if (real.size() <= root) return false;
    const size_t separator = real.find_last_of(L"\\/");
    if (!IsBatchFolderName(real.substr(separator + 1))) return false;
    return GetFolderId(real.substr(0, separator < root ? root : separator), outer);
}

}  // namespace

namespace {

// The identity of the target `folder` and, where it is a batch folder data<N>, of the folder that
// holds it (`inBatchFolder` true); false when the folder does not open.
bool TargetIdentities(const CString& folder, FolderId& id, FolderId& outer, bool& inBatchFolder) {
    Handle open(INVALID_HANDLE_VALUE);
    if (!OpenFolderIdentity(folder, open, id)) return false;
    inBatchFolder = OuterOfBatchFolder(open.get(), folder, outer);
    return true;
}

}  // namespace

bool TargetLock::Acquire(const CString& folder) {
    Release();
    FolderId id;
    FolderId outer;
    bool inBatchFolder = false;
    if (!TargetIdentities(folder, id, outer, inBatchFolder)) return false;
    // Whoever creates the folder's mutex holds the folder; it is never waited on. It lives while a
    // handle to it is open, so it ends with its process however that ends, and it needs no file.
    const HANDLE mutex = ::CreateMutexExW(nullptr, HolderName(id).c_str(), 0, SYNCHRONIZE);
    if (!mutex) {
        // Another user's process made it, and its security keeps this user out: it is held.
        if (::GetLastError() == ERROR_ACCESS_DENIED) {
            return FailedWith(ERROR_SHARING_VIOLATION, false);
        }
        return Failed(false);
    }
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return FailedWith(ERROR_SHARING_VIOLATION, false);
    }
    m_handle = reinterpret_cast<intptr_t>(mutex);
    // Each run makes its own mark before it looks for the other's: of two runs started together
    // into a folder and into one of its batch folders, at least one sees the other.
    if (inBatchFolder) {
        const HANDLE event =
            ::CreateEventExW(nullptr, InnerRunsName(outer).c_str(), 0, SYNCHRONIZE);
        if (event) m_outer = reinterpret_cast<intptr_t>(event);
        if (MutexExists(HolderName(outer))) {
            Release();
            return FailedWith(ERROR_SHARING_VIOLATION, false);
        }
    }
    if (EventExists(InnerRunsName(id))) {
        Release();
        return FailedWith(ERROR_SHARING_VIOLATION, false);
    }
    return true;
}

bool TargetLock::HeldByAnother(int error) { return error == ERROR_SHARING_VIOLATION; }

bool TargetLock::HeldNow(const CString& folder) {
    FolderId id;
    FolderId outer;
    bool inBatchFolder = false;
    if (!TargetIdentities(folder, id, outer, inBatchFolder)) return false;
    return MutexExists(HolderName(id)) || EventExists(InnerRunsName(id)) ||
           (inBatchFolder && MutexExists(HolderName(outer)));
}

void TargetLock::Release() {
    if (m_outer != kNone) ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(m_outer, kNone)));
    if (m_handle == kNone) return;
    ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(m_handle, kNone)));
}

bool IsRealFolder(const CString& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Failed(false);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return FailedWith(ERROR_DIRECTORY, false);
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && LeadsElsewhere(path)) {
        return FailedWith(kErrorReparsePointEncountered, false);
    }
    return true;
}

bool GetAncestorIds(const CString& path, std::vector<FolderId>& ids) {
    ids.clear();
    FolderId id;
    Handle folder(INVALID_HANDLE_VALUE);
    if (!OpenFolderIdentity(path, folder, id)) return false;
    ids.push_back(id);
    // The folders above are those of where the folder really is, links resolved; Windows would
    // resolve a ".." in the path by its text, which a link makes wrong.
    CString level = FinalPath(folder.get());
    if (level.empty()) level = FullPath(path);
    folder.Close();
    const size_t root = RootLength(level);
    if (root == 0) return true;
    for (;;) {
        while (level.size() > root && IsSeparator(level.back())) level.pop_back();
        if (level.size() <= root) break;
        const size_t separator = level.find_last_of(L"\\/");
        level.resize(separator < root ? root : separator);
        // A level that cannot be opened is left out; those it has been seen above still count.
        FolderId above;
        if (GetFolderId(level, above) && !(above == ids.back())) ids.push_back(above);
    }
    return true;
}

int LastError() { return static_cast<int>(t_lastError); }

bool IsNotFoundError(int error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

CString ErrorText(int error) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    CString text = length && buffer ? CString(buffer, length) : L"error " + std::to_wstring(error);
    if (buffer) ::LocalFree(buffer);
    // The system's texts end with a period and a line end, which a message built around one
    // does not want.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.')) {
        text.pop_back();
    }
    return text;
}

}  // namespace fsvc
