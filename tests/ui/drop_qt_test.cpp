// Drags over the Qt window that only Qt has: URLs that are no local files, the actions a file
// manager offers, plain text, and file names that are no valid UTF-8.
#include <gtest/gtest.h>

#include <QMimeData>
#include <QUrl>

#include "tests/ui/dialog_driver_qt.h"
#include "tests/ui/dialog_fixture.h"

namespace testing_support {
namespace {

// Checks what the dialog makes of drags built by hand from Qt mime data, and of a dropped file
// whose path is not valid UTF-8. The first test runs a table of drags through one open dialog,
// putting the source box back to a known text before each, and compares whether the drag was
// taken, as which action, and what the box then shows. The second compares raw bytes, since the
// names cannot survive a trip through Unicode text.
QWidget* AsWidget(void* native) { return static_cast<QWidget*>(native); }

QString FileUrl(const CString& path) {
    return QUrl::fromLocalFile(QString::fromUtf8(path.c_str())).toString();
}

TEST_F(DialogTest, QtDragsOfOtherThanLocalFiles) {
    const CString folder = m_temp / _T("folder");
    MakeDirs(folder);
    const std::string kept = "/kept/source";
    // The action expected depends on this set: all three give a copy, move with link gives a link,
    // and move alone is refused, as a move would let the drag's source remove the folder.
    const Qt::DropActions fileManager = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    struct Case {
        const char* name;
        int landsOn;
        std::vector<QString> urls;  // empty: the drag carries `text` instead
        QString text;
        Qt::DropActions offered;
        bool taken;             // the drag is taken in and dropped
        Qt::DropAction action;  // as what
        std::string expected;   // the source box afterwards
    };
    const std::string local = ToUtf8(folder);
    const std::vector<Case> cases = {
        {"a web address",
         IDC_SRC_PATH,
         {"https://example.org/folder"},
         {},
         fileManager,
         false,
         Qt::IgnoreAction,
         kept},
        {"a web address beside the controls",
         0,
         {"https://example.org/folder"},
         {},
         fileManager,
         false,
         Qt::IgnoreAction,
         kept},
        {"a file of another machine",
         IDC_SRC_PATH,
         {"file://elsewhere" + FileUrl(folder).mid(7)},
         {},
         fileManager,
         false,
         Qt::IgnoreAction,
         kept},
        {"a web address, then a local folder",
         IDC_SRC_PATH,
         {"https://example.org/folder", FileUrl(folder)},
         {},
         fileManager,
         true,
         Qt::CopyAction,
         local},
        {"a local folder named with localhost",
         IDC_SRC_PATH,
         {"file://localhost" + FileUrl(folder).mid(7)},
         {},
         fileManager,
         true,
         Qt::CopyAction,
         local},
        {"offered only as a move",
         IDC_SRC_PATH,
         {FileUrl(folder)},
         {},
         Qt::MoveAction,
         false,
         Qt::IgnoreAction,
         kept},
        {"offered as a move or a link",
         0,
         {FileUrl(folder)},
         {},
         Qt::MoveAction | Qt::LinkAction,
         true,
         Qt::LinkAction,
         local},
        {"plain text on the box, inserted as ever",
         IDC_SRC_PATH,
         {},
         "/typed",
         fileManager,
         true,
         Qt::CopyAction,
         ""},
    };
    Run([&](DialogDriver& d) {
        QWidget* window = AsWidget(d.Window());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Without this reset a refused drag would show the folder of an earlier case instead
            // of `kept`.
            d.Type(IDC_SRC_PATH, kept);
            QMimeData mime;
            if (c.urls.empty()) {
                mime.setText(c.text);
            } else {
                QList<QUrl> urls;
                for (const QString& url : c.urls) urls.push_back(QUrl(url));
                mime.setUrls(urls);
                // The URLs travel as plain text too, so an edit box that inserted this text by
                // itself would change and fail the case.
                mime.setText(UrlsAsText(urls));
            }
            QWidget* control = c.landsOn ? AsWidget(d.Control(c.landsOn)) : nullptr;
            const DragOutcome outcome =
                DragAndDrop(window, DropPoint(window, control), mime, c.offered);
            EXPECT_EQ(outcome.entered, c.taken);
            EXPECT_EQ(outcome.dropped, c.taken);
            if (c.urls.empty()) {
                // The edit box put the text where it was dropped.
                EXPECT_NE(d.Text(IDC_SRC_PATH).find("/typed"), std::string::npos);
                // Where the text lands within the old content depends on the drop point, so the
                // case's `expected` and `action` are not compared; a move alone is ruled out, as
                // it would tell the source to delete its text.
                EXPECT_NE(outcome.action, Qt::MoveAction);
                continue;
            }
            EXPECT_EQ(outcome.action, c.action);
            EXPECT_EQ(d.Text(IDC_SRC_PATH), c.expected);
        }
    });
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(DialogTest, QtDropKeepsTheBytesOfANameThatIsNoUtf8) {
    // 0xE9 opens a three-byte UTF-8 sequence that the space cannot continue, and 0xFF occurs
    // nowhere in UTF-8; 0xE4 before "me" in the file name breaks in the same way.
    const CString folder = m_temp / CString("caf\xE9 \xFF");
    MakeDirs(folder);
    const CString file = Join(folder, CString("n\xE4me.txt"));
    WriteFile(file, "x");
    CString shown;
    Run([&](DialogDriver& d) {
        d.DropFiles(IDC_DES_PATH, {file});
        // Read inside the script, because Run() clears m_pMainWnd once the dialog has ended.
        m_app.m_pMainWnd->GetDlgItemText(IDC_DES_PATH, shown);
    });
    EXPECT_EQ(HexDump(shown), HexDump(folder));
}

}  // namespace
}  // namespace testing_support
