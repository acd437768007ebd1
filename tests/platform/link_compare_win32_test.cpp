// Link cases that need Windows: a read-only file in the link's place, which Windows refuses to
// replace, and a read-only source, whose attribute all its names share.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/platform/link_compare_cases.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

TEST_F(LinkCompareTest, AReadOnlyFileIsNotReplacedByALink) {
    const CString source = Join(m_in, L"a.txt");
    const CString destination = Join(m_out, L"a.txt");
    WriteFile(source, "content");
    WriteFile(destination, "earlier");
    ASSERT_TRUE(::SetFileAttributesW(destination.c_str(), FILE_ATTRIBUTE_READONLY));

    EXPECT_STREQ(LinkResultName(LinkPath(source, destination)), "not linked");
    EXPECT_EQ(fsvc::LastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadFile(destination), "earlier");
    EXPECT_EQ(Names(m_out), std::vector<CString>{L"a.txt"});
    ::SetFileAttributesW(destination.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A read-only source links as any other; its names stay read-only, and a resumed split takes the
// link for the source's copy.
TEST_F(LinkCompareTest, AReadOnlySourceLinksAndPassesTheResumeCheck) {
    const CString source = Join(m_in, L"a.txt");
    const CString destination = Join(m_out, L"a.txt");
    WriteFile(source, "content");
    WriteFile(destination, "earlier");
    ASSERT_TRUE(::SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_READONLY));

    fsvc::CopySource opened(source);
    EXPECT_STREQ(LinkResultName(fsvc::LinkFileAtomic(opened, destination)), "linked");
    EXPECT_EQ(ReadFile(destination), "content");
    EXPECT_TRUE(::GetFileAttributesW(destination.c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(fsvc::SameSizeAndTime(opened, destination));
    EXPECT_EQ(Names(m_out), std::vector<CString>{L"a.txt"});
    ::SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace testing_support
