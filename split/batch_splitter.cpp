#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>

#include "platform/file_system.h"
#include "split/batch_rule.h"
#include "split/split_job.h"
#include "split/target_sources.h"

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
    // Empties the table for a folder whose file system compares names ignoring case or not.
    void Reset(bool ignoreCase) {
        std::vector<Slot>().swap(m_slots);  // the memory goes too, not only the names
        std::vector<CString>().swap(m_made);
        std::unordered_map<CString, long long>().swap(m_nextNumber);
        m_count = 0;
        m_ignoreCase = ignoreCase;
    }

    // The name to copy `name` under: itself when this run has not used it in this folder yet,
    // else the first free "stem (k).ext" from k = 2 on, the stem cut short where the whole would
    // be longer than a name may be.
    CString FreeName(const CString& name) {
        if (!Used(name)) return name;
        size_t dot = name.rfind(_T('.'));
        if (dot == 0 || dot == CString::npos) dot = name.size();
        CString stem = name.substr(0, dot);
        CString extension = name.substr(dot);
        // Every number below the one noted for this name is taken already (names are never given
        // back within a folder), so many files of one name do not try 2, 3, ... each time.
        long long& next = m_nextNumber[fsvc::NameKey(name, m_ignoreCase)];
        for (long long k = std::max(next, 2LL);; ++k) {
            const CString number = _T(" (") + ToDecimal(k) + _T(")");
            CString candidate = Shortened(stem, number, extension);
            if (!Used(candidate)) {
                next = k;
                return candidate;
            }
        }
    }

    // Records `name` as used; `source` is the index in g_vecFiles of the file copied under it, or
    // of the source file that has that name in this folder already.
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

    // stem + number + extension, with the stem (then, for a very long extension, the extension)
    // cut between two characters so that the whole fits in a name.
    static CString Shortened(const CString& stem, const CString& number, const CString& extension) {
        if (stem.size() + number.size() + extension.size() <= fsvc::kMaxNameLength) {
            return stem + number + extension;
        }
        const size_t room = fsvc::kMaxNameLength - number.size();
        if (extension.size() < room) {
            return stem.substr(0, CharBoundaryAtOrBefore(stem, room - extension.size())) + number +
                   extension;
        }
        const CString whole = stem + extension;
        return whole.substr(0, CharBoundaryAtOrBefore(whole, room)) + number;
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
            if (slot.hash == hash && fsvc::NameKey(NameOf(slot.ref), m_ignoreCase) == key) {
                return true;
            }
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
    std::unordered_map<CString, long long> m_nextNumber;
    size_t m_count = 0;
    bool m_ignoreCase = false;
};

// Removes the temporary files in a folder of the target; `sources`, when given, are the indices
// of the run's source files that lie in it, which stay.
void RemoveStaleTemporaries(const CString& strFolder, const std::vector<size_t>* sources) {
    std::vector<CString> entries;
    if (!fsvc::ListFolder(strFolder, entries)) return;
    for (const CString& name : entries) {
        if (!fsvc::IsTemporaryName(name)) continue;
        // Only this run writes into the target, so a temporary name there is a leftover of a run
        // that was killed; unless the run is copying that very file.
        bool isSource = false;
        if (sources) {
            for (const size_t index : *sources) {
                isSource = isSource || BareName(g_vecFiles[index]) == name;
            }
        }
        if (!isSource) fsvc::RemoveFile(strFolder + kPathSeparator + name);
    }
}

// A copy's name in its batch folder may hold no CR or LF: file.txt puts one name on each line,
// and such a name would read back as several. Each becomes "_".
CString ListableName(CString name) {
    for (TCHAR& c : name) {
        if (c == _T('\r') || c == _T('\n')) c = _T('_');
    }
    return name;
}

// The batch folder that copies go into now: its path and name, whether the run may write into it,
// and the names this run has used in it.
struct BatchFolder {
    CString strPath;
    CString strName;
    // A real folder inside the target. A link (or junction) of a batch folder's name is never
    // written through; copies meant for it fail with `nUnusableError` as their cause.
    bool bUsable = false;
    int nUnusableError = 0;
    BatchNames names;
    // Copies this run has made into the folder. A folder holding none is still empty for the
    // batch rule, so that a second run over the same target splits as the first did.
    int nCopiedHere = 0;

