#include "ui/dropped_folder.h"

#include "app/resource.h"
#include "platform/file_system.h"

bool FolderForDrop(const std::vector<CString>& paths, int nCtrlID, DroppedFolder& drop) {
    if (paths.empty() || paths.front().empty()) return false;
    // The source box is the one a user fills first, so a drop beside both boxes goes there.
    drop.nBoxID = nCtrlID == IDC_DES_PATH ? IDC_DES_PATH : IDC_SRC_PATH;
    const CString& first = paths.front();
    drop.strFolder = fsvc::IsDirectory(first) ? first : fsvc::ContainingFolder(first);
    return !drop.strFolder.empty();
}
