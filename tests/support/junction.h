// Junctions for the Windows tests of links: what "mklink /J" makes.
#pragma once

#include "platform/cstring.h"

namespace testing_support {

// Makes `link` a junction (a mount point) to the folder `target`, as "mklink /J" does: unlike a
// symbolic link, Windows lets every user make one. False when the system made none. Windows only.
bool MakeJunction(const CString& target, const CString& link);

}  // namespace testing_support