    // Makes the folder data<nBatch> under the target, or takes the one there, and gets it ready:
    // how its file system compares names, the run's own sources that lie in it (never replaced),
    // and no temporary file left by an earlier run that was killed.
    void Open(const CString& strDesPath, int nBatch) {
        strName = BatchFolderName(nBatch);
        strPath = BatchFolderPath(strDesPath, nBatch);
        const bool created = fsvc::CreateFolder(strPath);
        nCopiedHere = 0;
        bUsable = created || fsvc::IsRealFolder(strPath);
        nUnusableError = bUsable ? 0 : fsvc::LastError();
        names.Reset(bUsable && fsvc::FolderIgnoresCase(strPath));
        if (!bUsable || created) return;
        fsvc::FolderId id;
        const std::vector<size_t>* sources = nullptr;
        if (fsvc::GetFolderId(strPath, id)) sources = &g_targetSources.In(id);
        if (sources) {
            for (const size_t index : *sources) names.Add(BareName(g_vecFiles[index]), index);
        }
        RemoveStaleTemporaries(strPath, sources);
    }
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

    // A killed run may have left the manifest's temporary file beside file.txt.
    fsvc::FolderId targetId;
    RemoveStaleTemporaries(strDesPath, fsvc::GetFolderId(strDesPath, targetId)
                                           ? &g_targetSources.In(targetId)
                                           : nullptr);

    // A batch folder that exists already is used as it is: created or not, it is the folder that
    // is listed next.
    BatchFolder folder;
    folder.Open(strDesPath, g_nBatch);

    for (int i = 0; i < nFileCount; ++i) {
        if (g_stopFlag.IsRaised()) return;
        ReportStep();
        const CString& strSource = g_vecFiles[static_cast<size_t>(i)];
        // The size the rule counts and the source the copy reads; on POSIX both come from one
        // open of the file.
        fsvc::CopySource source(strSource);
        uint64_t nSize = 0;
        source.GetSize(nSize);

        const BatchStep step = NextBatchStep(nBatchBytes, nSize, i + 1 == nFileCount,
                                             folder.nCopiedHere == 0 && folder.bUsable);
        nBatchBytes = step.nBatchBytes;
        if (step.bNewFolder) {
            RecordBatch(folder.strPath, folder.strName);
            if (g_stopFlag.IsRaised()) return;
            folder.Open(strDesPath, ++g_nBatch);
        }

        const CString strOwnName = BareName(strSource);
        const CString strListable = ListableName(strOwnName);
        const CString strDesFile = folder.names.FreeName(strListable);
        fsvc::CopyResult result = fsvc::CopyResult::kFailed;
        int nError = folder.nUnusableError;
        if (folder.bUsable) {
            result = fsvc::CopyFileAtomic(source, folder.strPath + kPathSeparator + strDesFile,
                                          g_stopFlag, &g_counters.nBytesCopied);
            nError = fsvc::LastError();
        }
        switch (result) {
            case fsvc::CopyResult::kStopped:
                return;
            case fsvc::CopyResult::kCopied:
                folder.names.Add(strDesFile, static_cast<size_t>(i));
                ++folder.nCopiedHere;
                ++g_counters.nFilesCopied;
                if (strListable != strOwnName) ReportRenamed(strSource, strDesFile);
                break;
            case fsvc::CopyResult::kFailed:
                ++g_counters.nFailures;
                ReportErrorBox(strSource, _T("文件拆分失败"), nError);
                break;
        }
        ++g_counters.nFilesDone;

        const int nPercent =
            static_cast<int>(static_cast<double>(i + 1) / static_cast<double>(nFileCount) * 100.0);
        ReportStatus(_T("Spliting：") + ToDecimal(nPercent) + _T("%"));
    }

    folder.names.Reset(false);  // not needed for the listing, which may hold as many names again
    RecordBatch(folder.strPath, folder.strName);
    WriteFileList(strDesPath);
}
