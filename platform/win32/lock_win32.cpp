// The lock a run holds on its target folder: named kernel objects keyed by the folder's identity,
// a mutex for the holder and an event for runs into its batch folders.
#include <windows.h>

#include <string>
#include <utility>

#include "platform/win32/file_system_win32.h"

namespace fsvc {

using win32::Failed;
using win32::FailedWith;
using win32::FinalPath;
using win32::FullPath;
using win32::Handle;
using win32::IsSeparator;
using win32::OpenFolderIdentity;
using win32::RootLength;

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
    // The folder is held first and known by its handle from then on: the lock is keyed by the
    // folder the run writes into, which the handle keeps at its path.
    HeldFolder held = HeldFolder::Open(folder);
    if (!held.Valid()) {
        // A folder that another program holds against this open (one renaming it, say) is not
        // held by another lock: that cause is kept for the lock's own refusal.
        const int error = held.Error();
        return FailedWith(
            error == ERROR_SHARING_VIOLATION ? DWORD{ERROR_BUSY} : static_cast<DWORD>(error),
            false);
    }
    FolderId id;
    FolderId outer;
    if (!held.GetId(id)) return false;
    const bool inBatchFolder =
        OuterOfBatchFolder(reinterpret_cast<HANDLE>(held.Handle()), folder, outer);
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
    m_held = std::move(held);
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
    m_held.Close();
    if (m_outer != kNone) ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(m_outer, kNone)));
    if (m_handle == kNone) return;
    ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(m_handle, kNone)));
}

}  // namespace fsvc
