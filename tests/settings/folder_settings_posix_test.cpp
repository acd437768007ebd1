// The settings file as the dialog uses it: loading at initialisation, saving at an accepted start.
// Each test points the user's configuration folder into its own temporary folder.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "platform/window.h"
#include "platform/window_backend.h"
#include "settings/folder_settings.h"
#include "tests/support/recorders.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_thread_backend.h"
#include "tests/support/unprivileged.h"

// The dialog templates are generated with the application, which this program does not link; the
// application object that the settings reach through AfxGetMainWnd() needs the lookup to exist.

namespace {

using testing_support::Exists;
using testing_support::MakeDirs;
using testing_support::ReadFile;
using testing_support::RecordingErrorBoxes;
using testing_support::ReportLog;
using testing_support::RunUnprivileged;
using testing_support::TempDir;
using testing_support::UiThreadOnlyBackend;
using testing_support::UnprivilegedRun;
using testing_support::WriteFile;

const char kFailureBox[] = "owned-box 错误 | 配置文件加载失败";

// Sets or unsets an environment variable for the life of a test and restores it afterwards.
class ScopedEnv {
  public:
    explicit ScopedEnv(const char* name) : m_name(name) {
        if (const char* value = std::getenv(name)) m_saved = value;
    }
    ~ScopedEnv() {
        if (m_saved) {
            ::setenv(m_name, m_saved->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void Set(const std::string& value) { ::setenv(m_name, value.c_str(), 1); }
    void Unset() { ::unsetenv(m_name); }

  private:
    const char* m_name;
    std::optional<std::string> m_saved;
};

class FolderSettingsTest : public ::testing::Test {
  protected:
    FolderSettingsTest() {
        m_xdg.Set(m_config);
        SetWindowBackend(&m_backend);
        SetErrorBoxHost(&m_boxes);
        m_app.m_pMainWnd = &m_mainWnd;
    }
    ~FolderSettingsTest() override {
        SetErrorBoxHost(nullptr);
        SetWindowBackend(nullptr);
        m_app.m_pMainWnd = nullptr;
    }

    // Loads and gives "source | target" for short comparisons.
    std::string Load() {
        const FolderSettings settings = LoadFolderSettings();
        return settings.strSrcPath + " | " + settings.strDesPath;
    }
    CString IniPath() const { return m_config + "/Kestrova/Kestrova.ini"; }
    mode_t Mode(const CString& path) const {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    TempDir m_temp;
    CString m_config = m_temp / "config";  // not there yet: loading makes it
    ScopedEnv m_xdg{"XDG_CONFIG_HOME"};
    ScopedEnv m_home{"HOME"};
    ReportLog m_log;
    RecordingErrorBoxes m_boxes{m_log};
    UiThreadOnlyBackend m_backend;
    CWinApp m_app;
    CWnd m_mainWnd;
};

// What a first load makes has the modes of the user's own new files: the file is an ordinary one,
// 0666 less the umask, and new folder levels belong to the user alone.
TEST_F(FolderSettingsTest, FirstLoadGivesTheFileAndFoldersTheirModes) {
    const mode_t mask = ::umask(027);
    Load();
    ::umask(mask);
    ASSERT_TRUE(Exists(IniPath()));
    EXPECT_EQ(Mode(IniPath()), 0640u);
    EXPECT_EQ(Mode(m_config), 0700u);
    EXPECT_EQ(Mode(m_config + "/Kestrova"), 0700u);
}

TEST_F(FolderSettingsTest, SavedFoldersLoadBackSourceFirst) {
    Load();
    SaveFolderSettings("/home/me/photos", "/media/usb/out");
    EXPECT_EQ(ReadFile(IniPath()),
              "[Kestrova]\nsrcDirPath=/home/me/photos\ndesDirPath=/media/usb/out\n");
    EXPECT_EQ(Load(), "/home/me/photos | /media/usb/out");

    // A later start replaces both, in place.
    SaveFolderSettings("/a", "/b");
    EXPECT_EQ(ReadFile(IniPath()), "[Kestrova]\nsrcDirPath=/a\ndesDirPath=/b\n");
    EXPECT_EQ(Load(), "/a | /b");
    EXPECT_TRUE(m_log.Entries().empty());
}

TEST_F(FolderSettingsTest, SaveWithoutAnEarlierLoadCreatesTheFileWhenTheFolderIsThere) {
    MakeDirs(m_config + "/Kestrova");
    SaveFolderSettings("/s", "/d");
    EXPECT_EQ(ReadFile(IniPath()), "[Kestrova]\nsrcDirPath=/s\ndesDirPath=/d\n");
}

TEST_F(FolderSettingsTest, SaveIntoAMissingFolderFailsSilently) {
    SaveFolderSettings("/s", "/d");
    EXPECT_FALSE(Exists(IniPath()));
    EXPECT_TRUE(m_log.Entries().empty());
}

TEST_F(FolderSettingsTest, ExistingFileIsNeitherTruncatedNorReported) {
    const std::string content =
        "; kept\n[Other]\nx=1\n\n[Kestrova]\ndesDirPath=/only target\nsrcDirPath=/src\n";
    for (const mode_t mode : {0644, 0444}) {
        SCOPED_TRACE(mode);
        MakeDirs(m_config + "/Kestrova");
        WriteFile(IniPath(), content);
        ASSERT_EQ(::chmod(IniPath().c_str(), mode), 0);
        EXPECT_EQ(Load(), "/src | /only target");
        EXPECT_EQ(ReadFile(IniPath()), content);
        EXPECT_EQ(Mode(IniPath()), mode);
        EXPECT_TRUE(m_log.Entries().empty());
        ASSERT_EQ(::chmod(IniPath().c_str(), 0644), 0);
    }
}

TEST_F(FolderSettingsTest, MissingKeyGivesAnEmptyFolderForThatKeyOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[Kestrova]\nsrcDirPath=/s\n", "/s | "},
        {"[Kestrova]\ndesDirPath=/d\n", " | /d"},
        {"[Other]\nsrcDirPath=/s\ndesDirPath=/d\n", " | "},
        {"garbage without sections\n", " | "},
    };
    MakeDirs(m_config + "/Kestrova");
    for (const auto& [content, expected] : cases) {
        WriteFile(IniPath(), content);
        EXPECT_EQ(Load(), expected) << content;
    }
}

// The configuration folder cannot hold a folder: neither the folder nor the file can be made.
TEST_F(FolderSettingsTest, FolderUnderARegularFileShowsOneOwnedBox) {
    WriteFile(m_temp / "file", "not a folder");
    m_xdg.Set(m_temp / "file/config");
    EXPECT_EQ(Load(), " | ");
    EXPECT_EQ(m_log.Entries(), std::vector<std::string>{kFailureBox});
    EXPECT_EQ(m_boxes.OwnerOfLastOwnedBox(), &m_mainWnd);

    // A save then fails silently.
    SaveFolderSettings("/s", "/d");
    EXPECT_EQ(m_log.Entries().size(), 1u);
}

// A folder in the file's place takes the name, as any existing file does: nothing is reported,
// and reading it gives the defaults.
TEST_F(FolderSettingsTest, FolderInTheFilesPlaceIsFoundExisting) {
    MakeDirs(IniPath());
    EXPECT_EQ(Load(), " | ");
    EXPECT_TRUE(m_log.Entries().empty());
}

// Folders the ordinary user may not write: whether loading reports depends only on whether the
// file can be created or is already there.
TEST_F(FolderSettingsTest, UnwritableFoldersAsAnOrdinaryUser) {
    struct Case {
        const char* name;
        bool makeSettingsFolder;  // the Kestrova folder exists (else only the configuration one)
        const char* file;         // content of an existing file, or null for none
        std::string expected;     // loaded folders, then the boxes
    };
    const std::vector<Case> cases = {
        {"configuration folder read-only", false, nullptr,
         " | \n" + std::string(kFailureBox) + "\n"},
        {"settings folder read-only, no file", true, nullptr,
         " | \n" + std::string(kFailureBox) + "\n"},
        {"settings folder read-only, file there", true,
         "[Kestrova]\nsrcDirPath=/s\ndesDirPath=/d\n", "/s | /d\n"},
    };
    ASSERT_EQ(::chmod(m_temp.Path().c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(testing_support::FsPath(m_config));
        MakeDirs(c.makeSettingsFolder ? m_config + "/Kestrova" : m_config);
        if (c.file) {
            WriteFile(IniPath(), c.file);
            ASSERT_EQ(::chmod(IniPath().c_str(), 0644), 0);
        }
        ASSERT_EQ(::chmod(m_config.c_str(), 0555), 0);
        if (c.makeSettingsFolder) {
            ASSERT_EQ(::chmod((m_config + "/Kestrova").c_str(), 0555), 0);
        }

        const UnprivilegedRun run = RunUnprivileged(
            [&] {
                std::string output = Load() + "\n";
                for (const std::string& entry : m_log.Entries()) output += entry + "\n";
                // The owner is checked here, where the box was shown.
                if (m_boxes.OwnerOfLastOwnedBox() != nullptr &&
                    m_boxes.OwnerOfLastOwnedBox() != &m_mainWnd) {
                    output += "box not owned by the main window\n";
                }
                return output;
            },
            m_temp.Path());
        if (run.noDrop) GTEST_SKIP() << run.reason;
        ASSERT_TRUE(run.ran) << run.reason;
        EXPECT_EQ(run.output, c.expected);
        EXPECT_EQ(Exists(IniPath()), c.file != nullptr);
        if (c.file) {
            EXPECT_EQ(ReadFile(IniPath()), c.file);
        }
        ASSERT_EQ(::chmod(m_config.c_str(), 0755), 0);
        if (c.makeSettingsFolder) {
            ASSERT_EQ(::chmod((m_config + "/Kestrova").c_str(), 0755), 0);
        }
    }
}

// Where the settings folder is, by the environment.
TEST_F(FolderSettingsTest, SettingsFolderFollowsTheEnvironment) {
    const std::string home = m_temp / "home";
    struct Case {
        const char* name;
        std::optional<std::string> xdg;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"absolute XDG_CONFIG_HOME", m_config, m_config + "/Kestrova"},
        {"trailing slashes dropped", m_config + "//", m_config + "/Kestrova"},
        {"unset", std::nullopt, home + "/.config/Kestrova"},
        {"empty", "", home + "/.config/Kestrova"},
        {"relative", "relative/config", home + "/.config/Kestrova"},
    };
    m_home.Set(home);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.xdg) {
            m_xdg.Set(*c.xdg);
        } else {
            m_xdg.Unset();
        }
        EXPECT_EQ(fsvc::SettingsFolder(), c.expected);
    }
}

TEST_F(FolderSettingsTest, HomeComesFromTheUserDatabaseWithoutHOME) {
    m_xdg.Unset();
    const struct passwd* entry = ::getpwuid(::geteuid());
    if (!entry || !entry->pw_dir || !*entry->pw_dir) {
        GTEST_SKIP() << "this user has no home folder in the user database";
    }
    const std::string expected = std::string(entry->pw_dir) + "/.config/Kestrova";
    m_home.Unset();
    EXPECT_EQ(fsvc::SettingsFolder(), expected);
    m_home.Set("");
    EXPECT_EQ(fsvc::SettingsFolder(), expected);
}

// The whole path with a relative XDG_CONFIG_HOME: the file lands under HOME/.config, which is
// created when missing.
TEST_F(FolderSettingsTest, RelativeConfigurationFolderFallsBackToHome) {
    const std::string home = m_temp / "home";
    MakeDirs(home);
    m_home.Set(home);
    m_xdg.Set("config");
    Load();
    SaveFolderSettings("/s", "/d");
    EXPECT_EQ(ReadFile(home + "/.config/Kestrova/Kestrova.ini"),
              "[Kestrova]\nsrcDirPath=/s\ndesDirPath=/d\n");
    EXPECT_EQ(Mode(home + "/.config"), 0700u);
    EXPECT_FALSE(Exists("config"));
    EXPECT_TRUE(m_log.Entries().empty());
}

}  // namespace
