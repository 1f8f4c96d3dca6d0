// Compiles, analyses and renders arbitrary bytes as a template against a
// small fixed context. Any crash, sanitizer report, hang or runaway memory
// is a bug: every input must end in a result or an error value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vantrel/engine/environment.h"

using namespace vantrel::engine;

namespace {

const Value& context() {
  static const Value ctx = [] {
    Map inner;
    inner.emplace("name", Value("ann"));
    inner.emplace("tags", Value::make_list({Value("a"), Value("b")}));
    Map root;
    root.emplace("s", Value("h\xc3\xa9llo <w>"));
    root.emplace("n", Value(42));
    root.emplace("f", Value(2.5));
    root.emplace("l", Value::make_list({Value(3), Value("x"), Value(), Value(true)}));
    root.emplace("m", Value::make_map(inner));
    return Value::make_map(std::move(root));
  }();
  return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Environment env;
  // Tighter bounds than the defaults keep each run short under the sanitizers.
  Limits limits = env.limits();
  limits.max_loop_iterations = 20000;
  limits.max_range_length = 10000;
  limits.max_output_size = 1u << 20;
  limits.max_work = 2000000;
  env.set_limits(limits);
  // Both forms, so the appending print path is fuzzed too.
  env.add_filter(
      "wrap",
      [](const Value& v) -> std::expected<Value, Error> {
        std::string out = "<u>";
        append_printed(out, v);
        out += "</u>";
        return Value(std::move(out));
      },
      [](const Value& v, std::string& out) -> std::expected<void, Error> {
        out += "<u>";
        append_printed(out, v);
        out += "</u>";
        return {};
      });
  auto tpl = env.compile("fuzz", std::string(reinterpret_cast<const char*>(data), size));
  if (!tpl) {
    (void)tpl.error().full_text();
    return 0;
  }
  (void)tpl->undeclared_variables();
  auto out = tpl->render(context());
  if (!out) (void)out.error().full_text();
  return 0;
}
