// The guard's property over generated templates (see guard_property.h): the
// input bytes are the generator's choices, so the fuzzer explores the
// combinations of statements, filter blocks, filters, methods, operators and
// literals. An input whose first byte is odd also checks computed values:
// its `if` tests and `for` iterables are trusted, and renders with the other
// untrusted values must agree outside the spans.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "guard_property.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::core;
    if (size == 0 || size > 512) return 0;
    const bool computed = (data[0] & 1) != 0;
    property::Choices choices(data + 1, size - 1);
    property::Definition d;
    d.body = property::Generator(choices, computed ? property::Branching::TrustedOnly : property::Branching::Any)
                 .template_text();
    static const vantrel::engine::Value context = property::property_context();
    static const std::vector<vantrel::engine::Value> others = property::other_contexts();
    const GuardConfig guard{true, std::nullopt};
    auto r = render(d, std::nullopt, context, guard);
    if (!r) return 0;
    auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "template: %s\nviolation: %s\n", d.body.c_str(), what.c_str());
        std::abort();
    };
    if (auto bad = property::violation(r->text)) fail(*bad);
    if (!computed) return 0;
    for (const auto& other : others) {
        auto again = render(d, std::nullopt, other, guard);
        if (!again) continue;
        if (auto bad = property::violation(again->text)) fail(*bad);
        if (property::outside_spans(again->text) != property::outside_spans(r->text))
            fail("differs outside the spans:\n" + r->text + "\n" + again->text);
    }
    return 0;
}
