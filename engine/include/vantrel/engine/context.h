#pragma once
// What filters, tests, methods and globals may ask of the running template.

#include <cstddef>
#include <expected>
#include <span>
#include <utility>
#include <string_view>

#include "vantrel/engine/error.h"
#include "vantrel/engine/value.h"

namespace vantrel::engine {

using KeywordArg = std::pair<std::string_view, Value>;

// The arguments of one call, as views: the caller owns the values (the
// evaluator keeps the usual handful in its own frame) and keeps them alive
// for the duration of the call.
struct CallArgs {
    std::span<const Value> positional;
    std::span<const KeywordArg> keyword;
};

// Bounds that keep hostile templates finite. Exceeding one is ErrorKind::LimitExceeded.
struct Limits {
    std::size_t max_parse_depth = 128;          // nested expressions/statements in the parser
    std::size_t max_eval_depth = 256;           // nested evaluation (calls through filters included)
    std::size_t max_loop_recursion = 64;        // loop(...) depth of recursive for loops
    std::size_t max_range_length = 100000;      // range(...) element count
    std::size_t max_output_size = 16u << 20;    // bytes of rendered text (and of any built string)
    std::size_t max_items = 1000000;            // elements of any list or map a render builds
    std::size_t max_loop_iterations = 1000000;  // total loop iterations in one render
    std::size_t max_nesting = 100;              // containers inside containers, for stored values
    // Work units one render may spend: evaluation steps, loop iterations, calls,
    // bytes built or copied (8 a unit), elements visited, compared or hashed
    // (a unit or more each) and elements built or copied (5 units each). Sized
    // so that a render stays within about two seconds and a gigabyte.
    std::size_t max_work = 50000000;
};

namespace detail {
class Renderer;
}

class Context {
public:
    Context(detail::Renderer& r, const Limits& limits) : r_(r), limits_(limits) {}
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Filter by name (user filters first, then built-ins); Undefined input is
    // rejected unless the filter accepts it.
    std::expected<Value, Error> apply_filter(std::string_view name, const Value& input, const CallArgs& args);
    std::expected<bool, Error> apply_test(std::string_view name, const Value& input, const CallArgs& args);
    // `obj.name`: map key, object attribute; absent -> Value::undefined().
    // Undefined obj -> ErrorKind::Undefined.
    std::expected<Value, Error> get_attribute(const Value& obj, std::string_view name);
    // `obj[key]`: map key, list/string index (negative from the end); absent -> undefined.
    std::expected<Value, Error> get_item(const Value& obj, const Value& key);
    // Call a callable value (global function, bound method, loop.cycle ...).
    std::expected<Value, Error> call(const Value& callee, const CallArgs& args);
    const Limits& limits() const { return limits_; }
    // Charges `units` of work against Limits::max_work.
    std::expected<void, Error> charge(std::size_t units);
    // All names visible at this point (globals excluded), for debug().
    Map visible_variables() const;
    // Whether the running tag sits in an `autoescape` block that is on:
    // filters that combine safe and plain text escape the plain part then.
    bool autoescape() const;

private:
    detail::Renderer& r_;
    const Limits& limits_;  // the renderer's, here so that filters read them inline
};

}  // namespace vantrel::engine
