// Where files dropped on the main dialog go, and which folder they name.
#pragma once

#include <vector>

#include "platform/cstring.h"

// The box a drop fills and the text it puts there.
struct DroppedFolder {
    int nBoxID = 0;
    CString strFolder;
};

// A drop of `paths` (full paths, in the file manager's order) on the control `nCtrlID` of the main
// dialog: the target box when it landed on the target box or its browse button, the source box
// anywhere else; the first path when it is a folder, else the folder that holds the file it
// names. False when nothing was dropped, or when the first path is neither a folder nor a file
// that opens for reading: nothing changes then.
bool FolderForDrop(const std::vector<CString>& paths, int nCtrlID, DroppedFolder& drop);
