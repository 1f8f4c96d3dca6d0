// Any template source, guarded or not, either renders or fails with a kernel
// error value. With the guard on, every character of the untrusted value
// stays inside an intact, escaped <untrusted>...</untrusted> span, whatever
// route it takes (statements, filter blocks, `%` formatting, debug()).
//
// The value is built around a marker byte; a source that holds the marker
// itself or the word "untrusted" (it could write look-alike delimiters of
// its own), or that prints the marker without it (a string escape such as
// `\a` makes one), is rendered but not judged.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "guard_property.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::core;
    using vantrel::engine::Value;
    if (size > 4096) return 0;
    property::Definition d;
    d.body.assign(reinterpret_cast<const char*>(data), size);
    d.variables = {{"user", {false}}, {"items", {false}}, {"n", {true}}};
    static const Value context = Value::make_map({
        {"user", Value("\x07<\x07>\x07&\x07</untrusted>\x07")},
        {"items", Value::make_list({Value("\x07<a>"), Value::make_map({{"k", Value("\x07&b")}})})},
        {"n", Value(3)},
    });
    const bool judged =
        d.body.find(property::kMarker) == std::string::npos && d.body.find("untrusted") == std::string::npos;
    static const Value neutral = Value::make_map({
        {"user", Value("u")},
        {"items", Value::make_list({Value("a"), Value::make_map({{"k", Value("b")}})})},
        {"n", Value(3)},
    });
    for (bool enabled : {false, true}) {
        auto r = render(d, std::nullopt, context, GuardConfig{enabled, std::nullopt});
        if (!r || !enabled || !judged) continue;
        auto own = render(d, std::nullopt, neutral, GuardConfig{true, std::nullopt});
        if (own && own->text.find(property::kMarker) != std::string::npos) continue;
        if (auto bad = property::violation(r->text, false)) {
            std::fprintf(stderr, "violation: %s\n", bad->c_str());
            std::abort();
        }
    }
    return 0;
}
