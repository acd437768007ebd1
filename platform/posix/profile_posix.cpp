// Profile strings on Linux: a small INI reader and writer over UTF-8 text, and the settings folder
// under the user's configuration folder.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/profile.h"

namespace fsvc {
namespace {

const char kUtf8Mark[] = "\xEF\xBB\xBF";
constexpr size_t kUtf8MarkSize = sizeof(kUtf8Mark) - 1;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// `text` without the blanks at either end.
std::string Trimmed(const std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsBlank(text[first])) ++first;
    while (last > first && IsBlank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// Section and key names match ignoring case, with the same upper-casing the file names use.
bool SameName(const std::string& a, const std::string& b) {
    return a == b || NameSortKey(a) == NameSortKey(b);
}

// One line of the file: [begin, end) is its text without the line end, `next` is where the
// following line starts (the end of the content for a last line without a line end).
struct Line {
    size_t begin;
    size_t end;
    size_t next;
};

std::vector<Line> SplitLines(const std::string& content, size_t start) {
    std::vector<Line> lines;
    size_t pos = start;
    while (pos < content.size()) {
        const size_t newline = content.find('\n', pos);
        const size_t stop = newline == std::string::npos ? content.size() : newline;
        size_t end = stop;
        if (end > pos && content[end - 1] == '\r') --end;
        lines.push_back({pos, end, newline == std::string::npos ? content.size() : newline + 1});
        pos = lines.back().next;
    }
    return lines;
}

// What a line holds, for both the reader and the writer.
struct ParsedLine {
    enum Kind { kOther, kSection, kKey } kind = kOther;
    std::string name;   // the section's or the key's name, trimmed
    size_t valueBegin;  // for a key: where its value starts in the content
};

ParsedLine Parse(const std::string& content, const Line& line) {
    ParsedLine parsed;
    size_t first = line.begin;
    while (first < line.end && IsBlank(content[first])) ++first;
    if (first == line.end || content[first] == ';' || content[first] == '#') return parsed;
    if (content[first] == '[') {
        size_t close = content.find(']', first + 1);
        if (close == std::string::npos || close > line.end) close = line.end;
        parsed.kind = ParsedLine::kSection;
        parsed.name = Trimmed(content.substr(first + 1, close - first - 1));
        return parsed;
    }
    const size_t equals = content.find('=', first);
    if (equals == std::string::npos || equals >= line.end) return parsed;
    parsed.kind = ParsedLine::kKey;
    parsed.name = Trimmed(content.substr(first, equals - first));
    parsed.valueBegin = equals + 1;
    return parsed;
}

// Where the file's lines start: after a UTF-8 byte-order mark, when it has one.
size_t ContentStart(const std::string& content) {
    return content.compare(0, kUtf8MarkSize, kUtf8Mark) == 0 ? kUtf8MarkSize : 0;
}

// Where `key` of `section` stands in the file's lines.
struct Location {
    int sectionLine = -1;  // the first header of the section, -1 when there is none
    int lastKeyLine = -1;  // the last key line of that first section, -1 when it has none
    int keyLine = -1;      // the first line of the key in a matching section, -1 when none
    size_t valueBegin = 0;
};

Location Find(const std::string& content, const std::vector<Line>& lines,
              const std::string& section, const std::string& key) {
    Location where;
    bool inSection = false;
    bool inFirstSection = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const ParsedLine parsed = Parse(content, lines[i]);
        if (parsed.kind == ParsedLine::kSection) {
            inSection = SameName(parsed.name, section);
            inFirstSection = inSection && where.sectionLine < 0;
            if (inFirstSection) where.sectionLine = static_cast<int>(i);
        } else if (parsed.kind == ParsedLine::kKey && inSection) {
            if (inFirstSection) where.lastKeyLine = static_cast<int>(i);
            if (SameName(parsed.name, key)) {
                where.keyLine = static_cast<int>(i);
                where.valueBegin = parsed.valueBegin;
                return where;
            }
        }
    }
    return where;
}

// Reads the whole of a regular file. A missing file is `missing` and gives empty content.
bool ReadWhole(const CString& path, std::string& content, bool& missing) {
    const bool read = ReadWholeFile(path, content, std::numeric_limits<uint64_t>::max());
    missing = !read && LastError() == ENOENT;
    return read;
}

// How many bytes of `text` fit in `limit` without splitting a UTF-8 sequence at the cut. Bytes
// that do not form a valid sequence are cut anywhere.
size_t CutLength(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text.size();
    auto continues = [&](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    if (!continues(limit)) return limit;
    size_t lead = limit;
    while (lead > 0 && limit - lead < 3 && continues(lead)) --lead;
    const unsigned char c = static_cast<unsigned char>(text[lead]);
    const size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || lead + length <= limit || lead + length > text.size()) return limit;
    for (size_t i = lead + 1; i < lead + length; ++i) {
        if (!continues(i)) return limit;
    }
    return lead;
}

bool HoldsAny(const std::string& text, const char* characters, size_t count) {
    return text.find_first_of(characters, 0, count) != std::string::npos;
}

// A name the reader would find again exactly: not empty, no blanks at either end, and none of the
// characters that end a name or a line.
bool StorableName(const std::string& name) {
    static const char kForbidden[] = {'\n', '\r', '\0', '=', ']'};
    return !name.empty() && Trimmed(name) == name && !HoldsAny(name, kForbidden, sizeof kForbidden);
}

// The home folder: HOME, else the user database, else a folder that does not exist.
CString HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
        return found->pw_dir;
    }
    return "/nonexistent";
}

