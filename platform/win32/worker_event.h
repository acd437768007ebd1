// The event through which the end of a worker thread wakes a command line that waits for stop
// requests: the part a signal to the own process plays on Linux.
#pragma once

#include <windows.h>

// Auto-reset, so one end wakes one wait; in a process that never waits on it, it stays set and
// does no harm. Made on first use; null when it could not be made.
HANDLE WorkerEndedEvent();
