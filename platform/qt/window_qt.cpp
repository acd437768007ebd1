// The window layer on Qt Widgets: dialogs built from the resource script's templates, controls,
// error boxes and the folder picker.
#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/qt/dialog_assists_qt.h"
#include "platform/qt/qt_backend.h"
#include "platform/stop_flag.h"
#include "platform/window.h"
#include "platform/window_backend.h"

namespace {

QString ToQString(const CString& text) {
    const std::u16string utf16 = ToUtf16(text);
    return QString::fromUtf16(utf16.data(), static_cast<qsizetype>(utf16.size()));
}

CString FromQString(const QString& text) {
    return FromUtf16(std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                                    static_cast<size_t>(text.size())));
}

QWidget* AsWidget(void* native) { return static_cast<QWidget*>(native); }

// The developer's trace lines (the warnings of a dialog that could not be made): off unless
// QT_LOGGING_RULES turns them on ("kestrova.trace.debug=true"), as the debugger's output on
// Windows is seen only by whoever looks for it.
Q_LOGGING_CATEGORY(lcTrace, "kestrova.trace", QtWarningMsg)

// Held over a post to the UI thread and taken as the posted task starts (QtBackend's
// PostToUiThread).
std::mutex g_handOverMutex;

// The dialog window: hands close, Escape, paint and its timers to the dialog object's message
// handling, as the Windows dialog manager does.
class DialogWindow : public QDialog {
  public:
    explicit DialogWindow(CDialogEx& dialog) : m_dialog(dialog) {}

    void reject() override { m_dialog.SendMessage(WM_COMMAND, BN_CLICKED, IDCANCEL); }
    void accept() override { m_dialog.SendMessage(WM_COMMAND, BN_CLICKED, IDOK); }

    void StartTimer(UINT_PTR id, UINT elapseMs) {
        QTimer*& timer = m_timers[id];
        if (!timer) {
            // A child of the window, so it ends with it.
            timer = new QTimer(this);
            QObject::connect(timer, &QTimer::timeout, this, [this, id] {
                m_dialog.SendMessage(WM_TIMER, 0, static_cast<UINT>(id));
            });
        }
        timer->start(static_cast<int>(elapseMs));
    }

    void StopTimer(UINT_PTR id) {
        auto found = m_timers.find(id);
        if (found != m_timers.end()) found->second->stop();
    }

  protected:
    void closeEvent(QCloseEvent* event) override {
        // WM_CLOSE: the dialog decides; it ends itself through EndDialog when it agrees.
        event->ignore();
        m_dialog.SendMessage(WM_CLOSE);
    }

    void paintEvent(QPaintEvent* event) override {
        QDialog::paintEvent(event);
        m_dialog.SendMessage(WM_PAINT);
    }

  private:
    CDialogEx& m_dialog;
    std::map<UINT_PTR, QTimer*> m_timers;
};

// The frame the window manager puts around `window`, or more. Qt reads it from the X server once
// and keeps it; read before the window manager framed the window, it is nothing or nonsense (a
// frame narrower than the window). So it is taken to be at least a usual title bar and border.
QMargins FrameOf(const QWidget& window) {
    QMargins frame(8, 40, 8, 8);
    const QRect outer = window.frameGeometry();
    const QRect inner = window.geometry();
    if (outer.contains(inner)) {
        frame.setLeft(std::max(frame.left(), inner.left() - outer.left()));
        frame.setTop(std::max(frame.top(), inner.top() - outer.top()));
        frame.setRight(std::max(frame.right(), outer.right() - inner.right()));
        frame.setBottom(std::max(frame.bottom(), outer.bottom() - inner.bottom()));
    }
    return frame;
}

