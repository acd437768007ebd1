// The fixture shared by the copy source tests of both platforms.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/file_system.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

class CopySourceTest : public ::testing::Test {
  protected:
    CopySourceTest() : m_out(m_temp / _T("out")) { MakeDirs(m_out); }

    // The size a copy source reads and the size GetFileSize reads, with their success flags.
    static std::string Sizes(const CString& path) {
        uint64_t viaSource = 77;
        uint64_t viaPath = 77;
        fsvc::CopySource source(path);
        const bool readSource = source.GetSize(viaSource);
        const bool readPath = fsvc::GetFileSize(path, viaPath);
        return std::to_string(readSource) + " " + std::to_string(viaSource) + " | " +
               std::to_string(readPath) + " " + std::to_string(viaPath);
    }

    TempDir m_temp;
    CString m_out;
};

}  // namespace testing_support
