#pragma once
// Shared helpers for the engine's own tests: compile + render in one call.

#include <string>
#include <string_view>

#include "vantrel/engine/environment.h"

namespace vantrel::engine::testing {

// A small context most tests share.
inline Value sample_context() {
    Map user;
    user.emplace("name", Value("ann"));
    user.emplace("age", Value(30));
    Map root;
    root.emplace("s", Value("h\xc3\xa9llo"));  // "héllo": 5 code points, 6 bytes
    root.emplace("n", Value(7));
    root.emplace("f", Value(2.5));
    root.emplace("l", Value::make_list({Value(3), Value(1), Value(2)}));
    root.emplace("user", Value::make_map(user));
    root.emplace("big", Value(INT64_MAX));
    return Value::make_map(std::move(root));
}

// Rendered text, or "!" + the error's full text.
inline std::string run(std::string_view source, const Value& context = sample_context()) {
    Environment env;
    auto t = env.compile("kernel", std::string(source));
    if (!t) return "!" + t.error().full_text();
    auto out = t->render(context);
    if (!out) return "!" + out.error().full_text();
    return *out;
}

inline std::expected<std::string, Error> try_run(std::string_view source, const Value& context = sample_context()) {
    Environment env;
    auto t = env.compile("kernel", std::string(source));
    if (!t) return std::unexpected(t.error());
    return t->render(context);
}

}  // namespace vantrel::engine::testing
