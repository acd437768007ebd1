/*
 * Compiles wildcard patterns into tokens and decides from an ordered list of rules whether a path
 * is included. Patterns and paths pass through the same folding to code points, so matching is a
 * plain comparison of numbers, whatever the case setting. Parsing also settles which part of a
 * path a pattern is held against: its last names, the whole of it, or any stretch that starts
 * after a slash and runs to the end. Matching then cuts the path to that part and runs the tokens
 * over it. A pattern must have parsed without error before it can match anything.
 */
#include "split/path_filter.h"

#include <algorithm>

#include "platform/file_system.h"

namespace {

// The text as code points, a surrogate pair as one; upper-cased first as NTFS compares names when
// case is ignored. On Linux, bytes that are no UTF-8 arrive as lone surrogates and stay so, so
// that they match only themselves.
std::u32string Folded(const CString& text, bool bIgnoreCase) {
    const std::u16string units = bIgnoreCase ? fsvc::NameSortKey(text) : ToUtf16(text);
    std::u32string points;
    points.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        // The bound on i + 1 keeps a high surrogate at the very end from reading past the text; it
        // is kept as a lone unit.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            points.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                             (units[i + 1] - 0xDC00));
            ++i;
        } else {
            points.push_back(unit);
        }
    }
    return points;
}

CString Quoted(const CString& text) { return _T("\"") + text + _T("\""); }

// The POSIX classes a [...] may name, as bits of a set; ASCII characters only, as in the C
// locale, so that a class means the same on every system.
enum CharClass : unsigned {
    kAlpha = 1u << 0,
    kDigit = 1u << 1,
    kUpper = 1u << 2,
    kLower = 1u << 3,
    kSpace = 1u << 4,
    kAlnum = 1u << 5,
    kPunct = 1u << 6,
    kXdigit = 1u << 7,
    kBlank = 1u << 8,
    kCntrl = 1u << 9,
    kGraph = 1u << 10,
    kPrint = 1u << 11,
};

struct ClassName {
    const char* name;
    CharClass bit;
};
constexpr ClassName kClassNames[] = {
    {"alpha", kAlpha}, {"digit", kDigit}, {"upper", kUpper}, {"lower", kLower},
    {"space", kSpace}, {"alnum", kAlnum}, {"punct", kPunct}, {"xdigit", kXdigit},
    {"blank", kBlank}, {"cntrl", kCntrl}, {"graph", kGraph}, {"print", kPrint},
};

// The class bits of `c`; none for a character beyond ASCII.
unsigned ClassesOf(char32_t c) {
    // A negated set therefore accepts such characters: [![:alpha:]] matches an accented letter.
    if (c > 0x7F) return 0;
    const bool bUpper = c >= U'A' && c <= U'Z';
    const bool bLower = c >= U'a' && c <= U'z';
    const bool bDigit = c >= U'0' && c <= U'9';
    const bool bGraph = c >= 0x21 && c <= 0x7E;
    unsigned bits = 0;
    if (bUpper) bits |= kUpper;
    if (bLower) bits |= kLower;
    if (bUpper || bLower) bits |= kAlpha;
    if (bDigit) bits |= kDigit;
    if (bUpper || bLower || bDigit) bits |= kAlnum;
    if (bDigit || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F')) bits |= kXdigit;
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
    if (c == U' ' || (c >= U'\t' && c <= U'\r')) bits |= kSpace;
    if (c == U' ' || c == U'\t') bits |= kBlank;
    if (c < 0x20 || c == 0x7F) bits |= kCntrl;
    if (bGraph) bits |= kGraph;
    if (bGraph || c == U' ') bits |= kPrint;
    if (bGraph && !(bUpper || bLower || bDigit)) bits |= kPunct;
    return bits;
}

// The class "[:name:]" names, matched without regard to case (a pattern folded to upper case
// for a case-blind file system still names its classes); 0 for none.
unsigned ClassNamed(const std::u32string& name) {
    for (const ClassName& known : kClassNames) {
        const size_t length = std::char_traits<char>::length(known.name);
        // Equal length is checked first, so the loop below can index both names without a bound of
        // its own.
        if (name.size() != length) continue;
        bool bSame = true;
        for (size_t i = 0; i < length && bSame; ++i) {
            char32_t c = name[i];
            if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
            bSame = c == static_cast<char32_t>(known.name[i]);
        }
        if (bSame) return known.bit;
    }
    return 0;
}

// The way back from Folded's code points, for error messages. The case folding is not undone, so a
// class name may be shown in upper case.
CString Text(const std::u32string& points) {
    std::u16string units;
    for (const char32_t c : points) {
        if (c >= 0x10000) {
            // 0x1F600 less 0x10000 is 0xF600: its upper bits 0x3D give D83D and its low ten bits
            // 0x200 give DE00.
            units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(c));
        }
    }
    return FromUtf16(units);
}

}  // namespace

