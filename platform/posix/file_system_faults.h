// Test hooks of the POSIX file services: a test makes one of their system calls fail on purpose,
// to reach the failure paths that no file system here gives on demand (a close that reports a
// deferred write error, a rename refused after the copy is complete). Only tests include this.
#pragma once

namespace fsvc::faults {

// The calls a test can make fail.
enum class Call {
    kWrite,   // a write or kernel copy of a file's content
    kClose,   // a close whose result the services check (a close still releases its descriptor)
    kLink,    // the link that gives an unnamed file a name
    kRename,  // the rename that puts a temporary file in place
};

// The next call of that kind on this thread fails with `error`, the ones after it run as usual.
void FailNext(Call call, int error);

// Takes back the failures asked for on this thread that no call has used.
void ClearFailures();

}  // namespace fsvc::faults
