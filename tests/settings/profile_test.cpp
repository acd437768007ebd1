// Profile strings through their two calls only: what a value read back is, whatever the file's
// form on the platform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/profile.h"
#include "tests/support/recorders.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::Exists;
using testing_support::TempDir;
using testing_support::U8;

constexpr DWORD kBufferSize = 260;

class ProfileTest : public ::testing::Test {
  protected:
    // The value read with a buffer of `size` characters, and the count the call gave.
    CString Read(const CString& section, const CString& key, DWORD size = kBufferSize,
                 const CString& defaultValue = _T("")) {
        std::vector<TCHAR> buffer(size + 1, _T('#'));  // one more, to see nothing is written past
        m_copied =
            fsvc::GetPrivateProfileString(section, key, defaultValue, buffer.data(), size, m_file);
        EXPECT_EQ(buffer[size], _T('#')) << "written past the buffer";
        if (size == 0) return CString(buffer.data(), 0);
        return CString(buffer.data());
    }
    BOOL Write(const CString& section, const CString& key, const CString& value) {
        return fsvc::WritePrivateProfileString(section, key, value, m_file);
    }

    TempDir m_temp;
    CString m_file = m_temp / _T("test.ini");
    DWORD m_copied = 0;
};

TEST_F(ProfileTest, MissingFileGivesTheDefaultAndStaysMissing) {
    EXPECT_EQ(U8(Read(_T("S"), _T("k"), kBufferSize, _T("fallback"))), "fallback");
    EXPECT_EQ(m_copied, 8u);
    EXPECT_EQ(Read(_T("S"), _T("k")), _T(""));
    EXPECT_EQ(m_copied, 0u);
    EXPECT_FALSE(Exists(m_file));
}

TEST_F(ProfileTest, WriteCreatesTheFileAndReadsBack) {
    ASSERT_TRUE(Write(_T("Kestrova"), _T("srcDirPath"), _T("/data/in")));
    ASSERT_TRUE(Exists(m_file));
    EXPECT_EQ(U8(Read(_T("Kestrova"), _T("srcDirPath"))), "/data/in");
    EXPECT_EQ(m_copied, 8u);
}

TEST_F(ProfileTest, MissingSectionOrKeyGivesTheDefaultForThatKeyOnly) {
    ASSERT_TRUE(Write(_T("Kestrova"), _T("srcDirPath"), _T("/a")));
    ASSERT_TRUE(Write(_T("Other"), _T("desDirPath"), _T("/b")));
    EXPECT_EQ(U8(Read(_T("Kestrova"), _T("srcDirPath"))), "/a");
    EXPECT_EQ(U8(Read(_T("Kestrova"), _T("desDirPath"), kBufferSize, _T("none"))), "none");
    EXPECT_EQ(U8(Read(_T("Missing"), _T("srcDirPath"), kBufferSize, _T("none"))), "none");
    EXPECT_EQ(U8(Read(_T("Other"), _T("desDirPath"))), "/b");
}

TEST_F(ProfileTest, ReplacingOneKeyKeepsTheOthers) {
    ASSERT_TRUE(Write(_T("Kestrova"), _T("srcDirPath"), _T("/one")));
    ASSERT_TRUE(Write(_T("Kestrova"), _T("desDirPath"), _T("/two")));
    ASSERT_TRUE(Write(_T("Other"), _T("srcDirPath"), _T("/three")));
    ASSERT_TRUE(Write(_T("Kestrova"), _T("srcDirPath"), _T("/four")));
    EXPECT_EQ(U8(Read(_T("Kestrova"), _T("srcDirPath"))), "/four");
    EXPECT_EQ(U8(Read(_T("Kestrova"), _T("desDirPath"))), "/two");
    EXPECT_EQ(U8(Read(_T("Other"), _T("srcDirPath"))), "/three");
    // An empty value is a value: the key is there, so the default does not apply.
    ASSERT_TRUE(Write(_T("Kestrova"), _T("desDirPath"), _T("")));
    EXPECT_EQ(U8(Read(_T("Kestrova"), _T("desDirPath"), kBufferSize, _T("none"))), "");
}

