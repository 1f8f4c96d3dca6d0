#pragma once
// Built-in filters, tests, methods and global functions. Tables are
// process-wide, created once and only read afterwards.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "vantrel/engine/context.h"
#include "vantrel/engine/error.h"
#include "vantrel/engine/value.h"

namespace vantrel::engine {

using FilterFn = std::expected<Value, Error> (*)(Context& ctx, const Value& input, const CallArgs& args);
using TestFn = std::expected<bool, Error> (*)(Context& ctx, const Value& input, const CallArgs& args);
// Appends the printed result to `out` instead of returning it: what an output
// tag ending in such a filter uses, so the text is written once, where it
// lands. On failure `out` may hold part of the text; the caller cuts it off.
using FilterAppendFn = std::expected<void, Error> (*)(Context& ctx, const Value& input, const CallArgs& args,
                                                      std::string& out);

struct FilterSpec {
    FilterFn fn;
    bool accepts_undefined;  // only `default`/`d`; every other filter fails on Undefined first
    FilterAppendFn append;   // null unless the filter's result is always a string
};

const FilterSpec* find_builtin_filter(std::string_view name);
// Tests always receive Undefined as is (`defined`, `undefined` need it); a
// test that cannot use it fails with ErrorKind::Undefined itself.
const TestFn* find_builtin_test(std::string_view name);
// `self.name(args)` on strings, maps and lists. Unknown -> ErrorKind::UnknownMethod.
std::expected<Value, Error> call_method(Context& ctx, const Value& self, std::string_view name, const CallArgs& args);

// Global functions (range, dict, namespace, debug): names a template may call
// without binding them. Bindings and the context shadow them.
using GlobalFn = std::expected<Value, Error> (*)(Context& ctx, const CallArgs& args);
struct GlobalFunctionSpec {
    std::string_view name;
    GlobalFn fn;
    // The result shows every binding visible where it is called (debug()),
    // untrusted ones included.
    bool reveals_bindings;
};
// Every global function, in name order.
std::span<const GlobalFunctionSpec> global_functions();
const GlobalFunctionSpec* find_global_function(std::string_view name);
bool is_global_function(std::string_view name);
// Unknown name -> ErrorKind::UnknownMethod.
std::expected<Value, Error> call_global(Context& ctx, std::string_view name, const CallArgs& args);

// A namespace object (mutable attribute bag), as `namespace(...)` creates.
std::shared_ptr<Object> make_namespace(Map initial);

}  // namespace vantrel::engine
