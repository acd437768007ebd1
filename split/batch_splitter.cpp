#include <unordered_set>

#include "platform/file_system.h"
#include "split/split_job.h"

namespace {

// The names this run has copied into the current batch folder, so that a second source file with
// the same bare name gets a name of its own instead of replacing the first.
class BatchNames {
  public:
    void Clear() { m_keys.clear(); }

    // The name to copy `name` under: itself when this run has not used it in this folder yet,
    // else the first free "stem (k).ext" from k = 2 on.
    CString FreeName(const CString& name) const {
        if (!Used(name)) return name;
        size_t dot = name.rfind(_T('.'));
        if (dot == 0 || dot == CString::npos) dot = name.size();
        const CString stem = name.substr(0, dot);
        const CString extension = name.substr(dot);
        for (long long k = 2;; ++k) {
            CString candidate = stem + _T(" (") + ToDecimal(k) + _T(")") + extension;
            if (!Used(candidate)) return candidate;
        }
    }

    void Add(const CString& name) { m_keys.insert(fsvc::NameKey(name)); }

  private:
    bool Used(const CString& name) const { return m_keys.count(fsvc::NameKey(name)) != 0; }

    std::unordered_set<CString> m_keys;
};

CString BareName(const CString& path) {
    const size_t separator = path.rfind(kPathSeparator);
    return separator == CString::npos ? path : path.substr(separator + 1);
}

}  // namespace

void SplitFiles(CString strSrcPath, CString strDesPath) {
    (void)strSrcPath;                   // the splitter works from g_vecFiles alone
    if (g_stopFlag.IsRaised()) return;  // stopped while collecting: not even data1 is made
    const int nFileCount = static_cast<int>(g_vecFiles.size());
    ReportRange(nFileCount);
    uint64_t nBatchBytes = 0;

    // A batch folder that exists already is used as it is: created or not, it is the folder that
    // is listed next.
    CString strCreateName = ToDecimal(g_nBatch);
    CString strNewDir = strDesPath + kPathSeparator + _T("data") + strCreateName;
    fsvc::CreateFolder(strNewDir);
    CString strOldDir = strNewDir;
    CString strOldName = _T("data") + strCreateName;
    BatchNames names;
    // Copies this run has made into the current folder. A folder holding none is still empty for
    // the batch rule, so that a second run over the same target splits as the first did.
    int nCopiedHere = 0;

    for (int i = 0; i < nFileCount; ++i) {
        if (g_stopFlag.IsRaised()) return;
        ReportStep();
        const CString& strSource = g_vecFiles[static_cast<size_t>(i)];
        uint64_t nSize = 0;
        fsvc::GetFileSize(strSource, nSize);

        if (nBatchBytes + nSize > BATCH_LIMIT) {
            const bool bStillEmpty = nCopiedHere == 0 && fsvc::IsDirectory(strNewDir);
            if (i + 1 < nFileCount && !bStillEmpty) {
                ++g_nBatch;
                strCreateName = ToDecimal(g_nBatch);
                strNewDir = strDesPath + kPathSeparator + _T("data") + strCreateName;
                RecordBatch(strOldDir, strOldName);
                if (g_stopFlag.IsRaised()) return;
                fsvc::CreateFolder(strNewDir);
                strOldDir = strNewDir;
                strOldName = _T("data") + strCreateName;
                names.Clear();
                nCopiedHere = 0;
            }
            nBatchBytes = nSize;
        } else {
            nBatchBytes += nSize;
        }

        const CString strDesFile = names.FreeName(BareName(strSource));
        const CString strNewFile = strNewDir + kPathSeparator + strDesFile;
        switch (fsvc::CopyFileAtomic(strSource, strNewFile, g_stopFlag, &g_counters.nBytesCopied)) {
            case fsvc::CopyResult::kStopped:
                return;
            case fsvc::CopyResult::kCopied:
                names.Add(strDesFile);
                ++nCopiedHere;
                ++g_counters.nFilesCopied;
                break;
            case fsvc::CopyResult::kFailed:
                ++g_counters.nFailures;
                ReportErrorBox(strSource, _T("文件拆分失败"));
                break;
        }
        ++g_counters.nFilesDone;

        const int nPercent =
            static_cast<int>(static_cast<double>(i + 1) / static_cast<double>(nFileCount) * 100.0);
        ReportStatus(_T("Spliting：") + ToDecimal(nPercent) + _T("%"));
    }

    RecordBatch(strOldDir, strOldName);
    WriteFileList(strDesPath);
}
