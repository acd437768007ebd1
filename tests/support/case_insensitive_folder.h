// Test support: a folder on a file system that takes names differing only in case for one name,
// as a FAT or exFAT stick does, for tests of how the job treats such a target.
#pragma once

#include <string>

#include "platform/cstring.h"

namespace testing_support {

// A case-insensitive file system mounted on a fresh folder for as long as the object lives, and
// taken down with everything on it when it goes. Where none can be mounted, Path() is empty and
// Unavailable() says why, for the test to skip with that reason.
class CaseInsensitiveFolder {
  public:
    CaseInsensitiveFolder();
    ~CaseInsensitiveFolder();
    CaseInsensitiveFolder(const CaseInsensitiveFolder&) = delete;
    CaseInsensitiveFolder& operator=(const CaseInsensitiveFolder&) = delete;

    // The mounted folder, empty when there is none.
    const CString& Path() const { return m_path; }
    // Why there is no folder (empty when there is one).
    const std::string& Unavailable() const { return m_unavailable; }

  private:
    CString m_base;    // the folder that holds the image and the mount point
    CString m_path;    // the mount point while mounted
    CString m_device;  // the loop device the image is attached to
    std::string m_unavailable;
};

}  // namespace testing_support
