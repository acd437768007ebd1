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

// One shell-style pattern, read once and matched against many paths, as rsync matches its
// --exclude and --include patterns.
//
//   *       any run of characters within one name (never "/")
//   ?       one character other than "/"
//   [...]   one character of the set, other than "/": single characters, ranges a-z and the
//           classes [:alpha:] [:digit:] [:upper:] [:lower:] [:space:] [:alnum:] [:punct:]
//           [:xdigit:] [:blank:] [:cntrl:] [:graph:] [:print:] (ASCII characters); "!" or "^"
//           first negates it; "]" first (after a negation) stands for itself
//   **      any run of characters, "/" included
//   dir/*** the folder dir and everything in it
//   /       separates names; a "/" first anchors the pattern at SOURCE, a "/" last makes it match
//           folders only
//
// Where a pattern is matched: one without "/" (but for a last one) and without "**" matches a
// name at any depth; one with a "/" first matches the whole path from SOURCE; one with a "/"
// inside and no "**" matches the path's last names, as many as it has ("b/*.txt" matches
// "x/b/c.txt"); one with "**" is tried at SOURCE and after every "/" of the path, and one that
// begins with "**" also as if the path began with "/", so "**/cache" matches "cache".
class CPathPattern {
  public:
    // Reads `text`. Gives the empty text when it is a pattern, else why it is not (an unclosed
    // "[", a range that goes backwards, a class it does not know, a "\" with nothing after it,
    // no name at all); the pattern is then left matching nothing.
    CString Parse(const CString& text, const PatternSyntax& syntax);

    // Whether the pattern matches `path`, a path relative to SOURCE written with "/" and already
    // folded as the syntax asks (see CPathFilter); `bFolder` for a folder's path.
    bool Matches(const std::u32string& path, bool bFolder) const;

  private:
    enum class Kind : unsigned char {
        kChar,     // one given character
        kAnyChar,  // ?
        kSet,      // [...]
        kStar,     // *
        kAnyRun,   // **
    };
    // Where in the path the pattern is matched.
    enum class Where : unsigned char {
        kLastName,       // the last name only
        kWhole,          // the whole path
        kRootedWhole,    // the whole path with a "/" before it ("**" first)
        kLastNames,      // the last m_nNames names
        kAfterAnySlash,  // the whole path or its part after any "/"
    };
    struct Token {
        Kind kind = Kind::kChar;
        bool bNegated = false;
        char32_t ch = 0;
        std::vector<std::pair<char32_t, char32_t>> ranges;  // kSet: inclusive ranges
        unsigned classes = 0;                               // kSet: bits of CharClass
    };

    bool MatchesAt(const std::u32string& path) const;
    bool MatchesText(const char32_t* text, size_t length, bool bFromAnySlash) const;
    static bool InSet(const Token& token, char32_t c);

    std::vector<Token> m_tokens;
    Where m_where = Where::kLastName;
    size_t m_nNames = 1;         // kLastNames: how many names
    bool m_bFolderOnly = false;  // written with a "/" last
    bool m_bWithFolder = false;  // written as "dir/***": the folder itself matches too
    bool m_bIgnoreCase = false;  // [:upper:] and [:lower:] both mean letters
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
