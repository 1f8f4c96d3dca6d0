// Compiles, analyses and renders arbitrary bytes as a template against a
// small fixed context. Any crash, sanitizer report, hang or runaway memory
// is a bug: every input must end in a result or an error value. Beyond that,
// for every input:
//   - rendering is deterministic: the same template renders the same text (or
//     fails with the same error) twice, and analysis gives the same names;
//   - the text stays within the output limit;
//   - an error names a known kind and has a non-empty message that starts with
//     that kind's description; "undefined value" never carries a detail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

bool well_formed(const Error& e) {
    if (static_cast<int>(e.kind) < static_cast<int>(ErrorKind::Syntax) ||
        static_cast<int>(e.kind) > static_cast<int>(ErrorKind::DivisionByZero))
        return false;
    const std::string_view kind = describe(e.kind);
    const std::string text = e.full_text();
    if (kind.empty() || kind == "error" || !text.starts_with(kind)) return false;
    if (e.detail && e.detail->empty()) return false;
    return !(e.kind == ErrorKind::Undefined && e.detail);
}

bool same(const Error& a, const Error& b) { return a.kind == b.kind && a.full_text() == b.full_text(); }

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
        if (!well_formed(tpl.error())) std::abort();
        return 0;
    }
    if (tpl->undeclared_variables() != tpl->undeclared_variables()) std::abort();
    auto first = tpl->render(context());
    auto second = tpl->render(context());
    if (first.has_value() != second.has_value()) std::abort();
    if (first) {
        if (*first != *second) std::abort();
        if (first->size() > limits.max_output_size) std::abort();
    } else if (!well_formed(first.error()) || !same(first.error(), second.error())) {
        std::abort();
    }
    return 0;
}
