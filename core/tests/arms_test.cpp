/*
 * Checks how select_arm and arm_source map an optional variant name onto a definition. No name, or
 * exactly default, picks the body; any other name must equal a variants key byte for byte. Both
 * return the borrowed source or an unknown_variant error.
 */
#include "vantrel/core/arms.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace vantrel::core {
namespace {

using testing::Definition;

TEST(SelectArm, Resolution) {
    Definition d;
    d.body = "root";
    // Default and the empty string are ordinary keys here; only lowercase default is reserved.
    d.variants = {{"short", {"brief"}}, {"", {"empty-named"}}, {"Default", {"capital"}}};
    struct Case {
        std::optional<std::string_view> name;
        const char* arm;
        const char* source;
    };
    const Case cases[] = {
        {std::nullopt, "default", "root"}, {"default", "default", "root"}, {"short", "short", "brief"},
        {"Default", "Default", "capital"}, {"", "", "empty-named"},
    };
    for (const auto& c : cases) {
        auto arm = select_arm(d, c.name);
        ASSERT_TRUE(arm.has_value()) << c.name.value_or("<none>");
        EXPECT_EQ(arm->name, c.arm);
        EXPECT_EQ(arm->source, c.source);
    }
}

TEST(SelectArm, SourceIsBorrowed) {
    Definition d;
    d.body = "root";
    d.variants = {{"v", {"variant"}}};
    // Equal data pointers show the views point into d's own strings, so d must outlive any arm
    // taken from it.
    EXPECT_EQ(select_arm(d, std::nullopt)->source.data(), d.body.data());
    EXPECT_EQ(arm_source(d, "v")->data(), d.variants.at("v").body.data());
}

TEST(SelectArm, UnknownNames) {
    Definition d;
    d.body = "root";
    for (const char* name : {"Default", "", "missing", "default "}) {
        auto arm = select_arm(d, std::string_view(name));
        ASSERT_FALSE(arm.has_value()) << name;
        EXPECT_EQ(arm.error(), KernelError::unknown_variant(name));
        EXPECT_EQ(arm_source(d, std::string_view(name)).error(), KernelError::unknown_variant(name));
    }
}

// A variant stored under default is shadowed by the body and can never be selected.
TEST(SelectArm, ReservedNameNeverReachesVariants) {
    Definition d;
    d.body = "root";
    d.variants = {{"default", {"shadow"}}};
    EXPECT_EQ(*arm_source(d, "default"), "root");
}

}  // namespace
}  // namespace vantrel::core
