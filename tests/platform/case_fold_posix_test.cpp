// Whether a target ignores case, found out by probing it, and the name keys that follow from the
// answer: checked against an exFAT file system, which ignores case as Windows volumes do, and
// against the ordinary temporary folder, which does not.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/case_insensitive_folder.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

// An exFAT folder and an ordinary temporary folder side by side.
class CaseFoldTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (m_exfat.Path().empty()) GTEST_SKIP() << m_exfat.Unavailable();
    }

    CaseInsensitiveFolder m_exfat;
    TempDir m_temp;
};

TEST_F(CaseFoldTest, TheProbeTellsTheFileSystemsApart) {
    EXPECT_TRUE(fsvc::FolderIgnoresCase(m_exfat.Path()));
    EXPECT_FALSE(fsvc::FolderIgnoresCase(m_temp.Path()));
    EXPECT_EQ(Names(m_exfat.Path()), std::vector<CString>{}) << "the probe left its file";
    EXPECT_EQ(Names(m_temp.Path()), std::vector<CString>{}) << "the probe left its file";
}

// Each pair is written in its first spelling and looked up in its second: the file system says
// whether they name one file, and the name keys made with the probe's answer must agree with it.
TEST_F(CaseFoldTest, NameKeysFoldAsTheFileSystemDoes) {
    const struct {
        const char* first;
        const char* second;
        bool sameOnExfat;
    } pairs[] = {
        {"readme.txt", "README.TXT", true},
        {"Mixed.Case", "mIXED.cASE", true},
        {"a1_b-c", "A1_B-C", true},
        {"café", "CAFÉ", true},           // Latin-1
        {"ÿ", "Ÿ", true},                 // Latin-1 lower, Latin Extended-A capital
        {"łódź", "ŁÓDŹ", true},           // Latin Extended-A
        {"журнал", "ЖУРНАЛ", true},       // Cyrillic
        {"ёж", "ЁЖ", true},               // Cyrillic beyond the basic block
        {"straße", "STRASSE", false},     // no letter folds to two
        {"ı", "I", false},                // dotless i keeps to itself
        {"report-a", "report-b", false},  // different names stay different
    };
    for (const CString& folder : {m_exfat.Path(), m_temp.Path()}) {
        const bool ignoreCase = fsvc::FolderIgnoresCase(folder);
        for (const auto& pair : pairs) {
            SCOPED_TRACE(folder + ": " + pair.first + " / " + pair.second);
            WriteFile(folder + "/" + pair.first, "x");
            struct stat st;
            const bool same = ::stat((folder + "/" + pair.second).c_str(), &st) == 0;
            EXPECT_EQ(same, ignoreCase && pair.sameOnExfat) << "the file system folds otherwise";
            EXPECT_EQ(
                fsvc::NameKey(pair.first, ignoreCase) == fsvc::NameKey(pair.second, ignoreCase),
                same);
            ASSERT_TRUE(fsvc::RemoveFile(folder + "/" + pair.first));
        }
    }
}

}  // namespace
}  // namespace testing_support
