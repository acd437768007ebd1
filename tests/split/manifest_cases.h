// Helpers and the fixture shared by the manifest tests: hex bytes, records as the listing builds
// them, the worked example's records, and the listing and manifest operations on a start state.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/recorders.h"

namespace testing_support {

// Bytes from hex text such as "FF FE 64 00"; spaces are ignored.
inline std::string Hex(const std::string& text) {
    std::string bytes;
    int high = -1;
    for (const char c : text) {
        if (c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument(text);
        const int digit = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
        if (high < 0) {
            high = digit;
        } else {
            bytes += static_cast<char>(high * 16 + digit);
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument(text);
    return bytes;
}

// Records as the listing builds them: each entry already ends with CR LF.
inline DirNotes Note(const CString& name, const std::vector<CString>& entries) {
    DirNotes note;
    note.strDirName = name;
    for (const CString& entry : entries) note.vecNames.push_back(entry + _T("\r\n"));
    return note;
}

// The records of the worked example.
inline const std::vector<DirNotes> kWorkedNotes = {
    Note(_T("data1"), {_T("a.txt")}),
    Note(_T("data2"), {_T("b.txt"), _T("c.txt")}),
};

// The listing and manifest operations called on their own, on a run's start state.
class ManifestTest : public JobTest {
  protected:
    void SetUp() override { PrepareRun(m_src, m_out); }
};

}  // namespace testing_support
