// Value's own storage: assignments whose source lives inside the target
// must not read freed memory (run under the sanitizers to see a fault).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "vantrel/engine/value.h"

namespace vantrel::engine {
namespace {

TEST(ValueStorage, AssignsFromInsideItself) {
    const std::string long_text(100, 'x');  // on the heap, not in the small buffer
    Value v = Value::make_list({Value(long_text), Value(1)});
    v = v.as_list()[0];  // copy from an element of the list being replaced
    ASSERT_TRUE(v.is_string());
    EXPECT_EQ(v.as_string(), long_text);

    // The same owning kind on both sides takes the shared-pointer path.
    Value nested = Value::make_list({Value::make_list({Value(long_text)})});
    nested = nested.as_list()[0];
    ASSERT_TRUE(nested.is_list());
    EXPECT_EQ(nested.as_list()[0].as_string(), long_text);
    Value text(long_text);
    const Value other(std::string(50, 'y'));
    text = other;
    const Value& self = text;
    text = self;
    EXPECT_EQ(text.as_string(), std::string(50, 'y'));

    Map m;
    m.emplace("k", Value::make_list({Value(long_text)}));
    Value outer = Value::make_map(std::move(m));
    Value inner = outer.as_map().at("k");
    outer = std::move(inner);
    ASSERT_TRUE(outer.is_list());
    EXPECT_EQ(outer.as_list()[0].as_string(), long_text);

    Value& same = outer;
    outer = std::move(same);  // self-move keeps the value
    ASSERT_TRUE(outer.is_list());

    Value moved = std::move(outer);
    EXPECT_TRUE(outer.is_none());  // a moved-from value owns nothing
    EXPECT_EQ(moved.as_list().size(), 1u);
}

TEST(ValueStorage, KeepsScalarsExact) {
    EXPECT_EQ(Value(INT64_MIN).as_int(), INT64_MIN);
    EXPECT_EQ(Value(UINT64_MAX).as_uint(), UINT64_MAX);
    EXPECT_TRUE(Value(std::uint64_t{5}).is_int());  // small unsigned values are plain integers
    EXPECT_EQ(Value(-0.0).to_double(), 0.0);
    EXPECT_TRUE(std::signbit(Value(-0.0).as_float()));
    EXPECT_FALSE(Value(false).as_bool());
    EXPECT_TRUE(Value::undefined().is_undefined());
}

}  // namespace
}  // namespace vantrel::engine
