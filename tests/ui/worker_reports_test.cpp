// The worker's reports against the window's flush, many times over: the job's reporting operations
// record the bar's range and position, the status line and the start button from a thread of
// their own while the UI thread shows what they recorded, as during a run. Under ThreadSanitizer
// both sides run here in our own code, where it sees them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "split/split_job.h"
#include "tests/ui/dialog_fixture.h"

namespace testing_support {
namespace {

// Two copy threads report finished files without pause until the window has shown the bar at many
// positions, each shown by a flush of its own; then the last reports, which the window ends up
// showing.
TEST_F(DialogTest, WorkerReportsWhileTheWindowFlushes) {
    // Each flush is a chance for ThreadSanitizer to meet a report half-guarded on either side.
    constexpr int kPositionsShown = 50;
    constexpr int kLastUpper = 5;
    Run([&](DialogDriver& d) {
        // As the start command leaves things for a worker: the button off and handed to the job,
        // and a flag that no earlier run raised.
        CWnd* start = m_dialog->GetDlgItem(IDC_START);
        ASSERT_NE(start, nullptr);
        start->EnableWindow(FALSE);
        g_pStartBtn = start;
        CSplitRun run{CString(), CString()};

        std::atomic<bool> enough{false};
        // A count no run of steps here reaches, so that every step moves the bar.
        constexpr int kFiles = 1 << 30;
        ReportRange(run, kFiles);
        const auto copyThread = [&] {
            for (int i = 0; !enough.load(); ++i) {
                ReportFileDone(run, kFiles);
                if (i % 64 == 0) ReportStartEnabled(run);
                if (i % 1000 == 999) ReportRange(run, kFiles - i % 2);
            }
        };
        std::thread worker(copyThread);
        std::thread secondWorker(copyThread);
        int shown = 0;
        int last = d.ProgressValue();
        const bool manyShown = d.WaitUntil([&] {
            const int value = d.ProgressValue();
            if (value != last) ++shown;
            last = value;
            return shown >= kPositionsShown;
        });
        enough = true;
        worker.join();
        secondWorker.join();
        // The bar's position is kept within the new range, whose files then all finish: it ends
        // full.
        ReportRange(run, kLastUpper);
        for (int i = 0; i < kLastUpper; ++i) ReportFileDone(run, kLastUpper);
        ReportStartEnabled(run);
        EXPECT_TRUE(manyShown) << "the window showed " << shown << " positions";

        ASSERT_TRUE(d.WaitForRecordedStateShown());
        EXPECT_EQ(d.ProgressMaximum(), kLastUpper);
        EXPECT_EQ(d.ProgressValue(), kLastUpper);
        EXPECT_EQ(d.Text(IDC_STATE), "Spliting：100%");
        EXPECT_TRUE(d.Enabled(IDC_START));
    });
}

}  // namespace
}  // namespace testing_support
