// The window layer's own boxes for the worker, with the dialog up: several at once, and what
// takes them down.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/stop_flag.h"
#include "tests/support/process.h"
#include "tests/ui/dialog_fixture.h"

namespace testing_support {
namespace {

// Two workers' boxes up at once: the dialog's dismissal closes both and both workers go on,
// whether they share a run's flag or each has its own, and also when their stops came first and
// their flags are gone by the time the boxes close.
TEST_F(DialogTest, DismissalTakesDownEveryWorkersBox) {
    struct Case {
        const char* name;
        bool sharedFlag;
        // The flags are raised, the workers return and the flags go before the dismissal.
        bool stoppedFirst;
    };
    const std::vector<Case> cases = {
        {"one flag, dismissed", true, false},
        {"a flag each, dismissed", false, false},
        {"a flag each, stopped, flags gone, dismissed", false, true},
    };
    Run([&](DialogDriver& d) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            auto flags = std::make_unique<CStopFlag[]>(2);
            std::atomic<int> returned{0};
            std::vector<std::thread> workers;
            for (int i = 0; i < 2; ++i) {
                CStopFlag& flag = flags[c.sharedFlag ? 0 : i];
                // As a failed copy's box: the caption and the source's path.
                const CString path = Join(m_src, _T("f") + ToDecimal(i));
                workers.emplace_back([&, path] {
                    m_realBoxes->ShowOwnerless(path, _T("文件拆分失败"), flag);
                    ++returned;
                });
            }
            EXPECT_TRUE(d.WaitUntil([&] { return d.VisibleErrorBoxes() == 2; }));
            EXPECT_EQ(returned.load(), 0);
            if (c.stoppedFirst) {
                flags[0].Raise();
                flags[1].Raise();
                // A stopped worker returns without the UI thread's help.
                EXPECT_TRUE(WaitFor([&] { return returned.load() == 2; }));
                for (std::thread& worker : workers) worker.join();
                workers.clear();
                flags.reset();
            }
            m_realBoxes->DismissOwnerless();
            EXPECT_TRUE(
                d.WaitUntil([&] { return returned.load() == 2 && d.VisibleErrorBoxes() == 0; }));
            // Whatever the outcome, no worker is left waiting in a box.
            if (flags) {
                flags[0].Raise();
                flags[1].Raise();
            }
            for (std::thread& worker : workers) worker.join();
        }
    });
}

}  // namespace
}  // namespace testing_support
