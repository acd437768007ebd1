/*
 * Turns batch numbers into folder names and names back into numbers, both ways through one shared
 * prefix so that they agree.
 */
#include "split/batch_rule.h"

namespace {

const TCHAR kBatchPrefix[] = _T("data");
constexpr size_t kBatchPrefixLength = sizeof(kBatchPrefix) / sizeof(TCHAR) - 1;

}  // namespace

CString BatchFolderName(int nBatch) { return kBatchPrefix + ToDecimal(nBatch); }

CString BatchFolderPath(const CString& strDesPath, int nBatch) {
    return strDesPath + kPathSeparator + BatchFolderName(nBatch);
}

bool IsBatchFolderName(const CString& name) {
    // The length test turns away a bare "data", which the digit loop below would pass without
    // checking anything.
    if (name.size() <= kBatchPrefixLength ||
        name.compare(0, kBatchPrefixLength, kBatchPrefix) != 0) {
        return false;
    }
    for (size_t i = kBatchPrefixLength; i < name.size(); ++i) {
        if (name[i] < _T('0') || name[i] > _T('9')) return false;
    }
    return true;
}

std::optional<uint64_t> BatchFolderNumber(const CString& name) {
    if (!IsBatchFolderName(name)) return std::nullopt;
    uint64_t number = 0;
    for (size_t i = kBatchPrefixLength; i < name.size(); ++i) {
        const uint64_t digit = static_cast<uint64_t>(name[i] - _T('0'));
        // Tested before multiplying, since unsigned overflow would wrap silently: after
        // 1844674407370955161 a digit 5 still fits, a 6 gives none.
        if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
        number = number * 10 + digit;
    }
    return number;
}
