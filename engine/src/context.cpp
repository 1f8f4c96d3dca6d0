/*
 * Gives user filters and callbacks a Context bound to the running Renderer, and each method
 * forwards to it. Filters, tests and calls first pass the renderer's enter() check and hold a
 * DepthGuard for the call, so work that re-enters the engine from user code counts against the
 * same depth limit as template evaluation.
 */
#include "vantrel/engine/context.h"

#include "renderer.h"

namespace vantrel::engine {

std::expected<Value, Error> Context::apply_filter(std::string_view name, const Value& input, const CallArgs& args) {
    if (auto g = r_.enter(); !g) return std::unexpected(g.error());
    detail::Renderer::DepthGuard guard{r_};
    return r_.apply_filter(name, std::move(input), args);
}

std::expected<bool, Error> Context::apply_test(std::string_view name, const Value& input, const CallArgs& args) {
    if (auto g = r_.enter(); !g) return std::unexpected(g.error());
    detail::Renderer::DepthGuard guard{r_};
    return r_.apply_test(name, input, args);
}

std::expected<Value, Error> Context::get_attribute(const Value& obj, std::string_view name) {
    return r_.get_attribute(obj, name);
}

std::expected<Value, Error> Context::get_item(const Value& obj, const Value& key) {
    Value tmp;
    auto p = r_.get_item_ref(obj, false, key, tmp);
    if (!p) return std::unexpected(p.error());
    // get_item_ref fills tmp when the item has to be built, or points at a value held elsewhere:
    // the first is moved out, the second copied.
    return *p == &tmp ? std::move(tmp) : **p;
}

std::expected<Value, Error> Context::call(const Value& callee, const CallArgs& args) {
    if (auto g = r_.enter(); !g) return std::unexpected(g.error());
    detail::Renderer::DepthGuard guard{r_};
    return r_.call_value(callee, args);
}

std::expected<void, Error> Context::charge(std::size_t units) { return r_.charge(units); }

Map Context::visible_variables() const { return r_.visible_variables(); }

bool Context::autoescape() const { return r_.autoescape(); }

}  // namespace vantrel::engine
