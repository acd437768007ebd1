// The Qt window as the template builds it: geometry in dialog units, tab order, frame and icon,
// Enter, and the modality of the start command's box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "tests/ui/dialog_fixture.h"
#include "tests/ui/template_cases.h"

namespace testing_support {
namespace {

QWidget* AsWidget(void* native) { return static_cast<QWidget*>(native); }

// Pixels of a rectangle in dialog units, as Windows converts them with the dialog font.
QRect ToPixels(const QFont& font, int x, int y, int cx, int cy) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    const int baseX = (width / 26 + 1) / 2;
    const int baseY = metrics.height();
    return QRect(x * baseX / 4, y * baseY / 8, cx * baseX / 4, cy * baseY / 8);
}

TEST_F(DialogTest, WindowStandsAsTheTemplateSays) {
    Run([&](DialogDriver& d) {
        QWidget* window = AsWidget(d.Window());
        EXPECT_EQ(window->windowTitle().toStdString(), "Vanterel by:Orrisdale");
        EXPECT_EQ(window->size(), ToPixels(window->font(), 0, 0, 320, 200).size());
        const Qt::WindowFlags flags = window->windowFlags();
        EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(window->windowIcon().isNull());

        // Each control where the template puts it, and the texts fit their controls.
        std::vector<QWidget*> tabStops;
        const auto children = window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_EQ(children.size(), static_cast<qsizetype>(kControls.size()));
        for (size_t i = 0; i < kControls.size(); ++i) {
            const ExpectedControl& expected = kControls[i];
            SCOPED_TRACE(expected.text);
            QWidget* widget = children[static_cast<qsizetype>(i)];
            EXPECT_EQ(widget->geometry(),
                      ToPixels(window->font(), expected.x, expected.y, expected.cx, expected.cy));
            if (expected.id != IDC_STATIC) {
                EXPECT_EQ(widget, d.Control(expected.id));
            }
            QString text;
            if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
            if (auto* button = qobject_cast<QPushButton*>(widget)) text = button->text();
            if (!text.isEmpty()) {
                EXPECT_LE(QFontMetrics(widget->font()).horizontalAdvance(text),
                          widget->contentsRect().width());
            }
            if (widget->focusPolicy() != Qt::NoFocus) tabStops.push_back(widget);
        }
        // Tab order: start, cancel, the two boxes, the two browse buttons.
        ASSERT_EQ(tabStops.size(), 6u);
        EXPECT_EQ(tabStops[0], d.Control(IDC_START));
        auto nextTabStop = [](QWidget* widget) {
            do {
                widget = widget->nextInFocusChain();
            } while (!(widget->focusPolicy() & Qt::TabFocus));
            return widget;
        };
        for (size_t i = 0; i + 1 < tabStops.size(); ++i) {
            EXPECT_EQ(nextTabStop(tabStops[i]), tabStops[i + 1]);
        }
        EXPECT_EQ(d.Text(IDC_STATE), "Spliting：");
        EXPECT_TRUE(qobject_cast<QPushButton*>(AsWidget(d.Control(IDC_START)))->isDefault());
        EXPECT_FALSE(
            qobject_cast<QProgressBar*>(AsWidget(d.Control(IDC_PROGRESS)))->isTextVisible());

        // Resizing by the border moves no control.
        const QRect start = AsWidget(d.Control(IDC_START))->geometry();
        window->resize(window->width() + 120, window->height() + 80);
        ProcessPendingEvents();
        EXPECT_EQ(AsWidget(d.Control(IDC_START))->geometry(), start);
    });
}

TEST_F(DialogTest, EnterStartsAndQueryDragIconGivesTheIcon) {
    CKestrovaDlg dlg;
    m_app.m_pMainWnd = &dlg;
    RunDialog(dlg, [&](DialogDriver& d) {
        EXPECT_NE(dlg.SendMessage(WM_QUERYDRAGICON), 0);
        AsWidget(d.Control(IDC_SRC_PATH))->setFocus();
        d.PressEnter();
        EXPECT_EQ(Boxes(), std::vector<std::string>{"owned-box 错误 | 源文件路径不存在"});
    });
    m_app.m_pMainWnd = nullptr;
}

// With the real boxes: the start command's box is modal to the dialog, so a second click on the
// blocked dialog does nothing. A click is handled within Click(), so the checks are queued before
// each click and run in the loop of whichever box is up once it has been handled.
TEST_F(DialogTest, ClickOnDialogBlockedByItsBoxDoesNotCount) {
    SetErrorBoxHost(m_realBoxes);
    int boxesSeen = 0;
    bool nested = false;
    bool nestedChecked = false;
    Run([&](DialogDriver& d) {
        QTimer::singleShot(0, [&] {
            QMessageBox* box = nullptr;
            ASSERT_TRUE(d.WaitUntil([&] {
                box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                return box && box->isVisible();
            }));
            ++boxesSeen;
            EXPECT_EQ(box->text().toStdString(), "源文件路径不存在");
            EXPECT_EQ(box->windowTitle().toStdString(), "错误");
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            // A second box would be a second modal window over the first, with a loop of its own
            // in which this runs.
            QTimer::singleShot(0, [&] {
                nestedChecked = true;
                nested = QApplication::activeModalWidget() != box;
                if (nested) QApplication::activeModalWidget()->close();
            });
            d.Click(IDC_START);
            ASSERT_TRUE(d.WaitUntil([&] { return nestedChecked; }));
            box->button(QMessageBox::Ok)->click();
        });
        d.Click(IDC_START);
    });
    EXPECT_EQ(boxesSeen, 1);
    EXPECT_TRUE(nestedChecked);
    EXPECT_FALSE(nested);
}

}  // namespace
}  // namespace testing_support
