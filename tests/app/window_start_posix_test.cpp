// The kestrova program's start on Linux, run as a user runs it from a terminal: --help and
// --version answer without a window, and without a display it says so on one line and ends with
// status 1, also when DISPLAY names a display no server answers at.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testing_support {
namespace {

#ifdef KESTROVA_EXE

// Sets environment variables for the programs this test starts (nullopt: unset) and puts them back
// afterwards.
class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
            Set(name, value);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : m_saved) Set(name, value);
    }

  private:
    static void Set(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    std::map<std::string, std::optional<std::string>> m_saved;
};

// A display number no X server listens at here.
std::string DisplayWithoutServer() {
    for (int number = 77; number < 200; ++number) {
        struct stat st;
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (::stat(socket.c_str(), &st) != 0) return ":" + std::to_string(number);
    }
    return ":199";
}

bool IsPlainAscii(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) > 0x7E) return false;
    return true;
}

TEST(WindowStart, HelpAndVersionAnswerWithoutAWindow) {
    // No display at all: an answer that needed one would fail here.
    ScopedEnvironment none({{"DISPLAY", std::nullopt},
                            {"WAYLAND_DISPLAY", std::nullopt},
                            {"QT_QPA_PLATFORM", std::nullopt}});
    const ProcessResult help = RunProcess(_T(KESTROVA_EXE), {_T("--help")});
    ASSERT_TRUE(help.exited);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    const std::vector<std::string> lines = Lines(help.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Usage: kestrova");
    EXPECT_NE(help.out.find("takes no options"), std::string::npos) << help.out;
    // Where the command line is: beside the window program.
    const std::string exe = KESTROVA_EXE;
    const std::string split = exe.substr(0, exe.rfind('/') + 1) + "kestrova-split SOURCE TARGET";
    EXPECT_NE(help.out.find(split), std::string::npos) << help.out;
    for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;

    const ProcessResult version = RunProcess(_T(KESTROVA_EXE), {_T("--version")});
    ASSERT_TRUE(version.exited);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, std::string("kestrova ") + KESTROVA_VERSION + "\n");
    EXPECT_EQ(version.err, "");
}

TEST(WindowStart, WithoutADisplayOneLineAndStatusOne) {
    struct Case {
        const char* name;
        std::optional<std::string> display;
        std::vector<CString> arguments;
        std::string says;
    };
    const std::string absent = DisplayWithoutServer();
    const std::vector<Case> cases = {
        {"no DISPLAY", std::nullopt, {}, "DISPLAY is not set"},
        {"an empty DISPLAY", std::string(), {}, "DISPLAY is not set"},
        {"a display no server answers at", absent, {}, "DISPLAY=" + absent},
        {"Qt's -display naming a display no server answers at",
         std::nullopt,
         {_T("-display"), CString(absent.begin(), absent.end())},
         "DISPLAY=" + absent},
        {"other arguments are ignored",
         std::nullopt,
         {_T("--bogus"), _T("/tmp")},
         "DISPLAY is not set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment env({{"DISPLAY", c.display},
                               {"WAYLAND_DISPLAY", std::nullopt},
                               {"QT_QPA_PLATFORM", std::nullopt}});
        const ProcessResult result = RunProcess(_T(KESTROVA_EXE), c.arguments);
        // Not ended by a signal: Qt's start-up aborts when it finds no display.
        ASSERT_TRUE(result.exited) << "signal " << result.killedBySignal;
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        const std::vector<std::string> lines = Lines(result.err);
        ASSERT_EQ(lines.size(), 1u) << result.err;
        EXPECT_TRUE(IsPlainAscii(lines[0])) << lines[0];
        EXPECT_EQ(lines[0].rfind("kestrova: the window needs a display", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("kestrova-split SOURCE TARGET"), std::string::npos) << lines[0];
    }
}

#else

TEST(WindowStart, NeedsTheWindowProgram) {
    GTEST_SKIP() << "built without the window (KESTROVA_BUILD_GUI off): no kestrova to start";
}

#endif

}  // namespace
}  // namespace testing_support
