// Whole runs over seeded random trees: every collected file ends up in exactly one batch folder
// with its content intact, the batches follow the collection order and the size rule, and the
// manifest lists the batch folders as they are on disk.
#include <gtest/gtest.h>

#include <map>

#include "platform/file_system.h"
#include "tests/support/recorders.h"
#include "tests/support/tree_builder.h"

namespace testing_support {
namespace {

using AccountingTest = JobTest;

// The batches the batch rule gives for files of these sizes, in order, when every copy succeeds:
// a folder is still empty exactly while no file has gone into it.
std::vector<std::vector<size_t>> ExpectedBatches(const std::vector<uint64_t>& sizes) {
    std::vector<std::vector<size_t>> batches(1);
    uint64_t bytes = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const BatchStep step =
            NextBatchStep(bytes, sizes[i], i + 1 == sizes.size(), batches.back().empty());
        if (step.bNewFolder) batches.emplace_back();
        bytes = step.nBatchBytes;
        batches.back().push_back(i);
    }
    return batches;
}

TEST_F(AccountingTest, EveryFileLandsOnceInItsBatch) {
    const TreeShape shapes[] = {
        {1, 60, 8},
        {2, 120, 15, 16 * 1024, 3 * 1024 * 1024, 4, 3},  // many clashes, mid-sized files
        {3, 40, 2, 512 * 1024, 7 * 1024 * 1024, 3, 0},   // several files over the limit
        {4, 200, 30, 8 * 1024, 1024 * 1024, 20, 2},      // deep tree, half the names repeat
    };
    for (const TreeShape& shape : shapes) {
        SCOPED_TRACE("seed " + std::to_string(shape.seed));
        const CString source = m_temp / (_T("src") + ToDecimal(shape.seed));
        const CString target = m_temp / (_T("out") + ToDecimal(shape.seed));
        MakeDirs(source);
        MakeDirs(target);
        const std::vector<TreeFile> tree = BuildTree(source, shape);

        RunWorker(source, target);

        // Each source file by its content, in collection order.
        std::map<CString, const TreeFile*> byPath;
        for (const TreeFile& file : tree) byPath[file.path] = &file;
        ASSERT_EQ(g_vecFiles.size(), tree.size());
        std::map<std::string, size_t> indexByContent;
        std::vector<uint64_t> sizes;
        for (const CString& path : g_vecFiles) {
            ASSERT_EQ(byPath.count(path), 1u) << U8(path);
            indexByContent[byPath[path]->content] = sizes.size();
            sizes.push_back(byPath[path]->size);
        }

        // What each batch folder holds, as indices into the collection order.
        std::vector<std::vector<size_t>> batches;
        std::vector<ManifestRecord> listing;
        for (int n = 1; n <= g_nBatch; ++n) {
            const CString folder = Join(target, _T("data") + ToDecimal(n));
            std::vector<CString> names;
            ASSERT_TRUE(fsvc::ListFolder(folder, names)) << U8(folder);
            std::vector<size_t> indices;
            for (const CString& name : names) {
                const auto found = indexByContent.find(ReadFile(Join(folder, name)));
                ASSERT_NE(found, indexByContent.end()) << U8(name) << " matches no source file";
                indices.push_back(found->second);
            }
            std::sort(indices.begin(), indices.end());
            batches.push_back(indices);
            listing.push_back({_T("data") + ToDecimal(n), names});
        }
        EXPECT_FALSE(Exists(Join(target, _T("data") + ToDecimal(g_nBatch + 1))));

        EXPECT_EQ(batches, ExpectedBatches(sizes));
        EXPECT_EQ(ReadFile(Join(target, _T("file.txt"))), ExpectedManifest(listing));
        EXPECT_TRUE(Boxes().empty());
        EXPECT_FALSE(HasTemporaryFiles(target));
        EXPECT_EQ(m_log.Entries().back(), "enable 1");
    }
}

}  // namespace
}  // namespace testing_support
