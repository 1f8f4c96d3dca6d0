// Any bytes through the TOML reader: no crash, no hang, no toml++ assertion (build
// without NDEBUG so they stay armed), an error text always framed, and the quoted
// source line never longer than the excerpt window and its two ellipses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vantrel/library/toml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto definition = vantrel::library::read_definition_toml(text);
    if (!definition && definition.error().empty()) std::abort();
    auto document = vantrel::library::parse_toml_document(text);
    if (!document && !document.error().starts_with("TOML parse error at line ")) std::abort();
    if (!document) {
        // Header, gutter, then "N | " and the quoted line.
        const std::string& error = document.error();
        const auto quoted = error.find('\n', error.find('\n') + 1) + 1;
        const auto end = error.find('\n', quoted);
        const std::string_view line = std::string_view(error).substr(quoted, end - quoted);
        std::size_t points = 0;
        for (char c : line.substr(line.find(" | ") + 3))
            if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u) ++points;
        if (points > 120 + 6) std::abort();
    }
    return 0;
}
