// Resource identifiers of the main dialog and its controls: the resource script (app/) builds the
// dialog from them and the dialog code (ui/) names its controls by them.
#pragma once

#define IDD_KESTROVA_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_SRC_PATH 1002
#define IDC_DES_PATH 1003
#define IDC_START 1004
#define IDC_STOP 1005
#define IDC_PROGRESS 1006
#define IDC_STATE 1007
#define IDC_BROWSE_SRC 1008
#define IDC_BROWSE_DES 1009

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
