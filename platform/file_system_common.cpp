// The file services that both backends build the same way from the others, the names the program
// keeps for itself, and the cause of the last failure.
#include "platform/file_primitives.h"
#include "platform/file_system.h"

namespace fsvc {

const TCHAR kLockFileName[] = _T(".kestrova-lock");

namespace {

// The cause of this thread's last failure, for LastError(), and the side of its last copy's.
thread_local int t_lastError = 0;
thread_local CopySide t_copySide = CopySide::kCopy;

bool IsDigit(TCHAR c) { return c >= _T('0') && c <= _T('9'); }

}  // namespace

namespace detail {

void RecordError(int error) { t_lastError = error; }

void RecordCopySide(CopySide side) { t_copySide = side; }

size_t DecimalAt(const CString& name, size_t pos, size_t end) {
    size_t i = pos;
    while (i < end && IsDigit(name[i])) ++i;
    if (i == pos || (name[pos] == _T('0') && i - pos > 1)) return 0;
    return i - pos;
}

}  // namespace detail

int LastError() { return t_lastError; }

CopySide LastCopySide() { return t_copySide; }

bool IsReservedName(const CString& name) { return name == kLockFileName || IsTemporaryName(name); }

bool IsBatchFolderName(const CString& name) {
    if (name.size() < 5) return false;
    static const char kData[] = "data";
    for (size_t i = 0; i < 4; ++i) {
        TCHAR c = name[i];
        if (c >= _T('A') && c <= _T('Z')) c = static_cast<TCHAR>(c - _T('A') + _T('a'));
        if (c != static_cast<TCHAR>(kData[i])) return false;
    }
    return name[4] != _T('0') && detail::DecimalAt(name, 4, name.size()) == name.size() - 4;
}

}  // namespace fsvc
