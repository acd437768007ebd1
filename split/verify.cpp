#include "split/verify.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "platform/file_system.h"
#include "split/batch_plan.h"
#include "split/batch_rule.h"
#include "split/split_job.h"

namespace {

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Walks the manifest's UTF-16LE units line by line, never past the last byte.
class ManifestLines {
  public:
    // `bytes` starts with the byte-order mark and has an even size.
    explicit ManifestLines(const std::string& bytes) : m_bytes(bytes), m_pos(2) {}

    bool AtEnd() const { return m_pos == m_bytes.size(); }

    // The next line without its CR LF. kCutShort where the bytes end before the line's CR LF or
    // between the halves of a surrogate pair; kInvalid for a CR or LF alone (no name holds one)
    // and for a high surrogate without its low half. A low surrogate alone is kept: the Linux
    // writer gives bytes of a name that are no UTF-8 as lone low surrogates, and a Windows name
    // may hold one.
    ManifestRead Next(std::u16string& line) {
        line.clear();
        for (;;) {
            if (AtEnd()) return ManifestRead::kCutShort;
            const char16_t unit = Unit(m_pos);
            m_pos += 2;
            if (unit == u'\r') {
                if (AtEnd()) return ManifestRead::kCutShort;
                if (Unit(m_pos) != u'\n') return ManifestRead::kInvalid;
                m_pos += 2;
                return ManifestRead::kRead;
            }
            if (unit == u'\n') return ManifestRead::kInvalid;
            if (IsHighSurrogate(unit)) {
                if (AtEnd()) return ManifestRead::kCutShort;
                if (!IsLowSurrogate(Unit(m_pos))) return ManifestRead::kInvalid;
                line += unit;
                line += Unit(m_pos);
                m_pos += 2;
                continue;
            }
            line += unit;
        }
    }

  private:
    char16_t Unit(size_t pos) const {
        return static_cast<char16_t>(static_cast<unsigned char>(m_bytes[pos]) |
                                     static_cast<unsigned char>(m_bytes[pos + 1]) << 8);
    }

