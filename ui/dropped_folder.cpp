#include "ui/dropped_folder.h"

#include "ui/resource.h"
#include "platform/file_system.h"

bool FolderForDrop(const std::vector<CString>& paths, int nCtrlID, DroppedFolder& drop) {
    if (paths.empty() || paths.front().empty()) return false;
    // A box and its browse button fill the same box. The source box is the one a user fills
    // first, so a drop anywhere else goes there.
    drop.nBoxID =
        nCtrlID == IDC_DES_PATH || nCtrlID == IDC_BROWSE_DES ? IDC_DES_PATH : IDC_SRC_PATH;
    const CString& first = paths.front();
    if (fsvc::IsDirectory(first)) {
        drop.strFolder = first;
    } else if (fsvc::ProbeOpenForReading(first)) {
        drop.strFolder = fsvc::ContainingFolder(first);
    } else {
        // Nothing there (a file manager's stale entry, a link to nowhere), or nothing that could
        // be read: its folder would be a guess.
        return false;
    }
    return !drop.strFolder.empty();
}