TEST_F(ProfileTest, SectionAndKeyNamesMatchIgnoringCase) {
    ASSERT_TRUE(Write(_T("Kestrova"), _T("srcDirPath"), _T("/first")));
    EXPECT_EQ(U8(Read(_T("KESTROVA"), _T("SRCDIRPATH"))), "/first");
    EXPECT_EQ(U8(Read(_T("kestrova"), _T("srcdirpath"))), "/first");
    // A write under other case finds the same key rather than adding a second one.
    ASSERT_TRUE(Write(_T("kESTROVA"), _T("SrcDirPath"), _T("/second")));
    EXPECT_EQ(U8(Read(_T("Kestrova"), _T("srcDirPath"))), "/second");
}

// Values are stored as typed: the dialog's texts must come back unchanged. The Windows
// profile-string calls drop blanks around a value and one pair of quotes around it, which the
// last column gives. The file is made as the settings make it, so that on Windows it is UTF-16 and
// holds any text.
TEST_F(ProfileTest, ValuesRoundTripExactly) {
    struct Case {
        CString value;
        CString trimmed;  // read back where values are not kept as typed
    };
    const std::vector<Case> cases = {
        {_T("/plain/folder"), _T("/plain/folder")},
        {_T("  /leading and trailing blanks  "), _T("/leading and trailing blanks")},
        {_T("\t/tab at both ends\t"), _T("/tab at both ends")},
        {_T("\"/quoted folder\""), _T("/quoted folder")},
        {_T("'single'"), _T("single")},
        {_T("/a=b;c#d [e]"), _T("/a=b;c#d [e]")},
        {_T("/数据/拆分 目录"), _T("/数据/拆分 目录")},
        {_T("/Ёлка/Ünïcödé/😀"), _T("/Ёлка/Ünïcödé/😀")},
        {_T(" "), _T("")},
        {_T(""), _T("")},
    };
    ASSERT_EQ(fsvc::CreateProfileFile(m_file), fsvc::CreateNewResult::kCreated);
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.value));
        const CString& expected =
            testing_support::ProfileKeepsValuesAsTyped() ? c.value : c.trimmed;
        ASSERT_TRUE(Write(_T("Kestrova"), _T("srcDirPath"), c.value));
        EXPECT_EQ(Read(_T("Kestrova"), _T("srcDirPath")), expected);
        EXPECT_EQ(m_copied, expected.size());
    }
}

// The buffer holds size-1 characters and the NUL: longer values arrive cut.
TEST_F(ProfileTest, ValuesLongerThanTheBufferAreCut) {
    struct Case {
        size_t length;
        DWORD size;
        size_t expected;
    };
    const std::vector<Case> cases = {
        {258, 260, 258},  {259, 260, 259}, {260, 260, 259}, {261, 260, 259},
        {1000, 260, 259}, {5, 1, 0},       {5, 2, 1},       {5, 6, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length) + ", size " + std::to_string(c.size));
        CString value;
        for (size_t i = 0; i < c.length; ++i) value += static_cast<TCHAR>(_T('a') + i % 26);
        ASSERT_TRUE(Write(_T("Kestrova"), _T("srcDirPath"), value));
        EXPECT_EQ(Read(_T("Kestrova"), _T("srcDirPath"), c.size), value.substr(0, c.expected));
        EXPECT_EQ(m_copied, c.expected);
    }
}

TEST_F(ProfileTest, DefaultIsCutLikeAValueAndSizeZeroCopiesNothing) {
    EXPECT_EQ(U8(Read(_T("S"), _T("k"), 4, _T("default"))), "def");
    EXPECT_EQ(m_copied, 3u);
    EXPECT_EQ(Read(_T("S"), _T("k"), 0, _T("default")), _T(""));
    EXPECT_EQ(m_copied, 0u);
}

TEST_F(ProfileTest, AFolderInTheFilesPlaceReadsAsMissingAndTakesNoWrite) {
    testing_support::MakeDirs(m_file);
    EXPECT_EQ(U8(Read(_T("S"), _T("k"), kBufferSize, _T("none"))), "none");
    EXPECT_FALSE(Write(_T("S"), _T("k"), _T("v")));
}

}  // namespace
