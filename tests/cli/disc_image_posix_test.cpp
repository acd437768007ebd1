// kestrova-split --limit cd against a real disc image maker: a full batch folder, flat or with its
// folders kept, makes an ISO 9660 + Joliet + UDF image that fits the disc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "split/media_sizes.h"
#include "tests/cli/run_cases.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// A file of `size` bytes that takes no room: image makers count it whole and, asked only for
// the image's size, read none of it.
void SparseFile(const fs::path& path, uint64_t size) {
    fs::create_directories(path.parent_path());
    WriteFile(path.string(), "");
    fs::resize_file(path, size);
}

class DiscImageTest : public CliRunTest {
  protected:
    void SetUp() override {
        CliRunTest::SetUp();
        NeedTool("genisoimage", m_maker);
    }

    // The sectors of the ISO 9660 + Joliet + UDF image of `folder`, as burning programs make it.
    uint64_t ImageSectors(const CString& folder) {
        ChildProcess child(m_maker,
                           {_T("-quiet"), _T("-J"), _T("-udf"), _T("-print-size"), folder});
        EXPECT_TRUE(child.Started()) << child.StartError();
        const ProcessResult result = child.Wait(300);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return std::strtoull(result.out.c_str(), nullptr, 10);
    }

    CString m_maker;
};

// `nFolders` folders of one large file each, sized so that together with their folders they
// nearly fill a CD's batch folder, then 1,000 one-byte files in the last folder to top the batch
// folder up to its brim: whatever a folder costs, data1 ends within one small file of its limit.
TEST_F(DiscImageTest, AFullBatchFolderFitsTheDiscFlatAndWithItsFolders) {
    uint64_t nCapacity = 0;
    uint64_t nLimit = 0;
    ASSERT_TRUE(MediaCapacity(_T("cd"), nCapacity));
    ASSERT_TRUE(MediaBatchLimit(_T("cd"), nLimit));
    const uint64_t nDiscSectors = nCapacity / kMediaSectorBytes;
    for (const uint64_t nFolders : {1u, 60u, 300u}) {
        const fs::path source = fs::path(m_temp / _T("src")) / std::to_string(nFolders);
        const uint64_t nLarge =
            (nLimit - nFolders * kMediaPerFolderBytes - 64 * MediaCountedSize(1)) / nFolders -
            kMediaPerFileBytes;
        for (uint64_t i = 1; i <= nFolders; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "d%03llu", static_cast<unsigned long long>(i));
            SparseFile(source / name / "large.bin", nLarge);
            if (i == nFolders) {
                for (int small = 0; small < 1000; ++small) {
                    WriteFile((source / name / ("small" + std::to_string(small))).string(), "x");
                }
            }
        }
        for (const bool bKeep : {false, true}) {
            SCOPED_TRACE(std::to_string(nFolders) + (bKeep ? " folders kept" : " folders, flat"));
            const CString target = m_temp / (bKeep ? _T("kept") : _T("flat"));
            fs::remove_all(fs::path(target));
            MakeDirs(target);
            std::vector<CString> options = {_T("--limit"), _T("cd"), _T("--link")};
            if (bKeep) options.push_back(_T("--keep-folders"));
            const ProcessResult result = Split(FromUtf8(source.string()), target, options);
            ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
            // The first batch folder is full: the rest went on into the next.
            ASSERT_TRUE(fs::is_directory(fs::path(target) / "data2")) << result.out;
            const uint64_t nSectors = ImageSectors(Join(target, _T("data1")));
            EXPECT_LE(nSectors, nDiscSectors) << "the image of data1 does not fit a CD";
            // And it is full: the room the rule keeps for the disc's own structures is small.
            EXPECT_GE(nSectors, nDiscSectors * 99 / 100);
        }
    }
}

}  // namespace
}  // namespace testing_support
