#include "vantrel/core/render.h"

#include <new>

#include "environment.h"
#include "vantrel/core/hashing.h"

namespace vantrel::core {

std::expected<RenderResult, KernelError> render_arm(std::string_view prompt_name, Arm arm,
                                                    const UntrustedSet& untrusted, TemplateValue value,
                                                    const GuardConfig& guard) try {
    const bool guarded = guard.enabled && !untrusted.empty();

    // The advisory is settled before anything is compiled, so a refused
    // override costs no template work and masks no template error.
    auto advisory = resolve_advisory(untrusted, guard);
    if (!advisory) return std::unexpected(std::move(advisory.error()));

    engine::Environment env;
    if (guarded) {
        env.add_filter(std::string(kGuardFilterName), &vn_guard_wrap);
        env.set_untrusted_printer(&append_guarded, std::string(kGuardFilterName));
        // The engine routes the tags that mention an untrusted name through
        // the guard filter as it parses them, as the rewritten source would.
        env.mark_print_tags(
            [tags = GuardedTags(untrusted)](std::string_view text) { return tags.mentions_untrusted(text); });
    }

    auto compiled = compile_arm(env, std::string(arm.source));
    if (!compiled) return std::unexpected(std::move(compiled.error()));

    auto text = compiled->render(
        value, guarded ? std::span<const std::string_view>(untrusted) : std::span<const std::string_view>());
    if (!text) return std::unexpected(classify(text.error()));

    RenderResult result;
    result.template_hash = sha256_hex(arm.source);
    result.render_hash = sha256_hex(*text);
    result.text = std::move(*text);
    result.name = std::string(prompt_name);
    result.variant = std::string(arm.name);
    result.guard = std::move(*advisory);
    return result;
} catch (const std::bad_alloc&) {
    // The engine ends its own render this way; the rewrite, the digests and
    // the result's copies fail alike.
    return std::unexpected(classify(engine::make_error(engine::ErrorKind::LimitExceeded, "render ran out of memory")));
}

}  // namespace vantrel::core
