// The fixture shared by the tests of checking a split: a small source that a real split puts into
// two batch folders, the check run as the command line runs it, and a recorder of its problems.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "split/verify.h"
#include "tests/split/split_run_cases.h"

namespace testing_support {

// A run's target and source folders, and what a check told of them.
struct CheckOutcome {
    VerifyResult result = VerifyResult::kChecked;
    ManifestRead manifest = ManifestRead::kRead;
    VerifySummary summary;
    std::vector<std::string> problems;
    uint64_t nFilesChecked = 0;  // the check's own counters at its end
    uint64_t nBytesRead = 0;
};

// Records each problem as "kind path", the path relative to the target, followed by
// " <- source" relative to the source and " | cause" where the problem has them.
class ProblemRecorder : public CVerifyReceiver {
  public:
    ProblemRecorder(const CString& out, const CString& src) : m_out(out), m_src(src) {}
    void OnProblem(const VerifyProblem& problem) override {
        std::string text =
            U8(ProblemKindName(problem.kind)) + " " + Relative(problem.strPath, m_out);
        if (!problem.strSource.empty()) text += " <- " + Relative(problem.strSource, m_src);
        if (!problem.strCause.empty()) text += " | cause";
        problems.push_back(text);
    }
    std::vector<std::string> problems;

  private:
    static std::string Relative(const CString& path, const CString& folder) {
        if (path.compare(0, folder.size() + 1, folder + kPathSeparator) != 0) return U8(path);
        CString relative = path.substr(folder.size() + 1);
        for (TCHAR& c : relative) {
            if (c == kPathSeparator) c = _T('/');
        }
        return U8(relative);
    }
    CString m_out;
    CString m_src;
};

// A change made to a split's target before it is checked, and the problems each check tells.
struct TargetCase {
    const char* what;
    std::function<void(const CString& out)> change;
    std::vector<std::string> withoutSource;
    std::vector<std::string> withSource;
};

class VerifyTest : public SplitRunTest {
  protected:
    // Three source files in two batch folders: a.bin fills data1; b.bin and sub/b.bin go to data2,
    // the second under the name the clash rule gives it, "b (2).bin".
    void SetUp() override {
        WriteSizedFile(Join(m_src, _T("a.bin")), 3 * kMiB, 1);
        WriteSizedFile(Join(m_src, _T("b.bin")), 3 * kMiB, 2);
        WriteFile(Join(m_src, _T("sub/b.bin")), "c");
    }
    static constexpr uint64_t kSourceBytes = 6 * kMiB + 1;

    CString SplitInto(const CString& name) {
        const CString out = m_temp / name;
        MakeDirs(out);
        RunDirect(m_src, out);
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(Names(out), (std::vector<CString>{_T("data1"), _T("data2"), _T("file.txt")}));
        return out;
    }

    // A check of `out` as the command line starts one: from the start state of a run.
    CheckOutcome Check(const CString& out, const CString& src) {
        PrepareRun(src, out);
        ProblemRecorder recorder(out, m_src);
        CheckOutcome outcome;
        VerifyCounters counters;
        outcome.result = VerifySplit(Run(), recorder, outcome.summary, outcome.manifest, counters);
        outcome.nFilesChecked = counters.nFilesChecked;
        outcome.nBytesRead = counters.nBytesRead;
        outcome.problems = recorder.problems;
        return outcome;
    }
};

}  // namespace testing_support
