// The file services that both backends build the same way from the others, and the names the
// program keeps for itself.
#include "platform/file_system.h"

namespace fsvc {

const TCHAR kLockFileName[] = _T(".kestrova-lock");

namespace {

const TCHAR kTempPrefix[] = _T(".kestrova-");
const TCHAR kTempSuffix[] = _T(".tmp");

bool IsDigit(TCHAR c) { return c >= _T('0') && c <= _T('9'); }

// The length of the run of decimal digits at `pos`, at least one and with no leading zero but for
// "0" itself; 0 when there is none.
size_t DecimalAt(const CString& name, size_t pos, size_t end) {
    size_t i = pos;
    while (i < end && IsDigit(name[i])) ++i;
    if (i == pos || (name[pos] == _T('0') && i - pos > 1)) return 0;
    return i - pos;
}

}  // namespace

bool IsTemporaryName(const CString& name) {
    const size_t prefix = sizeof(kTempPrefix) / sizeof(TCHAR) - 1;
    const size_t suffix = sizeof(kTempSuffix) / sizeof(TCHAR) - 1;
    if (name.size() < prefix + suffix + 3) return false;
    if (name.compare(0, prefix, kTempPrefix) != 0) return false;
    const size_t end = name.size() - suffix;
    if (name.compare(end, suffix, kTempSuffix) != 0) return false;
    const size_t process = DecimalAt(name, prefix, end);
    if (process == 0) return false;
    const size_t dash = prefix + process;
    if (dash >= end || name[dash] != _T('-')) return false;
    return dash + 1 + DecimalAt(name, dash + 1, end) == end && dash + 1 < end;
}

bool IsReservedName(const CString& name) { return name == kLockFileName || IsTemporaryName(name); }

bool IsBatchFolderName(const CString& name) {
    if (name.size() < 5) return false;
    static const char kData[] = "data";
    for (size_t i = 0; i < 4; ++i) {
        TCHAR c = name[i];
        if (c >= _T('A') && c <= _T('Z')) c = static_cast<TCHAR>(c - _T('A') + _T('a'));
        if (c != static_cast<TCHAR>(kData[i])) return false;
    }
    return name[4] != _T('0') && DecimalAt(name, 4, name.size()) == name.size() - 4;
}

bool WriteFileAtomic(const CString& path, const std::string& bytes, WriterAccess access) {
    AtomicFileWriter file(path, access);
    return file.Write(bytes.data(), bytes.size()) && file.Commit();
}

}  // namespace fsvc
