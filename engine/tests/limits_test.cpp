#include <gtest/gtest.h>

#include "render_util.h"

namespace vantrel::engine {
namespace {

// Tighter than the defaults so the test stays quick; the defaults only
// scale these numbers.
ErrorKind failure_kind(std::string_view source) {
  Environment env;
  Limits l = env.limits();
  l.max_loop_iterations = 20000;
  l.max_work = 1000000;
  l.max_output_size = 1u << 20;
  env.set_limits(l);
  auto t = env.compile("kernel", std::string(source));
  EXPECT_TRUE(t) << source;
  if (!t) return ErrorKind::Syntax;
  auto r = t->render(Value());
  EXPECT_FALSE(r) << source;
  return r ? ErrorKind::Syntax : r.error().kind;
}

// Every bound turns into a LimitExceeded error instead of a hang, a crash or
// unbounded memory.
TEST(Limits, HostileTemplatesEndInErrors) {
  const std::string_view cases[] = {
      "{% for a in range(100000) %}{% for b in range(100000) %}{% endfor %}{% endfor %}",
      "{{ 'x' * 100000000 }}",
      "{{ [0] * 100000000 }}",
      "{% set ns = namespace(s='x') %}{% for i in range(100) %}{% set ns.s = ns.s ~ ns.s %}{% endfor %}",
      "{% for i in range(100000) %}{{ 'x' * 1000 }}{% endfor %}",
      "{% for t in [[[]]] recursive %}{{ loop([[[]]]) }}{% endfor %}",
      "{% set ns = namespace(l=[]) %}{% for i in range(1000) %}{% set ns.l = [ns.l] %}{% endfor %}",
      "{% set ns = namespace(l=[]) %}{% for i in range(50000) %}{% set ns.l = ns.l + [i] %}{% endfor %}",
  };
  for (std::string_view c : cases) EXPECT_EQ(failure_kind(c), ErrorKind::LimitExceeded) << c;
}

TEST(Limits, AdjustableThroughTheEnvironment) {
  Environment env;
  Limits l = env.limits();
  l.max_loop_iterations = 5;
  env.set_limits(l);
  auto t = env.compile("kernel", "{% for i in range(6) %}{% endfor %}");
  ASSERT_TRUE(t);
  auto r = t->render(Value());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "limit exceeded: too many loop iterations (in kernel:1)");
  auto ok = env.compile("kernel", "{% for i in range(5) %}{% endfor %}ok");
  EXPECT_EQ(*ok->render(Value()), "ok");
}

// Values that could hold themselves would leak (and print forever).
TEST(Limits, NoReferenceCycles) {
  EXPECT_EQ(testing::run("{% for x in [1, 2] %}{{ loop.changed(loop) }}{% endfor %}"), "truefalse");
}

TEST(Limits, NamespacesCannotHoldThemselves) {
  auto r = testing::try_run("{% set ns = namespace() %}{% set ns.me = [ns] %}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::InvalidOperation);
}

}  // namespace
}  // namespace vantrel::engine
