// Any bytes through the TOML readers: no crash, no hang, no toml++ assertion (build
// without NDEBUG so they stay armed), an error text always framed, and the quoted
// source line never longer than the excerpt window and its two ellipses. Whatever is
// accepted must survive the JSON writer and read back equal: a definition through
// the definition writer and the generic record reader, a document through the
// generic writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vantrel/library/json.h"
#include "vantrel/library/toml.h"

using namespace vantrel::library;

namespace {

// Header, gutter, then "N | " and the quoted line.
void check_excerpt_window(const std::string& error) {
    const auto quoted = error.find('\n', error.find('\n') + 1) + 1;
    const auto end = error.find('\n', quoted);
    const std::string_view line = std::string_view(error).substr(quoted, end - quoted);
    std::size_t points = 0;
    for (char c : line.substr(line.find(" | ") + 3))
        if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u) ++points;
    if (points > 120 + 6) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto d = read_definition_toml(text)) {
        auto again = read_definition_json(write_definition_json(*d));
        if (!again || !(*again == *d)) std::abort();
        auto from_doc = read_definition_document(to_document(*d));
        if (!from_doc || !(*from_doc == *d)) std::abort();
    } else if (d.error().empty()) {
        std::abort();
    }
    if (auto v = parse_toml_document(text)) {
        auto again = parse_json(write_json(*v));
        if (!again || !(*again == *v)) std::abort();
    } else {
        if (!v.error().starts_with("TOML parse error at line ")) std::abort();
        check_excerpt_window(v.error());
    }
    return 0;
}
