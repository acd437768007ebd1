// The dialog's commands driven as a user would: opening, start with its checks, runs, cancel,
// close and Escape in each state, the pickers, and what reaches the settings file.
#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "tests/support/process.h"
#include "tests/ui/dialog_fixture.h"

namespace testing_support {
namespace {

const char kIdle[] = "Spliting：";

TEST_F(DialogTest, FirstOpeningWithoutSettingsFile) {
    ASSERT_FALSE(IniExists());
    Run([&](DialogDriver& d) {
        EXPECT_EQ(d.Text(IDC_SRC_PATH), "");
        EXPECT_EQ(d.Text(IDC_DES_PATH), "");
        EXPECT_EQ(d.Text(IDC_STATE), kIdle);
        EXPECT_EQ(d.ProgressValue(), 0);
        EXPECT_EQ(d.FocusedControl(), IDC_START);
        EXPECT_EQ(g_nBatch, 1);
    });
    EXPECT_TRUE(IniExists());
    EXPECT_EQ(IniText(), "");
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(DialogTest, RememberedFoldersShownExactlyEvenWhenGone) {
    Remember("  /no/such/文件夹 ", "/tmp/target folder");
    Run([&](DialogDriver& d) {
        EXPECT_EQ(d.Text(IDC_SRC_PATH), AsRememberedValueReadsBack("  /no/such/文件夹 "));
        EXPECT_EQ(d.Text(IDC_DES_PATH), "/tmp/target folder");
    });
    EXPECT_TRUE(Boxes().empty());
}

// A refused start: only the first failing check's box, the steps before the checks still take
// effect, and nothing else changes.
TEST_F(DialogTest, RefusedStartsShowOneMessageAndChangeNothingElse) {
    const std::string src = ToUtf8(m_src);
    const std::string out = ToUtf8(m_out);
    const std::string file = ToUtf8(m_temp / _T("plain.txt"));
    WriteFile(m_temp / _T("plain.txt"), "x");
    struct Case {
        const char* name;
        std::string source;
        std::string target;
        const char* box;
        // Why the row does not run on this platform; empty where it does.
        std::string unavailable;
    };
    // Where a name cannot end in a blank, the system drops the blank at the end of a path, so the
    // path names the existing folder and the start is accepted.
    const std::string trailingBlank =
        ValidName(_T("folder ")) ? "" : "a blank at the end of a path is dropped here";
    const std::vector<Case> cases = {
        {"both empty", "", "", "源文件路径不存在", ""},
        {"source empty, target fine", "", out, "源文件路径不存在", ""},
        {"source missing, target missing", src + "/missing", out + "/missing", "源文件路径不存在",
         ""},
        {"source with a trailing blank", src + " ", out, "源文件路径不存在", trailingBlank},
        {"source with a leading blank", " " + src, out, "源文件路径不存在", ""},
        {"target empty", src, "", "目标文件路径不存在", ""},
        {"target missing", src, out + "/missing", "目标文件路径不存在", ""},
        {"target with a trailing blank", src, out + " ", "目标文件路径不存在", trailingBlank},
        // A file given as a folder: the run would copy nothing, or fail every copy, and look
        // finished.
        {"source a file", file, out, "源文件路径不是文件夹", ""},
        {"source a file, target missing", file, out + "/missing", "源文件路径不是文件夹", ""},
        {"source missing, target a file", src + "/missing", file, "源文件路径不存在", ""},
        {"target a file", src, file, "目标文件路径不是文件夹", ""},
        {"both files", file, file, "源文件路径不是文件夹", ""},
    };
    Remember("/earlier/source", "/earlier/target");
    const std::string iniBefore = IniText();
    Run([&](DialogDriver& d) {
        for (const Case& c : cases) {
            if (!RowRunsHere(c.name, c.unavailable)) continue;
            SCOPED_TRACE(c.name);
            m_log.Clear();
            g_nBatch = 7;
            g_vecFiles.assign(3, _T("/x"));
            g_vecNotes.resize(2);
            d.Type(IDC_SRC_PATH, c.source);
            d.Type(IDC_DES_PATH, c.target);
            d.Click(IDC_START);
            EXPECT_EQ(Boxes(), std::vector<std::string>{std::string("owned-box 错误 | ") + c.box});
            EXPECT_EQ(m_boxes.OwnerOfLastOwnedBox(), m_app.m_pMainWnd);
            EXPECT_EQ(g_nBatch, 1);
            EXPECT_TRUE(g_vecFiles.empty());
            EXPECT_TRUE(g_vecNotes.empty());
            EXPECT_EQ(d.ProgressValue(), 0);
            EXPECT_EQ(d.Text(IDC_STATE), kIdle);
            EXPECT_TRUE(d.Enabled(IDC_START));
            EXPECT_EQ(g_hThread, nullptr);
        }
    });
    EXPECT_EQ(IniText(), iniBefore);
}

TEST_F(DialogTest, RunSplitsSavesFoldersAndEndsFull) {
    WriteSizedFile(Join(m_src, _T("a.bin")), 3 * 1024 * 1024, 1);
    WriteSizedFile(Join(m_src, _T("sub/b.bin")), 3 * 1024 * 1024, 2);
    WriteSizedFile(Join(m_src, _T("sub/c.txt")), 10, 3);
    Run([&](DialogDriver& d) {
        d.Type(IDC_SRC_PATH, ToUtf8(m_src));
        d.Type(IDC_DES_PATH, ToUtf8(m_out));
        d.Click(IDC_START);
        ASSERT_TRUE(WaitForRunEnd(d));
        EXPECT_EQ(d.Text(IDC_STATE), "Spliting：100%");
        EXPECT_TRUE(d.Enabled(IDC_START));
        EXPECT_EQ(d.ProgressMaximum(), 3);
        EXPECT_EQ(d.ProgressValue(), 3);
    });
    EXPECT_EQ(Names(m_out), (std::vector<CString>{_T("data1"), _T("data2"), _T("file.txt")}));
    EXPECT_EQ(ReadFile(Join(m_out, _T("file.txt"))),
              ExpectedManifest(
                  {{_T("data1"), {_T("a.bin")}}, {_T("data2"), {_T("b.bin"), _T("c.txt")}}}));
    EXPECT_EQ(IniText(),
              "[Kestrova]\nsrcDirPath=" + ToUtf8(m_src) + "\ndesDirPath=" + ToUtf8(m_out) + "\n");
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(DialogTest, SecondRunInOneOpeningStartsFromScratch) {
    const CString second = m_temp / _T("second");
    WriteSizedFile(Join(m_src, _T("a.bin")), 4 * 1024 * 1024, 1);
    WriteSizedFile(Join(m_src, _T("b.bin")), 4 * 1024 * 1024, 2);
    WriteSizedFile(Join(m_src, _T("b2.bin")), 10, 4);
    WriteSizedFile(Join(second, _T("c.bin")), 100, 3);
    Run([&](DialogDriver& d) {
        d.Type(IDC_DES_PATH, ToUtf8(m_out));
        d.Type(IDC_SRC_PATH, ToUtf8(m_src));
        d.Click(IDC_START);
        ASSERT_TRUE(WaitForRunEnd(d));
        d.Type(IDC_SRC_PATH, ToUtf8(second));
        d.Click(IDC_START);
        ASSERT_TRUE(WaitForRunEnd(d));
        EXPECT_EQ(d.Text(IDC_STATE), "Spliting：100%");
    });
    // The first run filled data1 and data2; the second opens data1 again and lists only it.
    EXPECT_EQ(ReadFile(Join(m_out, _T("file.txt"))),
              ExpectedManifest({{_T("data1"), {_T("a.bin"), _T("c.bin")}}}));
}

TEST_F(DialogTest, CancelBeforeAndAfterRuns) {
    WriteSizedFile(Join(m_src, _T("a.bin")), 100);
    Run([&](DialogDriver& d) {
        d.Click(IDC_STOP);
        EXPECT_EQ(d.ProgressValue(), 0);
        EXPECT_EQ(d.Text(IDC_STATE), kIdle);
        EXPECT_TRUE(d.Enabled(IDC_START));

        d.Type(IDC_SRC_PATH, ToUtf8(m_src));
        d.Type(IDC_DES_PATH, ToUtf8(m_out));
        d.Click(IDC_START);
        ASSERT_TRUE(WaitForRunEnd(d));
        ASSERT_EQ(d.Text(IDC_STATE), "Spliting：100%");
        d.Click(IDC_STOP);
        EXPECT_EQ(d.ProgressValue(), 0);
        EXPECT_EQ(d.Text(IDC_STATE), kIdle);
        EXPECT_TRUE(d.Enabled(IDC_START));
        // Nothing the ended run recorded shows after the reset.
        ASSERT_TRUE(d.WaitForRecordedStateShown());
        EXPECT_EQ(d.ProgressValue(), 0);
        EXPECT_EQ(d.Text(IDC_STATE), kIdle);
    });
    EXPECT_TRUE(Exists(Join(m_out, _T("file.txt"))));
}

TEST_F(DialogTest, CancelDuringRunKeepsCopiesAndWritesNoManifest) {
    BuildSlowSource(m_src);
    Run([&](DialogDriver& d) {
        d.Type(IDC_SRC_PATH, ToUtf8(m_src));
        d.Type(IDC_DES_PATH, ToUtf8(m_out));
        d.Click(IDC_START);
        EXPECT_FALSE(d.Enabled(IDC_START));
        ASSERT_TRUE(WaitForSlowCopy(d));
        d.Click(IDC_STOP);
        EXPECT_EQ(d.ProgressValue(), 0);
        EXPECT_EQ(d.Text(IDC_STATE), kIdle);
        EXPECT_TRUE(d.Enabled(IDC_START));
        EXPECT_TRUE(d.WaitUntil([&] { return !SplitWorkerRunning(); }));
        // Nothing of the stopped run arrives after the reset.
        ASSERT_TRUE(d.WaitForRecordedStateShown());
        EXPECT_EQ(d.ProgressValue(), 0);
        EXPECT_EQ(d.Text(IDC_STATE), kIdle);
    });
    EXPECT_FALSE(Exists(Join(m_out, _T("file.txt"))));
    EXPECT_EQ(Names(Join(m_out, _T("data1"))).size(), 20u);
    EXPECT_FALSE(HasTemporaryFiles(m_out));
}

// Close and Escape during a run: the worker is ended before the dialog ends.
TEST_F(DialogTest, CloseAndEscapeDuringRunLeaveNoWorker) {
    BuildSlowSource(m_src);
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "close button");
        const INT_PTR result = Run([&](DialogDriver& d) {
            d.Type(IDC_SRC_PATH, ToUtf8(m_src));
            d.Type(IDC_DES_PATH, ToUtf8(m_out));
            d.Click(IDC_START);
            ASSERT_TRUE(WaitForSlowCopy(d));
            if (escape) {
                d.PressEscape();
            } else {
                d.CloseWindow();
            }
        });
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_TRUE(WorkerThreadEnded(g_hThread));
        EXPECT_FALSE(Exists(Join(m_out, _T("file.txt"))));
    }
}

// Close and Escape while the worker is still ending: the window goes at once and the UI thread
// goes on serving; the dialog, whose controls the worker reports to, ends only after the worker.
TEST_F(DialogTest, CloseAndEscapeWhileTheWorkerIsEndingHideAndEndAfterIt) {
    WriteSizedFile(Join(m_src, _T("a.bin")), 10);
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "close button");
        WorkerEndGate gate;
        const INT_PTR result = Run([&](DialogDriver& d) {
            d.Type(IDC_SRC_PATH, ToUtf8(m_src));
            d.Type(IDC_DES_PATH, ToUtf8(m_out));
            d.Click(IDC_START);
            ASSERT_TRUE(d.WaitUntil([&] { return gate.Reached() == 1; }));
            if (escape) {
                d.PressEscape();
            } else {
                d.CloseWindow();
            }
            EXPECT_FALSE(d.WindowVisible());
            // However often the dialog looks for the worker's end, it stays until it has ended.
            ASSERT_TRUE(WaitForTimerRuns(d, 3));
            EXPECT_FALSE(d.Ended());
            EXPECT_TRUE(SplitWorkerRunning());
            EXPECT_NE(d.Control(IDC_START), nullptr);
            gate.Open();
            EXPECT_TRUE(d.WaitUntil([&] { return d.Ended(); }));
            EXPECT_FALSE(SplitWorkerRunning());
        });
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_FALSE(gate.Overrun()) << "the window waited for the worker";
        EXPECT_TRUE(WorkerThreadEnded(g_hThread));
    }
}

