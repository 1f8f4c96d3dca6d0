/*
 * Checks route::disagreement on fixed template sources and on templates built from random bytes.
 * Any non-empty result counts as a failure and is reported together with the source that produced
 * it. Both tests share the same untrusted names and the context from property::property_context(),
 * so a failure can be replayed from the printed source alone.
 */
#include <gtest/gtest.h>

#include <random>

#include "../fuzz/guard_property.h"
#include "../fuzz/guard_route.h"

namespace vantrel::core {
namespace {

// Names outside this set, such as t and n in the fixed sources, stay trusted, so each source mixes
// wrapped and unwrapped expressions.
const UntrustedSet kUntrusted{"u", "ul", "um"};

// Tags the rewrite reads differently from a plain scan: white-space control,
// line breaks around the expression (error lines must not move), tuples,
// conditionals, braces, strings holding the name, raw blocks and comments.
TEST(GuardRoute, ParsedRoutingRendersAsTheRewrittenSource) {
    const engine::Value context = property::property_context();
    const std::string_view sources[] = {
        "a {{ u }} b",
        "{{- u -}} x {{+ u +}}",
        "{{\n u\n }}|{{\r\n u \r\n}}",
        "{{ u, t }}{{ (u, 1) }}",
        "{{ t if u else n }}{{ u ~ t }}",
        "{{ {'q': u}.q }}{{ {u: 1} | length }}{{ {'a': {'b': 1}} ~ u }}",
        "{{ 'u' }}{{ \"the u\" }}{{ t.u }}",
        "{% raw %}{{ u }}{% endraw %}{# {{ u }} #}{{ u.upper() }}",
        "{% set o = '{{' %}{{ u }}{% set c = '}}' %}",
        "{% autoescape true %}{{ u }}{{ t }}{% endautoescape %}",
        "{{ u | vn_guard_wrap }}{{ (u | vn_guard_wrap) | length }}",
        "{{ um.k }}{{ ul | join(',') }}{{ ul[0] }}",
        "{{\n\n u | no_such_filter }}",
        "{{ u\n\n + 1 }}",
        "{{ nope\n ~ u }}",
        "{{ u + }}",
        "{{ }}",
    };
    // Each source runs on its own, so one disagreement does not hide the others, and the source is
    // printed with the failure.
    for (std::string_view source : sources) EXPECT_EQ(route::disagreement(source, kUntrusted, context), "") << source;
}

TEST(GuardRoute, GeneratedTemplates) {
    std::mt19937 rng(1412);
    const engine::Value context = property::property_context();
    int reported = 0;
    // Stops at 5000 templates or at the fifth reported failure, whichever comes first, so a
    // systematic fault does not flood the log.
    for (int k = 0; k < 5000 && reported < 5; ++k) {
        // Between 8 and 127 random bytes drive the generator's choices; the fixed seed makes every
        // run generate the same templates.
        std::vector<std::uint8_t> bytes(8 + rng() % 120);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        property::Choices choices(bytes.data(), bytes.size());
        const std::string body = property::Generator(choices).template_text();
        if (auto bad = route::disagreement(body, kUntrusted, context); !bad.empty()) {
            ADD_FAILURE() << body << "\n" << bad;
            ++reported;
        }
    }
}

}  // namespace
}  // namespace vantrel::core
