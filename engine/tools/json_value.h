// Minimal JSON reader and writer for the engine's command-line tools: turns
// JSON text into engine values and writes strings back as JSON. Not part of
// the library; the tools only feed it well-formed input from test scripts.
#pragma once

#include <cmath>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "text.h"
#include "vantrel/engine/json_text.h"
#include "vantrel/engine/value.h"

namespace vantrel::engine::tools {

// Reads one JSON value from a borrowed view, so the text must outlive the reader; pos_ only moves
// forward and is never reset, so one reader serves one parse.
class JsonReader {
public:
    explicit JsonReader(std::string_view s) : s_(s) {}

    // Succeeds only when a single value covers the whole text apart from surrounding whitespace,
    // so input such as "1 2" or "[1] x" returns nullopt.
    std::optional<Value> parse() {
        auto v = value(0);
        skip();
        if (!v || pos_ != s_.size()) return std::nullopt;
        return v;
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;

    void skip() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t'))
            ++pos_;
    }
    // Skips whitespace before testing, so blanks may sit before any separator or closing bracket.
    bool eat(char c) {
        skip();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Compares raw bytes at pos_ without skipping first or looking past the match, so "nullx"
    // matches null and leaves "x" for parse() to refuse.
    bool word(std::string_view w) {
        if (s_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }

    // Nesting deeper than 200 containers is refused instead of recursing further; after that, the
    // first non-blank byte picks the branch, and anything that is not a container, string or
    // keyword falls through to number().
    std::optional<Value> value(int depth) {
        if (depth > 200) return std::nullopt;
        skip();
        if (pos_ >= s_.size()) return std::nullopt;
        const char c = s_[pos_];
        if (c == '{') {
            ++pos_;
            // Keys come in document order; a repeated key keeps its last value.
            Map::Entries entries;
            // Returns at once on "{}" so an empty object needs no key.
            if (eat('}')) return Value::make_map(Map());
            do {
                skip();
                // string() does not skip whitespace itself, so the skip above is what allows
                // blanks before a key.
                auto k = string();
                if (!k || !eat(':')) return std::nullopt;
                auto v = value(depth + 1);
                if (!v) return std::nullopt;
                entries.emplace_back(std::move(*k), std::move(*v));
            } while (eat(','));
            if (!eat('}')) return std::nullopt;
            return Value::make_map(Map::from_entries(std::move(entries), DuplicateKeys::KeepLast));
        }
        if (c == '[') {
            ++pos_;
            List l;
            // Same early exit as for objects: "[]" needs no element.
            if (eat(']')) return Value::make_list(std::move(l));
            do {
                auto v = value(depth + 1);
                if (!v) return std::nullopt;
                l.push_back(std::move(*v));
            } while (eat(','));
            if (!eat(']')) return std::nullopt;
            return Value::make_list(std::move(l));
        }
        if (c == '"') {
            auto s = string();
            if (!s) return std::nullopt;
            return Value(std::move(*s));
        }
        if (word("null")) return Value::none();
        if (word("true")) return Value(true);
        if (word("false")) return Value(false);
        // NaN and the infinities are accepted here even though strict JSON has no spelling for
        // them.
        if (word("NaN")) return Value(std::nan(""));
        if (word("Infinity")) return Value(HUGE_VAL);
        if (word("-Infinity")) return Value(-HUGE_VAL);
        return number();
    }

    // Collects a loose run of digits, signs, points and exponent letters, then leaves it to
    // from_chars to decide what the run is worth.
    std::optional<Value> number() {
        const std::size_t start = pos_;
        bool is_float = false;
        if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c >= '0' && c <= '9') {
                ++pos_;
            } else if (c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-') {
                is_float = true;
                ++pos_;
            } else {
                break;
            }
        }
        const std::string_view t = s_.substr(start, pos_ - start);
        if (t.empty()) return std::nullopt;
        // Whole numbers try int64 first, then uint64: "-5" becomes int64, "9223372036854775808"
        // overflows int64 but fits uint64, and a larger number falls through to double.
        if (!is_float) {
            std::int64_t i;
            if (std::from_chars(t.data(), t.data() + t.size(), i).ec == std::errc()) return Value(i);
            std::uint64_t u;
            if (std::from_chars(t.data(), t.data() + t.size(), u).ec == std::errc()) return Value(u);
        }
        double d;
        if (std::from_chars(t.data(), t.data() + t.size(), d).ec != std::errc()) return std::nullopt;
        return Value(d);
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Takes exactly four hex digits and moves pos_ past them, failing when fewer than four bytes
    // remain or one is not hex.
    std::optional<unsigned> u4() {
        if (pos_ + 4 > s_.size()) return std::nullopt;
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex(s_[pos_++]);
            if (h < 0) return std::nullopt;
            v = v * 16 + static_cast<unsigned>(h);
        }
        return v;
    }

    std::optional<std::string> string() {
        if (pos_ >= s_.size() || s_[pos_] != '"') return std::nullopt;
        ++pos_;
        std::string out;
        while (pos_ < s_.size()) {
            const char c = s_[pos_++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) return std::nullopt;
            const char e = s_[pos_++];
            if (e != 'u') {
                out += json::unescaped(e);
                continue;
            }
            auto v = u4();
            if (!v) return std::nullopt;
            char32_t cp = *v;
            if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
                pos_ += 2;
                auto lo = u4();
                if (!lo) return std::nullopt;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
            }
            text::append_utf8(out, cp);
        }
        // The input ended before a closing quote, so the string is unterminated.
        return std::nullopt;
    }
};

// Keeps UTF-8 as it is; bytes that are not UTF-8 become U+FFFD.
inline void append_json_string(std::string& out, std::string_view s) {
    json::append_string(out, s, {.ascii_only = false, .html_safe = false, .replace_invalid = true, .short_bf = false});
}

}  // namespace vantrel::engine::tools
