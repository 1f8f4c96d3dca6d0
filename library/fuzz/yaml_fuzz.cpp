// Any bytes through the YAML readers: each input gets a definition, a value or an
// error text, never a crash, a hang or an out-of-bounds read. A definition that
// reads must survive the JSON writer and read back equal. An error that gives a
// place must give one inside the text: "at line L column C" names a line the text
// has (1-based) and a column no further than one past that line's end (or the end of
// the text), and "at position N" a byte offset no further than the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/library/json.h"
#include "vantrel/library/yaml.h"

using namespace vantrel::library;

namespace {

// Byte length of each line, split at every break libyaml counts: \r\n, \r, \n, and
// the UTF-8 forms of U+0085, U+2028 and U+2029. Columns count characters, so a
// line's byte length bounds its last column from above.
std::vector<std::size_t> line_lengths(std::string_view text) {
    std::vector<std::size_t> lengths;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t width = 0;
        if (text[i] == '\r')
            width = i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        else if (text[i] == '\n')
            width = 1;
        else if (text.substr(i, 2) == "\xc2\x85")
            width = 2;
        else if (text.substr(i, 3) == "\xe2\x80\xa8" || text.substr(i, 3) == "\xe2\x80\xa9")
            width = 3;
        if (width == 0) {
            ++i;
            continue;
        }
        lengths.push_back(i - start);
        i += width;
        start = i;
    }
    lengths.push_back(text.size() - start);
    return lengths;
}

// Reads the decimal number at the back of `s` and drops it; false when there is none.
bool take_number_back(std::string_view& s, std::size_t& n) {
    std::size_t i = s.size();
    while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9' && s.size() - i < 12) --i;
    if (i == s.size()) return false;
    n = 0;
    for (char c : s.substr(i)) n = n * 10 + static_cast<std::size_t>(c - '0');
    s.remove_suffix(s.size() - i);
    return true;
}

// The place a message ends with, if it ends with one, lies inside the text.
bool trailing_place_inside(std::string_view message, std::string_view text, const std::vector<std::size_t>& lengths) {
    std::size_t a = 0, b = 0;
    std::string_view rest = message;
    if (!take_number_back(rest, b)) return true;
    if (rest.ends_with(" at position ")) return b <= text.size();
    if (!rest.ends_with(" column ")) return true;
    rest.remove_suffix(8);
    if (!take_number_back(rest, a) || !rest.ends_with(" at line ")) return true;
    const std::size_t line = a, column = b;
    // libyaml closes an input whose last line has no break with one of its own,
    // so the end of such an input is the first column of the line after it.
    if (line == lengths.size() + 1 && column == 1) return true;
    return line >= 1 && line <= lengths.size() && column >= 1 && column <= lengths[line - 1] + 1;
}

// Only the places the readers write are checked, not text that merely looks like
// one: a message ends with its place (after any quoted input), and libyaml's
// messages, which quote no input, put the problem's place before ", while ...".
bool places_inside(std::string_view error, std::string_view text) {
    // libyaml reads UTF-16 after a byte-order mark; its places then count code
    // units this check does not model.
    if (text.starts_with("\xff\xfe") || text.starts_with("\xfe\xff")) return true;
    const std::vector<std::size_t> lengths = line_lengths(text);
    if (!trailing_place_inside(error, text, lengths)) return false;
    const std::size_t context = error.find(", while ");
    if (context != std::string_view::npos && error.find_first_of("`\"") == std::string_view::npos)
        return trailing_place_inside(error.substr(0, context), text, lengths);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto d = read_definition_yaml(text)) {
        auto again = read_definition_json(write_definition_json(*d));
        if (!again || !(*again == *d)) std::abort();
    } else if (d.error().empty() || !places_inside(d.error(), text)) {
        std::abort();
    }
    if (auto v = parse_yaml(text)) {
        auto again = parse_json(write_json(*v));
        if (!again || !(*again == *v)) std::abort();
    } else if (v.error().empty() || !places_inside(v.error(), text)) {
        std::abort();
    }
    return 0;
}
