// Test support: runs a piece of a test as an ordinary user, so that permission denials happen
// even when the tests themselves run with administrator rights.
#pragma once

#include <functional>
#include <string>

#include "platform/cstring.h"

namespace testing_support {

struct UnprivilegedRun {
    bool ran = false;     // the body ran to its end without administrator rights
    bool noDrop = false;  // the rights could not be dropped here: skip, printing `reason`
    std::string output;   // what the body returned, when it ran
    std::string reason;   // why it did not run or end, when it did not
};

// Runs `body` in a child process. Under administrator rights the child first drops them (no
// supplementary groups, group and user 65534); otherwise it keeps the current user, who is not
// exempt from permissions anyway. The child shares nothing with the test afterwards: the body
// reports through its returned text, and the child ends without running any exit handlers.
// When `mustReach` is given and the child cannot reach that folder (the test's temporary folder
// lies under one the ordinary user may not enter), the body does not run and noDrop is set.
UnprivilegedRun RunUnprivileged(const std::function<std::string()>& body,
                                const CString& mustReach = CString());

}  // namespace testing_support
