/*
 * Builds a random folder tree first and then scatters files over it, returning what was written so
 * that tests can compare. One generator seeded from the shape makes every choice, so the same
 * shape in an empty root gives the same tree. An added, removed or moved draw changes everything
 * chosen after it.
 */
#include "tests/support/tree_builder.h"

#include <algorithm>
#include <random>

#include "tests/support/temp_dir.h"

namespace testing_support {

std::vector<TreeFile> BuildTree(const CString& root, const TreeShape& shape) {
    std::mt19937_64 random(shape.seed);
    const auto below = [&](uint64_t bound) { return bound == 0 ? 0 : random() % bound; };

    std::vector<CString> folders{root};
    for (int i = 0; i < shape.folders; ++i) {
        // The root and all folders made so far can be the parent, which gives nesting of varying
        // depth.
        const CString& parent = folders[below(folders.size())];
        folders.push_back(Join(parent, _T("dir") + ToDecimal(i)));
        MakeDirs(folders.back());
    }

    std::vector<TreeFile> files;
    std::vector<CString> names;
    for (int i = 0; i < shape.files; ++i) {
        CString name;
        if (!names.empty() && shape.sameNameEvery > 0 && below(shape.sameNameEvery) == 0) {
            name = names[below(names.size())];
        } else {
            name = _T("file") + ToDecimal(i) + (below(2) ? _T(".bin") : _T(""));
            names.push_back(name);
        }
        CString path = Join(folders[below(folders.size())], name);
        // The file's index keeps the fallback name unique: a clash of file 7 over "file2.bin" goes
        // to "extra7_file2.bin" in the root.
        if (Exists(path)) path = Join(root, _T("extra") + ToDecimal(i) + _T("_") + name);
        const bool large = shape.largeEvery > 0 && below(shape.largeEvery) == 0;
        // The added 1 makes the maximum itself a possible size.
        const uint64_t size = below((large ? shape.largeMax : shape.smallMax) + 1);

        const std::string number = std::to_string(i) + ":";
        // Room for the number comes first: file 12 with a drawn size of 0 still gets the three
        // bytes "12:".
        std::string content(static_cast<size_t>(std::max<uint64_t>(size, number.size())), '\0');
        // Cheap filler: one random word per eight bytes, with the file's number in front.
        for (size_t k = 0; k < content.size(); k += 8) {
            const uint64_t word = random();
            content.replace(k, std::min<size_t>(8, content.size() - k),
                            reinterpret_cast<const char*>(&word),
                            std::min<size_t>(8, content.size() - k));
        }
        content.replace(0, number.size(), number);
        WriteFile(path, content);
        files.push_back({path, content.size(), content});
    }
    return files;
}

}  // namespace testing_support
