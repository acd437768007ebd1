// Which batch folder each file goes into when the run packs files into the fewest folders, and how
// many folders the list order would take instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The batch folder of each file, by the files' list order, and how many folders that makes.
struct FolderPlan {
    std::vector<int> folderOf;  // folderOf[i]: the folder (1 for data1) of the list's file i
    int nFolders = 0;
};

// The folders the split's own batch rule (NextBatchStep) makes of files of `sizes` in list order:
// a folder closes when the next file would take it past `nLimit`, an empty folder takes any file,
// and the list's last file stays in the current folder even past the limit, as the split does,
// unless `bLastFileAllowance` is false (a disc's limit, which no folder may pass). With
// `nMaxFiles` above 0 a folder also closes once it holds that many files, the last file included.
FolderPlan ListOrderFolders(const std::vector<uint64_t>& sizes, uint64_t nLimit,
                            size_t nMaxFiles = 0, bool bLastFileAllowance = true);

// Files of `sizes` packed into as few folders as first-fit decreasing finds: the files by size,
// largest first (equal sizes in list order), each into the lowest-numbered folder it fits in. A
// file larger than `nLimit` gets a folder of its own; with `nMaxFiles` above 0 no folder takes
// more files than that. No folder holding more than one file exceeds the limit. Where list order
// under the same limits (without the last file's allowance) needs fewer folders, which first-fit
// decreasing cannot promise, the list order's folders are given instead.
// Folders are numbered in the order the list reaches them, so data1 holds the list's first file;
// walking the list in order, a folder's files come in list order too. The same sizes always give
// the same plan. O(n log n): each file finds its folder in a tree of the folders' free space.
FolderPlan PackFewestFolders(const std::vector<uint64_t>& sizes, uint64_t nLimit,
                             size_t nMaxFiles = 0);
