// The file services that both backends build the same way from the others.
#include "platform/file_system.h"

#include "platform/stop_flag.h"

namespace fsvc {

CopyResult CopyFileAtomic(const CString& source, const CString& destination, const CStopFlag& stop,
                          std::atomic<uint64_t>* written) {
    if (stop.IsRaised()) return CopyResult::kStopped;
    CopySource opened(source);
    return CopyFileAtomic(opened, destination, stop, written);
}

bool WriteFileAtomic(const CString& path, const std::string& bytes) {
    AtomicFileWriter file(path);
    return file.Write(bytes.data(), bytes.size()) && file.Commit();
}

}  // namespace fsvc
