// Test support: seeded random source trees whose every file can be told apart by its content.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cstring.h"

namespace testing_support {

// The shape of a random tree: how many files and folders, and how big the files get.
struct TreeShape {
    unsigned seed = 1;
    int files = 60;
    int folders = 8;
    uint64_t smallMax = 64 * 1024;        // most files are at most this big
    uint64_t largeMax = 6 * 1024 * 1024;  // one file in `largeEvery` is up to this big
    int largeEvery = 8;
    int sameNameEvery = 5;  // one file in this many reuses an earlier file's name
};

// One file written by BuildTree.
struct TreeFile {
    CString path;
    uint64_t size;
    std::string content;
};

// Writes a tree under `root` (which must exist): nested folders, names that repeat in different
// folders, and sizes from a few bytes up. Every file's content starts with its own number, so no
// two files hold the same bytes.
std::vector<TreeFile> BuildTree(const CString& root, const TreeShape& shape);

}  // namespace testing_support