// Returns an empty string on success, else the error to show. It works in three passes: trim the
// slashes at both ends, turn what remains into tokens, then choose from the slashes and "**" found
// how the pattern is placed on a path.
CString CPathPattern::Parse(const CString& text, const PatternSyntax& syntax) {
    m_tokens.clear();
    // Stays false until the last step, so a pattern whose parsing failed matches nothing, even if
    // the object held a good one before.
    m_bValid = false;
    m_bFolderOnly = false;
    m_bWithFolder = false;
    m_bIgnoreCase = syntax.bIgnoreCase;
    m_where = Where::kLastName;
    m_nNames = 1;
    std::u32string s = Folded(text, syntax.bIgnoreCase);
    if (syntax.bBackslashSeparates) std::replace(s.begin(), s.end(), U'\\', U'/');
    // A backslash is either a separator or the escape character, never both.
    const bool bEscapes = !syntax.bBackslashSeparates;

    size_t begin = 0;
    size_t end = s.size();
    bool bAnchored = false;
    // A leading "/" ties the pattern to the start of the path. It is dropped here because paths
    // are matched without one.
    while (begin < end && s[begin] == U'/') {
        bAnchored = true;
        ++begin;
    }
    // A "/" last makes a folder-only pattern, unless it is an escaped one.
    while (end > begin && s[end - 1] == U'/' &&
           !(bEscapes && end >= begin + 2 && s[end - 2] == U'\\')) {
        m_bFolderOnly = true;
        --end;
    }
    // Catches the empty pattern and those made of slashes alone.
    if (begin == end) return _T("the pattern ") + Quoted(text) + _T(" names no file or folder");
    // "dir/***" is "dir/**" that also matches the folder dir itself.
    if (end - begin >= 3 && s.compare(end - 3, 3, U"***") == 0 &&
        (end - begin == 3 || s[end - 4] == U'/')) {
        // A bare "***" has no folder in front of it, so it becomes a plain "**".
        m_bWithFolder = end - begin > 3;
        --end;
    }

    for (size_t i = begin; i < end; ++i) {
        const char32_t c = s[i];
        Token token;
        token.kind = Kind::kChar;
        // Tested before the wildcards, so that "\*" becomes an ordinary character token for a
        // star.
        if (bEscapes && c == U'\\') {
            if (i + 1 == end) {
                return _T("the pattern ") + Quoted(text) +
                       _T(" ends in a \\ with nothing after it");
            }
            token.ch = s[++i];
        } else if (c == U'*') {
            size_t run = i;
            while (run < end && s[run] == U'*') ++run;
            // Two or more stars in a row cross slashes; a single one stays within a name.
            token.kind = run - i == 1 ? Kind::kStar : Kind::kAnyRun;
            // Left on the last star, since the loop's own ++i steps past it.
            i = run - 1;
        } else if (c == U'?') {
            token.kind = Kind::kAnyChar;
        } else if (c == U'[') {
            token.kind = Kind::kSet;
            size_t j = i + 1;
            if (j < end && (s[j] == U'!' || s[j] == U'^')) {
                token.bNegated = true;
                ++j;
            }
            // A "]" in first place, also after "!" or "^", is a member and does not close the set:
            // "[]a]" holds "]" and "a".
            bool bFirst = true;
            bool bClosed = false;
            while (j < end) {
                if (s[j] == U']' && !bFirst) {
                    bClosed = true;
                    break;
                }
                bFirst = false;
                if (s[j] == U'[' && j + 1 < end && s[j + 1] == U':') {
                    // Without a ":]" inside the pattern, the "[" is taken below as an ordinary
                    // member of the set.
                    const size_t close = s.find(U":]", j + 2);
                    if (close != std::u32string::npos && close < end) {
                        const std::u32string name = s.substr(j + 2, close - j - 2);
                        unsigned bit = ClassNamed(name);
                        if (bit == 0) {
                            return _T("the pattern ") + Quoted(text) + _T(" names the class [:") +
                                   Text(name) + _T(":], which is none of alpha, digit, upper, ") +
                                   _T("lower, space, alnum, punct, xdigit, blank, cntrl, graph, ") +
                                   _T("print");
                        }
                        // Names folded to one case: either case is a letter.
                        if (m_bIgnoreCase && (bit == kUpper || bit == kLower)) bit = kAlpha;
                        token.classes |= bit;
                        j = close + 2;
                        continue;
                    }
                }
                char32_t low = s[j];
                if (bEscapes && low == U'\\' && j + 1 < end) low = s[++j];
                ++j;
                char32_t high = low;
                // A "-" right before the "]" is a member, not a range: "[a-]" holds "a" and "-",
                // while "[a-c]" gives the one range a to c.
                if (j + 1 < end && s[j] == U'-' && s[j + 1] != U']') {
                    j += 1;
                    high = s[j];
                    if (bEscapes && high == U'\\' && j + 1 < end) high = s[++j];
                    ++j;
                    if (high < low) {
                        return _T("the pattern ") + Quoted(text) +
                               _T(" has a range in [...] that goes backwards");
                    }
                }
                // A single character is stored as a range from itself to itself, so InSet has one
                // test for both.
                token.ranges.emplace_back(low, high);
            }
            if (!bClosed) {
                return _T("the pattern ") + Quoted(text) + _T(" has a [ without its ]");
            }
            // On the closing "]", which the loop's ++i then passes.
            i = j;
        } else if (c == U'/' && i > begin && s[i - 1] == U'/') {
            continue;  // "a//b" is "a/b", as a path would be
        } else {
            token.ch = c;
        }
        m_tokens.push_back(std::move(token));
    }

    // Without a "**", a slash in the path can be matched only by a slash token, as the other
    // tokens refuse it. The slashes counted here thus fix how many names the pattern spans.
    size_t nSlashes = 0;
    bool bAnyRun = false;
    for (const Token& token : m_tokens) {
        if (token.kind == Kind::kChar && token.ch == U'/') ++nSlashes;
        if (token.kind == Kind::kAnyRun) bAnyRun = true;
    }
    if (bAnchored) {
        m_where = Where::kWhole;
    } else if (!bAnyRun) {
        m_where = nSlashes == 0 ? Where::kLastName : Where::kLastNames;
        m_nNames = nSlashes + 1;
    } else if (!m_tokens.empty() && m_tokens.front().kind == Kind::kAnyRun) {
        m_where = Where::kRootedWhole;
    } else {
        m_where = Where::kAfterAnySlash;
    }
    m_bValid = true;
    return CString();
}