// A start right after a cancel, while the stopped worker is still ending: the click returns at
// once, the window stays usable, and the new run starts with the folders of the click once the
// old worker has ended and let go of the target.
TEST_F(DialogTest, StartWhileTheStoppedWorkerIsEndingRunsOnceItHasEnded) {
    const CString second = m_temp / _T("second");
    const CString elsewhere = m_temp / _T("elsewhere");
    WriteSizedFile(Join(m_src, _T("a.bin")), 10, 1);
    WriteSizedFile(Join(second, _T("c.bin")), 10, 2);
    MakeDirs(elsewhere);
    WorkerEndGate gate;
    Run([&](DialogDriver& d) {
        d.Type(IDC_SRC_PATH, ToUtf8(m_src));
        d.Type(IDC_DES_PATH, ToUtf8(m_out));
        d.Click(IDC_START);
        ASSERT_TRUE(d.WaitUntil([&] { return gate.Reached() == 1; }));
        d.Click(IDC_STOP);
        EXPECT_TRUE(d.Enabled(IDC_START));

        d.Type(IDC_SRC_PATH, ToUtf8(second));
        d.Click(IDC_START);
        EXPECT_FALSE(d.Enabled(IDC_START));
        // Typed after the click: for a later start, not this one.
        d.Type(IDC_DES_PATH, ToUtf8(elsewhere));
        EXPECT_EQ(d.Text(IDC_DES_PATH), ToUtf8(elsewhere));
        d.Click(IDC_START);
        // However often the dialog looks for the old worker's end meanwhile: still the old worker
        // alone, and nothing refused.
        ASSERT_TRUE(WaitForTimerRuns(d, 3));
        EXPECT_EQ(gate.Reached(), 1);
        EXPECT_TRUE(SplitWorkerRunning());
        EXPECT_FALSE(d.Enabled(IDC_START));
        EXPECT_TRUE(Boxes().empty());

        gate.Open();
        ASSERT_TRUE(d.WaitUntil([&] { return gate.Reached() == 2; }));
        ASSERT_TRUE(WaitForRunEnd(d));
        EXPECT_TRUE(d.Enabled(IDC_START));
        EXPECT_EQ(d.Text(IDC_STATE), "Spliting：100%");
    });
    EXPECT_FALSE(gate.Overrun()) << "the window waited for the worker";
    EXPECT_TRUE(Boxes().empty());
    // The first run completed before the cancel; the second added its file to data1.
    EXPECT_EQ(ReadFile(Join(m_out, _T("file.txt"))),
              ExpectedManifest({{_T("data1"), {_T("a.bin"), _T("c.bin")}}}));
    EXPECT_TRUE(Names(elsewhere).empty());
    EXPECT_EQ(IniText(),
              "[Kestrova]\nsrcDirPath=" + ToUtf8(second) + "\ndesDirPath=" + ToUtf8(m_out) + "\n");
}

