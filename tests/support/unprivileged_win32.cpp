#include "tests/support/unprivileged.h"

namespace testing_support {

// Windows has no setuid: a process cannot give up its account for another one without that
// account's password, and file permissions under Wine come from the Unix side, where the tests
// run as root. Permission tests therefore skip here with this reason.
UnprivilegedRun RunUnprivileged(const std::function<std::string()>&, const CString&) {
    UnprivilegedRun run;
    run.noDrop = true;
    run.reason =
        "Windows has no setuid to run the check as an ordinary user, and under Wine file "
        "permissions come from the Unix side, where the tests run as root";
    return run;
}

}  // namespace testing_support
