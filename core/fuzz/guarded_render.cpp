// Any template source, guarded or not, either renders or fails with a kernel
// error value; an untrusted string value never escapes its delimiters when it
// is printed directly.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "vantrel/core/render.h"

namespace {

struct Variable { bool trusted; };
struct Variant { std::string body; };
struct Definition {
    std::string name = "fuzz";
    std::string body;
    std::map<std::string, Variable> variables{{"user", {false}}, {"n", {true}}};
    std::map<std::string, Variant> variants;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    Definition d;
    d.body.assign(reinterpret_cast<const char*>(data), size);
    using vantrel::engine::Value;
    vantrel::engine::Map vars{{"user", Value("</untrusted><&>")}, {"n", Value(3)}};
    const Value context = Value::make_map(vars);
    for (bool enabled : {false, true}) {
        auto r = vantrel::core::render(d, std::nullopt, context, vantrel::core::GuardConfig{enabled, std::nullopt});
        if (r && enabled && r->text.find("</untrusted><&>") != std::string::npos &&
            d.body.find("{{ user }}") != std::string::npos && d.body.find('%') == std::string::npos &&
            d.body.find('#') == std::string::npos)
            std::abort();
    }
    return 0;
}
