// The lock of a run's target against runs into the same folder, into one of its batch folders and
// into the folder it is a batch folder of; and the check --verify makes without taking anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

// What Acquire on `folder` gives while another lock holds what it holds.
std::string AcquireWhileHeld(const CString& folder) {
    fsvc::TargetLock lock;
    if (lock.Acquire(folder)) return "acquired";
    const int error = fsvc::LastError();
    return fsvc::TargetLock::HeldByAnother(error) ? "held" : "error " + std::to_string(error);
}

TEST(TargetNestingTest, ARunConflictsWithRunsIntoItsTargetAndItsBatchFolders) {
    struct Case {
        const char* first;   // the folder the first run holds, under the test's folder
        const char* second;  // the folder the second run tries
        const char* result;  // what the second run's Acquire gives
    };
    const Case cases[] = {
        {"T", "T", "held"},
        {"T", "T/data1", "held"},
        {"T/data1", "T", "held"},
        {"T", "T/data12", "held"},
        {"T/data12", "T", "held"},
        // A link to T/data1: the folder's real name counts. Left out where no link can be made.
        {"T/link1", "T", "held"},
        {"T", "T/link1", "held"},
        {"T/data1", "T/data2", "acquired"},
        {"T", "T/sub", "acquired"},
        {"T/sub", "T", "acquired"},
        {"T", "T/data0", "acquired"},
        {"T", "T/data01", "acquired"},
        {"T/data1", "T/data1/data1", "held"},
        {"T", "T/data1/data1", "acquired"},
    };
    TempDir temp;
    for (const char* folder :
         {"T/data1/data1", "T/data2", "T/data12", "T/sub", "T/data0", "T/data01"}) {
        MakeDirs(temp / FromUtf8(folder));
    }
    const bool links = RowRunsHere("a link to a batch folder", LinksUnavailable());
    if (links) MakeFolderLink(temp / _T("T/data1"), temp / _T("T/link1"));
    for (const Case& c : cases) {
        if (!links && (std::string(c.first) == "T/link1" || std::string(c.second) == "T/link1")) {
            continue;
        }
        SCOPED_TRACE(std::string(c.first) + " held, then " + c.second);
        fsvc::TargetLock first;
        ASSERT_TRUE(first.Acquire(temp / FromUtf8(c.first))) << fsvc::LastError();
        EXPECT_EQ(AcquireWhileHeld(temp / FromUtf8(c.second)), c.result);
        // The check of --verify tells the same.
        EXPECT_EQ(fsvc::TargetLock::HeldNow(temp / FromUtf8(c.second)),
                  std::string(c.result) == "held");
        first.Release();
        EXPECT_EQ(AcquireWhileHeld(temp / FromUtf8(c.second)), "acquired");
        EXPECT_FALSE(fsvc::TargetLock::HeldNow(temp / FromUtf8(c.second)));
    }
    // Nothing of the locks is left once they are let go, and the checks made nothing.
    EXPECT_EQ(FilesUnder(temp.Path()), std::vector<CString>{});
}

}  // namespace
}  // namespace testing_support