// A target folder on which no lock can be taken (here: its lock file's name is taken by a folder
// of the user's) refuses the start with a box of its own, and changes nothing.
TEST_F(DialogTest, TargetThatCannotBeLockedRefusesTheStart) {
    if (!RowRunsHere("lock file's name taken",
                     kPathSeparator == _T('\\') ? "the Windows lock needs no file" : "")) {
        return;
    }
    WriteSizedFile(Join(m_src, _T("a.bin")), 10, 1);
    MakeDirs(Join(m_out, _T(".kestrova-lock")));
    Remember("/earlier/source", "/earlier/target");
    const std::string iniBefore = IniText();
    Run([&](DialogDriver& d) {
        d.Type(IDC_SRC_PATH, ToUtf8(m_src));
        d.Type(IDC_DES_PATH, ToUtf8(m_out));
        d.Click(IDC_START);
        EXPECT_EQ(Boxes(), std::vector<std::string>{"owned-box 错误 | 目标文件路径无法使用"});
        EXPECT_TRUE(d.Enabled(IDC_START));
        EXPECT_FALSE(SplitWorkerRunning());
    });
    EXPECT_EQ(IniText(), iniBefore);
    EXPECT_EQ(Names(m_out), std::vector<CString>{_T(".kestrova-lock")});
}

