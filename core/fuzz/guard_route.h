#pragma once
// A guarded render routes the print tags that mention an untrusted name
// through the guard filter while the engine parses the source
// (engine::Environment::mark_print_tags). The rewritten source
// (rewrite_for_guard) states what that routing means, so the two must render
// alike: the same text, or the same error (for a syntax error, its kind).

#include <expected>
#include <string>
#include <string_view>

#include "vantrel/core/origin.h"
#include "vantrel/engine/environment.h"

namespace vantrel::core::route {

enum class Route { Parsed, Rewritten };

inline std::expected<std::string, engine::Error> render_by(Route route, std::string_view source,
                                                           const UntrustedSet& untrusted,
                                                           const engine::Value& context) {
    engine::Environment env;
    // Both routes run under the same, smaller budget: a render that spends
    // the full one (debug() stored in a loop) says nothing more about routing
    // and would only slow the search down.
    engine::Limits limits;
    limits.max_work = 2000000;
    limits.max_output_size = 1u << 20;
    env.set_limits(limits);
    env.add_filter(std::string(kGuardFilterName), &vn_guard_wrap);
    env.set_untrusted_printer(&append_guarded, std::string(kGuardFilterName));
    const GuardedTags tags(untrusted);
    if (route == Route::Parsed)
        env.mark_print_tags([&tags](std::string_view text) { return tags.mentions_untrusted(text); });
    auto compiled =
        env.compile("t", route == Route::Parsed ? std::string(source) : rewrite_for_guard(source, untrusted));
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    return compiled->render(context, untrusted);
}

// Empty when both routes agree, else what differs.
inline std::string disagreement(std::string_view source, const UntrustedSet& untrusted, const engine::Value& context) {
    const auto parsed = render_by(Route::Parsed, source, untrusted, context);
    const auto rewritten = render_by(Route::Rewritten, source, untrusted, context);
    if (parsed.has_value() != rewritten.has_value())
        return parsed ? "only the rewritten source fails: " + rewritten.error().full_text()
                      : "only the parsed route fails: " + parsed.error().full_text();
    if (parsed && *parsed != *rewritten) return "parsed: " + *parsed + "\nrewritten: " + *rewritten;
    // A syntax error's text names the token where the source went wrong,
    // which the rewrite may have moved; every other error reads alike, line
    // included.
    const bool alike = parsed || (parsed.error().kind == engine::ErrorKind::Syntax
                                      ? rewritten.error().kind == engine::ErrorKind::Syntax
                                      : parsed.error().full_text() == rewritten.error().full_text());
    if (!alike)
        return "parsed fails with " + parsed.error().full_text() + ", rewritten with " + rewritten.error().full_text();
    return {};
}

}  // namespace vantrel::core::route
