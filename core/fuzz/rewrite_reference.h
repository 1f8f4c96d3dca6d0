#pragma once
// A second, deliberately separate guard rewrite for the tests and the
// equivalence fuzzer; nothing else may use it.
//
// Why a copy: origin.cpp takes the lexer's rules (white space, name bytes,
// where tags, comments and raw blocks begin and end) from engine::lexical,
// the header the engine's lexer itself uses. Checking the rewrite against
// those same definitions would prove nothing about them, so this file keeps
// its own copy, written from the language's rules in a different form (white
// space as a list of encodings, matching by prefix, a plain byte-by-byte
// walk), and agreement of the two on every input is the evidence that both
// follow the rules. engine/tests/lexical_test.cpp pins engine::lexical
// against the lexer's own behaviour.

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/core/origin.h"

namespace vantrel::core::reference {
namespace detail {

// Python's str.isspace characters, UTF-8 encoded.
inline const std::vector<std::string_view>& white_space() {
    static const std::vector<std::string_view> all = {
        "\t",           "\n",           "\x0b",         "\x0c",         "\r",
        "\x1c",         "\x1d",         "\x1e",         "\x1f",         " ",
        "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
        "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
        "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
        "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80",
    };
    return all;
}

// Length of the white space character s starts with, or 0.
inline std::size_t space_prefix(std::string_view s) {
    for (std::string_view w : white_space())
        if (s.starts_with(w)) return w.size();
    return 0;
}

inline std::size_t skip_spaces(std::string_view s, std::size_t p) {
    while (p < s.size()) {
        const std::size_t k = space_prefix(s.substr(p));
        if (k == 0) break;
        p += k;
    }
    return p;
}

inline std::string_view trim(std::string_view s) {
    s.remove_prefix(skip_spaces(s, 0));
    for (bool again = true; again;) {
        again = false;
        for (std::string_view w : white_space()) {
            if (s.ends_with(w)) {
                s.remove_suffix(w.size());
                again = true;
                break;
            }
        }
    }
    return s;
}

inline bool name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
inline bool name_part(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

inline bool separator_prefix(std::string_view s, std::size_t& len) {
    if (std::string_view("!%()*+,-/<=>[]|~{}:").find(s[0]) != std::string_view::npos) {
        len = 1;
        return true;
    }
    len = space_prefix(s);
    return len != 0;
}

inline bool mentions(std::string_view inner, const std::set<std::string_view>& names) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    std::size_t j = 0;
    while (j < inner.size()) {
        std::size_t len = 0;
        if (separator_prefix(inner.substr(j), len)) {
            tokens.push_back(inner.substr(start, j - start));
            j += len;
            start = j;
        } else {
            ++j;
        }
    }
    tokens.push_back(inner.substr(start));
    for (std::string_view token : tokens) {
        const std::string_view root = token.substr(0, token.find('.'));
        if (root.empty() || !name_start(root[0]) || !std::ranges::all_of(root, name_part)) continue;
        if (names.contains(root)) return true;
    }
    return false;
}

// After "{%" at p: "{%" [-+] ws* word ws*; the position after that, or npos
// when `word` is not there.
inline std::size_t statement_word(std::string_view s, std::size_t p, std::string_view word) {
    p += 2;
    if (p < s.size() && (s[p] == '-' || s[p] == '+')) ++p;
    p = skip_spaces(s, p);
    if (s.substr(p).starts_with(word)) return skip_spaces(s, p + word.size());
    return std::string_view::npos;
}

inline std::string reference_rewrite_for_guard(std::string_view source, const UntrustedSet& untrusted) {
    if (untrusted.empty()) return std::string(source);
    const std::set<std::string_view> names(untrusted.begin(), untrusted.end());
    std::string_view s = source;
    if (s.ends_with("\r\n"))
        s.remove_suffix(2);
    else if (s.ends_with("\n") || s.ends_with("\r"))
        s.remove_suffix(1);
    const std::size_t n = s.size();
    std::string out;
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i + 1 < n) {
        if (s[i] != '{' || (s[i + 1] != '{' && s[i + 1] != '%' && s[i + 1] != '#')) {
            ++i;
            continue;
        }
        if (s[i + 1] == '#') {
            std::size_t from = i + 2;
            if (from < n && (s[from] == '-' || s[from] == '+')) ++from;
            const std::size_t k = s.find("#}", from);
            if (k == std::string_view::npos) break;
            i = k + 2;
            continue;
        }
        if (s[i + 1] == '%') {
            const std::size_t after = statement_word(s, i, "raw");
            const bool raw = after != std::string_view::npos &&
                             (s.substr(after).starts_with("%}") || s.substr(after).starts_with("-%}"));
            if (raw) {
                std::size_t content = after + (s[after] == '-' ? 3 : 2);
                std::size_t end = std::string_view::npos;
                for (std::size_t q = content; q + 1 < n && end == std::string_view::npos; ++q) {
                    if (s[q] != '{' || s[q + 1] != '%') continue;
                    const std::size_t r = statement_word(s, q, "endraw");
                    if (r == std::string_view::npos) continue;
                    const std::string_view rest = s.substr(r);
                    if (rest.starts_with("%}"))
                        end = r + 2;
                    else if (rest.starts_with("-%}") || rest.starts_with("+%}"))
                        end = r + 3;
                }
                if (end == std::string_view::npos) break;
                i = end;
                continue;
            }
        }
        const bool print = s[i + 1] == '{';
        std::size_t j = i + 2;
        if (j < n && (s[j] == '-' || s[j] == '+')) ++j;
        const std::size_t body = j;
        std::string expected;  // closing brackets, innermost last
        std::size_t close = std::string_view::npos;
        std::size_t end = 0;
        bool failed = false;
        while (j < n && close == std::string_view::npos && !failed) {
            const std::string_view rest = s.substr(j);
            if (expected.empty()) {
                const char* ends[] = {"}}", "-}}", "%}", "-%}", "+%}"};
                for (std::size_t e = print ? 0 : 2; e < (print ? 2u : 5u); ++e) {
                    if (rest.starts_with(ends[e])) {
                        close = j;
                        end = j + std::strlen(ends[e]);
                        break;
                    }
                }
                if (close != std::string_view::npos) break;
            }
            const char c = s[j];
            if (c == '\'' || c == '"') {
                std::size_t q = j + 1;
                while (q < n && s[q] != c) q += s[q] == '\\' ? 2 : 1;
                if (q >= n) failed = true;
                j = q + 1;
            } else if (c == '(' || c == '[' || c == '{') {
                expected += c == '(' ? ')' : c == '[' ? ']' : '}';
                ++j;
            } else if (c == ')' || c == ']' || c == '}') {
                if (expected.empty() || expected.back() != c)
                    failed = true;
                else
                    expected.pop_back();
                ++j;
            } else {
                ++j;
            }
        }
        if (close == std::string_view::npos) break;
        if (print) {
            const std::string_view whole = s.substr(body, close - body);
            const std::string_view inner = trim(whole);
            if (!inner.empty() && mentions(inner, names)) {
                const std::size_t lead = static_cast<std::size_t>(inner.data() - whole.data());
                out.append(source.substr(copied, body - copied));
                for (char c : whole.substr(0, lead))
                    if (c == '\n' || c == '\r') out += c;
                out += " (";
                out.append(inner);
                out += ") | vn_guard_wrap";
                for (char c : whole.substr(lead + inner.size()))
                    if (c == '\n' || c == '\r') out += c;
                out += ' ';
                out.append(s.substr(close, end - close));
                copied = end;
            }
        }
        i = end;
    }
    out.append(source.substr(copied));
    return out;
}

}  // namespace detail

using detail::reference_rewrite_for_guard;

// Untrusted sets the comparisons run with, each ordered by bytes: a long name
// and short ones, names that are prefixes of others, names that can never be
// a root beside ones that can, non-ASCII names, and more names than the
// rewrite keeps in place before it spills to the heap.
inline const std::vector<UntrustedSet>& comparison_sets() {
    static const std::vector<UntrustedSet> sets = [] {
        std::vector<UntrustedSet> all = {
            {"question"},
            {"a", "user", "x"},
            {"q", "qu", "question", "user"},
            {"", "a b", "u.x", "user", "{{"},
            {"_x", "a1",
             "\xc3\xb1"
             "ame",
             "\xe3\x80\x80user", "\xc2\xa0"},
            {"a", "b", "e", "i", "n", "o", "q", "s", "t", "u", "us", "user"},
        };
        for (UntrustedSet& set : all) std::ranges::sort(set);
        return all;
    }();
    return sets;
}

}  // namespace vantrel::core::reference
