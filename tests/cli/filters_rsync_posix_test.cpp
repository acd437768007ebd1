// kestrova-split's --exclude and --include against rsync's: the same rule lists on the same tree
// take the same files, and leave out the same files and folders, as rsync -r reads them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/run_cases.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

// What one filter run takes and leaves out.
struct Taken {
    std::set<std::string> files;  // relative to SOURCE
    uint64_t filesLeftOut = 0;
    uint64_t foldersLeftOut = 0;
};

// A rule list as both programs are given it: each pair an option and its pattern.
using Rules = std::vector<std::pair<const char*, std::string>>;

class FiltersAsRsyncTest : public CliRunTest {
  protected:
    void SetUp() override {
        CliRunTest::SetUp();
        NeedTool("rsync", m_rsync);
    }

    void Seed(const std::vector<std::string>& files) {
        for (const std::string& file : files) {
            const std::filesystem::path path = std::filesystem::path(m_src) / file;
            std::filesystem::create_directories(path.parent_path());
            WriteFile(path.string(), "x");
        }
    }

    // `rsync -r -n` of SOURCE/ with the rules: the files it would send, and the files and folders
    // its filter hides (its --debug=FILTER lines).
    Taken Rsync(const Rules& rules) {
        std::vector<CString> arguments = {_T("-r"), _T("-n"), _T("--out-format=%n"),
                                          _T("--debug=FILTER1")};
        for (const auto& rule : rules) {
            arguments.push_back(FromUtf8(std::string("--") + rule.first + "=" + rule.second));
        }
        arguments.push_back(m_src + _T("/"));
        arguments.push_back(m_temp / _T("rsync-target"));
        ChildProcess child(m_rsync, arguments);
        EXPECT_TRUE(child.Started()) << child.StartError();
        const ProcessResult result = child.Wait(120);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        Taken taken;
        for (const std::string& line : Lines(result.out)) {
            if (line.rfind("[sender] hiding file ", 0) == 0) {
                ++taken.filesLeftOut;
            } else if (line.rfind("[sender] hiding directory ", 0) == 0) {
                ++taken.foldersLeftOut;
            } else if (!line.empty() && line.back() != '/' && line.rfind("[sender] ", 0) != 0 &&
                       line.rfind("[generator] ", 0) != 0 && line.rfind("[receiver] ", 0) != 0) {
                taken.files.insert(line);
            }
        }
        return taken;
    }

    // A real split with the rules and --keep-folders: the files below the batch folders, each
    // without its batch folder's name, and the summary's counts of what was left out.
    Taken Kestrova(const Rules& rules) {
        const CString target = m_temp / _T("target");
        std::filesystem::remove_all(std::filesystem::path(target));
        MakeDirs(target);
        std::vector<CString> arguments = {_T("--json"), _T("--keep-folders")};
        for (const auto& rule : rules) {
            arguments.push_back(FromUtf8(std::string("--") + rule.first));
            arguments.push_back(FromUtf8(rule.second));
        }
        arguments.push_back(m_src);
        arguments.push_back(target);
        const ProcessResult result = Run(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        Taken taken;
        const std::filesystem::path root(target);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            const std::string relative = entry.path().lexically_relative(root).generic_string();
            const size_t slash = relative.find('/');
            if (slash != std::string::npos) taken.files.insert(relative.substr(slash + 1));
        }
        for (const std::string& line : Lines(result.out)) {
            const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
            if (object.is_object() && object.value("event", "") == "summary") {
                taken.filesLeftOut = object.value("files_left_out", uint64_t{0});
                taken.foldersLeftOut = object.value("folders_left_out", uint64_t{0});
            }
        }
        return taken;
    }

    void ExpectSameAsRsync(const std::vector<Rules>& rows) {
        for (const Rules& rules : rows) {
            std::string shown;
            for (const auto& rule : rules)
                shown += std::string(" --") + rule.first + " '" + rule.second + "'";
            SCOPED_TRACE(shown);
            const Taken expected = Rsync(rules);
            const Taken got = Kestrova(rules);
            EXPECT_EQ(got.files, expected.files);
            EXPECT_EQ(got.filesLeftOut, expected.filesLeftOut);
            EXPECT_EQ(got.foldersLeftOut, expected.foldersLeftOut);
        }
    }

    CString m_rsync;
};

constexpr const char* kEx = "exclude";
constexpr const char* kIn = "include";

