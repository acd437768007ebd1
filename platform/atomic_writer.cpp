// The one writer of whole files: content goes to a temporary file beside the file, flushed to the
// disk, and renamed over it once complete.
#include <utility>

#include "platform/file_primitives.h"
#include "platform/file_system.h"

namespace fsvc {

using detail::FolderRef;

namespace {

FolderRef FolderOf(intptr_t handle, const CString& path) {
    return FolderRef{handle, &path, detail::NameStart(path)};
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(const CString& path, WriterAccess access) : m_path(path) {
    // The folder is held open, so the temporary file is made and renamed in the same real folder.
    // It is the target itself (file.txt) or the settings folder, which the user may well reach
    // through a link: unlike a batch folder, it is followed.
    if (!detail::OpenWriterFolder(path, m_folder)) {
        m_failed = true;
        m_error = LastError();
        return;
    }
    Begin(access);
}

void AtomicFileWriter::Begin(WriterAccess access) {
    const FolderRef folder = FolderOf(m_folder, m_path);
    m_handle = detail::CreateTemporaryFile(folder, 0666, m_tempPath);
    if (m_handle == detail::kNoFile) {
        m_failed = true;
        m_error = LastError();
        return;
    }
    if (access == WriterAccess::kKeepReplaced &&
        !detail::TakeAccessOf(folder, m_path.c_str() + folder.nameStart, m_handle)) {
        m_failed = true;
        m_error = LastError();
    }
}

AtomicFileWriter::AtomicFileWriter(const HeldFolder& folder, const CString& name,
                                   WriterAccess access)
    : m_path(folder.Path() + kPathSeparator + name) {
    // The folder is the held one, whatever stands at its path by now.
    if (!detail::DuplicateFolder(folder, m_folder)) {
        m_failed = true;
        m_error = LastError();
        return;
    }
    Begin(access);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (m_handle != detail::kNoFile) detail::CloseFile(m_handle);
    if (!m_tempPath.empty())
        detail::RemoveTemporary(FolderOf(m_folder, m_path), m_tempPath.c_str());
    detail::ReleaseFolder(m_folder);
}

bool AtomicFileWriter::Write(const char* data, size_t size) {
    // Once failed, the first cause is the one reported again.
    if (m_failed) {
        detail::RecordError(m_error);
        return false;
    }
    if (detail::WriteAll(m_handle, data, size)) return true;
    m_failed = true;
    m_error = LastError();
    return false;
}

bool AtomicFileWriter::Flush() {
    if (m_failed) {
        detail::RecordError(m_error);
        return false;
    }
    if (m_flushed) return true;
    // Flushed and closed first: the content is on the disk, and a deferred write error known,
    // before the rename shows the file.
    if (!detail::FlushAndClose(std::exchange(m_handle, detail::kNoFile))) {
        m_failed = true;
        m_error = LastError();
        return false;
    }
    m_flushed = true;
    return true;
}

bool AtomicFileWriter::Commit() {
    if (!Flush()) return false;
    const FolderRef folder = FolderOf(m_folder, m_path);
    const TCHAR* name = m_path.c_str() + folder.nameStart;
    if (!detail::MayReplace(folder, name) ||
        !detail::RenameInFolder(folder, m_tempPath.c_str(), name)) {
        m_failed = true;
        m_error = LastError();
        return false;
    }
    m_tempPath.clear();
    return true;
}

bool WriteFileAtomic(const CString& path, const std::string& bytes, WriterAccess access) {
    AtomicFileWriter file(path, access);
    return file.Write(bytes.data(), bytes.size()) && file.Commit();
}

}  // namespace fsvc
