// Context: the face the renderer shows to filters, tests, methods and global
// functions. Every call goes into the running renderer; those that can call
// back into the template (a filter by name, a test, a callable) count as one
// level of nesting, as the template's own calls do.
#include "renderer.h"
#include "vantrel/engine/context.h"

namespace vantrel::engine {

namespace {

template <class Call>
auto nested(detail::Renderer& r, Call&& call) -> decltype(call()) {
    if (auto g = r.enter(); !g) return std::unexpected(g.error());
    detail::Renderer::DepthGuard guard{r};
    return call();
}

}  // namespace

std::expected<Value, Error> Context::apply_filter(std::string_view name, const Value& input, const CallArgs& args) {
    return nested(r_, [&] { return r_.apply_filter(name, input, args); });
}

std::expected<bool, Error> Context::apply_test(std::string_view name, const Value& input, const CallArgs& args) {
    return nested(r_, [&] { return r_.apply_test(name, input, args); });
}

std::expected<Value, Error> Context::call(const Value& callee, const CallArgs& args) {
    return nested(r_, [&] { return r_.call_value(callee, args); });
}

std::expected<Value, Error> Context::get_attribute(const Value& obj, std::string_view name) {
    return r_.get_attribute(obj, name);
}

std::expected<Value, Error> Context::get_item(const Value& obj, const Value& key) { return r_.get_item(obj, key); }

std::expected<void, Error> Context::charge(std::size_t units) { return r_.charge(units); }

Map Context::visible_variables() const { return r_.visible_variables(); }

bool Context::autoescape() const { return r_.autoescape(); }

}  // namespace vantrel::engine
