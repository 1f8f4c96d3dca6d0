#include "toml_frame.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "vantrel/engine/utf8.h"

namespace vantrel::library::toml_frame {

namespace {

constexpr std::string_view kEllipsis = "...";

std::size_t code_points(std::string_view s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return !engine::utf8::is_continuation(c); }));
}

// The text of a 1-based line, without its line break; empty past the last line.
std::string_view source_line(std::string_view text, std::uint32_t line) {
    // toml++ counts columns after a byte order mark, so the quoted line leaves it out.
    if (text.starts_with(engine::utf8::kByteOrderMark)) text.remove_prefix(engine::utf8::kByteOrderMark.size());
    std::size_t begin = 0;
    for (std::uint32_t l = 1; l < line; ++l) {
        const auto nl = text.find('\n', begin);
        if (nl == std::string_view::npos) return {};
        begin = nl + 1;
    }
    auto end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    std::string_view content = text.substr(begin, end - begin);
    if (content.ends_with('\r')) content.remove_suffix(1);
    return content;
}

// The code points [first, last) of `s`, as bytes.
std::string_view slice(std::string_view s, std::size_t first, std::size_t last) {
    std::size_t index = 0;
    std::size_t begin = s.size();
    std::size_t stop = s.size();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (engine::utf8::is_continuation(s[i])) continue;
        if (index == first) begin = i;
        if (index == last) {
            stop = i;
            break;
        }
        ++index;
    }
    if (begin > stop) begin = stop;
    return s.substr(begin, stop - begin);
}

}  // namespace

ReadError framed(std::string_view text, tree::Mark start, tree::Mark end, std::string_view message) {
    const std::uint32_t line = std::max<std::uint32_t>(start.line, 1);
    const std::uint32_t column = std::max<std::uint32_t>(start.column, 1);
    const std::string number = std::to_string(line);
    const std::string_view content = source_line(text, line);

    std::size_t span = 1;
    if (end.line > line)
        span = std::numeric_limits<std::size_t>::max();
    else if (end.line == line && end.column > column)
        span = end.column - column;
    const std::size_t before = column - 1;
    const std::size_t length = code_points(content);

    // A long line is quoted as a window around the column, so the message stays small
    // whatever the input; a cut side is marked with an ellipsis.
    std::size_t first = 0;
    std::size_t last = length;
    if (length > kExcerptWidth) {
        first = before > kExcerptWidth / 2 ? before - kExcerptWidth / 2 : 0;
        last = std::min(length, first + kExcerptWidth);
        first = last - std::min(last, kExcerptWidth);
    }
    const bool cut_front = first > 0;
    const bool cut_back = last < length;
    const std::size_t lead = cut_front ? kEllipsis.size() : 0;
    // Columns past the end of the line (an error at end of input) keep their offset.
    const std::size_t offset = before >= first ? before - first : 0;
    const std::size_t rest = last > before ? last - before : 0;
    const std::size_t carets = std::max<std::size_t>(1, std::min(span, rest));

    const std::string gutter(number.size() + 1, ' ');
    std::string out = "TOML parse error at line " + number + ", column " + std::to_string(column) + "\n";
    out += gutter + "|\n";
    out += number + " | ";
    if (cut_front) out += kEllipsis;
    out += slice(content, first, last);
    if (cut_back) out += kEllipsis;
    out += "\n";
    out += gutter + "|" + std::string(lead + offset + 1, ' ') + std::string(carets, '^') + "\n";
    out += message;
    out += "\n";
    return ReadError{std::move(out), ErrorSite{std::nullopt, line, column, std::string(message)}};
}

std::string unframed(std::string_view message, std::string_view key_path) {
    std::string out(message);
    out += "\n";
    if (!key_path.empty()) {
        out += "in `";
        out += key_path;
        out += "`\n";
    }
    return out;
}

}  // namespace vantrel::library::toml_frame
