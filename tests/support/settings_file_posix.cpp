/*
 * Points XDG_CONFIG_HOME into a temporary folder while a TestSettingsFile lives, and puts the
 * variable back before that folder is removed.
 */
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/settings_file.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

struct TestSettingsFile::Saved {
    TempDir temp;
    // Empty when the variable was not set, which differs from set to "": the destructor then
    // unsets it.
    std::optional<std::string> xdg;
};

TestSettingsFile::TestSettingsFile() : m_saved(std::make_unique<Saved>()) {
    if (const char* value = std::getenv("XDG_CONFIG_HOME")) m_saved->xdg = value;
    const CString config = m_saved->temp / "config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    m_path = config + "/Kestrova/Kestrova.ini";
}

TestSettingsFile::~TestSettingsFile() {
    if (m_saved->xdg) {
        ::setenv("XDG_CONFIG_HOME", m_saved->xdg->c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

std::string EmptySettingsFileBytes() { return std::string(); }

}  // namespace testing_support
