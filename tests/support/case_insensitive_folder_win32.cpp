#include "tests/support/case_insensitive_folder.h"

namespace testing_support {

// Windows volumes ignore case already, so the tests' own temporary folders serve; nothing is
// mounted here.
CaseInsensitiveFolder::CaseInsensitiveFolder()
    : m_unavailable(
          "not needed on Windows, whose volumes ignore case already; no image is mounted there") {}

CaseInsensitiveFolder::~CaseInsensitiveFolder() = default;

}  // namespace testing_support
