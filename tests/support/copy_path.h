// Test support: a copy by path, made as the split job makes it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/file_system.h"

namespace testing_support {

// Opens `source` and copies it to `destination`: the job's two steps, for tests that copy one
// file by its path.
inline fsvc::CopyResult CopyPath(const CString& source, const CString& destination,
                                 const CStopFlag& stop, std::atomic<uint64_t>* written) {
    fsvc::CopySource opened(source);
    return fsvc::CopyFileAtomic(opened, destination, stop, written);
}

}  // namespace testing_support