// Nested folders, spaces, brackets, dots, hidden names, names that are a file in one place and a
// folder in another, and litter at several depths.
TEST_F(FiltersAsRsyncTest, RuleListsTakeWhatRsyncTakes) {
    Seed({"top.txt",
          "notes.TXT",
          ".hidden",
          ".config/app.ini",
          "a.b.c",
          "..dots",
          "[draft].doc",
          "a b/c d.txt",
          "a b/[x].txt",
          "a b/x.txt",
          "build/out.o",
          "build/sub/deep.o",
          "src/build",
          "src/main.c",
          "src/cache/c1",
          "src/a/cache/c2",
          "src/a/b/c.txt",
          "cache/c0",
          "x/cache",
          "x/b/c.txt",
          "x/y/b/c.txt",
          "b/c.txt",
          "b/d.log",
          "docs/a.pdf",
          "docs/sub/b.pdf",
          "docs/sub/keep.pdf",
          "docs/v1/r.md",
          "docs/v2/s.md",
          "docs/v2/deep/t.md",
          "node_modules/m/i.js",
          "Upper/Readme.md",
          "2024/IMG_1.JPG",
          "2024/img 2.jpg",
          "tmp/t1",
          "a/tmp",
          "sub/a.txt",
          "q/sub/a.txt",
          "Thumbs.db",
          "photos/Thumbs.db"});
    ExpectSameAsRsync({
        // One pattern, unanchored and anchored, with and without a "/" inside.
        {{kEx, "*.o"}},
        {{kEx, "Thumbs.db"}},
        {{kEx, "b/*.txt"}},
        {{kEx, "a/b"}},
        {{kEx, "build/*"}},
        {{kEx, "docs/*/"}},
        {{kEx, "sub/a.txt"}},
        {{kEx, "/sub/a.txt"}},
        {{kEx, "*/cache"}},
        {{kEx, "/build"}},
        {{kEx, "build/"}},
        {{kEx, "/tmp/"}},
        {{kEx, "tmp"}},
        {{kEx, "a b/"}},
        {{kEx, ".*"}},
        {{kEx, "*.[Tt][Xx][Tt]"}},
        {{kEx, "\\[*"}},
        {{kEx, "docs/v?/"}},
        // "**" and "***".
        {{kEx, "src/**"}},
        {{kEx, "src/**/cache"}},
        {{kEx, "**/cache"}},
        {{kEx, "**/cache/**"}},
        {{kEx, "**.md"}},
        {{kEx, "docs/**/*.md"}},
        {{kEx, "cache/***"}},
        {{kEx, "/cache/***"}},
        {{kEx, "docs/***"}},
        {{kEx, "***"}},
        {{kEx, "s**c"}},
        // Character classes.
        {{kEx, "[[:upper:]]*"}},
        {{kEx, "[[:digit:]]*"}},
        {{kEx, "*[[:space:]]*"}},
        {{kEx, "[![:alnum:]]*"}},
        {{kEx, "*[[:punct:]]doc"}},
        // Rules together: the first that matches decides.
        {{kIn, "*.pdf"}, {kEx, "docs/sub/*"}},
        {{kEx, "*.log"}, {kEx, "*.o"}, {kEx, "Thumbs.db"}},
        {{kIn, "*/"}, {kIn, "*.pdf"}, {kEx, "*"}},
        {{kIn, "docs/"}, {kIn, "docs/*.pdf"}, {kEx, "*"}},
        {{kIn, "keep.pdf"}, {kEx, "sub/"}},
        // A folder left out is not walked, whatever an include names inside it.
        {{kEx, "sub/"}, {kIn, "keep.pdf"}},
        {{kEx, "docs/"}, {kIn, "docs/a.pdf"}},
        {{kIn, "src/a/**"}, {kEx, "src/**"}},
        {{kIn, "/src/"}, {kIn, "/src/cache/***"}, {kEx, "*"}},
    });
}

// Names beyond ASCII, where rsync (which matches bytes) and the split (which matches characters)
// agree: literal characters, stars and classes that hold only ASCII.
TEST_F(FiltersAsRsyncTest, NamesBeyondAsciiAsRsyncTakesThem) {
    Seed({"été.txt", "Été/photo.jpg", "日本/東京.txt", "e.txt", "x/été.txt", "naïve/b.txt"});
    ExpectSameAsRsync({
        {{kEx, "*é*"}},
        {{kEx, "日本/"}},
        {{kEx, "日本/*.txt"}},
        {{kEx, "été.txt"}},
        {{kEx, "[[:upper:]]*"}},
        {{kEx, "[![:alpha:]]*"}},
        {{kIn, "*/"}, {kIn, "*.txt"}, {kEx, "*"}},
    });
}

}  // namespace
}  // namespace testing_support
