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
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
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

}  // namespace

CString CPathPattern::Parse(const CString& text, const PatternSyntax& syntax) {
    m_tokens.clear();
    m_bValid = false;
    m_bAnchored = false;
    m_bFolderOnly = false;
    std::u32string s = Folded(text, syntax.bIgnoreCase);
    if (syntax.bBackslashSeparates) std::replace(s.begin(), s.end(), U'\\', U'/');
    const bool bEscapes = !syntax.bBackslashSeparates;

    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && s[begin] == U'/') {
        m_bAnchored = true;
        ++begin;
    }
    // A "/" last makes a folder-only pattern, unless it is an escaped one.
    while (end > begin && s[end - 1] == U'/' &&
           !(bEscapes && end >= begin + 2 && s[end - 2] == U'\\')) {
        m_bFolderOnly = true;
        --end;
    }
    if (begin == end) return _T("the pattern ") + Quoted(text) + _T(" names no file or folder");
    if (std::find(s.begin() + begin, s.begin() + end, U'/') != s.begin() + end) m_bAnchored = true;

    for (size_t i = begin; i < end; ++i) {
        const char32_t c = s[i];
        Token token;
        token.kind = Kind::kChar;
        if (bEscapes && c == U'\\') {
            if (i + 1 == end) {
                return _T("the pattern ") + Quoted(text) +
                       _T(" ends in a \\ with nothing after it");
            }
            token.ch = s[++i];
        } else if (c == U'*') {
            size_t run = i;
            while (run < end && s[run] == U'*') ++run;
            if (run - i == 1) {
                token.kind = Kind::kStar;
            } else if ((i == begin || s[i - 1] == U'/') && run < end && s[run] == U'/') {
                // "**/" as a whole part: no folder or any number of them.
                token.kind = Kind::kFoldersOrNone;
                ++run;
            } else {
                token.kind = Kind::kAnyRun;
            }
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
            bool bFirst = true;
            bool bClosed = false;
            while (j < end) {
                if (s[j] == U']' && !bFirst) {
                    bClosed = true;
                    break;
                }
                bFirst = false;
                char32_t low = s[j];
                if (bEscapes && low == U'\\' && j + 1 < end) low = s[++j];
                ++j;
                char32_t high = low;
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
                token.ranges.emplace_back(low, high);
            }
            if (!bClosed) {
                return _T("the pattern ") + Quoted(text) + _T(" has a [ without its ]");
            }
            i = j;
        } else if (c == U'/' && i > begin && s[i - 1] == U'/') {
            continue;  // "a//b" is "a/b", as a path would be
        } else {
            token.ch = c;
        }
        m_tokens.push_back(std::move(token));
    }
    m_bValid = true;
    return CString();
}

bool CPathPattern::Matches(const std::u32string& path, bool bFolder) const {
    if (!m_bValid || (m_bFolderOnly && !bFolder)) return false;
    if (m_bAnchored) return MatchesText(path.data(), path.size());
    const size_t slash = path.rfind(U'/');
    const size_t start = slash == std::u32string::npos ? 0 : slash + 1;
    return MatchesText(path.data() + start, path.size() - start);
}

// Every position of the text the tokens so far can end at, token by token: linear in the text for
// each token, so no pattern of many stars takes exponential time on a long path.
bool CPathPattern::MatchesText(const char32_t* text, size_t length) const {
    std::vector<char> reach(length + 1, 0);
    std::vector<char> next(length + 1, 0);
    reach[0] = 1;
    for (const Token& token : m_tokens) {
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
                        bool bInSet = false;
                        for (const auto& range : token.ranges) {
                            if (c >= range.first && c <= range.second) bInSet = true;
                        }
                        bMatch = c != U'/' && bInSet != token.bNegated;
                    }
                    if (bMatch) next[p + 1] = bAny = true;
                }
                break;
            case Kind::kStar: {
                bool bRun = false;
                for (size_t p = 0; p <= length; ++p) {
                    if (reach[p]) bRun = true;
                    if (bRun) next[p] = bAny = true;
                    if (p < length && text[p] == U'/') bRun = false;
                }
                break;
            }
            case Kind::kAnyRun: {
                bool bRun = false;
                for (size_t p = 0; p <= length; ++p) {
                    if (reach[p]) bRun = true;
                    if (bRun) next[p] = bAny = true;
                }
                break;
            }
            case Kind::kFoldersOrNone: {
                // A position reached already, or one right after a "/" that some reached position
                // lies before.
                bool bBefore = false;
                for (size_t p = 0; p <= length; ++p) {
                    if (reach[p] || (bBefore && text[p - 1] == U'/')) next[p] = bAny = true;
                    if (reach[p]) bBefore = true;
                }
                break;
            }
        }
        if (!bAny) return false;
        reach.swap(next);
    }
    return reach[length] != 0;
}

CString CheckPathPattern(const CString& pattern, const PatternSyntax& syntax) {
    CPathPattern parsed;
    return parsed.Parse(pattern, syntax);
}

CString CPathFilter::Add(FilterAction action, const CString& pattern) {
    Rule rule{action, CPathPattern()};
    const CString error = rule.pattern.Parse(pattern, m_syntax);
    if (error.empty()) m_rules.push_back(std::move(rule));
    return error;
}

bool CPathFilter::Includes(const CString& relativePath, bool bFolder) const {
    if (m_rules.empty()) return true;
    const std::u32string path = Folded(relativePath, m_syntax.bIgnoreCase);
    for (const Rule& rule : m_rules) {
        if (rule.pattern.Matches(path, bFolder)) return rule.action == FilterAction::kInclude;
    }
    return true;
}
