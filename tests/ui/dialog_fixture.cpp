#include "tests/ui/dialog_fixture.h"

#include <cstdlib>

namespace testing_support {

DialogTest::DialogTest()
    : m_src(m_temp / _T("src")),
      m_out(m_temp / _T("out")),
      m_realBoxes(GetErrorBoxHost()),
      m_realPicker(GetFolderPicker()) {
    MakeDirs(m_src);
    MakeDirs(m_out);
    setenv("XDG_CONFIG_HOME", ToUtf8(m_temp / _T("config")).c_str(), 1);
    SetErrorBoxHost(&m_boxes);
    SetFolderPicker(&m_picker);
}

DialogTest::~DialogTest() {
    if (g_hThread) WaitSplitWorker();
    g_pProgress = nullptr;
    g_pStateText = nullptr;
    g_pStartBtn = nullptr;
    SetErrorBoxHost(m_realBoxes);
    SetFolderPicker(m_realPicker);
    unsetenv("XDG_CONFIG_HOME");
}

INT_PTR DialogTest::Run(const std::function<void(DialogDriver&)>& script) {
    CKestrovaDlg dlg;
    m_app.m_pMainWnd = &dlg;
    const INT_PTR result = RunDialog(dlg, script);
    m_app.m_pMainWnd = nullptr;
    return result;
}

CString DialogTest::IniPath() const { return m_temp / _T("config/Kestrova/Kestrova.ini"); }

void DialogTest::Remember(const std::string& source, const std::string& target) {
    WriteFile(IniPath(), "[Kestrova]\nsrcDirPath=" + source + "\ndesDirPath=" + target + "\n");
}

bool DialogTest::IniExists() const { return Exists(IniPath()); }

std::string DialogTest::IniText() const { return IniExists() ? ReadFile(IniPath()) : "<none>"; }

bool DialogTest::WaitForRunEnd(DialogDriver& d) {
    return d.WaitUntil([&] { return !SplitWorkerRunning() && d.Enabled(IDC_START); });
}

std::vector<std::string> DialogTest::Boxes() const {
    std::vector<std::string> boxes;
    for (const std::string& entry : m_log.Entries()) {
        if (entry.rfind("box ", 0) == 0) boxes.push_back(entry.substr(4));
        if (entry.rfind("owned-box ", 0) == 0) boxes.push_back(entry);
    }
    return boxes;
}

}  // namespace testing_support
