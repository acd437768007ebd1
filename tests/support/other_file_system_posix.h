// Test support (POSIX): a folder on a file system other than the test folders', for what must
// happen where no hard link can be made.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/temp_dir.h"

namespace testing_support {

// A new folder under /dev/shm (a tmpfs), removed with everything in it at the end.
class ShmFolder {
  public:
    ShmFolder() {
        char pattern[] = "/dev/shm/kestrova-test-XXXXXX";
        if (::mkdtemp(pattern)) m_path = pattern;
    }
    ~ShmFolder() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(FsPath(m_path), ignored);
    }
    ShmFolder(const ShmFolder&) = delete;
    ShmFolder& operator=(const ShmFolder&) = delete;

    const CString& Path() const { return m_path; }

    // Why the folder cannot stand for another file system than `other`'s, or empty when it can.
    std::string UnavailableBeside(const CString& other) const {
        struct stat mine {};
        struct stat theirs {};
        if (m_path.empty() || ::stat(m_path.c_str(), &mine) != 0) return "no writable /dev/shm";
        if (::stat(other.c_str(), &theirs) != 0 || mine.st_dev == theirs.st_dev) {
            return "/dev/shm is on the test folder's file system";
        }
        return std::string();
    }

  private:
    CString m_path;
};

}  // namespace testing_support
