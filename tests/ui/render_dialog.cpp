// Renders the main dialog to PNG files without a display: as it opens, and in the middle of a
// run over a generated source folder. Usage: kestrova-render OUTPUT_FOLDER
#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/qt/qt_backend.h"
#include "split/split_job.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/dialog_driver.h"
#include "ui/main_dialog.h"

using namespace testing_support;

namespace {

// Saves what the window shows to a PNG.
bool Grab(DialogDriver& driver, const std::string& path) {
    return static_cast<QWidget*>(driver.Window())->grab().save(QString::fromStdString(path), "PNG");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string output = argv[1];
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TempDir temp;
    setenv("XDG_CONFIG_HOME", ToUtf8(Join(temp.Path(), _T("config"))).c_str(), 1);
    const CString source = Join(temp.Path(), _T("照片"));
    const CString target = Join(temp.Path(), _T("out"));
    MakeDirs(target);
    // Enough small files that the run is still going when it is photographed.
    for (int folder = 0; folder < 40; ++folder) {
        const CString dir = Join(source, _T("album") + ToDecimal(folder));
        MakeDirs(dir);
        for (int file = 0; file < 500; ++file)
            WriteSizedFile(Join(dir, _T("img") + ToDecimal(file) + _T(".jpg")), 48 * 1024);
    }

    QApplication application(argc, argv);
    InstallQtWindowBackend();
    CWinApp app;
    bool ok = true;
    CKestrovaDlg dlg;
    app.m_pMainWnd = &dlg;
    RunDialog(dlg, [&](DialogDriver& driver) {
        ok = Grab(driver, output + "/dialog-open.png") && ok;
        driver.Type(IDC_SRC_PATH, ToUtf8(source));
        driver.Type(IDC_DES_PATH, ToUtf8(target));
        driver.Click(IDC_START);
        const bool midway = driver.WaitUntil([&] {
            const int value = driver.ProgressValue();
            return value > driver.ProgressMaximum() / 3 && value < driver.ProgressMaximum();
        });
        if (!midway)
            std::fprintf(stderr, "kestrova-render: bar at %d of %d, status \"%s\", start %s\n",
                         driver.ProgressValue(), driver.ProgressMaximum(),
                         driver.Text(IDC_STATE).c_str(),
                         driver.Enabled(IDC_START) ? "enabled" : "disabled");
        ok = midway && Grab(driver, output + "/dialog-running.png") && ok;
        driver.Click(IDC_STOP);
    });
    app.m_pMainWnd = nullptr;
    UninstallQtWindowBackend();
    if (!ok) std::fprintf(stderr, "kestrova-render: could not photograph both states\n");
    return ok ? 0 : 1;
}
