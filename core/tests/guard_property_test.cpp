#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../fuzz/guard_property.h"

namespace vantrel::core {
namespace {

TEST(GuardProperty, OracleSeesEachKindOfLeak) {
    EXPECT_FALSE(property::violation("a <untrusted>&lt;x&gt; &amp;\x07</untrusted> b"));
    EXPECT_TRUE(property::violation("\x07"));
    EXPECT_TRUE(property::violation("<untrusted>x</untrusted>>"));
    EXPECT_TRUE(property::violation("<untrusted>a>b</untrusted>"));
    EXPECT_TRUE(property::violation("<untrusted>a&b</untrusted>"));
    EXPECT_TRUE(property::violation("<untrusted><untrusted>a</untrusted></untrusted>"));
    EXPECT_TRUE(property::violation("<untrusted>a"));
    EXPECT_FALSE(property::violation("a & b", false));
    EXPECT_FALSE(property::violation("&#39;a&#39; &amp;"));
    EXPECT_TRUE(property::violation("a \x07 b", false));
}

// Generated templates over trusted and untrusted variables: every render
// that succeeds keeps each untrusted character inside a span.
TEST(GuardProperty, GeneratedTemplates) {
    std::mt19937 rng(1214);
    const engine::Value context = property::property_context();
    int rendered = 0;
    int reported = 0;
    for (int k = 0; k < 20000 && reported < 5; ++k) {
        std::vector<std::uint8_t> bytes(8 + rng() % 120);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        property::Choices choices(bytes.data(), bytes.size());
        property::Definition d;
        d.body = property::Generator(choices).template_text();
        auto r = render(d, std::nullopt, context, GuardConfig{true, std::nullopt});
        if (!r) continue;
        ++rendered;
        if (auto bad = property::violation(r->text)) {
            ADD_FAILURE() << d.body << "\n" << *bad;
            ++reported;
        }
    }
    // Most random templates fail (undefined names, wrong types); enough must render.
    EXPECT_GT(rendered, 1000);
}

TEST(GuardProperty, OutsideSpansKeepsTheTrustedText) {
    EXPECT_EQ(property::outside_spans("a<untrusted>x</untrusted>b<untrusted></untrusted>"), "a\x01" "b\x01");
    EXPECT_EQ(property::outside_spans("<untrusted>x"), "<untrusted>x");
}

// Values computed from untrusted ones: each generated template, its `if`
// tests and `for` iterables trusted (see guard_property.h), is rendered with
// differing untrusted values; outside the spans the texts must be the same.
// A lost mark shows as a trusted-looking `true`, `3` or branch of `and`
// that differs between the renders.
TEST(GuardProperty, ComputedValuesStayInsideSpans) {
    std::mt19937 rng(2612);
    const engine::Value context = property::property_context();
    const std::vector<engine::Value> others = property::other_contexts();
    const GuardConfig guard{true, std::nullopt};
    int compared = 0;
    int reported = 0;
    for (int k = 0; k < 12000 && reported < 5; ++k) {
        std::vector<std::uint8_t> bytes(8 + rng() % 120);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        property::Choices choices(bytes.data(), bytes.size());
        property::Definition d;
        d.body = property::Generator(choices, property::Branching::TrustedOnly).template_text();
        auto first = render(d, std::nullopt, context, guard);
        if (!first) continue;
        std::optional<std::string> bad = property::violation(first->text);
        const std::string expected = property::outside_spans(first->text);
        for (std::size_t o = 0; o < others.size() && !bad; ++o) {
            auto again = render(d, std::nullopt, others[o], guard);
            if (!again) continue;  // a type or shape the template cannot take: nothing to compare
            ++compared;
            bad = property::violation(again->text);
            if (!bad && property::outside_spans(again->text) != expected)
                bad = "differs outside the spans:\n" + first->text + "\n" + again->text;
        }
        if (bad) {
            ADD_FAILURE() << d.body << "\n" << *bad;
            ++reported;
        }
    }
    // Most random templates fail (undefined names, wrong types); enough must compare.
    EXPECT_GT(compared, 2000);
}

}  // namespace
}  // namespace vantrel::core
