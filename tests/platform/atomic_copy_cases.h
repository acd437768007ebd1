// The fixture and the stop check shared by the atomic copy tests of both platforms.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/stop_flag.h"
#include "tests/support/copy_path.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

constexpr uint64_t kLargeSparseSize = 2ull << 30;

class AtomicCopyTest : public ::testing::Test {
  protected:
    AtomicCopyTest() : m_in(m_temp / _T("in")), m_out(m_temp / _T("out")) {
        MakeDirs(m_in);
        MakeDirs(m_out);
    }

    TempDir m_temp;
    CString m_in;
    CString m_out;
};

// What a file holds, or only its size when it is large (a failure message stays readable).
inline std::string ContentOrSize(const CString& path) {
    const uint64_t size = std::filesystem::file_size(FsPath(path));
    return size <= 4096 ? ReadFile(path) : "<" + std::to_string(size) + " bytes>";
}

// Copies a large sparse file on another thread, raises the stop flag once the copy's temporary file
// has appeared and bytes have been counted (where the copy counts while it runs), and checks what
// a stop promises: kStopped, no temporary file, the earlier destination whole, the counter back
// where it started.
inline void ExpectStopEndsCopy(const CString& source, const CString& folder) {
    const CString destination = Join(folder, _T("big.bin"));
    WriteFile(destination, "earlier content");
    CStopFlag stop;
    std::atomic<uint64_t> written{1000};
    fsvc::CopyResult result = fsvc::CopyResult::kCopied;
    std::thread copier([&] { result = CopyPath(source, destination, stop, &written); });
    const bool counts = CopyProgressUnavailable().empty();
    const bool underWay = WaitFor(
        [&] { return HasTemporaryFiles(folder) && (!counts || written.load() > 1000); }, 60);
    stop.Raise();
    copier.join();

    EXPECT_TRUE(underWay) << "the copy's temporary file never appeared";
    EXPECT_STREQ(ResultName(result), "stopped");
    EXPECT_FALSE(HasTemporaryFiles(folder));
    EXPECT_EQ(Names(folder), std::vector<CString>{_T("big.bin")});
    EXPECT_EQ(ContentOrSize(destination), "earlier content");
    EXPECT_EQ(written.load(), 1000u);
}

}  // namespace testing_support