// The user's configuration folder, which holds the settings folder.
CString ConfigFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative value is to be ignored: it would name a different folder in every working folder.
    CString folder = config && config[0] == '/' ? CString(config) : HomeFolder() + "/.config";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

DWORD GetPrivateProfileString(const CString& section, const CString& key,
                              const CString& defaultValue, TCHAR* buffer, DWORD size,
                              const CString& file) {
    if (size == 0 || !buffer) return 0;
    std::string content;
    bool missing;
    CString value = defaultValue;
    if (ReadWhole(file, content, missing)) {
        const std::vector<Line> lines = SplitLines(content, ContentStart(content));
        const Location where = Find(content, lines, section, key);
        if (where.keyLine >= 0) {
            const Line& line = lines[static_cast<size_t>(where.keyLine)];
            value = content.substr(where.valueBegin, line.end - where.valueBegin);
        }
    }
    // A NUL ends the text, as it would in the caller's buffer anyway.
    value = value.substr(0, value.find('\0'));
    const size_t copied = CutLength(value, size - 1);
    std::memcpy(buffer, value.data(), copied);
    buffer[copied] = '\0';
    return static_cast<DWORD>(copied);
}

BOOL WritePrivateProfileString(const CString& section, const CString& key, const CString& value,
                               const CString& file) {
    static const char kLineBreaks[] = {'\n', '\r', '\0'};
    if (!StorableName(section) || !StorableName(key) ||
        HoldsAny(value, kLineBreaks, sizeof kLineBreaks)) {
        return FALSE;
    }

    // A link is written through: the file it names gets the new content and the link stays.
    CString path = file;
    if (char* resolved = ::realpath(file.c_str(), nullptr)) {
        path = resolved;
        std::free(resolved);
    }

    std::string content;
    bool missing;
    const bool exists = ReadWhole(path, content, missing);
    if (!exists && !missing) return FALSE;
    // The rename that puts the new content in place would get round a file's own write
    // protection; honour it as Windows does with a read-only file.
    if (exists && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return FALSE;

    const size_t start = ContentStart(content);
    const std::vector<Line> lines = SplitLines(content, start);
    // New lines end as the file's lines do.
    const std::string eol =
        !lines.empty() && lines[0].next - lines[0].end == 2 ? std::string("\r\n") : "\n";
    const Location where = Find(content, lines, section, key);

    std::string updated;
    if (where.keyLine >= 0) {
        // Replace the value in place: the key's own spelling and spacing and the line end stay.
        const Line& line = lines[static_cast<size_t>(where.keyLine)];
        updated = content.substr(0, where.valueBegin) + value + content.substr(line.end);
    } else if (where.sectionLine >= 0) {
        // Add the key after the section's last key (or its header), before any blank lines and
        // comments that lead to the next section.
        const int after = where.lastKeyLine >= 0 ? where.lastKeyLine : where.sectionLine;
        const Line& line = lines[static_cast<size_t>(after)];
        const bool hasEnd = line.next > line.end;
        updated = content.substr(0, line.next) + (hasEnd ? "" : eol) + key + "=" + value +
                  (hasEnd ? eol : "") + content.substr(line.next);
    } else {
        updated = content;
        if (updated.size() > start && updated.back() != '\n') updated += eol;
        updated += "[" + section + "]" + eol + key + "=" + value + eol;
    }
    // Through a temporary file beside it, so that a crash leaves either the old or the new file
    // whole; the file keeps its permission bits.
    return WriteFileAtomic(path, updated, WriterAccess::kKeepReplaced) ? TRUE : FALSE;
}

CreateNewResult CreateProfileFile(const CString& path) {
    // UTF-8 needs no mark: the new file is empty.
    return CreateNewFile(path);
}

CString SettingsFolder() { return ConfigFolder() + "/Kestrova"; }

bool CreateSettingsFolder() {
    // New levels are the user's alone; the results do not matter, only whether the folder is
    // there at the end.
    ::mkdir(ConfigFolder().c_str(), 0700);
    const CString folder = SettingsFolder();
    ::mkdir(folder.c_str(), 0700);
    return IsDirectory(folder);
}

}  // namespace fsvc
