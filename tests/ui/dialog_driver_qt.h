// The Qt half of the dialog driver, for checks of drops that only Qt has: any data, any actions.
#pragma once

#include <QMimeData>
#include <QPoint>
#include <QUrl>
#include <QWidget>

namespace testing_support {

// What became of a drag over a window.
struct DragOutcome {
    bool entered = false;  // a widget took the drag in
    bool dropped = false;  // the drop was accepted
    Qt::DropAction action = Qt::IgnoreAction;
};

// Drags `mime` offering `actions` onto `at` (window coordinates) of `window` and drops it there, as
// the window system delivers it: to the widget under the point, from which Qt hands it up to the
// nearest one that takes drops. Nothing is dropped when no widget took the drag in.
DragOutcome DragAndDrop(QWidget* window, const QPoint& at, const QMimeData& mime,
                        Qt::DropActions actions);

// The text that file managers and browsers offer beside the URLs they drag: one URL a line.
QString UrlsAsText(const QList<QUrl>& urls);

// The middle of a control in its window's coordinates; a spot without a control for null.
QPoint DropPoint(QWidget* window, QWidget* control);

}  // namespace testing_support
