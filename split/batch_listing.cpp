#include <algorithm>
#include <functional>
#include <mutex>
#include <utility>

#include "platform/file_system.h"
#include "split/split_job.h"

namespace {

// The last part of a path, its trailing separators left out: the name of the folder it names.
CString LastPart(const CString& path) {
    const size_t end = path.find_last_not_of(kPathSeparator);
    if (end == CString::npos) return CString();
    const size_t separator = path.rfind(kPathSeparator, end);
    const size_t start = separator == CString::npos ? 0 : separator + 1;
    return path.substr(start, end + 1 - start);
}

}  // namespace

bool RecordBatch(CSplitRun& run, const fsvc::HeldFolder& target, const fsvc::HeldFolder& folder,
                 const CString& strDirName, DirNotes& record) {
    if (run.stopFlag.IsRaised()) return false;
    RunFolderStepHook(FolderStep::kListBatchFolder, folder.Path());
    // A folder the run could not make, or one moved away from its name (or replaced by a link)
    // since, is not listed: what stands at the name now holds no copy of this run, and file.txt
    // lists only folders that are at their names with what the run put in them.
    if (!folder.Valid() || !fsvc::StillNamed(target, LastPart(folder.Path()), folder)) {
        ++run.counters.nFailures;
        ReportErrorBox(run, FailureKind::kListing, folder.Path(), _T("文件记录路径不存在"),
                       _T("错误"), fsvc::LastError());
        return false;
    }
    std::vector<CString> entries;
    if (!fsvc::ListFolder(folder, entries)) {
        // Unlisted folders stay out of the manifest without a box; the command line says why.
        ++run.counters.nFailures;
        if (run.pObserver)
            ReportErrorBox(run, FailureKind::kListing, folder.Path(),
                           _T("文件记录失败：") + folder.Path(), _T("错误"), fsvc::LastError());
        return false;
    }
    // A copy still being written, one a killed run left, and the lock file of a run into this
    // folder are the program's own files, no entries of the batch.
    entries.erase(std::remove_if(entries.begin(), entries.end(), fsvc::IsReservedName),
                  entries.end());
    record.strDirName = strDirName;
    // The listing becomes the record in place: a batch folder can hold a million names.
    record.vecNames = std::move(entries);
    for (CString& strFileName : record.vecNames) strFileName += _T("\r\n");
    return true;
}

void RecordBatch(CSplitRun& run, CString strDirPath, CString strDirName) {
    DirNotes subNotes;
    const fsvc::HeldFolder target = fsvc::HeldFolder::Open(fsvc::ContainingFolder(strDirPath));
    fsvc::HeldFolder folder;
    if (fsvc::LookFolderIn(target, LastPart(strDirPath), &folder) != fsvc::FolderFound::kThere) {
        folder = fsvc::HeldFolder();
    }
    if (RecordBatch(run, target, folder, strDirName, subNotes)) {
        run.notes.push_back(std::move(subNotes));
    }
}

namespace {

// What SetFolderStepHookForTesting set.
std::mutex g_folderStepHookMutex;
std::function<void(FolderStep, const CString&)> g_folderStepHook;

// What SetManifestFlushHookForTesting set.
std::mutex g_flushHookMutex;
std::function<void()> g_flushHook;

// Notes that the run reached its end, unless a stop came first.
void MarkFinished(CSplitRun& run) {
    run.stopFlag.RunUnlessRaised([&] { run.counters.bFinished = true; });
}

}  // namespace

void SetFolderStepHookForTesting(std::function<void(FolderStep, const CString&)> hook) {
    std::lock_guard<std::mutex> lock(g_folderStepHookMutex);
    g_folderStepHook = std::move(hook);
}

void RunFolderStepHook(FolderStep step, const CString& path) {
    std::function<void(FolderStep, const CString&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_folderStepHookMutex);
        hook = g_folderStepHook;
    }
    if (hook) hook(step, path);
}

void SetManifestFlushHookForTesting(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(g_flushHookMutex);
    g_flushHook = std::move(hook);
}

void WriteFileList(CSplitRun& run, CString strDesPath) {
    WriteFileList(run, fsvc::HeldFolder::Open(strDesPath));
}

void WriteFileList(CSplitRun& run, const fsvc::HeldFolder& target) {
    if (run.stopFlag.IsRaised()) return;
    if (!target.Valid()) {
        ++run.counters.nFailures;
        ReportErrorBox(run, FailureKind::kManifest, target.Path(), _T("文件记录路径不存在"),
                       _T("错误"), target.Error());
        MarkFinished(run);
        return;
    }
    RunFolderStepHook(FolderStep::kWriteManifest, target.Path());
    const CString strFileName = target.Path() + kPathSeparator + _T("file.txt");
    fsvc::AtomicFileWriter file(target, _T("file.txt"));
    // A stop ends the write between two pieces; the temporary file goes with the writer.
    bool written = ManifestBytes(run.notes, [&](const std::string& piece) {
        return !run.stopFlag.IsRaised() && file.Write(piece.data(), piece.size());
    });
    if (written) {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(g_flushHookMutex);
            hook = g_flushHook;
        }
        if (hook) hook();
        // The slow part, on the disk, outside the stop flag's lock: a stop meanwhile returns at
        // once, and the manifest is not published.
        written = file.Flush();
    }
    int nError = fsvc::LastError();
    // Under the lock only the mark: a stop either comes first, and there is no file.txt, or comes
    // too late, and the run publishes its manifest and ends as finished.
    bool publishing = false;
    if (!run.stopFlag.RunUnlessRaised([&] { publishing = written; })) return;
    if (publishing && file.Commit()) {
        run.counters.bFinished = true;
        return;
    }
    if (publishing) nError = fsvc::LastError();
    ++run.counters.nFailures;
    ReportErrorBox(run, FailureKind::kManifest, strFileName, _T("文件记录写入失败：") + strFileName,
                   _T("错误"), nError);
    // The run has reached its end all the same, with its failure reported. Past the mark a stop
    // is too late to change that (it only drops the report).
    if (publishing) {
        run.counters.bFinished = true;
    } else {
        MarkFinished(run);
    }
}
