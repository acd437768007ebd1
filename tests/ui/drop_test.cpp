// Folders and files dragged from the file manager and dropped on the dialog, delivered as the
// window system delivers a drop: which box they fill and with which folder, and that a drop starts
// nothing, writes no settings and leaves a run as it was.
#include <gtest/gtest.h>

#include "tests/ui/dialog_fixture.h"

namespace testing_support {
namespace {

// Drops real and missing paths on the dialog through the driver and checks the two path boxes, the
// settings file and the worker. The first test walks a table of drop places and items in one idle
// dialog, resetting both boxes before each case so that a refused drop shows as no change. The
// second drops on both boxes while a copy is running, then stops the copy and looks at the disk to
// see that the run kept the folders it was started with.
TEST_F(DialogTest, DropFillsTheBoxItLandsOnWithTheFolder) {
    const CString folder = m_temp / _T("拖放 50% #folder");
    const CString other = m_temp / _T("other");
    const CString file = Join(folder, _T("a file.txt"));
    const CString deepFile = Join(other, _T("sub/deep.bin"));
    MakeDirs(folder);
    WriteFile(file, "x");
    // No MakeDirs is called for `other` or its "sub"; the cases that use them rely on this write
    // to create both.
    WriteFile(deepFile, "y");
    const CString missingFile = Join(folder, _T("gone.txt"));
    // Here the parent "gone" is missing as well, whereas `missingFile` lies in a folder that
    // exists.
    const CString missingFolder = Join(other, _T("gone/deeper"));
    const std::string kept = "/kept/source";
    const std::string keptTarget = "/kept/target";
    struct Case {
        const char* name;
        int landsOn;  // 0: a spot of the dialog where no control stands
        std::vector<CString> items;
        int box;  // the box that changes; 0: the drop is refused and neither changes
        CString expected;
    };
    // The first item alone decides: {file, other} gives the file's folder, and {missingFile,
    // other} is refused rather than falling through to `other`. Of the places off the two boxes,
    // the target's browse button leads to the target box and the others listed lead to the source
    // box.
    const std::vector<Case> cases = {
        {"a folder on the source box", IDC_SRC_PATH, {folder}, IDC_SRC_PATH, folder},
        {"a folder on the target box", IDC_DES_PATH, {folder}, IDC_DES_PATH, folder},
        {"a file on the source box", IDC_SRC_PATH, {file}, IDC_SRC_PATH, folder},
        {"a file on the target box",
         IDC_DES_PATH,
         {deepFile},
         IDC_DES_PATH,
         Join(other, _T("sub"))},
        {"a folder and a file: the folder", IDC_DES_PATH, {other, file}, IDC_DES_PATH, other},
        {"a file and a folder: the file's folder",
         IDC_SRC_PATH,
         {file, other},
         IDC_SRC_PATH,
         folder},
        {"a folder beside every control", 0, {other}, IDC_SRC_PATH, other},
        {"a folder on the start button", IDC_START, {other}, IDC_SRC_PATH, other},
        {"a folder on the source's browse button", IDC_BROWSE_SRC, {other}, IDC_SRC_PATH, other},
        {"a folder on the target's browse button", IDC_BROWSE_DES, {other}, IDC_DES_PATH, other},
        {"a file on the target's browse button", IDC_BROWSE_DES, {file}, IDC_DES_PATH, folder},
        {"a folder on the progress bar", IDC_PROGRESS, {other}, IDC_SRC_PATH, other},
        {"a folder on the status line", IDC_STATE, {other}, IDC_SRC_PATH, other},
        // Nothing there: its folder would be a guess.
        {"a missing file on the source box", IDC_SRC_PATH, {missingFile}, 0, {}},
        {"a missing folder on the target box", IDC_DES_PATH, {missingFolder}, 0, {}},
        {"a missing folder on the target's browse button", IDC_BROWSE_DES, {missingFolder}, 0, {}},
        {"a missing file, then a folder", IDC_SRC_PATH, {missingFile, other}, 0, {}},
    };
    // Gives the file known content before the dialog opens, so that a drop that saved its folder
    // would alter the text compared at the end.
    Remember(kept, keptTarget);
    const std::string iniBefore = IniText();
    Run([&](DialogDriver& d) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            d.Type(IDC_SRC_PATH, kept);
            d.Type(IDC_DES_PATH, keptTarget);
            d.DropFiles(c.landsOn, c.items);
            // With `box` 0 neither comparison matches, so both boxes must still hold the kept
            // texts.
            EXPECT_EQ(d.Text(IDC_SRC_PATH), c.box == IDC_SRC_PATH ? ToUtf8(c.expected) : kept);
            EXPECT_EQ(d.Text(IDC_DES_PATH),
                      c.box == IDC_DES_PATH ? ToUtf8(c.expected) : keptTarget);
            // Nothing starts by itself.
            EXPECT_FALSE(SplitWorkerRunning());
            EXPECT_TRUE(d.Enabled(IDC_START));
        }
    });
    EXPECT_EQ(IniText(), iniBefore);
    EXPECT_TRUE(Names(m_out).empty());
    EXPECT_TRUE(Boxes().empty());
}

