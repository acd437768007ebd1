// The fixture shared by the whole-run input tests: runs over sources whose names are chosen by
// the test and checks what every such run must show.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/recorders.h"

namespace testing_support {

class WholeRunInputTest : public JobTest {
  protected:
    // Writes one small file per name (in this order, which must be the job's name order) into the
    // source and runs the job. Checks that each file is copied into data1 under the same bytes
    // with its content, that no box is shown and that the manifest lists the names in that
    // order; gives the manifest's bytes.
    std::string CopyNamedFiles(const std::vector<CString>& names) {
        std::vector<std::pair<CString, std::string>> files;
        for (size_t i = 0; i < names.size(); ++i) {
            files.emplace_back(names[i], "content " + std::to_string(i));
            WriteFile(Join(m_src, names[i]), files.back().second);
        }

        RunDirect(m_src, m_out);

        const CString data1 = Join(m_out, _T("data1"));
        std::vector<CString> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(Names(data1), sorted);
        for (const auto& [name, content] : files) EXPECT_EQ(ReadFile(Join(data1, name)), content);
        EXPECT_TRUE(Boxes().empty());

        const std::string manifest = ReadFile(Join(m_out, _T("file.txt")));
        EXPECT_EQ(manifest, ExpectedManifest({{_T("data1"), names}}));
        return manifest;
    }
};

}  // namespace testing_support
