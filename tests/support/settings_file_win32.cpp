/*
 * Moves an existing settings file to a second name beside it while a TestSettingsFile lives, and
 * moves it back at the end.
 */
#include <windows.h>

#include <stdexcept>

#include "tests/support/settings_file.h"

namespace testing_support {

// The name an earlier settings file waits under while a test owns the place.
struct TestSettingsFile::Saved {
    CString aside;
    bool moved = false;
};

TestSettingsFile::TestSettingsFile()
    : m_saved(std::make_unique<Saved>()), m_path(L"C:\\ProgramData\\Kestrova.ini") {
    m_saved->aside = m_path + L".kestrova-test-saved";
    if (::GetFileAttributesW(m_path.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    if (!::MoveFileExW(m_path.c_str(), m_saved->aside.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        // Leaves the existing file in place: no destructor runs after a constructor that throws.
        throw std::runtime_error("cannot put the existing settings file aside");
    }
    m_saved->moved = true;
}

TestSettingsFile::~TestSettingsFile() {
    ::SetFileAttributesW(m_path.c_str(), FILE_ATTRIBUTE_NORMAL);
    // DeleteFileW fails on a folder, so one that a test left at this path goes through
    // RemoveDirectoryW, provided it is empty.
    if (!::DeleteFileW(m_path.c_str())) ::RemoveDirectoryW(m_path.c_str());
    if (m_saved->moved) {
        ::MoveFileExW(m_saved->aside.c_str(), m_path.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
}

std::string EmptySettingsFileBytes() { return std::string("\xFF\xFE", 2); }

}  // namespace testing_support
