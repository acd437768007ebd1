// The dialog driver on Qt: the script runs inside the dialog's modal loop, on the UI thread, and
// acts through Qt's test input, which goes through the window system like a user's.
#include <QApplication>
#include <QDialog>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <cstdlib>

#include "ui/resource.h"
#include "tests/ui/dialog_driver.h"
#include "tests/ui/dialog_driver_qt.h"

namespace testing_support {
namespace {

QWidget* AsWidget(void* native) { return static_cast<QWidget*>(native); }

}  // namespace

void DialogDriver::Click(int nID) {
    QWidget* control = AsWidget(Control(nID));
    if (!control) return;
    // Through the window system, as a real click arrives: a window blocked by a modal one
    // ignores it.
    QWindow* window = control->window()->windowHandle();
    const QPoint at = control->mapTo(control->window(), control->rect().center());
    QTest::mouseClick(window, Qt::LeftButton, {}, at);
}

void DialogDriver::Type(int nID, const std::string& utf8) {
    auto* edit = qobject_cast<QLineEdit*>(AsWidget(Control(nID)));
    if (!edit) return;
    edit->setFocus();
    edit->selectAll();
    edit->insert(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

std::string DialogDriver::Text(int nID) const {
    QWidget* control = AsWidget(Control(nID));
    QString text;
    if (auto* edit = qobject_cast<QLineEdit*>(control)) text = edit->text();
    if (auto* label = qobject_cast<QLabel*>(control)) text = label->text();
    if (auto* button = qobject_cast<QPushButton*>(control)) text = button->text();
    return text.toUtf8().toStdString();
}

bool DialogDriver::Enabled(int nID) const {
    QWidget* control = AsWidget(Control(nID));
    return control && control->isEnabled();
}

int DialogDriver::ProgressValue() const {
    for (QProgressBar* bar : AsWidget(Window())->findChildren<QProgressBar*>()) return bar->value();
    return -1;
}

int DialogDriver::ProgressMaximum() const {
    for (QProgressBar* bar : AsWidget(Window())->findChildren<QProgressBar*>())
        return bar->maximum();
    return -1;
}

int DialogDriver::FocusedControl() const {
    QWidget* focus = QApplication::focusWidget();
    const DialogTemplate* tmpl = FindDialogTemplate(IDD_KESTROVA_DIALOG);
    for (size_t i = 0; focus && tmpl && i < tmpl->itemCount; ++i) {
        const int id = tmpl->items[i].id;
        if (id != -1 && Control(id) == focus) return id;
    }
    return 0;
}

void DialogDriver::PressEscape() {
    QWidget* target =
        QApplication::focusWidget() ? QApplication::focusWidget() : AsWidget(Window());
    QTest::keyClick(target, Qt::Key_Escape);
}

void DialogDriver::PressEnter() {
    QWidget* target =
        QApplication::focusWidget() ? QApplication::focusWidget() : AsWidget(Window());
    QTest::keyClick(target, Qt::Key_Return);
}

void DialogDriver::PressTab() {
    QWidget* target =
        QApplication::focusWidget() ? QApplication::focusWidget() : AsWidget(Window());
    QTest::keyClick(target, Qt::Key_Tab);
}

void DialogDriver::PressSpace() {
    QWidget* target =
        QApplication::focusWidget() ? QApplication::focusWidget() : AsWidget(Window());
    QTest::keyClick(target, Qt::Key_Space);
}

QPoint DropPoint(QWidget* window, QWidget* control) {
    // The template puts no control in the dialog's top left corner.
    if (!control) return QPoint(2, 2);
    return control->mapTo(window, control->rect().center());
}

DragOutcome DragAndDrop(QWidget* window, const QPoint& at, const QMimeData& mime,
                        Qt::DropActions actions) {
    DragOutcome outcome;
    QWidget* target = window->childAt(at);
    if (!target) target = window;
    const QPoint local = target->mapFrom(window, at);
    // Qt hands the drag up from the widget under the point to the nearest that takes drops, and
    // sends the move and the drop to the widget that took the drag in.
    QDragEnterEvent enter(local, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    outcome.entered = enter.isAccepted();
    if (!outcome.entered) return outcome;
    QDragMoveEvent move(local, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    if (!move.isAccepted()) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(target, &leave);
        return outcome;
    }
    QDropEvent drop(local, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    outcome.dropped = drop.isAccepted();
    outcome.action = drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    return outcome;
}

QString UrlsAsText(const QList<QUrl>& urls) {
    QStringList lines;
    for (const QUrl& url : urls) lines.push_back(url.toString());
    return lines.join(QLatin1Char('\n'));
}

void DialogDriver::DropFiles(int nID, const std::vector<CString>& paths) {
    QList<QUrl> urls;
    // As a file manager offers them: file URLs whose escapes hold the name's bytes, whatever
    // they are, and the same as text, which an edit box would take.
    for (const CString& path : paths) {
        const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
        urls.push_back(QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/")));
    }
    QMimeData mime;
    mime.setUrls(urls);
    mime.setText(UrlsAsText(urls));
    QWidget* window = AsWidget(Window());
    // What a file manager offers for its files.
    DragAndDrop(window, DropPoint(window, nID ? AsWidget(Control(nID)) : nullptr), mime,
                Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
}

void DialogDriver::CloseWindow() { AsWidget(Window())->close(); }

bool DialogDriver::WindowVisible() const {
    QWidget* window = AsWidget(Window());
    return window && window->isVisible();
}

bool DialogDriver::WaitUntil(const std::function<bool()>& done, double seconds) {
    return QTest::qWaitFor(done, static_cast<int>(seconds * 1000));
}

int DialogDriver::VisibleErrorBoxes() const { return testing_support::VisibleErrorBoxes(Window()); }

int VisibleErrorBoxes(void*) {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(widget) && widget->isVisible()) ++count;
    return count;
}

INT_PTR RunDialog(CDialogEx& dialog, const std::function<void(DialogDriver&)>& script) {
    DialogDriver driver(dialog);
    QTimer::singleShot(0, [&] {
        // Input reaches a window only once the window system shows it.
        auto window = [&] { return AsWidget(driver.Window()); };
        (void)QTest::qWaitFor([&] { return window() && window()->isVisible(); }, 10000);
        if (window()) (void)QTest::qWaitForWindowExposed(window(), 10000);
        if (auto* qdialog = qobject_cast<QDialog*>(window()))
            QObject::connect(qdialog, &QDialog::finished, qdialog, [&] { driver.m_ended = true; });
        script(driver);
        if (window() && window()->isVisible()) driver.PressEscape();
    });
    return dialog.DoModal();
}

void ProcessPendingEvents() { QApplication::processEvents(); }

CString UseTestSettingsFile(const CString& temp) {
    // The settings live in the user's configuration folder, which the test points at its own.
    const CString config = temp + _T("/config");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    return config + _T("/Kestrova/Kestrova.ini");
}

void ForgetTestSettingsFile() { unsetenv("XDG_CONFIG_HOME"); }

std::string SettingsFileBytes(const std::string& utf8Lines) { return utf8Lines; }

std::string AsRememberedValueReadsBack(const std::string& value) {
    // The settings reader keeps a value exactly, blanks included.
    return value;
}

}  // namespace testing_support