bool CPathPattern::Matches(const std::u32string& path, bool bFolder) const {
    if (!m_bValid || (m_bFolderOnly && !bFolder)) return false;
    if (MatchesAt(path)) return true;
    // "dir/***" on the folder dir: "dir/**" matches "dir/" with its "**" empty.
    return m_bWithFolder && bFolder && MatchesAt(path + U'/');
}

// Cuts the path to the part that m_where calls for; MatchesText must then consume that part to its
// end.
bool CPathPattern::MatchesAt(const std::u32string& path) const {
    switch (m_where) {
        case Where::kLastName: {
            const size_t slash = path.rfind(U'/');
            const size_t start = slash == std::u32string::npos ? 0 : slash + 1;
            return MatchesText(path.data() + start, path.size() - start, false);
        }
        case Where::kLastNames: {
            size_t start = path.size();
            // Walks back to the slash before the last m_nNames names. For two names and "x/a/b" it
            // passes the slash before "b", stops after the one before "a", and leaves "a/b".
            size_t nSlashes = 0;
            while (start > 0 && !(path[start - 1] == U'/' && ++nSlashes == m_nNames)) --start;
            // A path of fewer names than the pattern does not match.
            if (nSlashes + 1 < m_nNames) return false;
            return MatchesText(path.data() + start, path.size() - start, false);
        }
        case Where::kRootedWhole: {
            const std::u32string rooted = U'/' + path;
            return MatchesText(rooted.data(), rooted.size(), false);
        }
        case Where::kAfterAnySlash:
            return MatchesText(path.data(), path.size(), true);
        case Where::kWhole:
            break;
    }
    return MatchesText(path.data(), path.size(), false);
}

