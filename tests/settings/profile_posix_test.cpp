// Profile strings on Linux: the file's exact bytes after a write, reading files written by hand,
// and what the file system around the file does to a write.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "tests/support/recorders.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace {

using testing_support::Exists;
using testing_support::FsPath;
using testing_support::Names;
using testing_support::ReadFile;
using testing_support::RunningAsRoot;
using testing_support::RunUnprivileged;
using testing_support::TempDir;
using testing_support::UnprivilegedRun;
using testing_support::WriteFile;

// Runs the profile calls against one file in a temporary folder. Read and Write fix the file and
// the default, so that a test names only section, key and value; no file exists until a test or a
// first write makes it.
class ProfilePosixTest : public ::testing::Test {
  protected:
    // A size of 260 leaves 259 bytes for the value and one for the closing NUL. The result
    // "<default>" means that no such key was found, which keeps it apart from a key that is there
    // with an empty value.
    std::string Read(const std::string& section, const std::string& key, DWORD size = 260) {
        std::vector<char> buffer(size);
        fsvc::GetPrivateProfileString(section, key, "<default>", buffer.data(), size, m_file);
        return buffer.data();
    }
    BOOL Write(const std::string& section, const std::string& key, const std::string& value) {
        return fsvc::WritePrivateProfileString(section, key, value, m_file);
    }
    // The mask drops the file type from st_mode and keeps the permission, set-user-ID,
    // set-group-ID and sticky bits, so a plain file of mode 0640 compares equal to 0640.
    mode_t Mode(const std::string& path) {
        struct stat st;
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    // Only the settings file is in the folder: no temporary file was left behind.
    void ExpectOnlyTheFile() { EXPECT_EQ(Names(m_temp.Path()), std::vector<CString>{"test.ini"}); }

    TempDir m_temp;
    // Built from m_temp, which must therefore be declared first.
    CString m_file = m_temp / "test.ini";
};

TEST_F(ProfilePosixTest, NewFileHoldsTheSectionThenTheKeysInWriteOrder) {
    ASSERT_TRUE(Write("Kestrova", "srcDirPath", "/in"));
    ASSERT_TRUE(Write("Kestrova", "desDirPath", "/out"));
    EXPECT_EQ(ReadFile(m_file), "[Kestrova]\nsrcDirPath=/in\ndesDirPath=/out\n");
    ExpectOnlyTheFile();
}

// Each case starts from a file written by hand and writes one key.
TEST_F(ProfilePosixTest, WriteChangesOnlyWhatItMust) {
    struct Case {
        const char* name;
        std::string before;
        std::string section, key, value;
        std::string after;
    };
    // Ends in a blank line, which a new section must leave in place: the expected text is this
    // one, byte for byte, with the section behind it.
    const std::string other = "; settings\n\n[Other]\nsrcDirPath=/keep\n\n";
    // Names match without regard to case, and a replaced line keeps everything up to its '=': a
    // write to "kestrova" turns "  SrcDirPath = /old " into "  SrcDirPath =/new". With a repeated
    // section the key is looked for beyond the first one before it is added, so b=3 lands in the
    // second [K]. A file without a final line end gains one before a new section, yet a key added
    // below a bare "[Kestrova]" ends without one.
    const std::vector<Case> cases = {
        {"empty file", "", "Kestrova", "srcDirPath", "/v", "[Kestrova]\nsrcDirPath=/v\n"},
        {"section added after the others", other, "Kestrova", "srcDirPath", "/v",
         other + "[Kestrova]\nsrcDirPath=/v\n"},
        {"last line without its line end", "[Other]\nx=1", "Kestrova", "k", "v",
         "[Other]\nx=1\n[Kestrova]\nk=v\n"},
        {"value replaced in place",
         "a=0\n[Kestrova]\n  SrcDirPath = /old \n# note\ndesDirPath=/d\n", "kestrova", "srcDirPath",
         "/new", "a=0\n[Kestrova]\n  SrcDirPath =/new\n# note\ndesDirPath=/d\n"},
        {"key added after the section's last key, before the gap to the next",
         "[Kestrova]\nsrcDirPath=/s\n\n; next\n[Other]\nx=1\n", "Kestrova", "desDirPath", "/d",
         "[Kestrova]\nsrcDirPath=/s\ndesDirPath=/d\n\n; next\n[Other]\nx=1\n"},
        {"key added to a section without keys and without a line end", "[Kestrova]", "Kestrova",
         "desDirPath", "/d", "[Kestrova]\ndesDirPath=/d"},
        {"the first of two sections of the same name", "[K]\na=1\n[K]\nb=2\n", "K", "b", "3",
         "[K]\na=1\n[K]\nb=3\n"},
        {"key of the same name in another section untouched", "[Other]\nk=1\n[Kestrova]\n",
         "Kestrova", "k", "2", "[Other]\nk=1\n[Kestrova]\nk=2\n"},
        {"windows line ends kept and used", "[Other]\r\nx=1\r\n[Kestrova]\r\nk=old\r\n", "Kestrova",
         "k", "new", "[Other]\r\nx=1\r\n[Kestrova]\r\nk=new\r\n"},
        {"windows line ends for a new section", "[Other]\r\nx=1\r\n", "Kestrova", "k", "v",
         "[Other]\r\nx=1\r\n[Kestrova]\r\nk=v\r\n"},
        {"byte-order mark kept", "\xEF\xBB\xBF[Kestrova]\nk=old\n", "Kestrova", "k", "new",
         "\xEF\xBB\xBF[Kestrova]\nk=new\n"},
        {"byte-order mark alone", "\xEF\xBB\xBF", "Kestrova", "k", "v",
         "\xEF\xBB\xBF[Kestrova]\nk=v\n"},
        {"blanks around the section name", "[ Kestrova ]\nk=old\n", "Kestrova", "k", "new",
         "[ Kestrova ]\nk=new\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(m_file, c.before);
        ASSERT_TRUE(Write(c.section, c.key, c.value));
        EXPECT_EQ(ReadFile(m_file), c.after);
        EXPECT_EQ(Read(c.section, c.key), c.value);
    }
    ExpectOnlyTheFile();
}

TEST_F(ProfilePosixTest, ReadsFilesWrittenByHand) {
    struct Case {
        const char* name;
        std::string content;
        std::string expected;  // the value of srcDirPath in [Kestrova]
    };
    // The last content starts with a NUL, so it needs its explicit length of 4; as a plain literal
    // it would end before its first byte and test an empty file instead.
    const std::vector<Case> cases = {
        {"plain", "[Kestrova]\nsrcDirPath=/a\n", "/a"},
        {"blanks around the key name", "[Kestrova]\n\t srcDirPath \t=/a\n", "/a"},
        {"blanks in the value kept", "[Kestrova]\nsrcDirPath= /a b \n", " /a b "},
        {"quotes kept", "[Kestrova]\nsrcDirPath=\"/a\"\n", "\"/a\""},
        {"only the first '=' splits", "[Kestrova]\nsrcDirPath==/a=b\n", "=/a=b"},
        {"windows line end not part of the value", "[Kestrova]\r\nsrcDirPath=/a\r\n", "/a"},
        {"no line end at the end", "[Kestrova]\nsrcDirPath=/a", "/a"},
        {"byte-order mark skipped", "\xEF\xBB\xBF[Kestrova]\nsrcDirPath=/a\n", "/a"},
        {"comments are not keys", "[Kestrova]\n;srcDirPath=/c\n#srcDirPath=/c\nsrcDirPath=/a\n",
         "/a"},
        {"first of two keys", "[Kestrova]\nsrcDirPath=/a\nsrcDirPath=/b\n", "/a"},
        {"key in a second section of the same name",
         "[Kestrova]\nx=1\n[Other]\n[KESTROVA]\n"
         "srcDirPath=/a\n",
         "/a"},
        {"key before any section is in none", "srcDirPath=/x\n[Kestrova]\n", "<default>"},
        {"key of another section", "[Kestrova]\n[Other]\nsrcDirPath=/x\n", "<default>"},
        {"section name is not a prefix", "[Kestrova2]\nsrcDirPath=/x\n", "<default>"},
        {"key name is not a prefix", "[Kestrova]\nsrcDirPathX=/x\n", "<default>"},
        {"empty value", "[Kestrova]\nsrcDirPath=\n", ""},
        {"not text at all", std::string("\0\xFF\x01[", 4), "<default>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(m_file, c.content);
        EXPECT_EQ(Read("Kestrova", "srcDirPath"), c.expected);
    }
}

// Linux file names are bytes: a folder name that is not valid UTF-8 comes back byte for byte.
TEST_F(ProfilePosixTest, BytesThatAreNotUtf8RoundTrip) {
    // Each value breaks UTF-8 in another way: bytes that never occur in it, a three-byte sequence
    // short of its last byte, a lead byte with nothing after it, and a continuation byte without a
    // lead. All are far below 259 bytes, so no cut plays a part.
    const std::vector<std::string> values = {"/data/\xFF\xFE", "/\xE4\xB8", "/caf\xE9", "/\x80x"};
    for (const std::string& value : values) {
        ASSERT_TRUE(Write("Kestrova", "srcDirPath", value));
        EXPECT_EQ(Read("Kestrova", "srcDirPath"), value);
    }
}

// A character here is a byte, but the cut never leaves half a UTF-8 sequence behind.
TEST_F(ProfilePosixTest, CutEndsBeforeASplitUtf8Sequence) {
    // Fills all but one of the 259 bytes Read can return, so whatever follows has room for a
    // single byte.
    const std::string a258(258, 'a');
    struct Case {
        std::string value;
        std::string expected;
    };
    // The cut steps back only when it would split a complete sequence. 256 letters and "中x" are
    // 260 bytes; cut to 259 they end right after "中" and lose just the x. With 257 letters the cut
    // would fall after the second byte of "中", so the value shrinks to 257.
    const std::vector<Case> cases = {
        {a258 + "中", a258},  // 3 bytes from byte 258: all dropped
        {std::string(257, 'a') + "中", std::string(257, 'a')},          // would keep 2 of 3 bytes
        {std::string(256, 'a') + "中x", std::string(256, 'a') + "中"},  // ends exactly at 259
        {a258 + "é", a258},                                             // 2 bytes from byte 258
        {a258 + "😀", a258},                                             // 4 bytes from byte 258
        {a258 + "\x80\x80", a258 + "\x80"},                             // no sequence: cut anywhere
        {a258 + "\xE4\xB8", a258 + "\xE4"},  // incomplete sequence: cut anywhere
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Write("Kestrova", "srcDirPath", c.value));
        EXPECT_EQ(Read("Kestrova", "srcDirPath"), c.expected) << c.value.size() << " bytes";
    }
}

// A value with a line break or a NUL, and names the reader could not find again, write nothing.
TEST_F(ProfilePosixTest, UnstorableTextsWriteNothing) {
    const std::string before = "[Kestrova]\nsrcDirPath=/keep\n";
    struct Case {
        std::string section, key, value;
    };
    // Key "a=b" with value "/v" would make the line "a=b=/v", which the reader splits at the first
    // '=' into key a and value "b=/v". The value with the NUL needs its explicit length of 4, or
    // the literal would end at "/a" and be storable.
    const std::vector<Case> cases = {
        {"Kestrova", "srcDirPath", "/a\nb"},
        {"Kestrova", "srcDirPath", "/a\r"},
        {"Kestrova", "srcDirPath", std::string("/a\0b", 4)},
        {"Kestrova", "", "/v"},
        {"Kestrova", " srcDirPath", "/v"},
        {"Kestrova", "a=b", "/v"},
        {"Kes]trova", "k", "/v"},
        {"", "k", "/v"},
        {"Kestrova", "a\nb", "/v"},
    };
    WriteFile(m_file, before);
    for (const Case& c : cases) {
        EXPECT_FALSE(Write(c.section, c.key, c.value))
            << c.section << "|" << c.key << "|" << c.value;
        EXPECT_EQ(ReadFile(m_file), before);
    }
    ExpectOnlyTheFile();
}

TEST_F(ProfilePosixTest, WriteKeepsPermissionBits) {
    WriteFile(m_file, "[Kestrova]\n");
    ASSERT_EQ(::chmod(m_file.c_str(), 0640), 0);
    ASSERT_TRUE(Write("Kestrova", "k", "v"));
    // New content arrives as a temporary file that takes the old one's place, so the old mode has
    // to be carried over to it.
    EXPECT_EQ(Mode(m_file), 0640u);

    // A new file gets the user's usual mode: 0666 less the umask.
    const mode_t mask = ::umask(022);
    const CString fresh = m_temp / "fresh.ini";
    const BOOL written = fsvc::WritePrivateProfileString("Kestrova", "k", "v", fresh);
    ::umask(mask);
    // Checked only after the umask is back, because a failed ASSERT returns at once and would
    // leave 022 set for the whole process.
    ASSERT_TRUE(written);
    EXPECT_EQ(Mode(fresh), 0644u);
}

// Renaming a new file onto the link's own name would leave a plain file there and the old text in
// real.ini, so the write has to resolve the link first.
TEST_F(ProfilePosixTest, WriteGoesThroughALinkToItsFile) {
    const CString real = m_temp / "real.ini";
    WriteFile(real, "[Kestrova]\nk=old\n");
    std::filesystem::create_symlink(FsPath(real), FsPath(m_file));
    ASSERT_TRUE(Write("Kestrova", "k", "new"));
    EXPECT_TRUE(std::filesystem::is_symlink(FsPath(m_file)));
    EXPECT_EQ(ReadFile(real), "[Kestrova]\nk=new\n");
}

TEST_F(ProfilePosixTest, ReadOnlyFileIsNotWritten) {
    const std::string before = "[Kestrova]\nk=old\n";
    WriteFile(m_file, before);
    ASSERT_EQ(::chmod(m_file.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(m_temp.Path().c_str(), 0777), 0);  // the folder would allow a rename

    // Root passes over permission bits, so the write has to run as an ordinary user to be refused
    // at all. The outcome comes back as text in run.output.
    const UnprivilegedRun run = RunUnprivileged(
        [&] { return std::string(Write("Kestrova", "k", "new") ? "written" : "refused"); },
        m_temp.Path());
    // Tested before run.ran: this case counts as skipped, whereas a run that failed to take place
    // otherwise fails the test.
    if (run.noDrop) GTEST_SKIP() << run.reason;
    ASSERT_TRUE(run.ran) << run.reason;
    EXPECT_EQ(run.output, "refused");
    EXPECT_EQ(ReadFile(m_file), before);
    ExpectOnlyTheFile();
}

TEST_F(ProfilePosixTest, UnwritableFolderWritesNothingAndLeavesNoTemporaryFile) {
    const std::string before = "[Kestrova]\nk=old\n";
    WriteFile(m_file, before);
    ASSERT_EQ(::chmod(m_file.c_str(), 0666), 0);  // the file itself may be written
    // Mode 0555 lets the user enter the folder and list its names, but neither create nor rename
    // in it.
    ASSERT_EQ(::chmod(m_temp.Path().c_str(), 0555), 0);

    const UnprivilegedRun run = RunUnprivileged(
        [&] {
            const BOOL existing = Write("Kestrova", "k", "new");
            // A file that does not exist yet needs the folder's permission as well, so both kinds
            // of write are tried in one run.
            const BOOL fresh =
                fsvc::WritePrivateProfileString("Kestrova", "k", "v", m_temp / "fresh.ini");
            return std::string(existing ? "written " : "refused ") +
                   (fresh ? "written" : "refused");
        },
        m_temp.Path());
    if (run.noDrop) GTEST_SKIP() << run.reason;
    ASSERT_TRUE(run.ran) << run.reason;
    // The new content can only reach the file through a temporary file beside it.
    EXPECT_EQ(run.output, "refused refused");
    EXPECT_EQ(ReadFile(m_file), before);
    ExpectOnlyTheFile();
}

TEST_F(ProfilePosixTest, UnreadableFileGivesTheDefaultAndTakesNoWrite) {
    WriteFile(m_file, "[Kestrova]\nk=secret\n");
    // No ordinary user can read the content now, while the folder's 0777 would still let a new
    // file take its place.
    ASSERT_EQ(::chmod(m_file.c_str(), 0200), 0);
    ASSERT_EQ(::chmod(m_temp.Path().c_str(), 0777), 0);

    const UnprivilegedRun run = RunUnprivileged(
        [&] {
            // A write that could not read the file first would lose its other lines.
            return Read("Kestrova", "k") + " " + (Write("Other", "x", "1") ? "written" : "refused");
        },
        m_temp.Path());
    if (run.noDrop) GTEST_SKIP() << run.reason;
    ASSERT_TRUE(run.ran) << run.reason;
    // The read answers as for a missing key, while the write to another section is refused rather
    // than starting from an empty file.
    EXPECT_EQ(run.output, "<default> refused");
    EXPECT_EQ(ReadFile(m_file), "[Kestrova]\nk=secret\n");
}

}  // namespace
