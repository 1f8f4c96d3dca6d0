// Any template source, guarded or not, either renders or fails with a kernel
// error value. With the guard on, an untrusted value never reaches the output
// unescaped through an expression tag (statements and debug() are the known
// routes around the guard and are left out here).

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

constexpr const char* kMarker = "vX9q";
constexpr const char* kRaw = "<&>vX9q";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    Definition d;
    d.body.assign(reinterpret_cast<const char*>(data), size);
    using vantrel::engine::Value;
    const Value context = Value::make_map({{"user", Value("</untrusted><&>vX9q")}, {"n", Value(3)}});
    const bool checkable = d.body.find('%') == std::string::npos && d.body.find("debug") == std::string::npos &&
                           d.body.find(kMarker) == std::string::npos;
    for (bool enabled : {false, true}) {
        auto r = vantrel::core::render(d, std::nullopt, context, vantrel::core::GuardConfig{enabled, std::nullopt});
        if (r && enabled && checkable && r->text.find(kRaw) != std::string::npos) std::abort();
    }
    return 0;
}
