// What the Win32 window layer adds to a dialog that the dialog manager built from a template:
// drops of files from the file manager, and labels where the system's accessibility layer looks.
#pragma once

#include <windows.h>
// After <windows.h>:
#include <shellapi.h>

class CDialogEx;

// Moves each label of `dialog` (FindControlLabels) right before the control it names in the
// z-order, where the system's accessibility layer looks for the name of a box or a bar. The tab
// stops keep their order, as no label is one.
void PutLabelsBeforeTheirControls(HWND dialog);

// Lets files be dropped on `dialog` and on its controls, or no longer: the system then sends the
// dialog WM_DROPFILES.
void AcceptFileDrops(HWND dialog, bool accept);

// Hands the drop of a WM_DROPFILES to `owner`: the dropped paths and the control under the drop
// point. Releases the drop.
void DeliverFileDrop(HWND dialog, HDROP drop, CDialogEx& owner);
