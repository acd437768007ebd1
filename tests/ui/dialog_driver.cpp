#include "tests/ui/dialog_driver.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace testing_support {

QWidget* DialogDriver::Window() const { return static_cast<QWidget*>(m_dialog.GetSafeHwnd()); }

QWidget* DialogDriver::Control(int nID) const {
    CWnd* item = m_dialog.GetDlgItem(nID);
    return item ? static_cast<QWidget*>(item->GetSafeHwnd()) : nullptr;
}

void DialogDriver::Click(int nID) {
    QWidget* control = Control(nID);
    if (!control) return;
    // Through the window system, as a real click arrives: a window blocked by a modal one
    // ignores it.
    QWindow* window = control->window()->windowHandle();
    const QPoint at = control->mapTo(control->window(), control->rect().center());
    QTest::mouseClick(window, Qt::LeftButton, {}, at);
}

void DialogDriver::Type(int nID, const std::string& utf8) {
    auto* edit = qobject_cast<QLineEdit*>(Control(nID));
    if (!edit) return;
    edit->setFocus();
    edit->selectAll();
    edit->insert(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

std::string DialogDriver::Text(int nID) const {
    QWidget* control = Control(nID);
    QString text;
    if (auto* edit = qobject_cast<QLineEdit*>(control)) text = edit->text();
    if (auto* label = qobject_cast<QLabel*>(control)) text = label->text();
    if (auto* button = qobject_cast<QPushButton*>(control)) text = button->text();
    return text.toUtf8().toStdString();
}

bool DialogDriver::Enabled(int nID) const {
    QWidget* control = Control(nID);
    return control && control->isEnabled();
}

int DialogDriver::ProgressValue() const {
    for (QProgressBar* bar : Window()->findChildren<QProgressBar*>()) return bar->value();
    return -1;
}

int DialogDriver::ProgressMaximum() const {
    for (QProgressBar* bar : Window()->findChildren<QProgressBar*>()) return bar->maximum();
    return -1;
}

void DialogDriver::PressKey(int qtKey) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : Window();
    QTest::keyClick(target, static_cast<Qt::Key>(qtKey));
}

void DialogDriver::CloseWindow() { Window()->close(); }

bool DialogDriver::WaitUntil(const std::function<bool()>& done, double seconds) {
    return QTest::qWaitFor(done, static_cast<int>(seconds * 1000));
}

void DialogDriver::Pump(int milliseconds) { QTest::qWait(milliseconds); }

bool DialogDriver::Grab(const std::string& path) const {
    return Window()->grab().save(QString::fromStdString(path), "PNG");
}

INT_PTR RunDialog(CDialogEx& dialog, const std::function<void(DialogDriver&)>& script) {
    DialogDriver driver(dialog);
    QTimer::singleShot(0, [&] {
        // Input reaches a window only once the window system shows it.
        (void)QTest::qWaitFor([&] { return driver.Window() && driver.Window()->isVisible(); },
                              10000);
        if (driver.Window()) (void)QTest::qWaitForWindowExposed(driver.Window(), 10000);
        script(driver);
        if (driver.Window() && driver.Window()->isVisible()) driver.PressKey(Qt::Key_Escape);
    });
    return dialog.DoModal();
}

}  // namespace testing_support
