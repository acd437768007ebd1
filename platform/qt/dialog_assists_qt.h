// What the Qt window layer adds to a dialog built from a template: drops of local files from the
// file manager, and the accessible names of the controls that have no text of their own.
#pragma once

class CDialogEx;
class QWidget;

// Records the template's control id on its widget, where a drop finds the control it landed on.
void TagControlId(QWidget* widget, int id);

// Names each box and bar of `window` after its label (FindControlLabels) and makes the label its
// buddy, as Windows' accessibility layer names a control after the label right before it.
void NameControlsByLabels(QWidget* window);

// Takes drops of local files on `window` and on its controls for `dialog`, or no longer. A drag
// that carries no local file is refused; a drag of plain text is left to the edit boxes.
void AcceptFileDrops(QWidget* window, CDialogEx& dialog, bool accept);
