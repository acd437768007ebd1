// The developer's trace lines on Linux: a logging category that is off unless asked for, so a user
// who starts the window from a terminal never sees them.
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QString>
#include <string>
#include <vector>

#include "platform/window.h"

namespace {

struct Message {
    QtMsgType type;
    std::string category;
    std::string text;
};

std::vector<Message>* g_messages = nullptr;

void Record(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (g_messages)
        g_messages->push_back({type, context.category ? context.category : "", text.toStdString()});
}

TEST(Trace, OffUnlessItsCategoryIsTurnedOn) {
    std::vector<Message> messages;
    g_messages = &messages;
    const QtMessageHandler previous = qInstallMessageHandler(Record);

    AfxTrace(_T("警告: 对话框创建失败，应用程序将意外终止。\n"));
    EXPECT_TRUE(messages.empty());

    QLoggingCategory::setFilterRules(QStringLiteral("kestrova.trace.debug=true"));
    AfxTrace(_T("警告: 对话框创建失败，应用程序将意外终止。\n"));
    QLoggingCategory::setFilterRules(QString());

    qInstallMessageHandler(previous);
    g_messages = nullptr;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, QtDebugMsg);
    EXPECT_EQ(messages[0].category, "kestrova.trace");
    // The line end is the message handler's to add.
    EXPECT_EQ(messages[0].text, "警告: 对话框创建失败，应用程序将意外终止。");
}

}  // namespace
