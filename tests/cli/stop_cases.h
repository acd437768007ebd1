// The fixture shared by the tests that stop kestrova-split from outside while it copies a large
// file: the program, a source whose last file takes long to copy, and what a stopped run leaves.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

class CliStopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_exe = SplitExecutable();
        ASSERT_FALSE(m_exe.empty()) << "KESTROVA_SPLIT_EXE is not set";
        WriteFile(Join(m_src, _T("a.txt")), "alpha");
        WriteFile(Join(m_src, _T("b.txt")), "beta");
        // The last file, so it joins a.txt and b.txt in data1; large enough to be mid-copy when
        // the stop arrives.
        WriteSparseFile(Join(m_src, _T("z.bin")), StoppedCopySize(2ull << 30));
        MakeDirs(m_out);
    }

    // True once the copy of z.bin has its temporary file in data1: a.txt and b.txt are copied in
    // full, so the temporary file there is z.bin's.
    bool CopyUnderWay() const {
        const CString batch = Join(m_out, _T("data1"));
        return Exists(Join(batch, _T("b.txt"))) && HasTemporaryFiles(batch);
    }

    // What a stopped run leaves: the files copied before it, nothing else; and what it says.
    void ExpectStoppedCleanly(const ProcessResult& result) {
        EXPECT_EQ(result.err.find("Done: "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("Stopped: 2 of 3 files copied"), std::string::npos) << result.err;
        EXPECT_FALSE(Exists(Join(m_out, _T("file.txt"))));
        EXPECT_FALSE(HasTemporaryFiles(m_out));
        EXPECT_EQ(FilesUnder(m_out), (std::vector<CString>{_T("data1/a.txt"), _T("data1/b.txt")}));
        EXPECT_EQ(ReadFile(Join(m_out, _T("data1/a.txt"))), "alpha");
        EXPECT_EQ(ReadFile(Join(m_out, _T("data1/b.txt"))), "beta");
    }

    TempDir m_temp;
    CString m_exe;
    CString m_src = m_temp / _T("src");
    CString m_out = m_temp / _T("out");
};

}  // namespace testing_support
