// The fixture shared by the tests of whole split runs and what they leave in the target: the
// source files of a case, and the contents, sizes and manifest a run left.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/recorders.h"

namespace testing_support {

constexpr uint64_t kMiB = 1u << 20;

// A source file: its path under the source folder and what it holds.
struct SourceFile {
    CString relative;
    std::string content;
};

// A split run's folders, and readers of what the run left under the target.
class SplitRunTest : public JobTest {
  protected:
    // The names in a batch folder under m_out with what each file holds.
    std::map<CString, std::string> Contents(const CString& batch) const {
        std::map<CString, std::string> contents;
        const CString folder = Join(m_out, batch);
        for (const CString& name : Names(folder)) contents[name] = ReadFile(Join(folder, name));
        return contents;
    }

    // The size of every file under m_out (file.txt included), by relative path.
    std::map<CString, uint64_t> SizesUnderOut() const {
        std::map<CString, uint64_t> sizes;
        for (const CString& file : FilesUnder(m_out)) {
            sizes[file] = std::filesystem::file_size(FsPath(Join(m_out, file)));
        }
        return sizes;
    }

    std::string Manifest() const { return ReadFile(Join(m_out, _T("file.txt"))); }
};

}  // namespace testing_support
