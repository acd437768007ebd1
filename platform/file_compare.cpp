// Compares two files' contents in chunks, never holding either whole.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/file_primitives.h"
#include "platform/file_system.h"
#include "platform/stop_flag.h"

namespace fsvc {
namespace {

// Each side of a comparison is read in chunks of this size: large enough that the two files'
// reads alternate rarely (a disk then seeks rarely between them), small enough that both chunks
// stay in the processor's cache for the comparison.
constexpr size_t kCompareChunk = 512u << 10;

// The two chunks a comparison reads into, made once per thread: a verify compares file after file.
char* CompareBuffers() {
    thread_local std::vector<char> buffers;
    if (buffers.empty()) buffers.resize(2 * kCompareChunk);
    return buffers.data();
}

// A file opened for a comparison, closed when it goes out of scope.
class ComparedFile {
  public:
    // `use` says which folder the backend keeps open for the next file of this side.
    ComparedFile(const CString& path, detail::FolderUse use) {
        detail::FolderRef folder;
        const TCHAR* name = nullptr;
        if (detail::HoldFolder(path, use, folder, name)) {
            m_file = detail::OpenToCompare(folder, name, m_facts);
        }
    }
    ~ComparedFile() {
        if (m_file != detail::kNoFile) detail::CloseFile(m_file);
    }
    ComparedFile(const ComparedFile&) = delete;
    ComparedFile& operator=(const ComparedFile&) = delete;

    bool Opened() const { return m_file != detail::kNoFile; }
    intptr_t get() const { return m_file; }
    const detail::OpenedFile& Facts() const { return m_facts; }

  private:
    intptr_t m_file = detail::kNoFile;
    detail::OpenedFile m_facts;
};

}  // namespace

CompareResult CompareFiles(const CString& a, const CString& b, const CStopFlag& stop,
                           std::atomic<uint64_t>* read) {
    if (stop.IsRaised()) return CompareResult::kStopped;
    ComparedFile fileA(a, detail::FolderUse::kSource);
    if (!fileA.Opened()) return CompareResult::kFailed;
    ComparedFile fileB(b, detail::FolderUse::kCompared);
    if (!fileB.Opened()) return CompareResult::kFailed;
    if (fileA.Facts().id == fileB.Facts().id) return CompareResult::kSame;
    if (fileA.Facts().size != fileB.Facts().size) return CompareResult::kDifferent;

    // The sizes as the files were opened are compared; a file that shrinks meanwhile differs.
    const uint64_t size = fileA.Facts().size;
    if (size > kCompareChunk) {
        detail::ReadSequentially(fileA.get());
        detail::ReadSequentially(fileB.get());
    }
    char* const bufferA = CompareBuffers();
    char* const bufferB = bufferA + kCompareChunk;
    uint64_t done = 0;
    while (done < size) {
        if (stop.IsRaised()) return CompareResult::kStopped;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, kCompareChunk));
        size_t gotA = 0;
        size_t gotB = 0;
        if (!detail::ReadFull(fileA.get(), bufferA, want, gotA)) return CompareResult::kFailed;
        if (!detail::ReadFull(fileB.get(), bufferB, want, gotB)) return CompareResult::kFailed;
        if (read) read->fetch_add(uint64_t{gotA} + gotB, std::memory_order_relaxed);
        if (gotA != want || gotB != want || std::memcmp(bufferA, bufferB, want) != 0) {
            return CompareResult::kDifferent;
        }
        done += want;
    }
    return CompareResult::kSame;
}

}  // namespace fsvc
