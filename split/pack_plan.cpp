#include "split/pack_plan.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "split/batch_rule.h"

namespace {

// The list order under the batch rule; `bLastFileAllowance` lets the last file stay in a folder
// it takes past the limit, as the split does.
FolderPlan WalkListOrder(const std::vector<uint64_t>& sizes, uint64_t nLimit, size_t nMaxFiles,
                         bool bLastFileAllowance) {
    FolderPlan plan;
    plan.folderOf.reserve(sizes.size());
    uint64_t nBatchBytes = 0;
    size_t nFilesHere = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const bool bLast = bLastFileAllowance && i + 1 == sizes.size();
        const BatchStep step = NextBatchStep(nBatchBytes, sizes[i], bLast, nFilesHere == 0, nLimit);
        const bool bNewFolder =
            plan.nFolders == 0 || step.bNewFolder || (nMaxFiles != 0 && nFilesHere == nMaxFiles);
        if (bNewFolder) {
            ++plan.nFolders;
            nFilesHere = 0;
            nBatchBytes = sizes[i];
        } else {
            nBatchBytes = step.nBatchBytes;
        }
        ++nFilesHere;
        plan.folderOf.push_back(plan.nFolders);
    }
    return plan;
}

// The folders' room as a tournament tree: each leaf is one folder's key (0 when it takes nothing
// more, else its free bytes + 1), each inner node the largest key below it, so the leftmost
// folder with room for a file is found from the root in log n steps.
class FreeSpaceTree {
  public:
    FreeSpaceTree(size_t nLeaves, uint64_t nKey) {
        m_nBase = 1;
        while (m_nBase < nLeaves) m_nBase *= 2;
        m_keys.assign(2 * m_nBase, 0);
        for (size_t i = 0; i < nLeaves; ++i) m_keys[m_nBase + i] = nKey;
        for (size_t i = m_nBase - 1; i >= 1; --i) {
            m_keys[i] = std::max(m_keys[2 * i], m_keys[2 * i + 1]);
        }
    }

    // The leftmost leaf whose key is at least `nNeed`; the caller knows one exists.
    size_t Leftmost(uint64_t nNeed) const {
        size_t node = 1;
        while (node < m_nBase) node = m_keys[2 * node] >= nNeed ? 2 * node : 2 * node + 1;
        return node - m_nBase;
    }

    void Set(size_t leaf, uint64_t nKey) {
        size_t node = m_nBase + leaf;
        m_keys[node] = nKey;
        for (node /= 2; node >= 1; node /= 2) {
            m_keys[node] = std::max(m_keys[2 * node], m_keys[2 * node + 1]);
        }
    }

  private:
    size_t m_nBase;
    std::vector<uint64_t> m_keys;
};

}  // namespace

FolderPlan ListOrderFolders(const std::vector<uint64_t>& sizes, uint64_t nLimit, size_t nMaxFiles,
                            bool bLastFileAllowance) {
    return WalkListOrder(sizes, nLimit, nMaxFiles, bLastFileAllowance);
}

FolderPlan PackFewestFolders(const std::vector<uint64_t>& sizes, uint64_t nLimit,
                             size_t nMaxFiles) {
    const size_t n = sizes.size();
    if (n == 0) return FolderPlan();
    // A key is free bytes + 1: the limit leaves room for that one.
    nLimit = std::min(nLimit, std::numeric_limits<uint64_t>::max() - 1);

    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });

    // At most one folder per file, so n folders always suffice; those not opened yet are empty
    // and lie right of every opened one.
    FreeSpaceTree tree(n, nLimit + 1);
    std::vector<uint64_t> freeBytes(n, nLimit);
    std::vector<size_t> filesIn(n, 0);
    std::vector<size_t> packedInto(n);
    size_t nOpened = 0;
    for (const size_t file : order) {
        const uint64_t nSize = sizes[file];
        size_t folder;
        if (nSize > nLimit) {
            // A folder of its own, as the batch rule gives it, closed to every other file.
            folder = nOpened;
            tree.Set(folder, 0);
        } else {
            folder = tree.Leftmost(nSize + 1);
            freeBytes[folder] -= nSize;
            const bool bFull = nMaxFiles != 0 && ++filesIn[folder] == nMaxFiles;
            tree.Set(folder, bFull ? 0 : freeBytes[folder] + 1);
        }
        nOpened = std::max(nOpened, folder + 1);
        packedInto[file] = folder;
    }

    FolderPlan plan = WalkListOrder(sizes, nLimit, nMaxFiles, false);
    if (static_cast<size_t>(plan.nFolders) < nOpened) return plan;

    // Numbered as the list reaches them.
    std::vector<int> number(nOpened, 0);
    plan.nFolders = 0;
    for (size_t i = 0; i < n; ++i) {
        int& folderNumber = number[packedInto[i]];
        if (folderNumber == 0) folderNumber = ++plan.nFolders;
        plan.folderOf[i] = folderNumber;
    }
    return plan;
}
