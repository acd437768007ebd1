// Binds the window layer to the Windows API: the backend, the error boxes and the folder picker.
#pragma once

// Installs the Win32 backend; the calling thread becomes the UI thread, which must pump messages
// (the dialogs' modal loops do). Returns false when its message window could not be made.
bool InstallWin32WindowBackend();
// Unbinds it again, on the thread that installed it.
void UninstallWin32WindowBackend();

#include <functional>

// Runs `task` on the UI thread and returns once it has run (from the UI thread: at once). Test
// drivers on other threads use it to act as the user would, between two messages of the loop.
void RunOnWin32UiThread(const std::function<void()>& task);
