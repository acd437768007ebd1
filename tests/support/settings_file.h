// Test support: the program's settings file, at its platform's place, for the life of a test.
#pragma once

#include <memory>
#include <string>

#include "platform/cstring.h"

namespace testing_support {

// Gives a test the settings file to itself and puts everything back afterwards. Linux: the user's
// configuration folder is pointed into a fresh temporary folder, so the file is
// <that folder>/Kestrova/Kestrova.ini and neither exists yet. Windows: the place is fixed,
// C:\ProgramData\Kestrova.ini; a file already there is put aside and brought back at the end.
// Tests that use it must not run at the same time as others that touch the settings file (ctest:
// RESOURCE_LOCK kestrova_settings_file).
class TestSettingsFile {
  public:
    TestSettingsFile();
    ~TestSettingsFile();
    TestSettingsFile(const TestSettingsFile&) = delete;
    TestSettingsFile& operator=(const TestSettingsFile&) = delete;

    // Where the program must keep its settings file on this platform.
    const CString& Path() const { return m_path; }

  private:
    struct Saved;
    std::unique_ptr<Saved> m_saved;
    CString m_path;
};

// The bytes of the settings file that a first load makes: none on Linux; on Windows the UTF-16LE
// byte-order mark, which keeps the file in UTF-16 so that any folder name can be stored.
std::string EmptySettingsFileBytes();

}  // namespace testing_support
