#include "platform/file_system.h"
#include "split/split_job.h"

namespace {

void AppendUtf16Le(std::string& out, const CString& text) {
    for (const char16_t unit : ToUtf16(text)) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
}

}  // namespace

void RecordBatch(CString strDirPath, CString strDirName) {
    if (g_stopFlag.IsRaised()) return;
    if (!fsvc::IsDirectory(strDirPath)) {
        ++g_counters.nFailures;
        ReportErrorBox(_T("文件记录路径不存在"), _T("错误"));
        return;
    }
    std::vector<CString> entries;
    if (!fsvc::ListFolder(strDirPath, entries)) {
        // Unlisted folders stay out of the manifest without a message; the count still tells the
        // command line that the run was not whole.
        ++g_counters.nFailures;
        return;
    }
    DirNotes subNotes;
    subNotes.strDirName = strDirName;
    // The listing becomes the record in place: a batch folder can hold a million names.
    subNotes.vecNames = std::move(entries);
    for (CString& strFileName : subNotes.vecNames) strFileName += _T("\r\n");
    g_vecNotes.push_back(std::move(subNotes));
}

std::string ManifestBytes(const std::vector<DirNotes>& notes) {
    // Sized first (native units are at least as many as UTF-16 units), so the text is not copied
    // again each time the string would outgrow its capacity.
    size_t units = 1;
    for (const DirNotes& note : notes) {
        units += note.strDirName.size() + 6;
        for (const CString& name : note.vecNames) units += name.size();
    }
    std::string bytes;
    bytes.reserve(2 * units);
    bytes.assign("\xFF\xFE", 2);
    for (const DirNotes& note : notes) {
        AppendUtf16Le(bytes, note.strDirName);
        AppendUtf16Le(bytes, _T("\r\n"));
        for (const CString& name : note.vecNames) AppendUtf16Le(bytes, name);
        AppendUtf16Le(bytes, _T("\r\n\r\n"));
    }
    return bytes;
}

void WriteFileList(CString strDesPath) {
    if (g_stopFlag.IsRaised()) return;
    if (!fsvc::IsDirectory(strDesPath)) {
        ++g_counters.nFailures;
        ReportErrorBox(_T("文件记录路径不存在"), _T("错误"));
        return;
    }
    const CString strFileName = strDesPath + kPathSeparator + _T("file.txt");
    if (!fsvc::WriteFileAtomic(strFileName, ManifestBytes(g_vecNotes))) {
        ++g_counters.nFailures;
        ReportErrorBox(_T("文件记录写入失败：") + strFileName, _T("错误"));
    }
}
