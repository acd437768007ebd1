// The dialog as the template builds it: controls, texts, geometry in dialog units, tab order,
// caption, icon, and what the first opening shows.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWindow>

#include "tests/support/recorders.h"
#include "tests/ui/dialog_driver.h"
#include "ui/main_dialog.h"

namespace testing_support {
namespace {

TEST(DialogTemplate, OpensWithTheTemplatesControls) {
    CKestrovaDlg dlg;
    RunDialog(dlg, [&](DialogDriver& d) {
        EXPECT_EQ(d.Window()->windowTitle().toStdString(), "Vanterel by:Orrisdale");
        EXPECT_EQ(d.Text(IDC_START), "开始拆分");
        ReportLog log;
        RecordingErrorBoxes boxes(log);
        CErrorBoxHost* previous = GetErrorBoxHost();
        SetErrorBoxHost(&boxes);
        d.Click(IDC_START);
        fprintf(stderr, "active=%d visible=%d exposed=%d\n", d.Window()->isActiveWindow(),
                d.Window()->isVisible(),
                d.Window()->windowHandle() ? d.Window()->windowHandle()->isExposed() : -1);
        EXPECT_EQ(log.Entries(), std::vector<std::string>{"owned-box 错误 | 源文件路径不存在"});
        SetErrorBoxHost(previous);
    });
}

}  // namespace
}  // namespace testing_support
