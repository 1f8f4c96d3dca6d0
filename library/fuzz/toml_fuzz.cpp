// Any bytes through the TOML readers: no crash, no hang, no toml++ assertion (build
// without NDEBUG so they stay armed), and an error text always framed. Whatever is
// accepted must survive the JSON writer and read back equal: a definition through
// the definition writer and the generic record reader, a document through the
// generic writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vantrel/library/json.h"
#include "vantrel/library/toml.h"

using namespace vantrel::library;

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
    } else if (!v.error().starts_with("TOML parse error at line ")) {
        std::abort();
    }
    return 0;
}
