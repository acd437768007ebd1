// The window's run measured as a user makes it, for bench/bench.py to set against the command
// line:
//
//   kestrova-bench-window --jobs J SOURCE TARGET
//
// Runs the real dialog on Qt's offscreen platform, types SOURCE and TARGET into its two folder
// boxes, clicks Start through the window system and waits until the run has ended: the worker has
// ended and the start button is enabled again. Prints the seconds from the click to that end, and
// what the run did:
//
//   window_s SECONDS threads N files_copied N failures N finished 0|1
//
// The window always copies on the default number of threads. With J 0 that is the machine's own
// default, as a user gets it; with J from 1 the job's test seam sets that default to J, so that
// the run copies on as many threads as `kestrova-split --jobs J`.
// The dialog remembers the folders of an accepted start in the settings file under
// $XDG_CONFIG_HOME/Kestrova: the program refuses to run unless XDG_CONFIG_HOME names a folder,
// so that a benchmark never overwrites the user's own settings.
// An error box ends the program at once with status 1 (the box's text on standard error): a run
// that shows one gives no figure.
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/qt/qt_backend.h"
#include "platform/window.h"
#include "split/split_job.h"
#include "ui/main_dialog.h"
#include "ui/resource.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long the dialog may take to be shown, and how often the look-out for error boxes runs.
constexpr int kShowLimitMs = 10000;
constexpr int kErrorBoxCheckMs = 100;

QWidget* ControlWidget(CDialogEx& dialog, int nID) {
    CWnd* item = dialog.GetDlgItem(nID);
    return item ? static_cast<QWidget*>(item->GetSafeHwnd()) : nullptr;
}

// Replaces an edit box's text as the dialog tests' driver types it: focus, select all, insert.
void TypeInto(QLineEdit* edit, const char* utf8) {
    edit->setFocus();
    edit->selectAll();
    edit->insert(QString::fromUtf8(utf8));
}

// Ends the process once an error box is up: the run it belongs to has failed, and the box would
// hold the run (and this program) until someone dismissed it.
void FailOnErrorBoxes() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box || !box->isVisible()) continue;
        std::fprintf(stderr, "kestrova-bench-window: error box \"%s\": %s\n",
                     box->windowTitle().toUtf8().constData(), box->text().toUtf8().constData());
        std::fflush(stderr);
        std::_Exit(1);
    }
}

// Notes the moment the run has ended, seen from the UI thread: the start button is enabled and
// the worker has ended. The button's enabling arrives as an event; the worker ends a moment after
// its last report, so if it is still running then, a short timer looks again until it has ended.
class RunEndWatch : public QObject {
  public:
    RunEndWatch(QPushButton* start, QEventLoop& loop) : m_start(start), m_loop(loop) {
        m_poll.setInterval(1);
        m_poll.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_poll, &QTimer::timeout, this, [this] { Check(); });
        m_start->installEventFilter(this);
    }
    ~RunEndWatch() override { m_start->removeEventFilter(this); }

    bool Ended() const { return m_ended; }
    Clock::time_point End() const { return m_end; }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_start && event->type() == QEvent::EnabledChange) Check();
        return false;
    }

  private:
    void Check() {
        if (m_ended || !m_start->isEnabled()) return;
        if (SplitWorkerRunning()) {
            if (!m_poll.isActive()) m_poll.start();
            return;
        }
        m_end = Clock::now();
        m_ended = true;
        m_poll.stop();
        m_loop.quit();
    }

    QPushButton* m_start;
    QEventLoop& m_loop;
    QTimer m_poll;
    bool m_ended = false;
    Clock::time_point m_end;
};

struct Outcome {
    bool measured = false;
    double seconds = 0;
};