// Where a window of `size` goes so that it stands beside `owner` and covers none of it: below,
// above, right of or left of the owner's frame, the first of these that fits on the owner's
// screen; where none fits, the one of the four that covers the least of the owner. Both frames
// are taken to be FrameOf(owner). The point is where the window itself, inside its frame, goes:
// the window manager puts a window given so exactly there, whatever frame it then draws.
QPoint PlaceBeside(const QWidget& owner, const QSize& size) {
    const QMargins frame = FrameOf(owner);
    const QRect outer = owner.geometry().marginsAdded(frame);
    const QSize framed = size.grownBy(frame);
    const QScreen* screen = owner.screen();
    if (!screen) return owner.geometry().topLeft();
    const QRect area = screen->availableGeometry();
    // A gap, so the two windows read as two.
    const int gap = 4;
    const int centreX = outer.center().x() - framed.width() / 2;
    const int centreY = outer.center().y() - framed.height() / 2;
    const QPoint candidates[] = {
        {centreX, outer.bottom() + 1 + gap},
        {centreX, outer.top() - gap - framed.height()},
        {outer.right() + 1 + gap, centreY},
        {outer.left() - gap - framed.width(), centreY},
    };
    QRect best;
    qint64 leastCovered = -1;
    for (const QPoint& candidate : candidates) {
        // Slid along the owner's edge to stay on the screen, then onto it whatever that costs.
        const int x = std::clamp(candidate.x(), area.left(),
                                 std::max(area.left(), area.right() + 1 - framed.width()));
        const int y = std::clamp(candidate.y(), area.top(),
                                 std::max(area.top(), area.bottom() + 1 - framed.height()));
        const QRect placed(QPoint(x, y), framed);
        const QRect covered = placed.intersected(outer);
        const qint64 coveredArea = qint64(covered.width()) * covered.height();
        if (coveredArea == 0 && area.contains(placed)) {
            best = placed;
            break;
        }
        if (leastCovered < 0 || coveredArea < leastCovered) {
            leastCovered = coveredArea;
            best = placed;
        }
    }
    return best.marginsRemoved(frame).topLeft();
}

// A worker's error box on screen: the message box, opened beside the dialog it stands over.
class WorkerBox : public QMessageBox {
  public:
    WorkerBox(const QString& caption, const QString& text, QWidget* dialog)
        : QMessageBox(QMessageBox::Critical, caption, text, QMessageBox::Ok, dialog) {
        // A click on the message leaves the keyboard on OK, as a click anywhere on a box does on
        // Windows, so that Return and Space still answer it. The message then takes no Ctrl+C.
        for (QLabel* label : findChildren<QLabel*>()) label->setFocusPolicy(Qt::NoFocus);
    }

  protected:
    void showEvent(QShowEvent* event) override {
        // Sizes the box to its text and centres it on the dialog, over the folder boxes. The
        // window manager keeps a box above the window it is transient for, so a box left there
        // would stay on those controls, and a click meant for them would land on it: it moves
        // beside the dialog, before it is mapped. Placed by the window itself, not its frame: Qt
        // knows no frame of a window not yet mapped.
        QMessageBox::showEvent(event);
        if (!event->spontaneous() && parentWidget())
            setGeometry(QRect(PlaceBeside(*parentWidget()->window(), size()), size()));
    }
};

bool HasStyle(const char* styles, const char* style) {
    const std::string all = styles ? styles : "";
    const std::string word = style;
    for (size_t at = all.find(word); at != std::string::npos; at = all.find(word, at + 1)) {
        const bool startOk = at == 0 || all[at - 1] == ' ' || all[at - 1] == '|';
        const size_t end = at + word.size();
        const bool endOk = end == all.size() || all[end] == ' ' || all[end] == '|';
        if (startOk && endOk) return true;
    }
    return false;
}

// Dialog base units of a font, as Windows derives them: the average width of the Latin letters
// and the character height.
QSize DialogBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return QSize((width / 26 + 1) / 2, metrics.height());
}

