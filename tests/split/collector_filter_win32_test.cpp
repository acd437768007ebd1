// The filter's folder rule on Windows, where links cannot prove it under Wine: a name ending in a
// dot, which the walk reports as skipped wherever it lists one, shows which folders were listed.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/split/collector_cases.h"

namespace testing_support {
namespace {

using CollectorFilterTest = CollectorTest;

// A folder left out is never listed: its "trail." goes unreported, while the same name in a
// folder the rules take is reported as skipped.
TEST_F(CollectorFilterTest, NeverListsAFolderItLeavesOut) {
    WriteFile(Under(m_src, _T("keep/a.txt")), "a");
    MakeDirs(Under(m_src, _T("skip")));
    MakeDirs(Under(m_src, _T("walked")));
    const CString literal = L"\\\\?\\" + m_src + L"\\";
    for (const wchar_t* folder : {L"skip\\", L"walked\\"}) {
        const HANDLE file = ::CreateFileW((literal + folder + L"trail.").c_str(), GENERIC_WRITE, 0,
                                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
        ::CloseHandle(file);
    }
    Run().settings.pathFilter.Add(FilterAction::kExclude, _T("skip"));

    EXPECT_EQ(Collect(m_src), UnderAll(m_src, {_T("keep/a.txt")}));
    EXPECT_EQ(Run().counters.nSkipped.load(), 1u) << "only walked\\trail.";
    EXPECT_EQ(Run().counters.nFoldersLeftOut.load(), 1u);
    // The temporary folder's removal goes by plain paths, which cannot name these.
    ::DeleteFileW((literal + L"skip\\trail.").c_str());
    ::DeleteFileW((literal + L"walked\\trail.").c_str());
}

}  // namespace
}  // namespace testing_support
