#include "split/verify.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <utility>

#include "platform/file_system.h"
#include "split/batch_plan.h"
#include "split/batch_rule.h"
#include "split/clash_names.h"
#include "split/split_job.h"

namespace {

CString Child(const CString& folder, const CString& name) { return folder + kPathSeparator + name; }

// A folder's entries as the manifest lists them: the temporary names of copies under way and of
// copies a killed run left, and the lock file of a run into the folder, are no entries.
bool ListEntries(const CString& folder, std::vector<CString>& names) {
    names.clear();
    if (!fsvc::ListFolder(folder, names)) return false;
    names.erase(std::remove_if(names.begin(), names.end(), fsvc::IsReservedName), names.end());
    return true;
}

// A batch folder's entries as the plan names its copies: its own entries (ListEntries), or, where
// copies keep their folders (`bBelow`), each entry that is no real folder, below the batch folder
// at any depth, as its path from there ("2024/June/IMG_1.jpg"). A folder below is entered only
// where it is a real folder: a link is an entry like a file, never followed. The folders below
// that do not list go to `unlisted`, as paths from the batch folder. False when the batch folder
// itself does not list.
bool ListCopyNames(const CString& folder, bool bBelow, std::vector<CString>& paths,
                   std::vector<CString>& unlisted) {
    paths.clear();
    unlisted.clear();
    std::vector<CString> names;
    std::vector<fsvc::EntryKind> kinds;
    // Folders still to list, with their paths from the batch folder; the batch folder is "".
    std::vector<CString> pending{CString()};
    while (!pending.empty()) {
        const CString relative = std::move(pending.back());
        pending.pop_back();
        const CString path = relative.empty() ? folder : Child(folder, relative);
        if (!fsvc::ListFolder(path, names, kinds)) {
            if (relative.empty()) return false;
            unlisted.push_back(relative);
            continue;
        }
        for (size_t i = 0; i < names.size(); ++i) {
            if (fsvc::IsReservedName(names[i])) continue;
            // A batch folder can hold a million names: its own are moved, not copied.
            CString entry =
                relative.empty() ? std::move(names[i]) : relative + kPathSeparator + names[i];
            const bool realFolder = bBelow && (kinds[i] == fsvc::EntryKind::kFolder ||
                                               (kinds[i] == fsvc::EntryKind::kUnknown &&
                                                fsvc::IsRealFolder(Child(folder, entry))));
            if (realFolder) {
                pending.push_back(std::move(entry));
            } else {
                paths.push_back(std::move(entry));
            }
        }
    }
    return true;
}

// Whether `name`, a path from a batch folder, lies in one of the `folders` there.
bool LiesIn(const CString& name, const std::vector<CString>& folders) {
    for (const CString& folder : folders) {
        if (name.size() > folder.size() && name[folder.size()] == kPathSeparator &&
            name.compare(0, folder.size(), folder) == 0) {
            return true;
        }
    }
    return false;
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
// number written with leading zeros follow each other by their text. A number too large to hold,
// which no run makes, comes after the others, and among such numbers the longer name after.
bool BatchNameLess(const CString& a, const CString& b) {
    const std::optional<uint64_t> na = BatchFolderNumber(a);
    const std::optional<uint64_t> nb = BatchFolderNumber(b);
    if (na.has_value() != nb.has_value()) return na.has_value();
    if (na != nb) return *na < *nb;
    if (!na && a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

// One source file's place in the plan, kept for the whole check: the source is referred to, not
// copied. The name its copy gets is kept only where the plan renamed it, which is the rare case
// (clashes, CR and LF).
struct PlanEntry {
    const CString* pSource;
    int nBatch;
    CString strMadeName;
};

// Keeps the plan as PlanFiles tells it, and which of its batch folders the split could use.
class CPlanKeeper : public CPlanReceiver {
  public:
    // `nKeepFrom` is the plan's BatchLimits::nKeepFrom.
    explicit CPlanKeeper(size_t nKeepFrom) : m_nKeepFrom(nKeepFrom) {}

    void OnBatch(int nBatch, bool bUsable) override {
        if (!bUsable) m_unusable.push_back(nBatch);
    }
    void OnFile(const PlannedCopy& copy) override {
        m_plan.push_back(
            PlanEntry{copy.pSource, copy.nBatch, copy.bRenamed ? copy.strName : CString()});
    }
    void OnTooLarge(const CString& source, uint64_t) override { m_tooLarge.push_back(source); }

    const std::vector<PlanEntry>& Plan() const { return m_plan; }
    // The source files the plan places nowhere, in list order: each larger than the disc.
    const std::vector<CString>& TooLarge() const { return m_tooLarge; }
    bool Usable(int nBatch) const {
        return std::find(m_unusable.begin(), m_unusable.end(), nBatch) == m_unusable.end();
    }
    // The name the entry's copy has in its batch folder.
    CString NameInBatch(const PlanEntry& entry) const {
        return entry.strMadeName.empty() ? OwnName(*entry.pSource, m_nKeepFrom) : entry.strMadeName;
    }
    bool KeepsFolders() const { return m_nKeepFrom != 0; }

  private:
    const size_t m_nKeepFrom;
    std::vector<PlanEntry> m_plan;
    std::vector<CString> m_tooLarge;
    std::vector<int> m_unusable;
};

// One check of a target: tells each problem as it is found and counts it into the summary.
class CSplitCheck {
  public:
    CSplitCheck(const CString& strDesPath, CVerifyReceiver& receiver, VerifySummary& summary,
                VerifyCounters& counters, const CStopFlag& stop)
        : m_des(strDesPath),
          m_receiver(receiver),
          m_summary(summary),
          m_counters(counters),
          m_stop(stop) {}

    // Every folder and entry of one record is there, and every entry of that folder is listed:
    // called with each record as the manifest is read, so that only one record is kept at once.
    // False when the stop flag ended it.
    bool CheckRecord(const ManifestFolder& folder) {
        if (Stopped()) return false;
        m_listedFolders.push_back(folder.strName);
        return CheckManifestFolder(folder);
    }

    // After the last record: no batch folder is listed twice, and every batch folder there is
    // listed.
    void CheckListedFolders() {
        std::vector<CString> listedKeys = NameKeys(m_listedFolders, m_desIgnoresCase);
        for (const size_t i : RepeatedKeys(listedKeys)) {
            Report(ProblemKind::kListedTwice, Child(m_des, m_listedFolders[i]));
        }
        std::vector<CString> batchFolders = BatchFolders(false);
        std::vector<bool> folderFound;
        std::vector<bool> listedFound;
        MatchKeys(NameKeys(batchFolders, m_desIgnoresCase), listedKeys, folderFound, listedFound);
        for (size_t i = 0; i < batchFolders.size(); ++i) {
            if (!folderFound[i]) Report(ProblemKind::kUnlisted, Child(m_des, batchFolders[i]));
        }
    }

    // Every planned copy is there and holds its source's bytes; the batch folders hold nothing
    // else. False when the stop flag ended it.
    bool CheckSource(const CPlanKeeper& keeper) {
        m_bKeptFolders = keeper.KeepsFolders();
        const std::vector<PlanEntry>& plan = keeper.Plan();
        // The plan fills one batch folder after another: each folder's files follow each other.
        for (size_t first = 0; first < plan.size();) {
            const int nBatch = plan[first].nBatch;
            size_t end = first;
            while (end < plan.size() && plan[end].nBatch == nBatch) ++end;
            if (!CheckPlannedFolder(keeper, first, end)) return false;
            first = end;
        }
        if (!ReportExtras()) return false;
        // The split reported each of these as a failed copy and made none: the check cannot
        // call the split whole while they have no copy anywhere.
        for (const CString& source : keeper.TooLarge()) {
            if (Stopped()) return false;
            Report(ProblemKind::kNotCopied, source, CString(), _T("larger than the disc"));
        }
        return !Stopped();
    }

  private:
    bool Stopped() const { return m_stop.IsRaised(); }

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
        // failure then tells the system's cause; so does a folder below it.
        std::vector<CString> unlisted;
        const bool listed = usable && ListCopyNames(folder, m_bKeptFolders, names, unlisted);
        if (!listed) names.clear();
        const bool ignoreCase = fsvc::FolderIgnoresCaseReadOnly(folder);
        std::vector<CString> copyNames;
        copyNames.reserve(end - first);
        for (size_t k = first; k < end; ++k) copyNames.push_back(keeper.NameInBatch(plan[k]));
        std::vector<bool> copyFound;
        std::vector<bool> nameFound;
        MatchKeys(NameKeys(copyNames, ignoreCase), NameKeys(names, ignoreCase), copyFound,
                  nameFound);
        if (usable && !listed) copyFound.assign(copyFound.size(), true);
        for (size_t k = 0; !unlisted.empty() && k < copyNames.size(); ++k) {
            if (LiesIn(copyNames[k], unlisted)) copyFound[k] = true;
        }

        for (size_t k = first; k < end; ++k) {
            if (Stopped()) return false;
            const CString& source = *plan[k].pSource;
            const CString copy = Child(folder, copyNames[k - first]);
            if (!copyFound[k - first]) {
                Report(ProblemKind::kMissing, copy, source);
            } else {
                switch (fsvc::CompareFiles(source, copy, m_stop, &m_counters.nBytesRead)) {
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
            ++m_counters.nFilesChecked;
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
            std::vector<CString> unlisted;
            if (!ListCopyNames(folder, m_bKeptFolders, names, unlisted)) continue;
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
    VerifyCounters& m_counters;
    const CStopFlag& m_stop;
    const bool m_desIgnoresCase = fsvc::FolderIgnoresCaseReadOnly(m_des);
    std::vector<ExtraEntries> m_extras;
    bool m_bKeptFolders = false;           // the plan's copies keep their folders
    std::vector<CString> m_listedFolders;  // the batch folders the manifest lists, in its order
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
        case ProblemKind::kNotCopied:
            return _T("not copied");
    }
    return CString();
}

VerifyResult VerifySplit(CSplitRun& run, CVerifyReceiver& receiver, VerifySummary& summary,
                         ManifestRead& manifest, VerifyCounters& counters) {
    const CString& strDesPath = run.strDesPath;
    summary = VerifySummary();
    CForgetOpenFolders forget;
    const CString path = Child(strDesPath, _T("file.txt"));
    // A first reading keeps nothing and tells whether file.txt is a manifest at all, so that one
    // that is not ends the check before anything else is looked at.
    const ManifestScan scan = ScanManifest(path, ManifestRecordFn());
    manifest = scan.result;
    if (manifest != ManifestRead::kRead) return VerifyResult::kBadManifest;
    summary.nFolders = scan.nFolders;
    summary.nEntries = scan.nEntries;

    // The second checks each record against its folder as soon as the record ends.
    CSplitCheck check(strDesPath, receiver, summary, counters, run.stopFlag);
    const ManifestScan checked =
        ScanManifest(path, [&](ManifestFolder& folder) { return check.CheckRecord(folder); });
    if (checked.bEnded) return VerifyResult::kStopped;
    if (checked.result != ManifestRead::kRead) {
        // file.txt changed between the two readings.
        manifest = checked.result;
        return VerifyResult::kBadManifest;
    }
    if (run.stopFlag.IsRaised()) return VerifyResult::kStopped;
    check.CheckListedFolders();
    if (run.strSrcPath.empty()) return VerifyResult::kChecked;

    CollectFiles(run);
    if (run.stopFlag.IsRaised()) return VerifyResult::kStopped;
    const BatchLimits limits = run.Limits();
    CPlanKeeper keeper(limits.nKeepFrom);
    if (!PlanFiles(run.files, run.targetSources, strDesPath, limits, keeper, run.stopFlag)) {
        return VerifyResult::kStopped;
    }
    if (!check.CheckSource(keeper)) return VerifyResult::kStopped;
    return VerifyResult::kChecked;
}
