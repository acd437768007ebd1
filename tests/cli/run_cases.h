// The fixture shared by the whole-run tests of kestrova-split: the program, a source and a
// target folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

class CliRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_exe = SplitExecutable();
        ASSERT_FALSE(m_exe.empty()) << "KESTROVA_SPLIT_EXE is not set";
        MakeDirs(m_src);
        MakeDirs(m_out);
    }

    // `options` go before the two folders.
    ProcessResult Split(const CString& source, const CString& target,
                        std::vector<CString> options = {}) {
        options.push_back(source);
        options.push_back(target);
        ChildProcess child(m_exe, options);
        EXPECT_TRUE(child.Started()) << child.StartError();
        return child.Wait();
    }

    // The program with `arguments` as they stand, given two minutes to end.
    ProcessResult Run(std::vector<CString> arguments) {
        ChildProcess child(m_exe, arguments);
        EXPECT_TRUE(child.Started()) << child.StartError();
        const ProcessResult result = child.Wait(120);
        EXPECT_TRUE(result.exited) << "timed out: " << result.timedOut;
        return result;
    }

    // The path of `tool`, a program the run is checked against, into `path`. The test command
    // installs it, so on CI a missing one fails the test; a machine set up by hand skips it with
    // the reason. Either ends the test: a caller in SetUp returns on an empty `path`. POSIX only.
    static void NeedTool(const std::string& tool, CString& path) {
        path = FromUtf8(FindTool(tool));
        if (!path.empty()) return;
        if (std::getenv("CI")) FAIL() << tool << " is not installed";
        GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
    }

    TempDir m_temp;
    CString m_exe;
    CString m_src = m_temp / _T("src");
    CString m_out = m_temp / _T("out");
};

inline bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace testing_support
