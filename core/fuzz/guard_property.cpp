// The guard's property over generated templates (see guard_property.h): the
// input bytes are the generator's choices, so the fuzzer explores the
// combinations of statements, filter blocks, filters, methods, operators and
// literals.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "guard_property.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::core;
    if (size > 512) return 0;
    property::Choices choices(data, size);
    property::Definition d;
    d.body = property::Generator(choices).template_text();
    static const vantrel::engine::Value context = property::property_context();
    auto r = render(d, std::nullopt, context, GuardConfig{true, std::nullopt});
    if (!r) return 0;
    if (auto bad = property::violation(r->text)) {
        std::fprintf(stderr, "template: %s\nviolation: %s\n", d.body.c_str(), bad->c_str());
        std::abort();
    }
    return 0;
}