// Runs inside the dialog's modal loop, once the dialog is shown: types, clicks, waits, closes.
void Drive(CDialogEx& dialog, const char* source, const char* target, Outcome& outcome) {
    auto* window = static_cast<QWidget*>(dialog.GetSafeHwnd());
    if (!window || !QTest::qWaitFor([&] { return window->isVisible(); }, kShowLimitMs) ||
        !QTest::qWaitForWindowExposed(window, kShowLimitMs)) {
        std::fputs("kestrova-bench-window: the dialog was not shown\n", stderr);
        dialog.EndDialog(IDCANCEL);
        return;
    }
    auto* src = qobject_cast<QLineEdit*>(ControlWidget(dialog, IDC_SRC_PATH));
    auto* des = qobject_cast<QLineEdit*>(ControlWidget(dialog, IDC_DES_PATH));
    auto* start = qobject_cast<QPushButton*>(ControlWidget(dialog, IDC_START));
    if (!src || !des || !start || !start->isEnabled()) {
        std::fputs("kestrova-bench-window: the folder boxes or the start button are missing\n",
                   stderr);
        dialog.EndDialog(IDCANCEL);
        return;
    }
    TypeInto(src, source);
    TypeInto(des, target);
    QApplication::processEvents();

    QEventLoop loop;
    RunEndWatch watch(start, loop);
    // A click in the middle of the button through the window system, as a user's arrives; it
    // returns once the start command has returned, with the worker started.
    QWindow* handle = window->windowHandle();
    const QPoint at = start->mapTo(window, start->rect().center());
    const Clock::time_point clicked = Clock::now();
    QTest::mouseClick(handle, Qt::LeftButton, {}, at);
    // The button stays enabled after a click only when the start was refused (that shows an error
    // box, which ends the program) or never arrived.
    if (!watch.Ended() && start->isEnabled() && !SplitWorkerRunning()) {
        std::fputs("kestrova-bench-window: the click did not start a run\n", stderr);
        dialog.EndDialog(IDCANCEL);
        return;
    }
    // A very small run may have ended while the click was handled; a quit before exec() would be
    // lost.
    if (!watch.Ended()) loop.exec();
    outcome.seconds = std::chrono::duration<double>(watch.End() - clicked).count();
    outcome.measured = true;
    // Escape, as a user closes the dialog once the run is done.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window,
                    Qt::Key_Escape);
    if (window->isVisible()) dialog.EndDialog(IDOK);
}

int Usage() {
    std::fputs("usage: kestrova-bench-window --jobs J SOURCE TARGET\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || std::string(argv[1]) != "--jobs") return Usage();
    const int jobs = std::atoi(argv[2]);
    if (jobs < 0 || jobs > kMostCopyThreads) return Usage();
    const char* source = argv[3];
    const char* target = argv[4];
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (!config || config[0] != '/') {
        std::fputs(
            "kestrova-bench-window: set XDG_CONFIG_HOME to a folder of the benchmark's own (an "
            "absolute path): the dialog writes its settings file there\n",
            stderr);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrova"));
    InstallQtWindowBackend();
    // The dialog takes its icon from the application object.
    CWinApp app;
    if (jobs != 0) SetDefaultCopyThreadsForTesting(jobs);

    Outcome outcome;
    SplitFigures figures;
    {
        CKestrovaDlg dialog;
        QTimer errorBoxes;
        QObject::connect(&errorBoxes, &QTimer::timeout, [] { FailOnErrorBoxes(); });
        errorBoxes.start(kErrorBoxCheckMs);
        QTimer::singleShot(0, [&] { Drive(dialog, source, target, outcome); });
        dialog.DoModal();
        WaitSplitWorker();
        figures = dialog.LastRunFigures();
    }
    SetDefaultCopyThreadsForTesting(0);
    UninstallQtWindowBackend();
    if (!outcome.measured) return 1;

    std::printf("window_s %.6f threads %d files_copied %llu failures %llu finished %d\n",
                outcome.seconds, figures.nCopyThreads,
                static_cast<unsigned long long>(figures.nFilesCopied),
                static_cast<unsigned long long>(figures.nFailures), figures.bFinished ? 1 : 0);
    return 0;
}
