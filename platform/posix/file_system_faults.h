// Test hooks of the POSIX file services: a test makes one of their system calls fail on purpose,
// to reach the failure paths and the fallbacks that no file system here gives on demand (a close
// that reports a deferred write error, a rename refused after the copy is complete, a file system
// without unnamed files, a kernel that will not link a descriptor, a copy whose time cannot be
// set). Only tests include this.
#pragma once

namespace fsvc::faults {

// The calls a test can make fail, and whose calls it can count.
enum class Call {
    kWrite,          // a write or kernel copy of a file's content
    kClose,          // a close whose result the services check (it still releases its descriptor)
    kCreateUnnamed,  // the open of an unnamed file (O_TMPFILE) that a small copy is written to
    kLink,           // a link that gives an unnamed file a name: of the descriptor, or via /proc
    kRename,         // the rename that puts a temporary file in place
    kSetTimes,       // the setting of a copy's modification time (futimens)
};

// The next `times` calls of that kind on this thread fail with `error`, the ones after them run
// as usual.
void FailNext(Call call, int error, int times = 1);

// How many calls of that kind this thread has made, failed ones included, since it last called
// ClearFailures(): which way a copy went.
int Calls(Call call);

// Takes back the failures asked for on this thread that no call has used, and starts counting
// calls afresh.
void ClearFailures();

// Forgets what the services have learned in this process about the file systems and the kernel:
// that unnamed files are refused, that a descriptor cannot be linked directly, that an unnamed
// file has been linked. The next copy behaves as the first copy of a fresh run.
void ForgetLearnedLimits();

}  // namespace fsvc::faults
