// The settings file: remembers the source and target folders of the last accepted start, so that
// the main dialog shows them again when it next opens. Only the dialog calls these, on the UI
// thread: loading while it initialises, saving when a start has passed its folder checks.
#pragma once

#include "platform/cstring.h"

// The two folders as the settings file holds them, each possibly empty.
struct FolderSettings {
    CString strSrcPath;  // the source folder, key srcDirPath
    CString strDesPath;  // the target folder, key desDirPath
};

// Makes sure the settings folder and file exist (creating the file when it is missing, empty on
// Linux and holding only the UTF-16LE byte-order mark on Windows; never touching one already
// there), then reads both folders, at most 259 characters of each, counted in UTF-16 units as
// Windows counts them (a character outside the Basic Multilingual Plane is two); a character that
// the cut would split is left out whole.
// When the file can neither be created nor be found, shows an error box owned by the main window
// and goes on: the folders then come back empty unless the file can still be read.
FolderSettings LoadFolderSettings();

// Writes both folders exactly as given, the source folder first. A failed write is not reported:
// the folders are simply not remembered.
void SaveFolderSettings(const CString& strSrcPath, const CString& strDesPath);
