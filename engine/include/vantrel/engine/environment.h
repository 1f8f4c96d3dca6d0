#pragma once
// Environment: strict undefined, no autoescape, default delimiters, no
// trim_blocks/lstrip_blocks, one trailing line break of the source dropped,
// globals range/dict/debug/namespace, built-in filters and tests.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/engine/context.h"
#include "vantrel/engine/error.h"
#include "vantrel/engine/value.h"

namespace vantrel::engine {

namespace detail {
struct Program;
struct EnvState;
}  // namespace detail

// What one render spent, for benchmarks and tests that weigh the budget.
struct RenderStats {
    std::size_t work = 0;  // work units charged (Limits::max_work once the budget ran out)
};

class Template {
public:
    // `context` should be a Map; any other value leaves every variable undefined.
    // In an environment with an untrusted printer, the values of the context
    // variables named in `untrusted` are marked Mark::Untrusted (see
    // Environment::set_untrusted_printer); elsewhere the names are ignored.
    // With `stats`, it receives what the render spent, whether or not it ended well.
    std::expected<std::string, Error> render(const Value& context, std::span<const std::string_view> untrusted = {},
                                             RenderStats* stats = nullptr) const;
    // Root names read before the template assigns them, sorted by bytes.
    // Global function names are NOT removed.
    std::vector<std::string> undeclared_variables() const;
    const std::string& name() const;

private:
    friend class Environment;
    explicit Template(std::shared_ptr<const detail::Program> p) : program_(std::move(p)) {}
    std::shared_ptr<const detail::Program> program_;
};

class Environment {
public:
    Environment();
    // One-argument filter; it receives Undefined input as is. Calling it with
    // extra arguments fails with ErrorKind::TooManyArguments.
    using UserFilter = std::function<std::expected<Value, Error>(const Value& input)>;
    // The optional appending form of a user filter: appends to `out` the text
    // that printing the filter's value would write (or fails as the value form
    // would; what it appended by then is dropped). An output tag whose last
    // filter it is (`{{ x | f }}`) calls it, sparing the string value in
    // between; everywhere else the value form runs. The two must agree.
    using UserAppender = std::function<std::expected<void, Error>(const Value& input, std::string& out)>;
    // Registers `name`, replacing an earlier filter of that name.
    void add_filter(std::string name, UserFilter f, UserAppender append = nullptr);
    void set_limits(const Limits& limits);
    // Guarded rendering. With a printer set, a render marks the values of the
    // variables it is told are untrusted; every operation (filter, test,
    // method, call, operator, conditional, literal, attribute, item, slice,
    // iteration, unpacking) marks its result when any of its inputs is marked;
    // and a marked value printed to the output is written by `print`, which
    // must write it escaped and delimited. While a set block, a filter block or
    // a recursive loop call captures text, a marked value goes into it as it
    // prints, and the captured text is marked instead; debug() text is marked.
    //
    // `marking_filter` names a user filter that does nothing but return its
    // input's printed form marked (undefined as the empty string): an output
    // tag ending in it prints the input that way directly.
    using UntrustedPrinter = void (*)(std::string& out, std::string_view text);
    void set_untrusted_printer(UntrustedPrinter print, std::string marking_filter = {});
    // With a test set (and a marking filter named above), a print tag whose
    // text between its delimiters the test accepts compiles as though its
    // expression were parenthesised and piped through the marking filter:
    // `{{ x }}` as `{{ (x) | <marking filter> }}`, with the lines the source
    // gives. The test sees the tag's text only, never its delimiters.
    using PrintTagTest = std::function<bool(std::string_view tag_text)>;
    void mark_print_tags(PrintTagTest test);
    const Limits& limits() const;
    // Unknown filters/tests compile fine and fail when executed.
    std::expected<Template, Error> compile(std::string_view template_name, std::string source) const;

private:
    std::shared_ptr<detail::EnvState> state_;  // copied on write once a template shares it
};

}  // namespace vantrel::engine
