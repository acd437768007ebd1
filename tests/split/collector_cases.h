// Helpers and the fixture shared by the collector tests: paths written with "/" and the collector
// called on its own.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/recorders.h"

namespace testing_support {

// `root` joined with a relative path written with "/" between its parts.
inline CString Under(const CString& root, CString relative) {
    for (TCHAR& c : relative) {
        if (c == _T('/')) c = kPathSeparator;
    }
    return Join(root, relative);
}

inline std::vector<CString> UnderAll(const CString& root, const std::vector<CString>& relatives) {
    std::vector<CString> paths;
    for (const CString& relative : relatives) paths.push_back(Under(root, relative));
    return paths;
}

// The collector called on its own, on a run's start state.
class CollectorTest : public JobTest {
  protected:
    void SetUp() override { PrepareRun(m_src, m_out); }

    // Collects `source` on a run with the settings of the one prepared before.
    std::vector<CString> Collect(const CString& source) {
        const SplitSettings settings = Run().settings;
        CRunObserver* const observer = Run().pObserver;
        PrepareRun(source, m_out);
        Run().settings = settings;
        Run().pObserver = observer;
        CollectFiles(Run());
        return g_vecFiles;
    }
};

}  // namespace testing_support
