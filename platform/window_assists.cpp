// The portable half of file drops on a dialog and of the texts screen readers announce: each
// call goes to the window backend, which knows the toolkit's way of doing it.
#include "platform/window.h"
#include "platform/window_backend.h"

void CWnd::SetAccessibleName(const CString& text) {
    CWindowBackend* backend = GetWindowBackend();
    if (void* native = GetSafeHwnd(); backend && native) backend->SetAccessibleName(native, text);
}

void CWnd::SetAccessibleDescription(const CString& text) {
    CWindowBackend* backend = GetWindowBackend();
    if (void* native = GetSafeHwnd(); backend && native)
        backend->SetAccessibleDescription(native, text);
}

void CDialogEx::DragAcceptFiles(BOOL bAccept) {
    CWindowBackend* backend = GetWindowBackend();
    if (backend && GetSafeHwnd()) backend->AcceptDroppedFiles(*this, bAccept != FALSE);
}

void CDialogEx::DropFilesFromBackend(const std::vector<CString>& paths, int nCtrlID) {
    if (!paths.empty()) OnDropFiles(paths, nCtrlID);
}

void CDialogEx::OnDropFiles(const std::vector<CString>&, int) {}
