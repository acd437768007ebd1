/*
 * Adjusts a template-built dialog through its window handle alone. One part snapshots the child
 * windows in z-order, has FindControlLabels pair them by kind and position, then restacks the
 * labels; the other turns a drop handle into paths and a control id for the owner.
 */
#include "platform/win32/dialog_assists_win32.h"

#include <commctrl.h>

#include <vector>

#include "platform/control_labels.h"
#include "platform/window.h"

namespace {

LabelledControl::Kind KindOf(HWND control) {
    wchar_t name[64] = {};
    ::GetClassNameW(control, name, 64);
    // Window class names ignore case, hence _wcsicmp.
    if (_wcsicmp(name, L"Static") == 0) return LabelledControl::kLabel;
    if (_wcsicmp(name, L"Edit") == 0 || _wcsicmp(name, PROGRESS_CLASSW) == 0)
        return LabelledControl::kUnnamed;
    return LabelledControl::kNamed;
}

}  // namespace

void PutLabelsBeforeTheirControls(HWND dialog) {
    std::vector<HWND> windows;
    std::vector<LabelledControl> controls;
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        RECT place;
        ::GetWindowRect(child, &place);
        ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
        // Both vectors grow together, so an index from FindControlLabels also picks the window
        // handle.
        windows.push_back(child);
        controls.push_back({KindOf(child), static_cast<int>(place.left),
                            static_cast<int>(place.top), static_cast<int>(place.right),
                            static_cast<int>(place.bottom)});
    }
    const std::vector<int> labels = FindControlLabels(controls);
    for (size_t i = 0; i < labels.size(); ++i) {
        if (labels[i] < 0) continue;
        const HWND label = windows[static_cast<size_t>(labels[i])];
        // Read afresh for each control, since earlier moves change the z-order. With none before
        // it, the label goes to the top.
        const HWND before = ::GetWindow(windows[i], GW_HWNDPREV);
        if (before == label) continue;
        ::SetWindowPos(label, before ? before : HWND_TOP, 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    }
}

void AcceptFileDrops(HWND dialog, bool accept) { ::DragAcceptFiles(dialog, accept ? TRUE : FALSE); }

void DeliverFileDrop(HWND dialog, HDROP drop, CDialogEx& owner) {
    std::vector<CString> paths;
    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        const UINT length = ::DragQueryFileW(drop, i, nullptr, 0);
        // One extra place for the terminating null: "C:\a.txt" gives length 8, a buffer of 9, and
        // is cut back to the 8 characters copied.
        CString path(static_cast<size_t>(length) + 1, L'\0');
        path.resize(::DragQueryFileW(drop, i, path.data(), length + 1));
        if (!path.empty()) paths.push_back(path);
    }
    POINT at = {};
    // False when the drop landed on the frame or the title bar rather than among the controls.
    const bool inClientArea = ::DragQueryPoint(drop, &at) != FALSE;
    ::DragFinish(drop);
    // Stays 0 for a drop outside the client area, on the dialog's bare background or on a label.
    int id = 0;
    if (inClientArea) {
        const HWND child = ::ChildWindowFromPointEx(dialog, at, CWP_SKIPINVISIBLE);
        const int childId = child && child != dialog ? ::GetDlgCtrlID(child) : 0;
        // A label has the template's "no id", -1, which the system may keep as 0xFFFF.
        if (childId != -1 && childId != 0xFFFF) id = childId;
    }
    // Runs after DragFinish, so the owner gets only copied strings, never the released handle; the
    // list may be empty.
    owner.DropFilesFromBackend(paths, id);
}
