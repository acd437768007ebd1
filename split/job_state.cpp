#include "split/split_job.h"

std::vector<CString> g_vecFiles;
std::vector<DirNotes> g_vecNotes;
int g_nBatch = 1;
SplitFolders g_folders;
HANDLE g_hThread = nullptr;
CProgressCtrl* g_pProgress = nullptr;
CWnd* g_pStateText = nullptr;
CWnd* g_pStartBtn = nullptr;
SplitCounters g_counters;
CStopFlag g_stopFlag;

void ReportRange(int nUpper) {
    g_stopFlag.RunUnlessRaised([&] {
        if (g_pProgress) g_pProgress->SetRange(0, nUpper);
    });
}

void ReportStep() {
    g_stopFlag.RunUnlessRaised([&] {
        if (g_pProgress) g_pProgress->StepIt();
    });
}

void ReportStatus(const CString& text) {
    g_stopFlag.RunUnlessRaised([&] {
        if (g_pStateText) g_pStateText->SetWindowText(text);
    });
}

void ReportStartEnabled() {
    g_stopFlag.RunUnlessRaised([&] {
        if (g_pStartBtn) g_pStartBtn->EnableWindow(TRUE);
    });
}

void ReportErrorBox(const CString& text, const CString& caption) {
    if (g_stopFlag.IsRaised()) return;
    if (CErrorBoxHost* host = GetErrorBoxHost()) host->ShowOwnerless(text, caption, g_stopFlag);
}
