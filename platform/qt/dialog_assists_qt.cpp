#include "platform/qt/dialog_assists_qt.h"

#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QUrl>
#include <vector>

#include "platform/control_labels.h"
#include "platform/window.h"

namespace {

const char kControlIdProperty[] = "kestrovaControlId";

// The dialog's controls in template order, which is their creation order.
QList<QWidget*> Controls(QWidget* window) {
    return window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
}

// The local files a drag carries, as the exact bytes of their paths; other URLs are left out. A
// file URL that names another machine is not a path of this one.
std::vector<CString> LocalFiles(const QMimeData* mime) {
    std::vector<CString> paths;
    if (!mime) return paths;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) continue;
        if (!url.host().isEmpty() && url.host() != QStringLiteral("localhost")) continue;
        // Decoded from the URL's own escapes, so a name that is no valid UTF-8 keeps its bytes.
        const QByteArray bytes =
            QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        if (!bytes.isEmpty())
            paths.emplace_back(bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    return paths;
}

// Takes the drag as a copy, or else as a link; never as a move, after which the file manager
// would remove what it gave.
bool AcceptAsCopy(QDropEvent* event) {
    const Qt::DropActions possible = event->possibleActions();
    const Qt::DropAction action = possible & Qt::CopyAction   ? Qt::CopyAction
                                  : possible & Qt::LinkAction ? Qt::LinkAction
                                                              : Qt::IgnoreAction;
    if (action == Qt::IgnoreAction) return false;
    event->setDropAction(action);
    event->accept();
    return true;
}

// Watches the dialog's window and its edit boxes for drags of files.
class FileDropFilter : public QObject {
  public:
    FileDropFilter(QWidget* window, CDialogEx& dialog)
        : QObject(window), m_window(window), m_dialog(dialog) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
            return false;
        auto* drop = static_cast<QDropEvent*>(event);
        // Plain text: an edit box inserts it as it always has.
        if (!drop->mimeData()->hasUrls()) return false;
        const std::vector<CString> paths = LocalFiles(drop->mimeData());
        if (paths.empty() || !AcceptAsCopy(drop)) {
            drop->ignore();
            return true;
        }
        if (type == QEvent::Drop) {
            m_dialog.DropFilesFromBackend(paths, ControlAt(watched, drop->position().toPoint()));
        }
        return true;
    }

  private:
    // The id of the control that `watched` is, or that stands at `at` in the window.
    int ControlAt(QObject* watched, const QPoint& at) const {
        QWidget* widget =
            watched == m_window ? m_window->childAt(at) : qobject_cast<QWidget*>(watched);
        while (widget && widget->parentWidget() != m_window) widget = widget->parentWidget();
        const QVariant id = widget ? widget->property(kControlIdProperty) : QVariant();
        return id.isValid() && id.toInt() > 0 ? id.toInt() : 0;
    }

    QWidget* m_window;
    CDialogEx& m_dialog;
};

}  // namespace

void TagControlId(QWidget* widget, int id) { widget->setProperty(kControlIdProperty, id); }

void NameControlsByLabels(QWidget* window) {
    const QList<QWidget*> widgets = Controls(window);
    std::vector<LabelledControl> controls;
    for (QWidget* widget : widgets) {
        const QRect place = widget->geometry();
        const LabelledControl::Kind kind =
            qobject_cast<QLabel*>(widget) ? LabelledControl::kLabel
            : qobject_cast<QLineEdit*>(widget) || qobject_cast<QProgressBar*>(widget)
                ? LabelledControl::kUnnamed
                : LabelledControl::kNamed;
        controls.push_back(
            {kind, place.left(), place.top(), place.right() + 1, place.bottom() + 1});
    }
    const std::vector<int> labels = FindControlLabels(controls);
    for (size_t i = 0; i < labels.size(); ++i) {
        if (labels[i] < 0) continue;
        auto* label = qobject_cast<QLabel*>(widgets[static_cast<qsizetype>(labels[i])]);
        QWidget* control = widgets[static_cast<qsizetype>(i)];
        control->setAccessibleName(label->text());
        label->setBuddy(control);
    }
}

void AcceptFileDrops(QWidget* window, CDialogEx& dialog, bool accept) {
    FileDropFilter* filter = nullptr;
    for (QObject* child : window->children())
        if (auto* found = dynamic_cast<FileDropFilter*>(child)) filter = found;
    window->setAcceptDrops(accept);
    if (!accept) {
        // Deleting a filter takes it off every object it watches.
        delete filter;
        return;
    }
    if (filter) return;
    filter = new FileDropFilter(window, dialog);
    window->installEventFilter(filter);
    // An edit box takes drops itself, before its window sees them.
    for (QWidget* widget : Controls(window))
        if (qobject_cast<QLineEdit*>(widget)) widget->installEventFilter(filter);
}
