// The folder that holds a dropped file: the path without its last part, roots kept whole, with
// each platform's separators and roots.
#include <gtest/gtest.h>

#include "platform/file_system.h"

namespace testing_support {
namespace {

struct FolderCase {
    const TCHAR* path;
    const TCHAR* folder;
};

// Linux: '/' alone separates, and a backslash is part of a name.
const std::vector<FolderCase> kPosixCases = {
    {_T("/home/user/a.txt"), _T("/home/user")},
    {_T("/a.txt"), _T("/")},
    {_T("/home/user/folder/"), _T("/home/user")},
    {_T("/home//user//a.txt"), _T("/home//user")},
    {_T("/home/a\\b/c.txt"), _T("/home/a\\b")},
    {_T("/"), _T("")},
    {_T("a.txt"), _T("")},
    {_T(""), _T("")},
};

// Windows: either slash separates; a drive's root is "C:\", as "C:" alone is the drive's current
// folder; a share's root is "\\server\share".
const std::vector<FolderCase> kWindowsCases = {
    {_T("C:\\Users\\user\\a.txt"), _T("C:\\Users\\user")},
    {_T("C:\\a.txt"), _T("C:\\")},
    {_T("C:/Users/user/a.txt"), _T("C:/Users/user")},
    {_T("C:\\Users\\folder\\"), _T("C:\\Users")},
    {_T("\\\\server\\share\\a.txt"), _T("\\\\server\\share")},
    {_T("\\\\?\\C:\\a.txt"), _T("\\\\?\\C:\\")},
    {_T("C:\\"), _T("")},
    {_T("a.txt"), _T("")},
};

TEST(ContainingFolder, IsThePathWithoutItsLastPart) {
    const std::vector<FolderCase>& cases = kPathSeparator == _T('/') ? kPosixCases : kWindowsCases;
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(ToUtf8(c.path));
        EXPECT_EQ(ToUtf8(fsvc::ContainingFolder(c.path)), ToUtf8(c.folder));
    }
}

}  // namespace
}  // namespace testing_support