bool CPathPattern::InSet(const Token& token, char32_t c) {
    // Comes before the negation, so that "[!a]" cannot match a separator either.
    if (c == U'/') return false;
    bool bInSet = (ClassesOf(c) & token.classes) != 0;
    for (const auto& range : token.ranges) {
        if (c >= range.first && c <= range.second) bInSet = true;
    }
    // Negation flips the result over classes and ranges together, not each member by itself.
    return bInSet != token.bNegated;
}

// Every position of the text the tokens so far can end at, token by token: linear in the text for
// each token, so no pattern of many stars takes exponential time on a long path. With
// `bFromAnySlash` the match may begin after any "/" as well as at the start.
bool CPathPattern::MatchesText(const char32_t* text, size_t length, bool bFromAnySlash) const {
    // reach[p] says that the tokens handled so far can end just before text[p]. The extra element
    // stands for the end of the text.
    std::vector<char> reach(length + 1, 0);
    std::vector<char> next(length + 1, 0);
    reach[0] = 1;
    if (bFromAnySlash) {
        for (size_t p = 0; p < length; ++p) {
            if (text[p] == U'/') reach[p + 1] = 1;
        }
    }
    for (const Token& token : m_tokens) {
        // After the swap this holds the positions of an earlier token, which would otherwise count
        // as reached.
        std::fill(next.begin(), next.end(), 0);
        bool bAny = false;
        switch (token.kind) {
            case Kind::kChar:
            case Kind::kAnyChar:
            case Kind::kSet:
                for (size_t p = 0; p < length; ++p) {
                    if (!reach[p]) continue;
                    const char32_t c = text[p];
                    bool bMatch;
                    if (token.kind == Kind::kChar) {
                        bMatch = c == token.ch;
                    } else if (token.kind == Kind::kAnyChar) {
                        bMatch = c != U'/';
                    } else {
                        bMatch = InSet(token, c);
                    }
                    if (bMatch) next[p + 1] = bAny = true;
                }
                break;
            case Kind::kStar: {
                bool bRun = false;
                // A star may match nothing, so a reached position stays reached, and so does each
                // one after it up to the next slash. With "a*" on "ab/c", positions 1 and 2 are
                // reached but not 4, so the match fails.
                for (size_t p = 0; p <= length; ++p) {
                    if (reach[p]) bRun = true;
                    if (bRun) next[p] = bAny = true;
                    // Comes after position p is marked: the star may end right before the slash
                    // but not go over it.
                    if (p < length && text[p] == U'/') bRun = false;
                }
                break;
            }
            case Kind::kAnyRun: {
                bool bRun = false;
                // As for the single star, but a slash does not end the run.
                for (size_t p = 0; p <= length; ++p) {
                    if (reach[p]) bRun = true;
                    if (bRun) next[p] = bAny = true;
                }
                break;
            }
        }
        // With no position left, no later token can match.
        if (!bAny) return false;
        reach.swap(next);
    }
    // Reaching some position is not enough; the tokens must use up the whole text.
    return reach[length] != 0;
}

// Parses into a pattern that is thrown away, so the error is the very one CPathFilter::Add would
// give under the same syntax.
CString CheckPathPattern(const CString& pattern, const PatternSyntax& syntax) {
    CPathPattern parsed;
    return parsed.Parse(pattern, syntax);
}

CString CPathFilter::Add(FilterAction action, const CString& pattern) {
    Rule rule{action, CPathPattern()};
    const CString error = rule.pattern.Parse(pattern, m_syntax);
    // A pattern with an error adds no rule and leaves the earlier ones as they were.
    if (error.empty()) m_rules.push_back(std::move(rule));
    return error;
}

// The first rule that matches decides, so the order of the Add calls matters: including "*.txt"
// and then excluding "*" keeps a.txt and drops a.jpg. A path that no rule matches is included.
bool CPathFilter::Includes(const CString& relativePath, bool bFolder) const {
    if (m_rules.empty()) return true;
    // Folded once for all the rules, with the case setting they were parsed with. Backslashes are
    // not converted here, so the path must have "/" between its names.
    const std::u32string path = Folded(relativePath, m_syntax.bIgnoreCase);
    for (const Rule& rule : m_rules) {
        if (rule.pattern.Matches(path, bFolder)) return rule.action == FilterAction::kInclude;
    }
    return true;
}