// A target that another run holds refuses the start after the folder checks and before the
// settings; once it is free the same start is accepted, and a second one after that run too.
TEST_F(DialogTest, TargetHeldByAnotherRunRefusesTheStart) {
    const CString second = m_temp / _T("second");
    WriteSizedFile(Join(m_src, _T("a.bin")), 10, 1);
    WriteSizedFile(Join(second, _T("c.bin")), 10, 2);
    Remember("/earlier/source", "/earlier/target");
    const std::string iniBefore = IniText();
    auto otherRun = std::make_unique<fsvc::TargetLock>();
    ASSERT_TRUE(otherRun->Acquire(m_out));
    Run([&](DialogDriver& d) {
        d.Type(IDC_SRC_PATH, ToUtf8(m_src) + "/missing");
        d.Type(IDC_DES_PATH, ToUtf8(m_out));
        d.Click(IDC_START);
        EXPECT_EQ(Boxes(), std::vector<std::string>{"owned-box 错误 | 源文件路径不存在"});

        m_log.Clear();
        d.Type(IDC_SRC_PATH, ToUtf8(m_src));
        d.Click(IDC_START);
        EXPECT_EQ(Boxes(),
                  std::vector<std::string>{"owned-box 错误 | 目标文件路径正被另一个拆分使用"});
        EXPECT_EQ(m_boxes.OwnerOfLastOwnedBox(), m_app.m_pMainWnd);
        EXPECT_TRUE(d.Enabled(IDC_START));
        EXPECT_FALSE(SplitWorkerRunning());
        EXPECT_EQ(IniText(), iniBefore);

        otherRun.reset();
        m_log.Clear();
        d.Click(IDC_START);
        ASSERT_TRUE(WaitForRunEnd(d));
        d.Type(IDC_SRC_PATH, ToUtf8(second));
        d.Click(IDC_START);
        ASSERT_TRUE(WaitForRunEnd(d));
        EXPECT_TRUE(Boxes().empty());
    });
    EXPECT_EQ(IniText(),
              "[Kestrova]\nsrcDirPath=" + ToUtf8(second) + "\ndesDirPath=" + ToUtf8(m_out) + "\n");
    EXPECT_EQ(ReadFile(Join(m_out, _T("file.txt"))),
              ExpectedManifest({{_T("data1"), {_T("a.bin"), _T("c.bin")}}}));
}

