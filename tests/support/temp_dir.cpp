/*
 * Builds, lists and reads back file trees for tests, with the standard file system library and
 * streams. The helpers build on one another: WriteSizedFile generates bytes and hands them to
 * WriteFile, and ContentsUnder reads with ReadFile each path that FilesUnder lists. Listings are
 * sorted before they are returned, because directory iteration has no fixed order. A file that
 * cannot be opened or written throws, so a test does not go on with a broken tree.
 */
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "platform/file_system.h"

namespace testing_support {

std::filesystem::path FsPath(const CString& path) { return std::filesystem::path(path); }

void MakeDirs(const CString& path) { std::filesystem::create_directories(FsPath(path)); }

void WriteFile(const CString& path, const std::string& content) {
    const auto fsPath = FsPath(path);
    if (fsPath.has_parent_path()) std::filesystem::create_directories(fsPath.parent_path());
    // Binary mode keeps Windows from writing each "\n" as "\r\n"; truncating drops what a longer
    // earlier file held.
    std::ofstream out(fsPath, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write test file");
}

void WriteSizedFile(const CString& path, uint64_t size, unsigned seed) {
    std::string content(static_cast<size_t>(size), '\0');
    // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes on every platform.
    // Each byte is taken from the top of the state, as the low bits of such a generator repeat
    // after short periods.
    uint32_t state = seed * 2654435761u + 1;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<char>(state >> 24);
    };
    // Eight bytes are stored at a time: files of many megabytes are made quickly also where every
    // store is checked (ThreadSanitizer).
    size_t at = 0;
    for (; at + 8 <= content.size(); at += 8) {
        char word[8];
        for (char& c : word) c = next();
        std::memcpy(&content[at], word, sizeof word);
    }
    // The bytes that do not fill a word: a size of 20 takes two words above, then positions 16 to
    // 19 here.
    for (; at < content.size(); ++at) content[at] = next();
    WriteFile(path, content);
}

std::string ReadFile(const CString& path) {
    std::ifstream in(FsPath(path), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read test file");
    // Read in blocks rather than character by character, which costs much where every access is
    // checked (ThreadSanitizer).
    std::string content;
    std::vector<char> block(1 << 16);
    // The last, short block makes read() fail, yet gcount() still tells how much arrived. A file
    // of 100000 bytes comes as 65536 and then 34464; the next read gets 0 and ends the loop.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        content.append(block.data(), static_cast<size_t>(in.gcount()));
    }
    return content;
}

bool Exists(const CString& path) {
    std::error_code ignored;
    // The link itself is looked at, not its target, so a link that points nowhere still exists.
    return std::filesystem::exists(std::filesystem::symlink_status(FsPath(path), ignored));
}

std::vector<CString> Names(const CString& folder) {
    std::vector<CString> names;
    for (const auto& entry : std::filesystem::directory_iterator(FsPath(folder))) {
        names.push_back(entry.path().filename().native());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<CString> FilesUnder(const CString& folder) {
    std::vector<CString> files;
    const auto root = FsPath(folder);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // Folders are walked through but not listed, so an empty folder leaves no trace in the
        // result.
        if (entry.is_regular_file()) {
            CString relative = std::filesystem::relative(entry.path(), root).native();
            std::replace(relative.begin(), relative.end(), kPathSeparator, _T('/'));
            files.push_back(relative);
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::map<CString, std::string> ContentsUnder(const CString& folder) {
    std::map<CString, std::string> contents;
    for (const CString& file : FilesUnder(folder)) contents[file] = ReadFile(Join(folder, file));
    return contents;
}

bool HasTemporaryFiles(const CString& folder) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(FsPath(folder))) {
        // Names of folders are checked as well as names of files.
        if (fsvc::IsTemporaryName(entry.path().filename().native())) return true;
    }
    return false;
}

std::string ExpectedManifest(const std::vector<ManifestRecord>& records) {
    std::u16string text;
    for (const ManifestRecord& record : records) {
        text += ToUtf16(record.name) + u"\r\n";
        for (const CString& entry : record.entries) text += ToUtf16(entry) + u"\r\n";
        text += u"\r\n\r\n";
    }
    std::string bytes("\xFF\xFE", 2);
    for (const char16_t unit : text) {
        // Low byte first, to match the mark above, whatever the machine's own byte order: U+6587
        // becomes 87 65.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

bool RowRunsHere(const std::string& row, const std::string& unavailable) {
    if (unavailable.empty()) return true;
    std::cout << "[  NOTE    ] row \"" << row << "\" does not run here: " << unavailable
              << std::endl;
    return false;
}

std::string HexDump(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Unsigned, so that bytes from 80 up do not become negative indexes. A blank follows the last
    // byte too: FF FE gives "FF FE ".
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
        text += ' ';
    }
    return text;
}

const char* ResultName(fsvc::CopyResult result) {
    switch (result) {
        case fsvc::CopyResult::kCopied:
            return "copied";
        case fsvc::CopyResult::kFailed:
            return "failed";
        case fsvc::CopyResult::kStopped:
            return "stopped";
    }
    return "?";
}

}  // namespace testing_support
