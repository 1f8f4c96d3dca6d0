// Routing print tags while parsing must render exactly as the rewritten
// source does, for any source (generated from the bytes, or the bytes as
// they are when the first byte is odd).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "guard_property.h"
#include "guard_route.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::core;
    if (size == 0) return 0;
    static const vantrel::engine::Value context = property::property_context();
    static const UntrustedSet untrusted{"u", "ul", "um"};
    std::string source;
    if (data[0] & 1) {
        source.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    } else {
        property::Choices choices(data + 1, size - 1);
        source = property::Generator(choices).template_text();
    }
    if (const std::string bad = route::disagreement(source, untrusted, context); !bad.empty()) {
        std::fprintf(stderr, "%s\n%s\n", source.c_str(), bad.c_str());
        std::abort();
    }
    return 0;
}
