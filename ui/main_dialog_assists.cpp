// The main dialog's file drops, and what screen readers announce of it beyond what the window
// layer gives every control (a button's text, the label right before a box).
#include "ui/dropped_folder.h"
#include "ui/main_dialog.h"

namespace {

// The labels of the two boxes in the template.
const TCHAR kSourceBoxLabel[] = _T("Source file path");
const TCHAR kTargetBoxLabel[] = _T("Target file path");

}  // namespace

void CKestrovaDlg::SetUpDropsAndScreenReaders() {
    DragAcceptFiles();
    m_state.DescribeControl(&m_progress);
    // The two browse buttons share one text: each is told apart by the box it fills.
    if (CWnd* pButton = GetDlgItem(IDC_BROWSE_SRC))
        pButton->SetAccessibleDescription(kSourceBoxLabel);
    if (CWnd* pButton = GetDlgItem(IDC_BROWSE_DES))
        pButton->SetAccessibleDescription(kTargetBoxLabel);
}

void CKestrovaDlg::OnDropFiles(const std::vector<CString>& paths, int nCtrlID) {
    // As typing would: only the box's text changes. A run keeps the folders it started with, and
    // the settings file is written by a start alone.
    DroppedFolder drop;
    if (FolderForDrop(paths, nCtrlID, drop)) SetDlgItemText(drop.nBoxID, drop.strFolder);
}
