// Which of the source's files and folders a run takes: --exclude and --include rules over paths
// relative to SOURCE.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/cstring.h"

// How a pattern's text is read.
struct PatternSyntax {
    // Letters match either case, compared as NTFS compares names (upper-cased UTF-16 units). The
    // caller passes true where names ignore case (Windows).
    bool bIgnoreCase = false;
    // "\" is a separator like "/" where it is the platform's separator: no Windows name holds one,
    // and users there type paths with it. Elsewhere "\" takes the next character literally, so
    // that a name holding "*", "?" or "[" can be matched.
    bool bBackslashSeparates = kPathSeparator == _T('\\');
};

// One shell-style pattern, read once and matched against many paths.
//
//   *       any run of characters within one name (never "/")
//   ?       one character other than "/"
//   [...]   one character of the set, other than "/": single characters and ranges a-z; "!" or
//           "^" first negates it; "]" first (after a negation) stands for itself
//   **      any run of characters, "/" included; "**/" at the start or after "/" also matches no
//           folder at all, so "**/cache" matches "cache" and "a/b/cache"
//   /       separates names; a "/" first anchors the pattern at SOURCE, a "/" last makes it match
//           folders only
//
// A pattern without "/" (but for a last one) matches a bare name at any depth; one with "/" is
// matched against the whole path relative to SOURCE.
class CPathPattern {
  public:
    // Reads `text`. Gives the empty text when it is a pattern, else why it is not (an unclosed
    // "[", a range that goes backwards, a "\" with nothing after it, no name at all); the pattern
    // is then left matching nothing.
    CString Parse(const CString& text, const PatternSyntax& syntax);

    // Whether the pattern matches `path`, a path relative to SOURCE written with "/" and already
    // folded as the syntax asks (see CPathFilter); `bFolder` for a folder's path.
    bool Matches(const std::u32string& path, bool bFolder) const;

  private:
    enum class Kind : unsigned char {
        kChar,           // one given character
        kAnyChar,        // ?
        kSet,            // [...]
        kStar,           // *
        kAnyRun,         // **
        kFoldersOrNone,  // **/ : no folder, or any run that ends in "/"
    };
    struct Token {
        Kind kind = Kind::kChar;
        bool bNegated = false;
        char32_t ch = 0;
        std::vector<std::pair<char32_t, char32_t>> ranges;  // kSet: inclusive ranges
    };

    bool MatchesText(const char32_t* text, size_t length) const;

    std::vector<Token> m_tokens;
    bool m_bAnchored = false;    // matched against the whole relative path
    bool m_bFolderOnly = false;  // written with a "/" last
    bool m_bValid = false;
};

// Reads `pattern` as CPathPattern does; the empty text when it is a pattern, else why it is not.
CString CheckPathPattern(const CString& pattern, const PatternSyntax& syntax = PatternSyntax());

// What a rule does with a path it matches.
enum class FilterAction { kInclude, kExclude };

// Holds the run's --include and --exclude rules in the order given, as rsync reads them: the first
// rule whose pattern matches a path decides, and a path no rule matches is taken. A folder left
// out is left out whole: the walk never enters it, so no rule can take a file back from it.
class CPathFilter {
  public:
    explicit CPathFilter(const PatternSyntax& syntax = PatternSyntax()) : m_syntax(syntax) {}

    // Adds a rule after the ones added before. Gives the empty text, or why the pattern is refused
    // (CheckPathPattern's text); a refused rule is not added.
    CString Add(FilterAction action, const CString& pattern);

    // No rules: every path is taken.
    bool Empty() const { return m_rules.empty(); }

    // Whether the file or the folder at `relativePath` (relative to SOURCE, "/" between names,
    // no "/" first or last) is taken.
    bool IncludesFile(const CString& relativePath) const { return Includes(relativePath, false); }
    bool IncludesFolder(const CString& relativePath) const { return Includes(relativePath, true); }

  private:
    struct Rule {
        FilterAction action;
        CPathPattern pattern;
    };
    bool Includes(const CString& relativePath, bool bFolder) const;

    PatternSyntax m_syntax;
    std::vector<Rule> m_rules;
};
