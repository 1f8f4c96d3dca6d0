// Any bytes through the YAML readers: each input gets a definition, a value or an
// error text, never a crash, a hang or an out-of-bounds read. A definition that
// reads must survive the JSON writer and read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vantrel/library/json.h"
#include "vantrel/library/yaml.h"

using namespace vantrel::library;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto d = read_definition_yaml(text)) {
        auto again = read_definition_json(write_definition_json(*d));
        if (!again || !(*again == *d)) std::abort();
    } else if (d.error().empty()) {
        std::abort();
    }
    if (auto v = parse_yaml(text)) {
        auto again = parse_json(write_json(*v));
        if (!again || !(*again == *v)) std::abort();
    } else if (v.error().empty()) {
        std::abort();
    }
    return 0;
}
