// Copies a file into a batch folder atomically with the system's copy (CopyFileExW, server-side
// on network shares) under a temporary name, renamed over the final name once complete.
#include <windows.h>

#include <atomic>

#include "platform/stop_flag.h"
#include "platform/win32/file_system_win32.h"

namespace fsvc {

using detail::FolderRef;
using detail::NameOutcome;
using win32::Combine;
using win32::Failed;
using win32::FailedWith;

namespace {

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

// Whether the file at `path` opens for reading, as the system's copy opens its source.
bool SourceOpensForReading(const CString& path) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    return true;
}

// Takes back what a copy that did not complete had added to `written`.
void TakeBack(CopyProgress& progress) {
    if (progress.written) {
        progress.written->fetch_sub(progress.reported, std::memory_order_relaxed);
    }
    progress.reported = 0;
}

}  // namespace

namespace detail {

int SourceRefusal(intptr_t /*handle*/, int openError, bool sizeRead, uint32_t mode) {
    if (!sizeRead) return openError;
    return mode & FILE_ATTRIBUTE_DIRECTORY ? static_cast<int>(ERROR_DIRECTORY) : 0;
}

}  // namespace detail

CopySource::CopySource(const CString& path) : m_path(&path) {
    // The copy below works by path (the system's copy opens the source itself), so nothing is
    // kept open here: only what the path tells is read, its failure's cause recorded. The
    // last-write time is kept for SameSizeAndTime; the system's copy carries it to the copy.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        m_openError = static_cast<int>(::GetLastError());
        detail::RecordError(m_openError);
        return;
    }
    m_sizeRead = true;
    m_size = Combine(data.nFileSizeHigh, data.nFileSizeLow);
    m_mode = data.dwFileAttributes;
    win32::SplitFileTime(data.ftLastWriteTime, m_modifiedSeconds, m_modifiedNanoseconds);
}

uint64_t CopySource::ReadAhead(uint64_t) { return 0; }

bool CopiesClone(const CString&, const CString&) { return false; }

CopySource::~CopySource() = default;

namespace detail {

CopyResult CopySourceAccess::Copy(CopySource& source, const FolderRef& folder, const wchar_t* name,
                                  const CStopFlag& stop, std::atomic<uint64_t>* written) {
    RecordCopySide(CopySide::kCopy);
    CopyProgress progress{&stop, written};
    CString tempName;
    // The temporary name must be new: one of another run's copies is never overwritten.
    const NameOutcome outcome = TryTemporaryNames(
        [&](const wchar_t* tryName) {
            if (::CopyFileExW(source.Path().c_str(), win32::PathIn(folder, tryName).c_str(),
                              OnCopyProgress, &progress, nullptr, COPY_FILE_FAIL_IF_EXISTS)) {
                return NameOutcome::kDone;
            }
            const DWORD error = ::GetLastError();
            // The system's copy tells no side: a source that does not open for reading now is
            // the one that failed, else the copy.
            if (!SourceOpensForReading(source.Path())) RecordCopySide(CopySide::kSource);
            RecordError(static_cast<int>(error));
            return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
                       ? NameOutcome::kNameTaken
                       : NameOutcome::kFailed;
        },
        tempName);
    // A cancelled or failed copy normally removes its file itself; a stop that came too late for
    // the copy to notice (or a system that does not cancel, as Wine) still ends as a stop, with
    // no file left. A name that was taken is another's, and stays.
    if (outcome != NameOutcome::kDone || stop.IsRaised()) {
        if (outcome != NameOutcome::kNameTaken) RemoveTemporary(folder, tempName.c_str());
        TakeBack(progress);
        return stop.IsRaised() ? CopyResult::kStopped : CopyResult::kFailed;
    }
    // The progress routine may not have been told of the last bytes (or of any, where the system
    // does not call it): the copy's size settles the count.
    WIN32_FILE_ATTRIBUTE_DATA copy;
    if (::GetFileAttributesExW(win32::PathIn(folder, tempName.c_str()).c_str(),
                               GetFileExInfoStandard, &copy)) {
        const uint64_t size = Combine(copy.nFileSizeHigh, copy.nFileSizeLow);
        if (size > progress.reported) {
            if (written) written->fetch_add(size - progress.reported, std::memory_order_relaxed);
            progress.reported = size;
        }
    }
    if (!MayReplace(folder, name) || !RenameInFolder(folder, tempName.c_str(), name)) {
        RemoveTemporary(folder, tempName.c_str());
        TakeBack(progress);
        return CopyResult::kFailed;
    }
    return CopyResult::kCopied;
}

bool CopySourceAccess::Same(const CopySource& source, const FolderRef& folder,
                            const wchar_t* name) {
    if (!source.m_sizeRead) return FailedWith(static_cast<DWORD>(source.m_openError), false);
    if (source.m_mode & FILE_ATTRIBUTE_DIRECTORY) return FailedWith(ERROR_DIRECTORY, false);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(win32::PathIn(folder, name).c_str(), GetFileExInfoStandard,
                                &data)) {
        return Failed(false);
    }
    // A link or a folder in the copy's place never stands for it.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return FailedWith(win32::kErrorReparsePointEncountered, false);
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        return FailedWith(ERROR_DIRECTORY, false);
    }
    // A file that differs is an answer, not a failure: no system cause.
    RecordError(0);
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    win32::SplitFileTime(data.ftLastWriteTime, seconds, nanoseconds);
    return Combine(data.nFileSizeHigh, data.nFileSizeLow) == source.m_size &&
           seconds == source.m_modifiedSeconds && nanoseconds == source.m_modifiedNanoseconds;
}

}  // namespace detail

CopyResult CopyFileAtomic(CopySource& source, const CString& destination, const CStopFlag& stop,
                          std::atomic<uint64_t>* written) {
    if (stop.IsRaised()) return CopyResult::kStopped;
    detail::FolderRef folder;
    const wchar_t* name = nullptr;
    if (!detail::HoldFolder(destination, detail::FolderUse::kDestination, folder, name)) {
        detail::RecordCopySide(CopySide::kFolder);
        return CopyResult::kFailed;
    }
    return detail::CopySourceAccess::Copy(source, folder, name, stop, written);
}

CopyResult CopyFileAtomic(CopySource& source, const HeldFolder& folder, const CString& name,
                          const CStopFlag& stop, std::atomic<uint64_t>* written) {
    if (stop.IsRaised()) return CopyResult::kStopped;
    if (!folder.Valid()) {
        detail::RecordCopySide(CopySide::kFolder);
        detail::RecordError(folder.Error());
        return CopyResult::kFailed;
    }
    CString full;
    const wchar_t* entry = nullptr;
    const detail::FolderRef ref = detail::RefIn(folder, name, full, entry);
    return detail::CopySourceAccess::Copy(source, ref, entry, stop, written);
}

bool SameSizeAndTime(const CopySource& source, const CString& destination) {
    detail::FolderRef folder;
    const wchar_t* name = nullptr;
    if (!detail::HoldFolder(destination, detail::FolderUse::kDestination, folder, name)) {
        return false;
    }
    return detail::CopySourceAccess::Same(source, folder, name);
}

bool SameSizeAndTime(const CopySource& source, const HeldFolder& folder, const CString& name) {
    if (!folder.Valid()) {
        detail::RecordError(folder.Error());
        return false;
    }
    CString full;
    const wchar_t* entry = nullptr;
    const detail::FolderRef ref = detail::RefIn(folder, name, full, entry);
    return detail::CopySourceAccess::Same(source, ref, entry);
}

}  // namespace fsvc
