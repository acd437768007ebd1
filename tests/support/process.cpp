/*
 * Small helpers shared by both platforms: running a child to its end, polling a condition and
 * cutting text into lines.
 */
#include "tests/support/process.h"

#include <chrono>
#include <thread>

namespace testing_support {

ProcessResult RunProcess(const CString& program, const std::vector<CString>& arguments) {
    ChildProcess child(program, arguments);
    return child.Wait();
}

bool WaitFor(const std::function<bool()>& condition, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // Tested before the deadline, so the condition is checked at least once even with zero
        // seconds.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        // Steps past the line end, so "a\r\n\nb\n" gives "a", "" and "b": empty lines are kept,
        // but a final line end adds none.
        start = end + 1;
    }
    return lines;
}

}  // namespace testing_support
