// What a screen reader announces of the Qt window, read through Qt's accessibility interfaces:
// each box by its label, the buttons by their texts (the two browse buttons told apart), and the
// progress bar by the status line, however that changes.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QWidget>

#include "tests/ui/dialog_fixture.h"

namespace testing_support {
namespace {

QWidget* AsWidget(void* native) { return static_cast<QWidget*>(native); }

std::string Announced(void* control, QAccessible::Text text) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(AsWidget(control));
    return accessible ? accessible->text(text).toStdString() : "<none>";
}

const char kIdle[] = "Spliting：";

TEST_F(DialogTest, QtControlsAnnouncedByTheirLabelsAndTexts) {
    struct Case {
        int id;
        QAccessible::Role role;
        std::string name;
        std::string description;
    };
    const std::vector<Case> cases = {
        {IDC_SRC_PATH, QAccessible::EditableText, "Source file path", ""},
        {IDC_DES_PATH, QAccessible::EditableText, "Target file path", ""},
        {IDC_START, QAccessible::Button, "开始拆分", ""},
        {IDC_STOP, QAccessible::Button, "取消", ""},
        {IDC_BROWSE_SRC, QAccessible::Button, "浏览", "Source file path"},
        {IDC_BROWSE_DES, QAccessible::Button, "浏览", "Target file path"},
        {IDC_PROGRESS, QAccessible::ProgressBar, kIdle, kIdle},
    };
    Run([&](DialogDriver& d) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.id);
            QAccessibleInterface* accessible =
                QAccessible::queryAccessibleInterface(AsWidget(d.Control(c.id)));
            ASSERT_NE(accessible, nullptr);
            EXPECT_EQ(accessible->role(), c.role);
            EXPECT_EQ(Announced(d.Control(c.id), QAccessible::Name), c.name);
            EXPECT_EQ(Announced(d.Control(c.id), QAccessible::Description), c.description);
        }
        // A box's name is its own, not only what Qt's edit box interface finds through the label;
        // and the label is told as its label, for readers that follow the relation.
        for (const int box : {IDC_SRC_PATH, IDC_DES_PATH}) {
            SCOPED_TRACE(box);
            EXPECT_EQ(AsWidget(d.Control(box))->accessibleName().toStdString(),
                      Announced(d.Control(box), QAccessible::Name));
            const auto labels = QAccessible::queryAccessibleInterface(AsWidget(d.Control(box)))
                                    ->relations(QAccessible::Label);
            ASSERT_EQ(labels.size(), 1);
            EXPECT_EQ(labels[0].first->text(QAccessible::Name).toStdString(),
                      Announced(d.Control(box), QAccessible::Name));
        }
    });
}

TEST_F(DialogTest, QtProgressBarAnnouncedWithTheStatusLineAsItChanges) {
    for (int i = 0; i < 3; ++i) WriteSizedFile(Join(m_src, _T("f") + ToDecimal(i)), 100, i);
    Run([&](DialogDriver& d) {
        auto announcedAsStatus = [&] {
            const std::string status = d.Text(IDC_STATE);
            return Announced(d.Control(IDC_PROGRESS), QAccessible::Name) == status &&
                   Announced(d.Control(IDC_PROGRESS), QAccessible::Description) == status;
        };
        d.Type(IDC_SRC_PATH, ToUtf8(m_src));
        d.Type(IDC_DES_PATH, ToUtf8(m_out));
        d.Click(IDC_START);
        // The worker's reports reach the bar's texts with the status line.
        ASSERT_TRUE(WaitForRunEnd(d));
        ASSERT_TRUE(d.WaitUntil([&] { return d.Text(IDC_STATE) == "Spliting：100%"; }, 5));
        EXPECT_TRUE(announcedAsStatus());
        // Cancel resets the status line on the UI thread.
        d.Click(IDC_STOP);
        EXPECT_EQ(d.Text(IDC_STATE), kIdle);
        EXPECT_TRUE(announcedAsStatus());
    });
}

}  // namespace
}  // namespace testing_support
