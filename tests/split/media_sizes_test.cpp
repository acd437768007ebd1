#include <gtest/gtest.h>

#include <limits>

#include "split/media_sizes.h"

namespace {

// Each disc's name, its capacity and the batch limit that leaves the file system its room.
TEST(MediaSizes, NamesGiveCapacitiesAndLimits) {
    struct Row {
        const TCHAR* name;
        bool bKnown;
        uint64_t capacity;
    };
    const Row rows[] = {
        {_T("cd"), true, 737280000ULL},
        {_T("dvd"), true, 4700372992ULL},
        {_T("dvd-dl"), true, 8543666176ULL},
        {_T("bd"), true, 25025314816ULL},
        {_T("bd-dl"), true, 50050629632ULL},
        {_T("DVD"), true, 4700372992ULL},
        {_T("Bd-Dl"), true, 50050629632ULL},
        {_T("dvd-"), false, 0},
        {_T("dvddl"), false, 0},
        {_T("c"), false, 0},
        {_T("cd "), false, 0},
        {_T(""), false, 0},
        {_T("bd-dl-xl"), false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(ToUtf8(row.name));
        uint64_t capacity = 7;
        uint64_t limit = 7;
        EXPECT_EQ(MediaCapacity(row.name, capacity), row.bKnown);
        EXPECT_EQ(MediaBatchLimit(row.name, limit), row.bKnown);
        if (row.bKnown) {
            EXPECT_EQ(capacity, row.capacity);
            EXPECT_EQ(limit, row.capacity - 512 * 2048);
            // Whole sectors, so a disc filled to the limit ends on a sector.
            EXPECT_EQ(capacity % kMediaSectorBytes, 0u);
        } else {
            EXPECT_EQ(capacity, 7u);
            EXPECT_EQ(limit, 7u);
        }
    }
    EXPECT_EQ(ToUtf8(MediaNames()), "cd, dvd, dvd-dl, bd, bd-dl");
}

// A file counts its whole sectors and its share of the file system.
TEST(MediaSizes, FilesCountWholeSectorsAndTheirRecords) {
    constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();
    struct Row {
        uint64_t size;
        uint64_t counted;
    };
    const Row rows[] = {
        {0, 4096},
        {1, 2048 + 4096},
        {2047, 2048 + 4096},
        {2048, 2048 + 4096},
        {2049, 4096 + 4096},
        {737280000, 737280000 + 4096},
        {kMost - 4096, kMost},
        {kMost, kMost},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        EXPECT_EQ(MediaCountedSize(row.size), row.counted);
    }
}

// What fits on a CD by the count: files of one sector and a byte fill it to the sector.
TEST(MediaSizes, ACdTakesWhatItsLimitCounts) {
    uint64_t limit = 0;
    ASSERT_TRUE(MediaBatchLimit(_T("cd"), limit));
    const uint64_t perFile = MediaCountedSize(2049);  // 2 sectors of data + 2 of records
    EXPECT_EQ(perFile, 4 * kMediaSectorBytes);
    // 359,488 sectors left after the fixed room: 89,872 such files, none more.
    EXPECT_EQ(limit / perFile, 89872u);
    EXPECT_EQ(limit % perFile, 0u);
}

}  // namespace
