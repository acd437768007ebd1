// The temporary names the program gives a file while it is incomplete, ".kestrova-<pid>-<n>.tmp":
// how they are made, how one is told from a user's name, and the ways a file is made or put in
// place under one.
#include <atomic>
#include <string>

#include "platform/file_primitives.h"
#include "platform/file_system.h"

namespace fsvc {

namespace {

const TCHAR kTempPrefix[] = _T(".kestrova-");
const TCHAR kTempSuffix[] = _T(".tmp");

CString Decimal(unsigned long value) {
    const std::string digits = std::to_string(value);
    return CString(digits.begin(), digits.end());
}

// One counter for the whole process, so that no two writers or copies in it meet; the process id
// keeps two processes apart.
std::atomic<unsigned long> g_counter{0};

}  // namespace

bool IsTemporaryName(const CString& name) {
    const size_t prefix = sizeof(kTempPrefix) / sizeof(TCHAR) - 1;
    const size_t suffix = sizeof(kTempSuffix) / sizeof(TCHAR) - 1;
    if (name.size() < prefix + suffix + 3) return false;
    if (name.compare(0, prefix, kTempPrefix) != 0) return false;
    const size_t end = name.size() - suffix;
    if (name.compare(end, suffix, kTempSuffix) != 0) return false;
    using detail::DecimalAt;
    const size_t process = DecimalAt(name, prefix, end);
    if (process == 0) return false;
    const size_t dash = prefix + process;
    if (dash >= end || name[dash] != _T('-')) return false;
    return dash + 1 + DecimalAt(name, dash + 1, end) == end && dash + 1 < end;
}

namespace detail {

CString NextTemporaryName() {
    // The id is asked each time: a child process made by fork() has its own.
    return kTempPrefix + Decimal(ProcessId()) + _T("-") + Decimal(g_counter.fetch_add(1)) +
           kTempSuffix;
}

intptr_t CreateTemporaryFile(const FolderRef& folder, uint32_t mode, CString& tempName) {
    intptr_t file = kNoFile;
    const NameOutcome outcome = TryTemporaryNames(
        [&](const TCHAR* name) { return CreateFileIn(folder, name, mode, file); }, tempName);
    if (outcome == NameOutcome::kDone) return file;
    tempName.clear();
    return kNoFile;
}

}  // namespace detail
}  // namespace fsvc
