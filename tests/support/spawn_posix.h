// Test support: how the tests start child programs on POSIX.
#pragma once

#include <signal.h>
#include <spawn.h>

namespace testing_support {

// Sets `attributes` so that the child starts with no blocked signals and the default handling of
// the stop signals and SIGPIPE, whatever the test runner inherited (a shell's background job
// ignores SIGINT, for one).
inline void StartWithDefaultSignals(posix_spawnattr_t& attributes) {
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace testing_support