// While the worker reports, the window must not hold it up: a whole run completes while the UI
// thread serves nothing (on Qt the script runs on it), and the final state shows once it is free.
TEST_F(DialogTest, WorkerNeverWaitsForTheWindow) {
    for (int i = 0; i < 300; ++i) WriteSizedFile(Join(m_src, _T("f") + ToDecimal(i)), 100, i);
    Run([&](DialogDriver& d) {
        d.Type(IDC_SRC_PATH, ToUtf8(m_src));
        d.Type(IDC_DES_PATH, ToUtf8(m_out));
        d.Click(IDC_START);
        EXPECT_TRUE(WaitFor([] { return !SplitWorkerRunning(); }))
            << "the worker did not end while the window was busy";
        ASSERT_TRUE(d.WaitForRecordedStateShown());
        EXPECT_EQ(d.Text(IDC_STATE), "Spliting：100%");
        EXPECT_EQ(d.ProgressValue(), 300);
        EXPECT_TRUE(d.Enabled(IDC_START));
    });
    EXPECT_TRUE(Exists(Join(m_out, _T("file.txt"))));
}

TEST_F(DialogTest, WorkerThatCannotStartIsReported) {
    Run([&](DialogDriver& d) {
        d.Type(IDC_SRC_PATH, ToUtf8(m_src));
        d.Type(IDC_DES_PATH, ToUtf8(m_out));
        FailWorkerThreadCreationForTesting(true);
        d.Click(IDC_START);
        FailWorkerThreadCreationForTesting(false);
        EXPECT_EQ(Boxes(), std::vector<std::string>{"owned-box 错误 | 拆分线程启动失败"});
        EXPECT_TRUE(d.Enabled(IDC_START));
    });
}

