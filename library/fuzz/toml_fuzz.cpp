// Any bytes through the TOML reader: no crash, no hang, no toml++ assertion (build
// without NDEBUG so they stay armed), and an error text always framed.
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
    return 0;
}
