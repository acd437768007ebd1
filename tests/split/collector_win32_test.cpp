// Names that Windows reads as other names: a file or folder whose name ends in a dot or a space
// can only be made through the \\?\ form of its path, and its plain path names something else.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/split/collector_cases.h"

namespace testing_support {
namespace {

// The walk skips such an entry with its cause and never reads it under the other name, nor walks
// a folder of that kind through its other name: "trail." would be read as "trail", and "sub."
// listed as "sub".
TEST_F(CollectorTest, NamesEndingInADotOrASpaceAreSkippedWithTheirCause) {
    WriteFile(Join(m_src, _T("trail")), "the other file");
    WriteFile(Join(m_src, _T("sub/inside.txt")), "the other folder's");
    const CString literal = L"\\\\?\\" + m_src + L"\\";
    for (const wchar_t* name : {L"trail.", L"space "}) {
        const HANDLE file = ::CreateFileW((literal + name).c_str(), GENERIC_WRITE, 0, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
        DWORD written = 0;
        ::WriteFile(file, "own bytes", 9, &written, nullptr);
        ::CloseHandle(file);
    }
    ASSERT_TRUE(::CreateDirectoryW((literal + L"sub.").c_str(), nullptr)) << ::GetLastError();

    EXPECT_EQ(Collect(m_src), UnderAll(m_src, {_T("sub/inside.txt"), _T("trail")}));
    EXPECT_EQ(Run().counters.nSkipped, 3u);
    // The temporary folder's removal goes by plain paths, which cannot name these.
    ::DeleteFileW((literal + L"trail.").c_str());
    ::DeleteFileW((literal + L"space ").c_str());
    ::RemoveDirectoryW((literal + L"sub.").c_str());
}

}  // namespace
}  // namespace testing_support
