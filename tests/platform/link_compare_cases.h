// The fixture and helpers shared by the link, comparison and resume-check tests of both platforms.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>

#include "platform/file_system.h"
#include "platform/stop_flag.h"
#include "tests/support/copy_path.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

// A source folder and a batch folder in a fresh temporary folder.
class LinkCompareTest : public ::testing::Test {
  protected:
    LinkCompareTest() : m_in(m_temp / _T("in")), m_out(m_temp / _T("out")) {
        MakeDirs(m_in);
        MakeDirs(m_out);
    }

    TempDir m_temp;
    CString m_in;
    CString m_out;
};

inline const char* LinkResultName(fsvc::LinkResult result) {
    return result == fsvc::LinkResult::kLinked ? "linked" : "not linked";
}

inline const char* CompareResultName(fsvc::CompareResult result) {
    switch (result) {
        case fsvc::CompareResult::kSame:
            return "same";
        case fsvc::CompareResult::kDifferent:
            return "different";
        case fsvc::CompareResult::kFailed:
            return "failed";
        case fsvc::CompareResult::kStopped:
            return "stopped";
    }
    return "?";
}

// Opens `source` and links it to `destination`, as the job does for one file.
inline fsvc::LinkResult LinkPath(const CString& source, const CString& destination) {
    fsvc::CopySource opened(source);
    return fsvc::LinkFileAtomic(opened, destination);
}

// Adds bytes to the end of the file at `path` in place: every name of the same file then shows
// them, a copy does not.
inline void AppendTo(const CString& path, const std::string& bytes) {
    std::ofstream out(FsPath(path), std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot append to test file");
}

}  // namespace testing_support