// Replaces both paths in the middle of a run and checks that only the boxes follow. The slow
// source keeps the worker busy with its large last file while the drops are made.
TEST_F(DialogTest, DropDuringRunFillsTheBoxAndLeavesTheRunAlone) {
    BuildSlowSource(m_src);
    const CString dropped = m_temp / _T("dropped");
    WriteSizedFile(Join(dropped, _T("never-copied.bin")), 10);
    std::string iniOfTheStart;
    Run([&](DialogDriver& d) {
        d.Type(IDC_SRC_PATH, ToUtf8(m_src));
        d.Type(IDC_DES_PATH, ToUtf8(m_out));
        d.Click(IDC_START);
        // A failure here leaves only the script; the checks after Run() are still made, and
        // `iniOfTheStart` is then empty.
        ASSERT_TRUE(WaitForSlowCopy(d));
        // Taken after the start has saved its folders and before the first drop, so a later
        // difference can only come from what follows.
        iniOfTheStart = IniText();
        d.DropFiles(IDC_SRC_PATH, {dropped});
        d.DropFiles(IDC_DES_PATH, {dropped});
        EXPECT_EQ(d.Text(IDC_SRC_PATH), ToUtf8(dropped));
        EXPECT_EQ(d.Text(IDC_DES_PATH), ToUtf8(dropped));
        // The run goes on with its own folders.
        EXPECT_TRUE(SplitWorkerRunning());
        EXPECT_FALSE(d.Enabled(IDC_START));
        EXPECT_EQ(g_folders.g_strSrcPath, m_src);
        EXPECT_EQ(g_folders.g_strDesPath, m_out);
        // The bar still counts the 21 files of the first source; the dropped folder holds just
        // one.
        EXPECT_EQ(d.ProgressMaximum(), kSlowSourceFiles);
        d.Click(IDC_STOP);
        // The worker must have ended before the output is counted below, or files could still
        // appear or go.
        EXPECT_TRUE(d.WaitUntil([&] { return !SplitWorkerRunning(); }));
    });
    EXPECT_EQ(iniOfTheStart,
              "[Kestrova]\nsrcDirPath=" + ToUtf8(m_src) + "\ndesDirPath=" + ToUtf8(m_out) + "\n");
    EXPECT_EQ(IniText(), iniOfTheStart);
    // The 20 small files out of 21: the stop catches the large one, which must leave no entry
    // here.
    EXPECT_EQ(Names(Join(m_out, _T("data1"))).size(), 20u);
    // Had the run switched to the new target, its output would stand beside this file.
    EXPECT_EQ(Names(dropped), std::vector<CString>{_T("never-copied.bin")});
}

}  // namespace
}  // namespace testing_support
