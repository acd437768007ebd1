// Profile files on Windows: the system's profile-string calls keep a file that starts with the
// UTF-16LE byte-order mark in UTF-16 and any other file in the ANSI code page. Every file these
// services create starts with the mark, so any folder name comes back unchanged; a file that is
// there already is read and written in the form it has.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/profile.h"
#include "tests/support/recorders.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::Exists;
using testing_support::MakeDirs;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::U8;
using testing_support::WriteFile;

const std::string kMark("\xFF\xFE", 2);

// The bytes of `text` in UTF-16LE.
std::string Utf16Le(const std::wstring& text) {
    std::string bytes;
    for (const wchar_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

class ProfileWin32Test : public ::testing::Test {
  protected:
    CString Read(const CString& key, DWORD size = 260) {
        std::vector<wchar_t> buffer(size + 1, L'#');
        m_copied =
            fsvc::GetPrivateProfileString(L"Kestrova", key, L"", buffer.data(), size, m_file);
        EXPECT_EQ(buffer[size], L'#') << "written past the buffer";
        return CString(buffer.data());
    }
    BOOL Write(const CString& key, const CString& value) {
        return fsvc::WritePrivateProfileString(L"Kestrova", key, value, m_file);
    }

    TempDir m_temp;
    CString m_file = m_temp / L"Kestrova.ini";
    DWORD m_copied = 0;
};

TEST_F(ProfileWin32Test, CreateProfileFileWritesOnlyTheMarkAndOnlyIntoAFreeName) {
    const std::string handWritten = "[Kestrova]\r\nsrcDirPath=C:\\in\r\n";
    WriteFile(m_temp / L"existing.ini", handWritten);
    MakeDirs(m_temp / L"folder.ini");
    const struct {
        const char* what;
        CString path;
        fsvc::CreateNewResult result;
    } cases[] = {
        {"free name", m_temp / L"new.ini", fsvc::CreateNewResult::kCreated},
        {"existing file", m_temp / L"existing.ini", fsvc::CreateNewResult::kExists},
        {"existing file, other case", m_temp / L"EXISTING.INI", fsvc::CreateNewResult::kExists},
        {"a folder", m_temp / L"folder.ini", fsvc::CreateNewResult::kExists},
        {"missing folder", m_temp / L"missing\\new.ini", fsvc::CreateNewResult::kFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fsvc::CreateProfileFile(c.path), c.result);
    }
    EXPECT_EQ(ReadFile(m_temp / L"new.ini"), kMark);
    EXPECT_EQ(ReadFile(m_temp / L"existing.ini"), handWritten);
    EXPECT_FALSE(Exists(m_temp / L"missing"));
}

// Folder names from scripts outside any ANSI code page, and characters outside the Basic
// Multilingual Plane, written into the settings file as loading creates it and into a file that a
// write creates.
TEST_F(ProfileWin32Test, NamesOutsideTheAnsiCodePageComeBackUnchanged) {
    const std::vector<CString> values = {
        L"C:\\数据\\源文件夹", L"D:\\目标 文件夹\\输出",
        L"C:\\Ёлка\\Ünïcödé",  L"C:\\한국어\\ελληνικά\\עברית",
        L"C:\\😀\\𠀋",
    };
    for (const bool createdFirst : {true, false}) {
        SCOPED_TRACE(createdFirst ? "created by CreateProfileFile" : "created by the write");
        ::DeleteFileW(m_file.c_str());
        if (createdFirst) {
            ASSERT_EQ(fsvc::CreateProfileFile(m_file), fsvc::CreateNewResult::kCreated);
        }
        for (const CString& value : values) {
            SCOPED_TRACE(U8(value));
            ASSERT_TRUE(Write(L"srcDirPath", value));
            ASSERT_TRUE(Write(L"desDirPath", value + L"\\out"));
            EXPECT_EQ(Read(L"srcDirPath"), value);
            EXPECT_EQ(m_copied, value.size());
            EXPECT_EQ(Read(L"desDirPath"), value + L"\\out");
        }
        const std::string bytes = ReadFile(m_file);
        EXPECT_EQ(bytes.compare(0, 2, kMark), 0) << "the file lost its mark";
        EXPECT_NE(bytes.find(Utf16Le(L"[Kestrova]")), std::string::npos);
        EXPECT_NE(bytes.find(Utf16Le(values.back())), std::string::npos);
    }
}

// A file without the mark (an earlier version's, or one written by hand) is read as ANSI text and
// stays in that form when a value is replaced.
TEST_F(ProfileWin32Test, ExistingFileWithoutTheMarkIsReadAsItIs) {
    const std::string content =
        "; kept\r\n[Other]\r\nx=1\r\n\r\n[Kestrova]\r\ndesDirPath=D:\\out\r\nsrcDirPath=C:\\in\r\n";
    WriteFile(m_file, content);
    EXPECT_EQ(fsvc::CreateProfileFile(m_file), fsvc::CreateNewResult::kExists);
    EXPECT_EQ(ReadFile(m_file), content);
    EXPECT_EQ(Read(L"srcDirPath"), L"C:\\in");
    EXPECT_EQ(Read(L"desDirPath"), L"D:\\out");

    ASSERT_TRUE(Write(L"srcDirPath", L"C:\\new"));
    EXPECT_EQ(Read(L"srcDirPath"), L"C:\\new");
    const std::string bytes = ReadFile(m_file);
    EXPECT_EQ(bytes.compare(0, 8, "; kept\r\n"), 0) << "the file was converted";
    EXPECT_NE(bytes.find("srcDirPath=C:\\new"), std::string::npos);
    EXPECT_NE(bytes.find("[Other]\r\nx=1"), std::string::npos);
}

// The dialog reads with a buffer of 260 characters: 259 of a value and the NUL, whatever script
// the characters are in.
TEST_F(ProfileWin32Test, ValuesAreCutTo259Units) {
    ASSERT_EQ(fsvc::CreateProfileFile(m_file), fsvc::CreateNewResult::kCreated);
    const struct {
        size_t length;
        size_t expected;
    } cases[] = {{258, 258}, {259, 259}, {260, 259}, {261, 259}, {1000, 259}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        CString value = L"C:\\";
        while (value.size() < c.length) value += static_cast<wchar_t>(L'文' + value.size() % 50);
        ASSERT_TRUE(Write(L"srcDirPath", value));
        EXPECT_EQ(Read(L"srcDirPath"), value.substr(0, c.expected));
        EXPECT_EQ(m_copied, c.expected);
    }
}

// The system's reader takes off blanks around a value and one pair of quotes enclosing it; the
// rest of the value is kept as written.
TEST_F(ProfileWin32Test, TheSystemReaderTrimsBlanksAndEnclosingQuotes) {
    ASSERT_EQ(fsvc::CreateProfileFile(m_file), fsvc::CreateNewResult::kCreated);
    const struct {
        const wchar_t* written;
        const wchar_t* read;
    } cases[] = {
        {L"C:\\plain", L"C:\\plain"},
        {L"  C:\\blanks  ", L"C:\\blanks"},
        {L"\"C:\\quoted folder\"", L"C:\\quoted folder"},
        {L"'C:\\single'", L"C:\\single"},
        {L"C:\\a=b;c#d [e]", L"C:\\a=b;c#d [e]"},
        {L"C:\\inner \"quotes\" kept", L"C:\\inner \"quotes\" kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.written));
        ASSERT_TRUE(Write(L"srcDirPath", c.written));
        EXPECT_EQ(Read(L"srcDirPath"), c.read);
    }
}

}  // namespace