class QtBackend : public CWindowBackend, public CErrorBoxHost, public CFolderPicker {
  public:
    QtBackend() : m_uiThread(QThread::currentThread()), m_pump(new QObject) {
        // Windows maps the dialog font "MS Shell Dlg" to the system's dialog face; here it maps
        // to a face with the Chinese texts' glyphs and Latin letters narrow enough for the
        // template's widths, then to common faces.
        QFont::insertSubstitutions(
            QStringLiteral("MS Shell Dlg"),
            {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
             QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
    }
    ~QtBackend() override {
        DismissOwnerless();
        delete m_pump;
    }

    bool IsUiThread() const override { return QThread::currentThread() == m_uiThread; }

    void PostFlush(int delayMs) override {
        if (IsUiThread() && delayMs > 0) {
            QTimer::singleShot(delayMs, m_pump, [] { FlushPendingWindowState(); });
        } else {
            PostToUiThread([] { FlushPendingWindowState(); });
        }
    }

    void SetText(void* native, const CString& text) override {
        QWidget* widget = AsWidget(native);
        const QString qtext = ToQString(text);
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            edit->setText(qtext);
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            label->setText(qtext);
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            button->setText(qtext);
        } else if (widget->isWindow()) {
            widget->setWindowTitle(qtext);
        }
    }

    CString GetText(void* native) const override {
        QWidget* widget = AsWidget(native);
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) return FromQString(edit->text());
        if (auto* label = qobject_cast<QLabel*>(widget)) return FromQString(label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            return FromQString(button->text());
        return FromQString(widget->windowTitle());
    }

    void SetEnabled(void* native, bool enabled) override { AsWidget(native)->setEnabled(enabled); }

    bool IsEnabled(void* native) const override { return AsWidget(native)->isEnabled(); }

    void SetVisible(void* native, bool visible) override { AsWidget(native)->setVisible(visible); }

    bool IsVisible(void* native) const override { return AsWidget(native)->isVisible(); }

    void SetProgress(void* native, int lower, int upper, int pos) override {
        auto* bar = qobject_cast<QProgressBar*>(AsWidget(native));
        if (!bar) return;
        // An empty range shows an empty bar, as on Windows; Qt would show a busy animation.
        if (upper <= lower) {
            bar->setRange(0, 1);
            bar->setValue(0);
            return;
        }
        bar->setRange(lower, upper);
        bar->setValue(pos);
    }

    void SetIcon(void* native, HICON icon, bool) override {
        if (icon) AsWidget(native)->setWindowIcon(*static_cast<const QIcon*>(icon));
    }

    bool IsIconic(void* native) const override { return AsWidget(native)->isMinimized(); }

    HICON LoadIcon(UINT id) override {
        auto found = m_icons.find(id);
        if (found != m_icons.end()) return found->second.get();
        auto icon = std::make_unique<QIcon>();
        for (int size : {16, 24, 32, 48, 64, 128, 256}) {
            const QString file = QStringLiteral(":/icons/%1/%2.png").arg(id).arg(size);
            if (QFile::exists(file)) icon->addFile(file, QSize(size, size));
        }
        if (icon->isNull()) return nullptr;
        HICON handle = icon.get();
        m_icons.emplace(id, std::move(icon));
        return handle;
    }

    INT_PTR RunModal(CDialogEx& dialog, UINT nIDTemplate) override {
        const DialogTemplate* found = FindDialogTemplate(nIDTemplate);
        if (!found) return -1;
        const DialogTemplate& tmpl = *found;
        auto window = std::make_unique<DialogWindow>(dialog);
        window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
        QFont font = QApplication::font();
        if (tmpl.fontName && *tmpl.fontName) font.setFamily(QString::fromUtf8(tmpl.fontName));
        if (tmpl.pointSize > 0) font.setPointSize(tmpl.pointSize);
        window->setFont(font);
        const QSize base = DialogBaseUnits(font);
        auto toPixels = [&](int x, int y, int cx, int cy) {
            return QRect(x * base.width() / 4, y * base.height() / 8, cx * base.width() / 4,
                         cy * base.height() / 8);
        };
        window->resize(toPixels(0, 0, tmpl.cx, tmpl.cy).size());
        if (!HasStyle(tmpl.styles, "WS_THICKFRAME")) window->setFixedSize(window->size());
        window->setWindowTitle(QString::fromUtf8(tmpl.caption));
        // Modal only in that this call runs the dialog's own loop until it ends. Made modal to the
        // application, the window would block every other window of the program, the worker's
        // boxes among them, and a box that takes no input holds up the run for good.
        window->setWindowModality(Qt::NonModal);

        dialog.Attach(window.get(), 0);
        QWidget* previousTabStop = nullptr;
        QWidget* firstTabStop = nullptr;
        for (size_t i = 0; i < tmpl.itemCount; ++i) {
            const DialogItemTemplate& item = tmpl.items[i];
            QWidget* widget = CreateControl(item, window.get());
            if (!widget) continue;
            widget->setGeometry(toPixels(item.x, item.y, item.cx, item.cy));
            TagControlId(widget, item.id);
            if (widget->focusPolicy() != Qt::NoFocus) {
                if (previousTabStop) QWidget::setTabOrder(previousTabStop, widget);
                if (!firstTabStop) firstTabStop = widget;
                previousTabStop = widget;
            }
            if (item.id == -1) continue;
            if (auto* button = qobject_cast<QPushButton*>(widget)) {
                const UINT id = static_cast<UINT>(item.id);
                QObject::connect(button, &QPushButton::clicked, window.get(),
                                 [&dialog, id] { dialog.SendMessage(WM_COMMAND, BN_CLICKED, id); });
            }
            std::unique_ptr<CWnd> wrapper;
            if (qobject_cast<QProgressBar*>(widget)) {
                wrapper = std::make_unique<CProgressCtrl>();
            } else {
                wrapper = std::make_unique<CWnd>();
            }
            wrapper->Attach(widget, item.id);
            dialog.AddOwnedChild(std::move(wrapper));
        }

        NameControlsByLabels(window.get());

        ModalRun& run = m_runs[&dialog];
        m_running.push_back(&dialog);
        if (dialog.InitFromBackend() && firstTabStop) firstTabStop->setFocus(Qt::OtherFocusReason);
        // The modal loop is this one rather than QDialog::exec(), which ends when the window is
        // hidden: the dialog hides its window while it waits for a worker to end, and only
        // EndModal ends it. A dialog ended while it initialises never enters the loop.
        if (!run.ended) {
            window->show();
            QEventLoop loop;
            run.loop = &loop;
            loop.exec(QEventLoop::DialogExec);
            run.loop = nullptr;
        }
        const int result = run.result;
        m_runs.erase(&dialog);
        m_running.erase(std::remove(m_running.begin(), m_running.end(), &dialog), m_running.end());
        dialog.Detach();
        return result;
    }

    void EndModal(CDialogEx& dialog, int result) override {
        auto found = m_runs.find(&dialog);
        if (found == m_runs.end() || found->second.ended) return;
        ModalRun& run = found->second;
        run.ended = true;
        run.result = result;
        if (auto* window = qobject_cast<QDialog*>(AsWidget(dialog.GetSafeHwnd())))
            window->done(result);
        if (run.loop) run.loop->exit();
    }

    bool SetTimer(void* native, UINT_PTR id, UINT elapseMs) override {
        auto* window = dynamic_cast<DialogWindow*>(AsWidget(native));
        if (!window) return false;
        window->StartTimer(id, elapseMs);
        return true;
    }

    void KillTimer(void* native, UINT_PTR id) override {
        if (auto* window = dynamic_cast<DialogWindow*>(AsWidget(native))) window->StopTimer(id);
    }

    // ---- Drops and screen readers ----

    void AcceptDroppedFiles(CDialogEx& dialog, bool accept) override {
        if (void* native = dialog.GetSafeHwnd()) AcceptFileDrops(AsWidget(native), dialog, accept);
    }

    void SetAccessibleName(void* native, const CString& text) override {
        AsWidget(native)->setAccessibleName(ToQString(text));
    }

    void SetAccessibleDescription(void* native, const CString& text) override {
        AsWidget(native)->setAccessibleDescription(ToQString(text));
    }

    // ---- Error boxes ----

    void ShowOwned(CWnd* owner, const CString& text, const CString& caption) override {
        QWidget* parent = owner ? AsWidget(owner->GetSafeHwnd()) : nullptr;
        QMessageBox box(QMessageBox::Critical, ToQString(caption), ToQString(text), QMessageBox::Ok,
                        parent);
        // Like a box with an owner window: the owner takes no input, other windows do.
        box.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
        box.exec();
    }

    void ShowOwnerless(const CString& text, const CString& caption, CStopFlag& stop) override {
        auto box = std::make_shared<OwnerlessBox>();
        // The box's end wakes this thread through a lock of its own, which a stop wakes too.
        CStopWake wake(stop);
        box->wake = &wake;
        const bool posted = stop.RunUnlessRaised(
            [&] { PostToUiThread([this, box, text, caption] { Show(box, text, caption); }); });
        if (!posted) return;
        // A raised flag ends the wait without the box's answer, which counts as not dismissed.
        bool dismissed = false;
        {
            std::unique_lock<std::mutex> lock(wake.Mutex());
            dismissed = wake.Wait(lock, [&] { return box->dismissed; });
        }
        {
            // The box may end later, after this thread has returned and `wake` is gone: from now
            // on its end tells no one.
            std::lock_guard<std::mutex> lock(box->waiterMutex);
            box->wake = nullptr;
        }
        if (!dismissed) {
            // Stopped while the box is up or still on its way: it must not stay or appear.
            box->abandoned = true;
            PostToUiThread([box] { CloseBox(box); });
        }
    }

    // UI thread. Closing a box runs its end at once, which takes it out of m_openBoxes: the list
    // is taken out first, so that every box it held is closed.
    void DismissOwnerless() override {
        std::vector<std::shared_ptr<OwnerlessBox>> boxes;
        boxes.swap(m_openBoxes);
        for (const std::shared_ptr<OwnerlessBox>& box : boxes) CloseBox(box);
    }

    // ---- The folder picker ----

    bool PickFolder(CWnd* owner, const CString& title, CString& path) override {
        QWidget* parent = owner ? AsWidget(owner->GetSafeHwnd()) : nullptr;
        const QString folder = QFileDialog::getExistingDirectory(
            parent, ToQString(title), QString(), QFileDialog::ShowDirsOnly);
        if (folder.isEmpty()) return false;
        // The file system's own bytes for the name, whatever its encoding.
        const QByteArray bytes = QFile::encodeName(folder);
        path = CString(bytes.constData(), static_cast<size_t>(bytes.size()));
        return true;
    }

  private:
    // A box the worker waits in: shown on the UI thread, dismissed by OK or by a stop.
    struct OwnerlessBox {
        // What wakes the waiting worker; null once the worker no longer waits.
        std::mutex waiterMutex;
        CStopWake* wake = nullptr;  // guarded by waiterMutex
        bool dismissed = false;     // guarded by the wake's lock
        std::atomic<bool> abandoned{false};
        QPointer<WorkerBox> window;  // UI thread
    };

    void Show(const std::shared_ptr<OwnerlessBox>& box, const CString& text,
              const CString& caption) {
        if (box->abandoned) return;
        // The dialog is the box's transient parent, so the window manager keeps the box above it
        // and hands it the focus as it opens, as Windows does for a box raised by the program in
        // front. Not modal: the dialog stays usable, and its cancel takes the box down. The box
        // opens beside the dialog, so that none of the dialog's controls is under it.
        auto* window = new WorkerBox(ToQString(caption), ToQString(text), DialogWindowForBoxes());
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowModality(Qt::NonModal);
        window->setDefaultButton(QMessageBox::Ok);
        box->window = window;
        QObject::connect(window, &QMessageBox::finished, m_pump, [this, box] {
            {
                std::lock_guard<std::mutex> lock(box->waiterMutex);
                if (box->wake) box->wake->Notify([&] { box->dismissed = true; });
            }
            m_openBoxes.erase(std::remove(m_openBoxes.begin(), m_openBoxes.end(), box),
                              m_openBoxes.end());
        });
        m_openBoxes.push_back(box);
        window->show();
        window->raise();
        window->activateWindow();
        if (QAbstractButton* ok = window->button(QMessageBox::Ok)) ok->setFocus();
    }

    // The window of the dialog the program runs, which the worker's boxes stand above: the
    // application's main window, else the dialog that runs last; null when none runs.
    QWidget* DialogWindowForBoxes() const {
        CWnd* main = AfxGetMainWnd();
        void* native = main ? main->GetSafeHwnd() : nullptr;
        if (!native && !m_running.empty()) native = m_running.back()->GetSafeHwnd();
        QWidget* window = native ? AsWidget(native) : nullptr;
        return window && window->isVisible() ? window : nullptr;
    }

    static void CloseBox(const std::shared_ptr<OwnerlessBox>& box) {
        if (box->window) box->window->done(QMessageBox::Ok);
    }

    // Has the UI thread run `task` later, from any thread, through Qt's event queue. The queue
    // orders what the posting thread did before the post, the task itself included, before the
    // task runs; ThreadSanitizer cannot see that in a Qt not built for it. A lock of our own,
    // held over the post and taken as the task starts, before the task is touched, shows it the
    // same order.
    template <class Task>
    void PostToUiThread(Task task) {
        std::lock_guard<std::mutex> lock(g_handOverMutex);
        QMetaObject::invokeMethod(
            m_pump,
            [task = std::move(task)] {
                { std::lock_guard<std::mutex> handedOver(g_handOverMutex); }
                task();
            },
            Qt::QueuedConnection);
    }

    QThread* m_uiThread;
    QObject* m_pump;
    std::map<UINT, std::unique_ptr<QIcon>> m_icons;
    // A dialog that RunModal runs: its loop once entered, and its result once ended.
    struct ModalRun {
        QEventLoop* loop = nullptr;
        bool ended = false;
        int result = 0;
    };
    std::map<CDialogEx*, ModalRun> m_runs;
    // The dialogs RunModal runs, in the order they started.
    std::vector<CDialogEx*> m_running;
    std::vector<std::shared_ptr<OwnerlessBox>> m_openBoxes;

    static QWidget* CreateControl(const DialogItemTemplate& item, QWidget* parent) {
        const QString text = QString::fromUtf8(item.text);
        const std::string kind = item.kind;
        if (kind == "DEFPUSHBUTTON" || kind == "PUSHBUTTON") {
            auto* button = new QPushButton(text, parent);
            button->setDefault(kind == "DEFPUSHBUTTON");
            return button;
        }
        if (kind == "LTEXT" || kind == "RTEXT" || kind == "CTEXT") {
            auto* label = new QLabel(text, parent);
            label->setWordWrap(true);
            label->setAlignment((kind == "LTEXT"   ? Qt::AlignLeft
                                 : kind == "RTEXT" ? Qt::AlignRight
                                                   : Qt::AlignHCenter) |
                                Qt::AlignTop);
            return label;
        }
        if (kind == "EDITTEXT") return new QLineEdit(parent);
        if (kind == "CONTROL" && std::strcmp(item.className, "msctls_progress32") == 0) {
            auto* bar = new QProgressBar(parent);
            bar->setTextVisible(false);
            bar->setRange(0, 100);
            bar->setValue(0);
            return bar;
        }
        return nullptr;
    }
};

std::unique_ptr<QtBackend> g_qtBackend;

}  // namespace

void AfxTrace(const CString& text) {
    std::string line = ToUtf8(text);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    qCDebug(lcTrace, "%s", line.c_str());
}

bool InstallQtWindowBackend() {
    if (!QApplication::instance()) return false;
    g_qtBackend = std::make_unique<QtBackend>();
    BindWindowToolkit(g_qtBackend.get(), g_qtBackend.get(), g_qtBackend.get());
    return true;
}

void UninstallQtWindowBackend() {
    UnbindWindowToolkit(g_qtBackend.get(), g_qtBackend.get());
    g_qtBackend.reset();
}