    const std::string& m_bytes;
    size_t m_pos;
};

// Each record is its batch folder's name, its entries, and two empty lines; the manifest is
// nothing but records.
ManifestRead ParseRecords(const std::string& bytes, std::vector<ManifestFolder>& folders) {
    ManifestLines lines(bytes);
    std::u16string line;
    while (!lines.AtEnd()) {
        ManifestRead result = lines.Next(line);
        if (result != ManifestRead::kRead) return result;
        ManifestFolder folder;
        folder.strName = FromUtf16(line);
        if (!IsBatchFolderName(folder.strName)) return ManifestRead::kInvalid;
        for (;;) {
            result = lines.Next(line);
            if (result != ManifestRead::kRead) return result;
            if (line.empty()) break;
            folder.vecEntries.push_back(FromUtf16(line));
        }
        result = lines.Next(line);
        if (result != ManifestRead::kRead) return result;
        if (!line.empty()) return ManifestRead::kInvalid;
        folders.push_back(std::move(folder));
    }
    return ManifestRead::kRead;
}

CString Child(const CString& folder, const CString& name) { return folder + kPathSeparator + name; }

// A folder's entries as the manifest lists them: the temporary names of copies under way and of
// copies a killed run left, and the lock file of a run into the folder, are no entries.
bool ListEntries(const CString& folder, std::vector<CString>& names) {
    names.clear();
    if (!fsvc::ListFolder(folder, names)) return false;
    names.erase(std::remove_if(names.begin(), names.end(), fsvc::IsReservedName), names.end());
    return true;
}

std::vector<CString> NameKeys(const std::vector<CString>& names, bool ignoreCase) {
    std::vector<CString> keys;
    keys.reserve(names.size());
    for (const CString& name : names) keys.push_back(fsvc::NameKey(name, ignoreCase));
    return keys;
}

std::vector<size_t> SortedOrder(const std::vector<CString>& keys) {
    std::vector<size_t> order(keys.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    return order;
}

// Marks which of `wanted` are among `present` and which of `present` are wanted, both by key.
// Sorting orders of indices and merging them keeps no second copy of a folder's names.
void MatchKeys(const std::vector<CString>& wanted, const std::vector<CString>& present,
               std::vector<bool>& wantedFound, std::vector<bool>& presentFound) {
    wantedFound.assign(wanted.size(), false);
    presentFound.assign(present.size(), false);
    const std::vector<size_t> w = SortedOrder(wanted);
    const std::vector<size_t> p = SortedOrder(present);
    size_t i = 0;
    size_t j = 0;
    while (i < w.size() && j < p.size()) {
        const int order = wanted[w[i]].compare(present[p[j]]);
        if (order < 0) {
            ++i;
        } else if (order > 0) {
            ++j;
        } else {
            // A name wanted twice is found twice: only absence is a problem.
            wantedFound[w[i]] = true;
            presentFound[p[j]] = true;
            ++i;
        }
    }
}

// The indices of `keys` that repeat a key found earlier in the list, in list order.
std::vector<size_t> RepeatedKeys(const std::vector<CString>& keys) {
    std::vector<size_t> order(keys.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Equal keys keep their list order, so the first of each stays out.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    std::vector<size_t> repeats;
    for (size_t k = 1; k < order.size(); ++k) {
        if (keys[order[k]] == keys[order[k - 1]]) repeats.push_back(order[k]);
    }
    std::sort(repeats.begin(), repeats.end());
    return repeats;
}

// Orders batch folder names by their number, so that data2 comes before data10; names of one
// number written with leading zeros follow each other by their text.
bool BatchNameLess(const CString& a, const CString& b) {
    const auto digits = [](const CString& name) {
        const size_t first = name.find_first_not_of(_T('0'), 4);
        return first == CString::npos ? CString() : name.substr(first);
    };
    const CString da = digits(a);
    const CString db = digits(b);
    if (da.size() != db.size()) return da.size() < db.size();
    if (da != db) return da < db;
    return a < b;
}

// One source file's place in the plan, kept for the whole check. The name its copy gets is kept
// only where it is not the source's own bare name, which is the rare case (clashes, CR and LF).
struct PlanEntry {
    size_t nIndex;
    int nBatch;
    CString strMadeName;
};

// Keeps the plan as PlanFiles tells it, and which of its batch folders the split could use.
class CPlanKeeper : public CPlanReceiver {
  public:
    void OnBatch(int nBatch, bool bUsable) override {
        if (!bUsable) m_unusable.push_back(nBatch);
    }
    void OnFile(const PlannedCopy& copy) override {
        PlanEntry entry{copy.nIndex, copy.nBatch, CString()};
        const CString& source = g_vecFiles[copy.nIndex];
        if (copy.strName.size() >= source.size() ||
            source.compare(source.size() - copy.strName.size(), copy.strName.size(),
                           copy.strName) != 0 ||
            source[source.size() - copy.strName.size() - 1] != kPathSeparator) {
            entry.strMadeName = copy.strName;
        }
        m_plan.push_back(std::move(entry));
    }

    const std::vector<PlanEntry>& Plan() const { return m_plan; }
    bool Usable(int nBatch) const {
        return std::find(m_unusable.begin(), m_unusable.end(), nBatch) == m_unusable.end();
    }
    CString CopyName(const PlanEntry& entry) const {
        if (!entry.strMadeName.empty()) return entry.strMadeName;
        const CString& source = g_vecFiles[entry.nIndex];
        return source.substr(source.rfind(kPathSeparator) + 1);
    }

  private:
    std::vector<PlanEntry> m_plan;
    std::vector<int> m_unusable;
};

// One check of a target: tells each problem as it is found and counts it into the summary.
class CSplitCheck {
  public:
    CSplitCheck(const CString& strDesPath, CVerifyReceiver& receiver, VerifySummary& summary)
        : m_des(strDesPath), m_receiver(receiver), m_summary(summary) {}

    // Every folder and entry the manifest lists is there, and every batch folder and entry there
    // is listed. False when the stop flag ended it.
    bool CheckManifest(std::vector<ManifestFolder>& folders) {
        std::vector<CString> listedFolders;
        for (ManifestFolder& folder : folders) {
            if (Stopped()) return false;
            listedFolders.push_back(fsvc::NameKey(folder.strName, m_desIgnoresCase));
            if (!CheckManifestFolder(folder)) return false;
            // What the folder's record listed is no longer needed: a target of a million
            // entries keeps only the folder at hand.
            std::vector<CString>().swap(folder.vecEntries);
        }
        for (const size_t i : RepeatedKeys(listedFolders)) {
            Report(ProblemKind::kListedTwice, Child(m_des, folders[i].strName));
        }
        std::vector<CString> batchFolders = BatchFolders(false);
        std::vector<bool> folderFound;
        std::vector<bool> listedFound;
        MatchKeys(NameKeys(batchFolders, m_desIgnoresCase), listedFolders, folderFound,
                  listedFound);
        for (size_t i = 0; i < batchFolders.size(); ++i) {
            if (!folderFound[i]) Report(ProblemKind::kUnlisted, Child(m_des, batchFolders[i]));
        }
        return true;
    }

    // Every planned copy is there and holds its source's bytes; the batch folders hold nothing
    // else. False when the stop flag ended it.
    bool CheckSource(const CPlanKeeper& keeper) {
        const std::vector<PlanEntry>& plan = keeper.Plan();
        // The plan fills one batch folder after another: each folder's files follow each other.
        for (size_t first = 0; first < plan.size();) {
            const int nBatch = plan[first].nBatch;
            size_t end = first;
            while (end < plan.size() && plan[end].nBatch == nBatch) ++end;
            if (!CheckPlannedFolder(keeper, first, end)) return false;
            first = end;
        }
        return ReportExtras();
    }

  private:
    bool Stopped() const { return g_stopFlag.IsRaised(); }

    void Report(ProblemKind kind, const CString& path, const CString& source = CString(),
                const CString& cause = CString()) {
        VerifyProblem problem;
        problem.kind = kind;
        problem.strPath = path;
        problem.strSource = source;
        problem.strCause = cause;
        ++m_summary.nProblems[static_cast<int>(kind)];
        m_receiver.OnProblem(problem);
    }

    bool CheckManifestFolder(const ManifestFolder& folder) {
        const CString path = Child(m_des, folder.strName);
        std::vector<CString> names;
        if (!fsvc::IsRealFolder(path)) {
            Report(ProblemKind::kMissing, path);
            return true;
        }
        if (!ListEntries(path, names)) {
            Report(ProblemKind::kMissing, path, CString(), fsvc::ErrorText(fsvc::LastError()));
            return true;
        }
        const bool ignoreCase = fsvc::FolderIgnoresCaseReadOnly(path);
        std::vector<bool> entryFound;
        std::vector<bool> nameFound;
        const std::vector<CString> entryKeys = NameKeys(folder.vecEntries, ignoreCase);
        MatchKeys(entryKeys, NameKeys(names, ignoreCase), entryFound, nameFound);
        // A folder holds one entry of a name: a record that lists it again was not written from
        // the folder.
        for (const size_t i : RepeatedKeys(entryKeys)) {
            Report(ProblemKind::kListedTwice, Child(path, folder.vecEntries[i]));
        }
        for (size_t i = 0; i < folder.vecEntries.size(); ++i) {
            if (Stopped()) return false;
            if (!entryFound[i]) Report(ProblemKind::kMissing, Child(path, folder.vecEntries[i]));
        }
        for (size_t i = 0; i < names.size(); ++i) {
            if (Stopped()) return false;
            if (!nameFound[i]) Report(ProblemKind::kUnlisted, Child(path, names[i]));
        }
        return true;
    }

    // The target's entries with a batch folder's name that are folders, in number order: with
    // `realOnly`, only those that are real folders and not links to one, since the split never
    // writes through a link.
    std::vector<CString> BatchFolders(bool realOnly) const {
        std::vector<CString> names;
        std::vector<fsvc::EntryKind> kinds;
        std::vector<CString> folders;
        if (!fsvc::ListFolder(m_des, names, kinds)) return folders;
        for (size_t i = 0; i < names.size(); ++i) {
            if (!IsBatchFolderName(names[i])) continue;
            const CString path = Child(m_des, names[i]);
            const bool folder = kinds[i] == fsvc::EntryKind::kFolder ||
                                (kinds[i] == fsvc::EntryKind::kUnknown &&
                                 (realOnly ? fsvc::IsRealFolder(path) : fsvc::IsDirectory(path)));
            if (folder) folders.push_back(names[i]);
        }
        std::sort(folders.begin(), folders.end(), BatchNameLess);
        return folders;
    }

    // Checks the planned copies plan[first, end), all into one batch folder, and keeps the
    // folder's entries that none of them claims for ReportExtras().
    bool CheckPlannedFolder(const CPlanKeeper& keeper, size_t first, size_t end) {
        const std::vector<PlanEntry>& plan = keeper.Plan();
        const int nBatch = plan[first].nBatch;
        const CString folder = BatchFolderPath(m_des, nBatch);
        std::vector<CString> names;
        // A folder the split could not use holds none of its copies, whatever a link there
        // leads to.
        const bool usable = keeper.Usable(nBatch) && fsvc::IsRealFolder(folder);
        // A folder that is there but does not list leaves each copy to its comparison, whose
        // failure then tells the system's cause.
        const bool listed = usable && ListEntries(folder, names);
        if (!listed) names.clear();
        const bool ignoreCase = fsvc::FolderIgnoresCaseReadOnly(folder);
        std::vector<CString> copyNames;
        copyNames.reserve(end - first);
        for (size_t k = first; k < end; ++k) copyNames.push_back(keeper.CopyName(plan[k]));
        std::vector<bool> copyFound;
        std::vector<bool> nameFound;
        MatchKeys(NameKeys(copyNames, ignoreCase), NameKeys(names, ignoreCase), copyFound,
                  nameFound);
        if (usable && !listed) copyFound.assign(copyFound.size(), true);

        for (size_t k = first; k < end; ++k) {
            if (Stopped()) return false;
            const CString& source = g_vecFiles[plan[k].nIndex];
            const CString copy = Child(folder, copyNames[k - first]);
            if (!copyFound[k - first]) {
                Report(ProblemKind::kMissing, copy, source);
            } else {
                switch (fsvc::CompareFiles(source, copy, g_stopFlag, &g_counters.nBytesCopied)) {
                    case fsvc::CompareResult::kSame:
                        break;
                    case fsvc::CompareResult::kDifferent:
                        Report(ProblemKind::kDifferent, copy, source);
                        break;
                    case fsvc::CompareResult::kFailed:
                        ReportFailedComparison(copy, source, fsvc::LastError());
                        break;
                    case fsvc::CompareResult::kStopped:
                        return false;
                }
            }
            ++m_summary.nSourceFiles;
            ++g_counters.nFilesDone;
        }

        ExtraEntries extras;
        extras.folderKey = fsvc::NameKey(BatchFolderName(nBatch), m_desIgnoresCase);
        for (size_t i = 0; i < names.size(); ++i) {
            if (!nameFound[i]) extras.paths.push_back(Child(folder, names[i]));
        }
        m_extras.push_back(std::move(extras));
        return true;
    }

    // A copy that is simply not there (gone since the folder was listed, or in a folder that
    // does not list) is missing; any other failure to read either file tells its cause.
    void ReportFailedComparison(const CString& copy, const CString& source, int error) {
        uint64_t size = 0;
        if (fsvc::IsNotFoundError(error) && !fsvc::GetFileSize(copy, size) &&
            fsvc::IsNotFoundError(fsvc::LastError())) {
            Report(ProblemKind::kMissing, copy, source);
        } else {
            Report(ProblemKind::kDifferent, copy, source, fsvc::ErrorText(error));
        }
    }

    // Tells the entries that no planned copy claims, folder by folder in number order: those kept
    // from the planned folders, and every entry of a batch folder the plan does not use.
    bool ReportExtras() {
        for (const CString& name : BatchFolders(true)) {
            if (Stopped()) return false;
            const CString key = fsvc::NameKey(name, m_desIgnoresCase);
            const auto planned =
                std::find_if(m_extras.begin(), m_extras.end(),
                             [&](const ExtraEntries& extras) { return extras.folderKey == key; });
            if (planned != m_extras.end()) {
                for (const CString& path : planned->paths) Report(ProblemKind::kExtra, path);
                continue;
            }
            const CString folder = Child(m_des, name);
            std::vector<CString> names;
            if (!ListEntries(folder, names)) continue;
            for (const CString& entry : names) {
                if (Stopped()) return false;
                Report(ProblemKind::kExtra, Child(folder, entry));
            }
        }
        return true;
    }

    // A planned batch folder's entries that no planned copy claims.
    struct ExtraEntries {
        CString folderKey;
        std::vector<CString> paths;
    };

    const CString& m_des;
    CVerifyReceiver& m_receiver;
    VerifySummary& m_summary;
    const bool m_desIgnoresCase = fsvc::FolderIgnoresCaseReadOnly(m_des);
    std::vector<ExtraEntries> m_extras;
};

// Lets go of the folders the check's look-ups kept open, however the check ends.
class CForgetOpenFolders {
  public:
    CForgetOpenFolders() = default;
    ~CForgetOpenFolders() { fsvc::ForgetOpenFolders(); }
    CForgetOpenFolders(const CForgetOpenFolders&) = delete;
    CForgetOpenFolders& operator=(const CForgetOpenFolders&) = delete;
};

}  // namespace

ManifestRead ParseManifest(const std::string& bytes, std::vector<ManifestFolder>& folders) {
    folders.clear();
    if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xFE') {
        return ManifestRead::kNotUtf16;
    }
    if (bytes.size() % 2 != 0) return ManifestRead::kCutShort;
    const ManifestRead result = ParseRecords(bytes, folders);
    if (result != ManifestRead::kRead) folders.clear();
    return result;
}

ManifestRead ReadManifest(const CString& strPath, std::vector<ManifestFolder>& folders) {
    folders.clear();
    std::string bytes;
    // Far above any manifest a split writes (a million names take some 60 MiB), and still a bound
    // on what a file that is no manifest can make the check read: a larger one says so.
    uint64_t size = 0;
    if (fsvc::GetFileSize(strPath, size) && size > kManifestMaxBytes)
        return ManifestRead::kTooLarge;
    if (!fsvc::ReadWholeFile(strPath, bytes, kManifestMaxBytes)) return ManifestRead::kUnreadable;
    return ParseManifest(bytes, folders);
}

CString ManifestReadText(ManifestRead result) {
    switch (result) {
        case ManifestRead::kRead:
            return _T("file.txt is a batch manifest");
        case ManifestRead::kUnreadable:
            return _T("file.txt is missing or unreadable");
        case ManifestRead::kTooLarge:
            return _T("file.txt is larger than the 1 GiB the check reads");
        case ManifestRead::kNotUtf16:
            return _T("file.txt is not UTF-16LE with its byte-order mark");
        case ManifestRead::kCutShort:
            return _T("file.txt is cut short");
        case ManifestRead::kInvalid:
            return _T("file.txt is not a batch manifest");
    }
    return CString();
}

CString ProblemKindName(ProblemKind kind) {
    switch (kind) {
        case ProblemKind::kMissing:
            return _T("missing");
        case ProblemKind::kExtra:
            return _T("extra");
        case ProblemKind::kDifferent:
            return _T("different");
        case ProblemKind::kUnlisted:
            return _T("unlisted");
        case ProblemKind::kListedTwice:
            return _T("listed twice");
    }
    return CString();
}

VerifyResult VerifySplit(const CString& strDesPath, const CString& strSrcPath,
                         CVerifyReceiver& receiver, VerifySummary& summary,
                         ManifestRead& manifest) {
    summary = VerifySummary();
    CForgetOpenFolders forget;
    std::vector<ManifestFolder> folders;
    manifest = ReadManifest(Child(strDesPath, _T("file.txt")), folders);
    if (manifest != ManifestRead::kRead) return VerifyResult::kBadManifest;
    summary.nFolders = folders.size();
    for (const ManifestFolder& folder : folders) summary.nEntries += folder.vecEntries.size();

    CSplitCheck check(strDesPath, receiver, summary);
    if (!check.CheckManifest(folders)) return VerifyResult::kStopped;
    std::vector<ManifestFolder>().swap(folders);
    if (strSrcPath.empty()) return VerifyResult::kChecked;

    CollectFiles(strSrcPath, strDesPath);
    if (g_stopFlag.IsRaised()) return VerifyResult::kStopped;
    g_counters.nTotalFiles = g_vecFiles.size();
    CPlanKeeper keeper;
    if (!PlanFiles(strDesPath, keeper)) return VerifyResult::kStopped;
    if (!check.CheckSource(keeper)) return VerifyResult::kStopped;
    return VerifyResult::kChecked;
}