TEST_F(DialogTest, PickersFillTheirBoxOnlyAndNeverTheSettings) {
    const CString picked = m_temp / _T("选中的 folder");
    MakeDirs(picked);
    Remember("/kept/source", "/kept/target");
    const std::string iniBefore = IniText();
    Run([&](DialogDriver& d) {
        m_picker.Answer(picked);
        d.Click(IDC_BROWSE_SRC);
        EXPECT_EQ(d.Text(IDC_SRC_PATH), ToUtf8(picked));
        EXPECT_EQ(d.Text(IDC_DES_PATH), "/kept/target");
        d.Click(IDC_BROWSE_DES);
        EXPECT_EQ(d.Text(IDC_DES_PATH), ToUtf8(picked));
        m_picker.Cancel();
        d.Type(IDC_SRC_PATH, "typed");
        d.Click(IDC_BROWSE_SRC);
        EXPECT_EQ(d.Text(IDC_SRC_PATH), "typed");
        EXPECT_EQ(m_picker.m_owner, m_app.m_pMainWnd);
    });
    EXPECT_EQ(m_picker.m_titles,
              (std::vector<std::string>{"请选择源文件目录：", "请选择目标文件目录：",
                                        "请选择源文件目录："}));
    EXPECT_EQ(IniText(), iniBefore);
}

// With the real boxes: a worker's box leaves the dialog usable, and cancel or close take it down.
TEST_F(DialogTest, CancelAndCloseWhileWorkersBoxIsUp) {
    // A plain file where the batch folder would go: the copy into it fails.
    WriteFile(Join(m_out, _T("data1")), "x");
    WriteSizedFile(Join(m_src, _T("a.bin")), 10);
    SetErrorBoxHost(m_realBoxes);
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "cancel");
        Run([&](DialogDriver& d) {
            d.Type(IDC_SRC_PATH, ToUtf8(m_src));
            d.Type(IDC_DES_PATH, ToUtf8(m_out));
            d.Click(IDC_START);
            ASSERT_TRUE(d.WaitUntil([&] { return d.VisibleErrorBoxes() == 1; }));
            EXPECT_TRUE(SplitWorkerRunning());
            if (close) {
                d.CloseWindow();
                return;
            }
            d.Click(IDC_STOP);
            EXPECT_TRUE(d.Enabled(IDC_START));
            EXPECT_TRUE(
                d.WaitUntil([&] { return d.VisibleErrorBoxes() == 0 && !SplitWorkerRunning(); }));
        });
        EXPECT_TRUE(WorkerThreadEnded(g_hThread));
        ProcessPendingEvents();
        EXPECT_EQ(VisibleErrorBoxes(), 0);
    }
}

}  // namespace
}  // namespace testing_support
