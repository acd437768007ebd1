// The console on Windows: text goes to a console window as UTF-16, to a file or pipe as UTF-8,
// and the console's control events become stop requests.
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/console.h"
#include "platform/win32/worker_event.h"

namespace console {
namespace {

// The stop request not yet taken by WaitForStop, and the event that wakes it when one arrives.
std::atomic<StopRequest> g_pending{StopRequest::kNone};

HANDLE StopEvent() {
    static const HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

bool IsConsole(HANDLE handle) {
    DWORD mode;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

// The progress line redraws itself with "\r" and the erase-to-end-of-line sequence; a console
// understands the sequence once its virtual-terminal processing is on. Where that cannot be
// turned on (consoles before Windows 10), the sequence shows as text.
void EnableTerminalSequences(HANDLE handle) {
    DWORD mode;
    if (::GetConsoleMode(handle, &mode) && !(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

// Writes all of `text`, waiting as long as the stream takes: Windows has no write that gives up
// when a pipe is full without changing the handle for every process that shares it (the
// non-blocking mode of SetNamedPipeHandleState), and the standard handles are not opened for
// overlapped writes. A missing handle takes everything, as the null device does.
WriteResult Write(DWORD which, const TCHAR* text, size_t size) {
    WriteResult result;
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || size == 0) {
        result.taken = size;
        return result;
    }
    if (IsConsole(handle)) {
        // A console shows UTF-16 directly, whatever its code page.
        EnableTerminalSequences(handle);
        const wchar_t* data = text;
        size_t left = size;
        while (left > 0) {
            const DWORD chunk = static_cast<DWORD>(left < 16384 ? left : 16384);
            DWORD done = 0;
            if (!::WriteConsoleW(handle, data, chunk, &done, nullptr) || done == 0) {
                result.error = static_cast<int>(::GetLastError());
                if (result.error == 0) result.error = ERROR_WRITE_FAULT;
                result.taken = size - left;
                return result;
            }
            data += done;
            left -= done;
        }
        result.taken = size;
        return result;
    }
    // A file or a pipe gets UTF-8, the text a reader on the other end can take in any locale.
    const std::string bytes = ToUtf8(CString(text, size));
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        DWORD done = 0;
        const DWORD chunk = static_cast<DWORD>(left < (1u << 20) ? left : (1u << 20));
        if (!::WriteFile(handle, data, chunk, &done, nullptr) || done == 0) {
            result.error = static_cast<int>(::GetLastError());
            if (result.error == 0) result.error = ERROR_WRITE_FAULT;
            // Which units the bytes written came from does not matter: the stream has failed.
            return result;
        }
        data += done;
        left -= done;
    }
    result.taken = size;
    return result;
}

BOOL WINAPI OnControlEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            g_pending.store(StopRequest::kInterrupt);
            ::SetEvent(StopEvent());
            return TRUE;
        case CTRL_BREAK_EVENT:
            g_pending.store(StopRequest::kTerminate);
            ::SetEvent(StopEvent());
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            g_pending.store(StopRequest::kTerminate);
            ::SetEvent(StopEvent());
            // The system ends the process as soon as this handler returns: holding it here gives
            // the main thread the time the system allows to stop the run and end the process
            // itself, which ends this thread too.
            ::Sleep(INFINITE);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

// Windows raises no signal for a write nobody reads (the write fails, and the caller reports it),
// and a missing standard handle is never handed to a file opened later.
void GuardStandardStreams() {}

bool ErrorIsTerminal() { return IsConsole(::GetStdHandle(STD_ERROR_HANDLE)); }

WriteResult WriteSome(Stream stream, const TCHAR* text, size_t size) {
    return Write(stream == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, text, size);
}

void CatchStopRequests() {
    // Made now, on the main thread, so the handler's thread never races to make them.
    StopEvent();
    WorkerEndedEvent();
    // A process started in a new process group begins with Ctrl-C ignored; it is a stop request
    // here like any other.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    ::SetConsoleCtrlHandler(OnControlEvent, TRUE);
}

StopRequest WaitForStop(int milliseconds, bool out, bool error) {
    StopRequest request = g_pending.exchange(StopRequest::kNone);
    if (request != StopRequest::kNone) return request;
    // A write here takes all it is given: a stream with text to write never has to be waited for.
    if (out || error) milliseconds = 0;
    const HANDLE events[] = {StopEvent(), WorkerEndedEvent()};
    const DWORD timeout = milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds);
    if (events[0] && events[1]) {
        ::WaitForMultipleObjects(2, events, FALSE, timeout);
    } else {
        ::Sleep(timeout == INFINITE ? 100 : timeout);
    }
    return g_pending.exchange(StopRequest::kNone);
}

// The stop event with no request pending ends the wait with kNone.
void WakeWaiter() { ::SetEvent(StopEvent()); }

}  // namespace console
