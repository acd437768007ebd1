#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "split/pack_plan.h"

namespace {

struct PlanCase {
    const char* name;
    std::vector<uint64_t> sizes;
    uint64_t limit;
    size_t maxFiles;
    std::vector<int> listOrder;  // each file's folder in list order
    std::vector<int> packed;     // each file's folder packed
    bool disc = false;           // a disc's limit: list order's last file gets no allowance
};

// Both plans on small lists whose best packing is known by hand.
TEST(PackPlan, ListOrderAndPackingOnKnownLists) {
    const PlanCase cases[] = {
        {"no files: no folders", {}, 10, 0, {}, {}},
        {"one file", {4}, 10, 0, {1}, {1}},
        {"all fit one folder", {3, 3, 4}, 10, 0, {1, 1, 1}, {1, 1, 1}},
        {"pairs that fill folders in list order", {6, 4, 6, 4}, 10, 0, {1, 1, 2, 2}, {1, 1, 2, 2}},
        // List order 6 | 6 4 | 4 0; packed 6 4 0 | 6 4.
        {"packing pairs what list order cannot",
         {6, 6, 4, 4, 0},
         10,
         0,
         {1, 2, 2, 3, 3},
         {1, 2, 1, 2, 1}},
        // The split's own rule lets the last file stay in a folder past the limit.
        {"list order's last file stays past the limit",
         {6, 6, 4, 4},
         10,
         0,
         {1, 2, 2, 2},
         {1, 2, 1, 2}},
        // List order: 2 | 9 | 2 | 9 | 7 1. By size 9 9 7 2 2 1: the 9s and the 7 open a folder
        // each, the first 2 joins the 7, the second fits none (9+2, 9+2, 9+2) and opens a fourth,
        // the 1 fills the first 9.
        {"first fit decreasing beats the list",
         {2, 9, 2, 9, 7, 1},
         10,
         0,
         {1, 2, 3, 4, 5, 5},
         {1, 2, 3, 4, 1, 2}},
        // A file over the limit sits alone in both; the empty files after it do not join it.
        {"a file over the limit has a folder of its own", {15, 0, 3}, 10, 0, {1, 2, 2}, {1, 2, 2}},
        {"equal sizes keep their list order",
         {5, 5, 5, 5, 5, 1},
         10,
         0,
         {1, 1, 2, 2, 3, 3},
         {1, 1, 2, 2, 3, 3}},
        // The split lets the list's last file stay past the limit; packing never does.
        {"the last file's allowance is list order's only", {10, 1}, 10, 0, {1, 1}, {1, 2}},
        {"at most two files a folder", {1, 1, 1, 1, 1}, 10, 2, {1, 1, 2, 2, 3}, {1, 1, 2, 2, 3}},
        // List order 1 1 | 1 9; packed, the 9 takes one 1 and the cap sends the others on.
        {"the cap and the limit together", {1, 1, 1, 9}, 10, 2, {1, 1, 2, 2}, {1, 2, 2, 1}},
        {"the cap closes a folder even for the last file", {1, 1, 1}, 10, 2, {1, 1, 2}, {1, 1, 2}},
        {"empty files fill up a folder's count", {0, 0, 0, 9}, 10, 3, {1, 1, 1, 2}, {1, 1, 2, 1}},
        // A disc holds no more than its limit, the last file's folder neither.
        {"a disc's last file gets no allowance", {10, 1}, 10, 0, {1, 2}, {1, 2}, true},
        {"a disc's list order against packing",
         {6, 6, 4, 4},
         10,
         0,
         {1, 2, 2, 3},
         {1, 2, 1, 2},
         true},
    };
    for (const PlanCase& row : cases) {
        SCOPED_TRACE(row.name);
        const FolderPlan list = ListOrderFolders(row.sizes, row.limit, row.maxFiles, !row.disc);
        EXPECT_EQ(list.folderOf, row.listOrder);
        EXPECT_EQ(list.nFolders, row.listOrder.empty() ? 0
                                                       : *std::max_element(row.listOrder.begin(),
                                                                           row.listOrder.end()));
        const FolderPlan packed = PackFewestFolders(row.sizes, row.limit, row.maxFiles);
        EXPECT_EQ(packed.folderOf, row.packed);
        EXPECT_EQ(packed.nFolders,
                  row.packed.empty() ? 0 : *std::max_element(row.packed.begin(), row.packed.end()));
    }
}

// What every plan holds, whatever the sizes: each file in one folder numbered 1..n in the order
// the list reaches them, no folder of two or more files past the limit or over the cap, never
// more folders than list order takes, and the same plan for the same sizes.
TEST(PackPlan, HoldsOnSeededRandomLists) {
    for (unsigned seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 random(seed);
        const uint64_t limit = 1 + random() % 1000;
        const size_t count = random() % 200;
        const size_t maxFiles = seed % 3 == 0 ? 1 + random() % 6 : 0;
        std::vector<uint64_t> sizes(count);
        for (uint64_t& size : sizes) {
            // Mostly under half the limit, some up to it, a few over it, a few empty.
            switch (random() % 10) {
                case 0:
                    size = limit + random() % limit;
                    break;
                case 1:
                    size = 0;
                    break;
                case 2:
                case 3:
                    size = random() % (limit + 1);
                    break;
                default:
                    size = random() % (limit / 2 + 1);
                    break;
            }
        }

        const FolderPlan list = ListOrderFolders(sizes, limit, maxFiles);
        const FolderPlan packed = PackFewestFolders(sizes, limit, maxFiles);
        ASSERT_EQ(packed.folderOf.size(), count);
        std::vector<uint64_t> bytes(packed.nFolders + 1, 0);
        std::vector<size_t> files(packed.nFolders + 1, 0);
        int reached = 0;
        for (size_t i = 0; i < count; ++i) {
            const int folder = packed.folderOf[i];
            ASSERT_GE(folder, 1);
            ASSERT_LE(folder, reached + 1) << "folders are numbered as the list reaches them";
            reached = std::max(reached, folder);
            bytes[folder] += sizes[i];
            ++files[folder];
        }
        EXPECT_EQ(reached, packed.nFolders);
        for (int folder = 1; folder <= packed.nFolders; ++folder) {
            if (files[folder] > 1) {
                EXPECT_LE(bytes[folder], limit) << "folder " << folder;
            }
            if (maxFiles != 0) {
                EXPECT_LE(files[folder], maxFiles) << "folder " << folder;
            }
        }

        // List order may save one folder by leaving its last file past the limit; packing keeps
        // to the limit and so may need that one folder more.
        const bool lastPastLimit =
            count > 1 && list.folderOf[count - 1] == list.folderOf[count - 2] && [&] {
                uint64_t last = 0;
                for (size_t i = 0; i < count; ++i) {
                    if (list.folderOf[i] == list.nFolders) last += sizes[i];
                }
                return last > limit;
            }();
        EXPECT_LE(packed.nFolders, list.nFolders + (lastPastLimit ? 1 : 0));

        const FolderPlan again = PackFewestFolders(sizes, limit, maxFiles);
        EXPECT_EQ(again.folderOf, packed.folderOf);
        EXPECT_EQ(again.nFolders, packed.nFolders);
    }
}

// First-fit decreasing is not always at least as good as the list: on a list whose order packs
// well it can take a folder more, and the list's folders are given then.
TEST(PackPlan, FallsBackToTheListWhereItNeedsFewerFolders) {
    // List order: 11 9 | 9 6 3 2 | 4 10 2 4, three folders of exactly 20. By size, 11 9, 10 9,
    // 6 4 4 3 2, and the last 2 opens a fourth.
    const std::vector<uint64_t> sizes = {11, 9, 9, 6, 3, 2, 4, 10, 2, 4};
    const FolderPlan list = ListOrderFolders(sizes, 20);
    ASSERT_EQ(list.folderOf, (std::vector<int>{1, 1, 2, 2, 2, 2, 3, 3, 3, 3}));
    const FolderPlan packed = PackFewestFolders(sizes, 20);
    EXPECT_EQ(packed.nFolders, 3);
    EXPECT_EQ(packed.folderOf, list.folderOf);
}

}  // namespace
