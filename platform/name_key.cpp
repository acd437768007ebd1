// The key under which a folder's file system holds two names the same.
#include <type_traits>

#include "platform/file_primitives.h"
#include "platform/file_system.h"

namespace fsvc {

CString NameKey(const CString& name, bool ignoreCase) {
    if (!ignoreCase) return name;
    // A file system that ignores case holds "A.txt" and "a.txt" as one file. Most
    // names are ASCII, and the splitter asks for a key on every look-up of a batch folder's names:
    // those are upper-cased here without a call into the system.
    CString key = name;
    for (TCHAR& c : key) {
        if (static_cast<std::make_unsigned_t<TCHAR>>(c) >= 0x80) {
            return detail::UpperCaseName(name);
        }
        if (c >= _T('a') && c <= _T('z')) c = static_cast<TCHAR>(c - (_T('a') - _T('A')));
    }
    return key;
}

}  // namespace fsvc
