#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

// One argument quoted so that the child's C runtime (CommandLineToArgvW rules) reads it back
// unchanged: backslashes are literal except before a quote, where they and the quote are escaped.
void AppendQuoted(CString& line, const CString& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == CString::npos) {
        line += argument;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::string LastError(const std::string& what) {
    return what + " failed with error " + std::to_string(::GetLastError());
}

// Swallows the control events this process sends to a child's console while attached to it.
BOOL WINAPI IgnoreControlEvent(DWORD) { return TRUE; }

}  // namespace

// The child gets a console of its own (as a program started from Explorer does), standard input
// from NUL, and pipes for both output streams that two threads drain into strings, so the child
// never blocks on a full pipe.
struct ChildProcess::Impl {
    PROCESS_INFORMATION process{};
    std::string startError;
    HANDLE outRead = nullptr;
    HANDLE errRead = nullptr;
    std::thread outThread;
    std::thread errThread;
    mutable std::mutex mutex;
    std::string out;
    std::string err;
    bool handlerSet = false;

    void Drain(HANDLE pipe, std::string& text) {
        char buffer[4096];
        for (;;) {
            DWORD n = 0;
            if (!::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) || n == 0) return;
            std::lock_guard<std::mutex> lock(mutex);
            text.append(buffer, n);
        }
    }

    bool Ended() const {
        return process.hProcess && ::WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
    }

    void Finish() {
        if (outThread.joinable()) outThread.join();
        if (errThread.joinable()) errThread.join();
    }

    // Sends a console control event to the child: this process attaches to the child's console,
    // raises the event there for every process on it (the child alone) and detaches again. The
    // event comes back to this process too, which ignores it for as long as the child lives.
    void SendControlEvent(DWORD event) {
        if (!process.hProcess || Ended()) return;
        if (!handlerSet) handlerSet = ::SetConsoleCtrlHandler(IgnoreControlEvent, TRUE) != FALSE;
        const bool hadConsole = ::GetConsoleWindow() != nullptr;
        ::FreeConsole();
        if (::AttachConsole(process.dwProcessId)) {
            ::GenerateConsoleCtrlEvent(event, 0);
            ::FreeConsole();
        }
        if (hadConsole) ::AttachConsole(ATTACH_PARENT_PROCESS);
    }
};

ChildProcess::ChildProcess(const CString& program, const std::vector<CString>& arguments,
                           bool errorToTerminal)
    : m_impl(std::make_unique<Impl>()) {
    Impl& impl = *m_impl;
    if (errorToTerminal) {
        // The console a child writes to keeps characters in cells, not the stream of text with
        // its carriage returns, so there is nothing to compare a redrawn line against.
        impl.startError =
            "no pseudo-terminal: a Windows console keeps a screen of cells, not the text written "
            "to it, so a redrawn progress line cannot be read back";
        return;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outWrite = nullptr;
    HANDLE errWrite = nullptr;
    if (!::CreatePipe(&impl.outRead, &outWrite, &inherit, 0) ||
        !::CreatePipe(&impl.errRead, &errWrite, &inherit, 0)) {
        impl.startError = LastError("CreatePipe");
        if (outWrite) ::CloseHandle(outWrite);
        return;
    }
    // Only the child's ends are inherited.
    ::SetHandleInformation(impl.outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(impl.errRead, HANDLE_FLAG_INHERIT, 0);
    const HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_EXISTING, 0, nullptr);

    CString line;
    AppendQuoted(line, program);
    for (const CString& argument : arguments) {
        line += L' ';
        AppendQuoted(line, argument);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = input;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    const BOOL created = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                          CREATE_NEW_CONSOLE | CREATE_UNICODE_ENVIRONMENT, nullptr,
                                          nullptr, &startup, &impl.process);
    if (!created) impl.startError = LastError("CreateProcessW " + ToUtf8(program));
    // The parent's copies of the child's ends go, so the pipes end when the child does.
    ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);
    if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
    if (!created) {
        impl.process = PROCESS_INFORMATION{};
        return;
    }
    impl.outThread = std::thread([&impl] { impl.Drain(impl.outRead, impl.out); });
    impl.errThread = std::thread([&impl] { impl.Drain(impl.errRead, impl.err); });
}

ChildProcess::~ChildProcess() {
    Impl& impl = *m_impl;
    if (impl.process.hProcess && !impl.Ended()) {
        ::TerminateProcess(impl.process.hProcess, 1);
        ::WaitForSingleObject(impl.process.hProcess, INFINITE);
    }
    impl.Finish();
    for (const HANDLE handle :
         {impl.process.hProcess, impl.process.hThread, impl.outRead, impl.errRead}) {
        if (handle) ::CloseHandle(handle);
    }
    if (impl.handlerSet) ::SetConsoleCtrlHandler(IgnoreControlEvent, FALSE);
}

bool ChildProcess::Started() const { return m_impl->process.hProcess != nullptr; }

std::string ChildProcess::StartError() const { return m_impl->startError; }

std::string ChildProcess::ErrorSoFar() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->err;
}

void ChildProcess::Interrupt() { m_impl->SendControlEvent(CTRL_C_EVENT); }

// Windows has no termination signal; Ctrl-Break is the console's request to end a program.
void ChildProcess::Terminate() { m_impl->SendControlEvent(CTRL_BREAK_EVENT); }

ProcessResult ChildProcess::Wait(double seconds) {
    Impl& impl = *m_impl;
    ProcessResult result;
    if (!Started()) return result;
    const DWORD waited =
        ::WaitForSingleObject(impl.process.hProcess, static_cast<DWORD>(seconds * 1000));
    if (waited != WAIT_OBJECT_0) {
        result.timedOut = true;
        ::TerminateProcess(impl.process.hProcess, 1);
        ::WaitForSingleObject(impl.process.hProcess, INFINITE);
    }
    impl.Finish();
    DWORD code = 0;
    if (!result.timedOut && ::GetExitCodeProcess(impl.process.hProcess, &code)) {
        result.exited = true;
        result.exitCode = static_cast<int>(code);
    }
    std::lock_guard<std::mutex> lock(impl.mutex);
    result.out = impl.out;
    result.err = impl.err;
    return result;
}

std::string TerminateUnavailable() {
    return UnderWine() ? "Wine's GenerateConsoleCtrlEvent refuses CTRL_BREAK_EVENT "
                         "(ERROR_INVALID_HANDLE), so no Ctrl-Break reaches a child"
                       : "";
}

CString SplitExecutable() {
    const wchar_t* path = ::_wgetenv(L"KESTROVA_SPLIT_EXE");
    return path ? CString(path) : CString();
}

}  // namespace testing_support
