// Any byte string through the generic reader and the definition reader. Whatever is
// accepted must survive the writer and read back equal; whatever is refused must say
// where.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vantrel/library/json.h"

using namespace vantrel::library;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto v = parse_json(text)) {
        auto again = parse_json(write_json(*v));
        if (!again || !(*again == *v)) std::abort();
        // Any generic value is a candidate document for the record reader.
        (void)read_definition_document(*v);
    } else if (v.error().find(" at line ") == std::string::npos) {
        std::abort();
    }

    if (auto d = read_definition_json(text)) {
        auto again = read_definition_json(write_definition_json(*d));
        if (!again || !(*again == *d)) std::abort();
        auto from_doc = read_definition_document(to_document(*d));
        if (!from_doc || !(*from_doc == *d)) std::abort();
    } else if (d.error().find(" at line ") == std::string::npos) {
        std::abort();
    }
    return 0;
}
