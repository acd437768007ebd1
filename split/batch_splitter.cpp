#include <functional>
#include <utility>

#include "platform/file_system.h"
#include "split/split_job.h"

namespace {

CString BareName(const CString& path) {
    const size_t separator = path.rfind(kPathSeparator);
    return separator == CString::npos ? path : path.substr(separator + 1);
}

// The names this run has copied into the current batch folder, so that a second source file with
// the same bare name gets a name of its own instead of replacing the first.
//
// A batch folder of tiny files can take a million names, so the names are not copied: a name that
// is its source's bare name is kept as the source's index in g_vecFiles, and only the names made
// up here ("stem (k).ext") are kept as text. The table is open addressing over 8-byte slots (part
// of the name's hash and the reference), at most half full.
class BatchNames {
  public:
    void Clear() {
        std::vector<Slot>().swap(m_slots);  // the memory goes too, not only the names
        std::vector<CString>().swap(m_made);
        m_count = 0;
    }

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

    // Records `name` as used; `source` is the index in g_vecFiles of the file copied under it.
    void Add(const CString& name, size_t source) {
        if ((m_count + 1) * 2 > m_slots.size()) Grow();
        uint32_t ref;
        if (name.size() == BareLength(source) &&
            g_vecFiles[source].compare(g_vecFiles[source].size() - name.size(), name.size(),
                                       name) == 0) {
            ref = static_cast<uint32_t>(source);
        } else {
            ref = kMadeBit | static_cast<uint32_t>(m_made.size());
            m_made.push_back(name);
        }
        Insert(Hash(fsvc::NameKey(name, m_ignoreCase)), ref);
        ++m_count;
    }

  private:
    struct Slot {
        uint32_t hash;
        uint32_t ref;  // kEmpty, an index in g_vecFiles, or kMadeBit + an index in m_made
    };
    static constexpr uint32_t kEmpty = 0xFFFFFFFF;
    static constexpr uint32_t kMadeBit = 0x80000000;

    static uint32_t Hash(const CString& key) {
        const uint64_t h = std::hash<CString>{}(key);
        return static_cast<uint32_t>(h ^ (h >> 32));
    }

    static size_t BareLength(size_t source) {
        const CString& path = g_vecFiles[source];
        const size_t separator = path.rfind(kPathSeparator);
        return separator == CString::npos ? path.size() : path.size() - separator - 1;
    }

    CString NameOf(uint32_t ref) const {
        return (ref & kMadeBit) ? m_made[ref & ~kMadeBit] : BareName(g_vecFiles[ref]);
    }

    bool Used(const CString& name) const {
        if (m_slots.empty()) return false;
        const CString key = fsvc::NameKey(name, m_ignoreCase);
        const uint32_t hash = Hash(key);
        const size_t mask = m_slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = m_slots[i];
            if (slot.ref == kEmpty) return false;
            if (slot.hash == hash && fsvc::NameKey(NameOf(slot.ref), m_ignoreCase) == key)
                return true;
        }
    }

    void Insert(uint32_t hash, uint32_t ref) {
        const size_t mask = m_slots.size() - 1;
        size_t i = hash & mask;
        while (m_slots[i].ref != kEmpty) i = (i + 1) & mask;
        m_slots[i] = Slot{hash, ref};
    }

    void Grow() {
        const std::vector<Slot> old = std::exchange(
            m_slots, std::vector<Slot>(m_slots.empty() ? 16 : m_slots.size() * 2, Slot{0, kEmpty}));
        for (const Slot& slot : old) {
            if (slot.ref != kEmpty) Insert(slot.hash, slot.ref);
        }
    }

    std::vector<Slot> m_slots;
    std::vector<CString> m_made;
    size_t m_count = 0;
    bool m_ignoreCase = false;
};

}  // namespace

void SplitFiles(CString strSrcPath, CString strDesPath) {
    (void)strSrcPath;  // the splitter works from g_vecFiles alone
    // The copies keep their folders open from one file to the next; not past this step.
    struct ForgetFolders {
        ~ForgetFolders() { fsvc::ForgetOpenFolders(); }
    } forgetFolders;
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
        // Opened once: its size here and its bytes in the copy below come from the same open.
        fsvc::CopySource source(strSource);
        uint64_t nSize = 0;
        source.GetSize(nSize);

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
        switch (fsvc::CopyFileAtomic(source, strNewFile, g_stopFlag, &g_counters.nBytesCopied)) {
            case fsvc::CopyResult::kStopped:
                return;
            case fsvc::CopyResult::kCopied:
                names.Add(strDesFile, static_cast<size_t>(i));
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

    names.Clear();  // not needed for the listing, which may hold as many names again
    RecordBatch(strOldDir, strOldName);
    WriteFileList(strDesPath);
}
