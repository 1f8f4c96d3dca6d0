// Expression evaluation.
#include <algorithm>

#include "format_plan.h"
#include "globals.h"
#include "renderer.h"
#include "text.h"
#include "value_internal.h"
#include "try.h"

namespace vantrel::engine::detail {

namespace {

// Returns one shared undefined value that is built on the first call and lives until exit. Every
// Ref that answers a missing key, index or attribute points here, so such a pointer stays valid
// after the caller's scratch slots are gone.
const Value& undefined_value() {
    static const Value v = Value::undefined();
    return v;
}

// Raised wherever an operation meets an undefined operand or key. It carries no detail text.
Error undefined_error() { return make_error(ErrorKind::Undefined); }

// A filter or test name as an error names it: one passed as a string to
// map() or select() may be empty, and an empty detail would name nothing.
std::string shown_name(std::string_view name) { return name.empty() ? std::string("''") : std::string(name); }

// `v` in the scratch slot, marked when `untrusted`: how an expression returns
// what it computed.
inline Ref into(Value& tmp, Value&& v, bool untrusted = false) {
    tmp = std::move(v);
    // The mark is added after the move, so it lands on the value now stored in `tmp`.
    if (untrusted) [[unlikely]]
        tmp.add_mark(Mark::Untrusted);
    return &tmp;
}

// Moves the value out of the scratch slot, or copies a stable one.
Value take(const Value* p, Value& scratch) { return p == &scratch ? std::move(scratch) : *p; }

// Eq and Ne reject an undefined operand outright instead of comparing it. In and NotIn ask
// `contains(b, a)`, so the container is the right operand. Every other operator goes through
// `compare`, and an error from it propagates.
std::expected<bool, Error> compare_op(CmpOp op, const Value& a, const Value& b) {
    switch (op) {
        case CmpOp::Eq:
        case CmpOp::Ne:
            if (a.is_undefined() || b.is_undefined()) return std::unexpected(undefined_error());
            // Ne inverts through the comparison: with `equals` true and op Ne, `true == false`
            // yields false.
            return equals(a, b) == (op == CmpOp::Eq);
        case CmpOp::In:
        case CmpOp::NotIn: {
            TRY(in, contains(b, a));
            return in == (op == CmpOp::In);
        }
        default: break;
    }
    TRY(ord, compare(a, b));
    switch (op) {
        case CmpOp::Lt: return ord == std::partial_ordering::less;
        case CmpOp::Le: return ord == std::partial_ordering::less || ord == std::partial_ordering::equivalent;
        case CmpOp::Gt: return ord == std::partial_ordering::greater;
        // Only Ge reaches the default, since Eq, Ne, In and NotIn returned above. An ordering that
        // is neither less, equivalent nor greater makes Lt, Le, Gt and Ge all false.
        default: return ord == std::partial_ordering::greater || ord == std::partial_ordering::equivalent;
    }
}

}  // namespace

template <class Apply>
auto Renderer::with_args(const Args& a, Apply&& apply) -> decltype(apply(CallArgs{})) {
    if (a.keyword.empty() && a.dyn_args == nullptr && a.dyn_kwargs == nullptr) {
        if (a.positional.empty()) return apply(CallArgs{});
        if (a.positional.size == 1) {
            Value tmp;
            TRY(p, eval(a.positional[0], tmp));
            return apply(CallArgs{std::span<const Value>(p, 1), {}});
        }
    }
    ArgFrame frame;
    CHECK(eval_args(a, frame));
    return apply(frame.args());
}

// Checks untrusted roots first, then the render context, then global functions. A root therefore
// shadows a context entry of the same name, and the global function lookup answers last.
const Value* Renderer::lookup_outside(std::string_view name) const {
    if (!untrusted_roots_.empty()) [[unlikely]] {
        const auto f = untrusted_roots_.find(name);
        if (f != untrusted_roots_.end()) return &f->second;
    }
    if (context_) {
        auto f = context_->find(name);
        if (f != context_->end()) return &f->second;
    }
    return global_function(name);
}

Ref Renderer::eval_attr_of_name(const AttrExpr* a, Value& tmp) {
    // The static_cast assumes the parser built this node with a NameExpr as its object. A name
    // that is not bound yields the shared undefined value, not an error.
    const Value* o = lookup_or_undefined(static_cast<const NameExpr*>(a->obj)->name);
    // An object's attributes carry their own marks (a namespace's values):
    // only a marked value marks what is read from it.
    if (guarded_ && o->has_mark(Mark::Untrusted)) [[unlikely]]
        return marked(attr_of_bound_value(*o, a, tmp), tmp);
    // For a bound map, a plain key read returns a pointer into the map itself, with no copy. A
    // missing key gives undefined. Method names such as `items` go to the general path.
    if (o->is_map() && !is_map_method(a->name)) {  // a key of a map that lives on: a leaf
        const Map& m = o->as_map();
        const auto it = m.find(a->name);
        return it == m.end() ? &undefined_value() : &it->second;
    }
    return attr_of_bound_value(*o, a, tmp);
}

Ref Renderer::attr_of_bound_value(const Value& o, const AttrExpr* a, Value& tmp) {
    // An object's loop attributes are answered first and written into `tmp`. The object is a bound
    // value, so `get_attribute_ref` is told it is not a temporary and may return pointers into it.
    if (o.is_object() && loop_attribute(*o.as_object(), a, tmp)) return &tmp;
    ++depth_;  // counted as eval_node counts it: an object's attribute may compute
    DepthGuard guard{*this};
    Ref r = get_attribute_ref(o, false, a->name, tmp);
    // Errors from the attribute read carry the attribute's own line.
    if (!r) stamp_line(r.error(), a->line);
    return r;
}

Ref Renderer::loop_state_attribute(const AttrExpr* a, Value& tmp) {
    // The parser makes these nodes only inside the body of such a loop; the
    // name lookup would answer as well, just slower.
    if (loop_state_ == nullptr) [[unlikely]]
        return eval_attr_of_name(a, tmp);
    // The loop's item list, zero-based index, nesting depth and mark flag are passed through, and
    // the result is written into `tmp`.
    loop_attribute_at(a->loop_attr, *loop_state_->items, loop_state_->index0, loop_state_->depth, tmp,
                      loop_state_->untrusted);
    return &tmp;
}

const Value* Renderer::lookup_or_undefined(std::string_view name) const {
    // A null from `lookup` becomes the shared undefined value; each caller decides whether
    // undefined is an error.
    const Value* p = lookup(name);
    return p ? p : &undefined_value();
}

// Returns a value that owns its contents, whether `eval` answered with the scratch slot or with a
// pointer into the tree or bindings. `take` moves in the first case and copies in the second.
std::expected<Value, Error> Renderer::eval_owned(const Expr* e) {
    Value tmp;
    TRY(p, eval(e, tmp));
    return take(p, tmp);
}

// Fills the frame's fixed arrays when there is no `*`/`**` and the counts fit. Otherwise
// `eval_spilled_args` fills its vectors. Either way `frame.args_` ends up describing the frame's
// own storage.
std::expected<void, Error> Renderer::eval_args(const Args& a, ArgFrame& frame) {
    const auto eval_into = [&](const Expr* e, Value& slot) -> std::expected<void, Error> {
        TRY(p, eval(e, slot));
        // Copying here makes the frame self-contained even when `eval` returned a pointer into a
        // constant or a binding rather than into the slot.
        if (p != &slot) slot = *p;
        return {};
    };
    // For example, two positional and one keyword argument take this path only if `kValues` is at
    // least 2 and `kKeywords` at least 1.
    if (!a.dyn_args && !a.dyn_kwargs && a.positional.size <= ArgFrame::kValues &&
        a.keyword.size <= ArgFrame::kKeywords) {
        for (std::size_t i = 0; i < a.positional.size; ++i) CHECK(eval_into(a.positional[i], frame.values_[i]));
        for (std::size_t i = 0; i < a.keyword.size; ++i) {
            frame.keywords_[i].first = a.keyword[i].name;
            CHECK(eval_into(a.keyword[i].value, frame.keywords_[i].second));
        }
        frame.args_ = CallArgs{std::span<const Value>(frame.values_, a.positional.size),
                               std::span<const KeywordArg>(frame.keywords_, a.keyword.size)};
        return {};
    }
    return eval_spilled_args(a, frame);
}

std::expected<void, Error> Renderer::eval_spilled_args(const Args& a, ArgFrame& frame) {
    // Explicit positional and keyword arguments come first, in source order. Elements of `*args`
    // are appended after them, then entries of `**kwargs` after the explicit keywords, in map
    // order and without merging by name.
    std::vector<Value>& positional = frame.more_values_;
    std::vector<KeywordArg>& keyword = frame.more_keywords_;
    positional.reserve(a.positional.size);
    for (const Expr* e : a.positional) {
        TRY(v, eval_owned(e));
        positional.push_back(std::move(v));
    }
    for (const Keyword& k : a.keyword) {
        TRY(v, eval_owned(k.value));
        keyword.emplace_back(k.name, std::move(v));
    }
    if (a.dyn_args) {
        Value tmp;
        TRY(p, eval(a.dyn_args, tmp));
        // An undefined `*args` operand is an error, not an empty sequence.
        if (p->is_undefined()) return std::unexpected(undefined_error());
        TRY(items, iterate_items(*p));
        // Each element becomes an argument of its own: copied handles, charged.
        CHECK(charge(cost::elements(items->size())));
        positional.insert(positional.end(), items->begin(), items->end());
        if (guarded_ && is_untrusted(*p)) [[unlikely]]
            for (std::size_t i = positional.size() - items->size(); i < positional.size(); ++i)
                positional[i].add_mark(Mark::Untrusted);
    }
    if (a.dyn_kwargs) {
        // Evaluating straight into `frame.kwargs_` keeps the map alive as long as the frame. If
        // `eval` answered from elsewhere, the map is copied in below.
        TRY(p, eval(a.dyn_kwargs, frame.kwargs_));
        if (p->is_undefined()) return std::unexpected(undefined_error());
        if (!p->is_map())
            return std::unexpected(make_error(ErrorKind::InvalidOperation, "argument after ** must be a map"));
        if (p != &frame.kwargs_) frame.kwargs_ = *p;
        // The mark is read from the stored copy, which carries the marks of the value it was
        // copied from.
        const bool untrusted = guarded_ && is_untrusted(frame.kwargs_);
        CHECK(charge(cost::elements(frame.kwargs_.as_map().size())));
        for (const auto& [k, v] : frame.kwargs_.as_map()) {
            keyword.emplace_back(k, v);
            if (untrusted) [[unlikely]]
                keyword.back().second.add_mark(Mark::Untrusted);
        }
    }
    frame.args_ = CallArgs{positional, keyword};
    return {};
}

// Charges the input first. A filter registered in the environment wins over a builtin of the same
// name. An unknown name raises UnknownFilter, and a builtin rejects an undefined input unless its
// spec accepts one. Both kinds of result pass through `charged`.
std::expected<Value, Error> Renderer::apply_filter(std::string_view name, const Value& input, const CallArgs& args) {
    if (auto c = charge_input(input); !c) return std::unexpected(c.error());
    if (const auto* user = program.env->find_filter(name)) return charged(call_user_filter(*user, name, input, args));
    const FilterSpec* spec = find_builtin_filter(name);
    if (!spec) return std::unexpected(make_error(ErrorKind::UnknownFilter, shown_name(name)));
    if (input.is_undefined() && !spec->accepts_undefined) return std::unexpected(undefined_error());
    return charged(spec->fn(ctx_, input, args));
}

std::unexpected<Error> Renderer::user_filter_arguments(std::string_view name) {
    // For a filter named `up` the message reads "filter up takes no arguments".
    return std::unexpected(
        make_error(ErrorKind::TooManyArguments, "filter " + std::string(name) + " takes no arguments"));
}

std::expected<Value, Error> Renderer::call_user_filter(const UserFilterEntry& user, std::string_view name,
                                                       const Value& input, const CallArgs& args) {
    // User filters receive only their input, so any positional or keyword argument fails before
    // the filter runs.
    if (!args.positional.empty() || !args.keyword.empty()) return user_filter_arguments(name);
    return user.value(input);
}

std::expected<Value, Error> Renderer::apply_filter_node(const FilterExpr* f, const Value& input, const CallArgs& args) {
    // The parser resolved the filter ahead of time: a format plan, a builtin spec, a user entry,
    // or none. Each branch charges the input before doing any work.
    if (f->format_plan) {  // the input is the plan's constant string: no undefined check
        if (auto c = charge_input(input); !c) return std::unexpected(c.error());
        std::string out;
        // Only the positional arguments reach the plan; keyword arguments are not passed on.
        if (auto r = append_planned_format(ctx_, out, *f->format_plan, args.positional); !r)
            return std::unexpected(std::move(r.error()));
        return Value(std::move(out));
    }
    if (f->spec) return apply_builtin_filter(*f->spec, input, args);
    // With nothing resolved, the by-name path looks the name up again and reports it as unknown.
    if (!f->user) return apply_filter(f->name, input, args);  // an unknown name: the error is made there
    if (auto c = charge_input(input); !c) return std::unexpected(c.error());
    return call_user_filter(*f->user, f->name, input, args);
}

std::expected<Value, Error> Renderer::apply_builtin_filter(const FilterSpec& spec, const Value& input,
                                                           const CallArgs& args) {
    if (auto c = charge_input(input); !c) return std::unexpected(c.error());
    // Same undefined rule as in `apply_filter`, but the spec comes from the node, so no name
    // lookup runs.
    if (input.is_undefined() && !spec.accepts_undefined) return std::unexpected(undefined_error());
    return spec.fn(ctx_, input, args);
}

// Unlike builtin filters, tests get no undefined check here, so a test sees an undefined input as
// it is.
std::expected<bool, Error> Renderer::apply_builtin_test(TestFn fn, const Value& input, const CallArgs& args) {
    if (auto c = charge_input(input); !c) return std::unexpected(c.error());
    return fn(ctx_, input, args);
}

// An unknown test name raises UnknownTest, with `shown_name` turning an empty name into `''`.
std::expected<bool, Error> Renderer::apply_test(std::string_view name, const Value& input, const CallArgs& args) {
    if (auto c = charge_input(input); !c) return std::unexpected(c.error());
    const TestFn* fn = find_builtin_test(name);
    if (!fn) return std::unexpected(make_error(ErrorKind::UnknownTest, shown_name(name)));
    return (*fn)(ctx_, input, args);
}

std::expected<Value, Error> Renderer::apply_filter_chain(const FilterExpr* f, Value input) {
    // Applies the innermost filter first, so every `input` link must be a FilterExpr and the
    // innermost one must have none. For example, chain `b` over `a` applied to `v` computes
    // `b(a(v))`.
    if (f->input) {
        TRY(inner, apply_filter_chain(static_cast<const FilterExpr*>(f->input), std::move(input)));
        input = std::move(inner);
    }
    ArgFrame frame;
    CHECK(eval_args(f->args, frame));
    // A result is marked when the value coming in or any argument of this step is marked.
    const bool untrusted = guarded_ && (is_untrusted(input) || any_untrusted(frame.args()));
    auto r = marked_if(charged(apply_filter_node(f, input, frame.args())), untrusted);
    if (!r) stamp_line(r.error(), f->line);
    return r;
}

// `obj_is_tmp` says whether `obj` lives in a caller's scratch slot that dies when the caller
// returns. In that case map entries and group parts are copied into `tmp`; otherwise a pointer
// into `obj` is returned. An undefined object is an error, while a missing attribute is the
// undefined value.
Ref Renderer::get_attribute_ref(const Value& obj, bool obj_is_tmp, std::string_view name, Value& tmp) {
    switch (obj.kind()) {
        case Kind::Undefined: return std::unexpected(undefined_error());
        case Kind::Map: {
            // Python's attribute first: `d.items` is the method even when "items" is a key.
            if (is_map_method(name)) {
                tmp = *method_value(obj, name);
                return &tmp;
            }
            const Map& m = obj.as_map();
            auto it = m.find(name);
            if (it == m.end()) return &undefined_value();
            if (!obj_is_tmp) return &it->second;
            tmp = it->second;
            return &tmp;
        }
        case Kind::Object: {
            // An object's attribute is computed, so it is always stored in `tmp`, and its errors
            // propagate.
            auto v = obj.as_object()->get_attr(ctx_, name);
            if (!v) return std::unexpected(std::move(v.error()));
            tmp = std::move(*v);
            return &tmp;
        }
        case Kind::List:
            // A group is a two-element list: `grouper` reads index 0 and `list` reads index 1. Any
            // other name on a group, or any name on a plain list, falls through to the method
            // lookup.
            if (is_group(obj) && (name == "grouper" || name == "list")) {
                const Value& part = obj.as_list()[name == "grouper" ? 0 : 1];
                if (!obj_is_tmp) return &part;
                tmp = part;
                return &tmp;
            }
            [[fallthrough]];
        case Kind::String:
            // On lists and strings a known method name yields a bound method value; any other name
            // yields undefined.
            if (auto m = method_value(obj, name)) {
                tmp = std::move(*m);
                return &tmp;
            }
            return &undefined_value();
        // Every other kind has no attributes and answers undefined.
        default: return &undefined_value();
    }
}

// Returns an owned value. `obj` is the caller's reference and outlives the call, so it is passed
// as not temporary and stable pointers are copied by `take`.
std::expected<Value, Error> Renderer::get_attribute(const Value& obj, std::string_view name) {
    Value tmp;
    TRY(p, get_attribute_ref(obj, false, name, tmp));
    return take(p, tmp);
}

std::expected<Value, Error> Renderer::get_item(const Value& obj, const Value& key) {
    Value tmp;
    TRY(p, get_item_ref(obj, false, key, tmp));
    return take(p, tmp);
}

// Maps accept only string keys: an undefined key is an error, and any other kind of key is a miss.
// Lists and strings accept ints or bools. Objects take a string key as an attribute name through
// `get_attr`. A miss always answers undefined rather than failing.
Ref Renderer::get_item_ref(const Value& obj, bool obj_is_tmp, const Value& key, Value& tmp) {
    switch (obj.kind()) {
        case Kind::Undefined: return std::unexpected(undefined_error());
        case Kind::Map: {
            if (key.is_undefined()) return std::unexpected(undefined_error());
            if (!key.is_string()) return &undefined_value();
            const Map& m = obj.as_map();
            auto it = m.find(key.as_string());
            if (it == m.end()) return &undefined_value();
            if (!obj_is_tmp) return &it->second;
            tmp = it->second;
            return &tmp;
        }
        case Kind::List: {
            if (!key.is_int() && !key.is_bool()) return &undefined_value();
            // A bool indexes like an int, so true selects element 1.
            std::int64_t i = key.is_bool() ? key.as_bool() : key.as_int();
            const List& l = obj.as_list();
            auto n = static_cast<std::int64_t>(l.size());
            // A negative index counts from the end: with 3 elements, -1 becomes 2 and -4 becomes
            // -1, which is out of range and answers undefined.
            if (i < 0) i += n;
            if (i < 0 || i >= n) return &undefined_value();
            if (!obj_is_tmp) return &l[static_cast<std::size_t>(i)];
            tmp = l[static_cast<std::size_t>(i)];
            return &tmp;
        }
        case Kind::String: {
            if (!key.is_int() && !key.is_bool()) return &undefined_value();
            std::int64_t i = key.is_bool() ? key.as_bool() : key.as_int();
            auto cp = string_at(obj, i);
            if (!cp) return &undefined_value();
            tmp = Value(*cp);
            return &tmp;
        }
        case Kind::Object: {
            if (!key.is_string()) return &undefined_value();
            TRY(v, obj.as_object()->get_attr(ctx_, key.as_string()));
            tmp = std::move(v);
            return &tmp;
        }
        default: return &undefined_value();
    }
}

// Only objects that report `callable()` can be called. Anything else raises an error such as
// "'list' object is not callable", with `type_name` supplying the kind name. An undefined callee
// fails before the kind is checked.
std::expected<Value, Error> Renderer::call_value(const Value& callee, const CallArgs& args) {
    if (callee.is_undefined()) return std::unexpected(undefined_error());
    if (guarded_ && callee.is_object()) [[unlikely]] {
        // debug() lists every binding, untrusted ones included.
        const bool untrusted = is_untrusted(callee) || any_untrusted(args) || reveals_bindings(*callee.as_object());
        if (callee.as_object()->callable()) return marked_if(callee.as_object()->call(ctx_, args), untrusted);
    }
    // An unguarded call returns the object's result unmarked.
    if (callee.is_object() && callee.as_object()->callable()) return callee.as_object()->call(ctx_, args);
    return std::unexpected(
        make_error(ErrorKind::InvalidOperation, "'" + std::string(type_name(callee)) + "' object is not callable"));
}

// A failure from `enter_node` is returned before any evaluation. The guard runs on every return
// from this point on. Each error is stamped with this node's line.
Ref Renderer::eval_node(const Expr* e, Value& tmp) {
    if (auto g = enter_node(e->line); !g) return std::unexpected(std::move(g.error()));
    DepthGuard guard{*this};
    Ref r = eval_kind(e, tmp);
    if (!r) stamp_line(r.error(), e->line);
    return r;
}

// Const and Name answer with pointers into the tree or the bindings and leave `tmp` untouched.
// Slice and NSRef are only meaningful inside other nodes, and `eval_item` consumes a Slice key
// directly. The last return covers a kind value outside the listed cases.
Ref Renderer::eval_kind(const Expr* e, Value& tmp) {
    switch (e->kind) {
        case ExprKind::Const: return &static_cast<const ConstExpr*>(e)->value;
        case ExprKind::Name: return lookup_or_undefined(static_cast<const NameExpr*>(e)->name);
        case ExprKind::LoopAttr: return loop_state_attribute(static_cast<const AttrExpr*>(e), tmp);
        case ExprKind::Attr: return eval_attr(static_cast<const AttrExpr*>(e), tmp);
        case ExprKind::Item: return eval_item(static_cast<const ItemExpr*>(e), tmp);
        case ExprKind::Slice:
        case ExprKind::NSRef:
            return std::unexpected(make_error(ErrorKind::InvalidOperation, "expression cannot be evaluated here"));
        case ExprKind::Call: return eval_call(static_cast<const CallExpr*>(e), tmp);
        case ExprKind::Filter: return eval_filter(static_cast<const FilterExpr*>(e), tmp);
        case ExprKind::Test: return eval_test(static_cast<const TestExpr*>(e), tmp);
        case ExprKind::Neg:
        case ExprKind::Pos:
        case ExprKind::Not: return eval_unary(static_cast<const UnaryExpr*>(e), tmp);
        case ExprKind::And:
        case ExprKind::Or: return eval_logical(static_cast<const BinaryExpr*>(e), tmp);
        case ExprKind::Binary: return eval_binary(static_cast<const BinaryExpr*>(e), tmp);
        case ExprKind::Concat: return eval_concat(static_cast<const ConcatExpr*>(e), tmp);
        case ExprKind::Compare: return eval_compare(static_cast<const CompareExpr*>(e), tmp);
        case ExprKind::Cond: return eval_cond(static_cast<const CondExpr*>(e), tmp);
        case ExprKind::List:
        case ExprKind::Tuple: return eval_list(static_cast<const ListExpr*>(e), tmp);
        case ExprKind::Dict: return eval_dict(static_cast<const DictExpr*>(e), tmp);
    }
    return std::unexpected(make_error(ErrorKind::InvalidOperation, "unknown expression"));
}

// `otmp` holds the object when it had to be computed. Passing `o == &otmp` makes
// `get_attribute_ref` copy the attribute out, because `otmp` dies when this returns. For example,
// an attribute of a filter's result is copied into `tmp`.
Ref Renderer::eval_attr(const AttrExpr* a, Value& tmp) {
    Value otmp;
    TRY(o, eval(a->obj, otmp));
    if (guarded_ && o->has_mark(Mark::Untrusted)) [[unlikely]]
        return marked(get_attribute_ref(*o, o == &otmp, a->name, tmp), tmp);
    return get_attribute_ref(*o, o == &otmp, a->name, tmp);
}

Ref Renderer::eval_item(const ItemExpr* it, Value& tmp) {
    Value otmp;
    TRY(o, eval(it->obj, otmp));
    // A slice key cannot be evaluated on its own, so it is detected before the key is evaluated.
    if (it->key->kind == ExprKind::Slice) return eval_slice(*o, static_cast<const SliceExpr*>(it->key), tmp);
    Value ktmp;
    TRY(k, eval(it->key, ktmp));
    // The item is marked when either the container or the key is marked.
    if (guarded_ && (o->has_mark(Mark::Untrusted) || is_untrusted(*k))) [[unlikely]]
        return marked(get_item_ref(*o, o == &otmp, *k, tmp), tmp);
    return get_item_ref(*o, o == &otmp, *k, tmp);
}

Ref Renderer::eval_slice(const Value& o, const SliceExpr* s, Value& tmp) {
    // Absent bounds stay null and reach `slice_value` as missing, as in Python's `x[:2]`. `parts`
    // keeps the computed bounds alive while they are in use.
    if (o.is_undefined()) return std::unexpected(undefined_error());
    Value parts[3];
    const Value* bounds[3] = {nullptr, nullptr, nullptr};
    const Expr* exprs[3] = {s->start, s->stop, s->step};
    for (int i = 0; i < 3; ++i) {
        if (!exprs[i]) continue;
        TRY(p, eval(exprs[i], parts[i]));
        bounds[i] = p;
    }
    CHECK(charge_input(o));  // a slice reads its text up to where it starts
    TRY(v, slice_value(o, bounds[0], bounds[1], bounds[2]));
    CHECK(charge_built(v));
    bool untrusted = guarded_ && is_untrusted(o);
    // The result is marked when the sliced value or any bound that is present is marked.
    for (const Value* b : bounds) untrusted = untrusted || (guarded_ && b && is_untrusted(*b));
    return into(tmp, std::move(v), untrusted);
}

Ref Renderer::eval_call(const CallExpr* c, Value& tmp) {
    // An attribute callee is routed to the method call, so `x.m()` calls the method without first
    // building a bound method value.
    if (c->callee->kind == ExprKind::Attr) return eval_method_call(c, tmp);
    Value ctmp;
    // `ctmp` keeps a computed callee alive while the arguments are evaluated and the call runs.
    TRY(callee, eval(c->callee, ctmp));
    TRY(v, with_args(c->args, [&](const CallArgs& args) { return call_value(*callee, args); }));
    CHECK(charge_built(v));
    return into(tmp, std::move(v));
}

Ref Renderer::eval_method_call(const CallExpr* c, Value& tmp) {
    auto* a = static_cast<const AttrExpr*>(c->callee);
    Value otmp;
    TRY(o, eval(a->obj, otmp));
    // An undefined object fails before any argument is evaluated.
    if (o->is_undefined()) return std::unexpected(undefined_error());
    TRY(v, with_args(c->args, [&](const CallArgs& args) { return call_method_of(*o, a->name, args); }));
    CHECK(charge_built(v));
    return into(tmp, std::move(v));
}

// Dispatch order: an object's own `call_method` comes first. Next, a callable that a map holds
// under the name is called as a value. Otherwise the builtin method of the value's kind runs,
// after its input is charged. A map entry under that name that is not callable falls through to
// the builtin method.
std::expected<Value, Error> Renderer::call_method_of(const Value& o, std::string_view name, const CallArgs& args) {
    const bool untrusted = guarded_ && (is_untrusted(o) || any_untrusted(args));
    if (o.is_object()) return marked_if(o.as_object()->call_method(ctx_, name, args), untrusted);
    if (o.is_map()) {  // a callable the map holds under that name
        auto f = o.as_map().find(name);
        if (f != o.as_map().end() && f->second.is_object() && f->second.as_object()->callable())
            return marked_if(call_value(f->second, args), untrusted);
    }
    CHECK(charge_input(o));
    return marked_if(call_method(ctx_, o, name, args), untrusted);
}

// The input is evaluated before the arguments. The mark is decided inside the lambda, while the
// argument values are still alive.
Ref Renderer::eval_filter(const FilterExpr* f, Value& tmp) {
    Value itmp;
    TRY(i, eval(f->input, itmp));
    // The result is moved once, from where the filter built it.
    auto v = with_args(f->args, [&](const CallArgs& args) {
        return marked_if(apply_filter_node(f, *i, args), guarded_ && (is_untrusted(*i) || any_untrusted(args)));
    });
    if (!v) return std::unexpected(std::move(v.error()));
    CHECK(charge_built(*v));
    return into(tmp, std::move(*v));
}

Ref Renderer::eval_test(const TestExpr* t, Value& tmp) {
    Value itmp;
    TRY(i, eval(t->input, itmp));
    bool untrusted = false;
    TRY(b, with_args(t->args, [&](const CallArgs& args) {
            // The flag is set inside the lambda because the arguments live only during the
            // `with_args` call.
            untrusted = guarded_ && (is_untrusted(*i) || any_untrusted(args));
            return t->fn ? apply_builtin_test(*t->fn, *i, args) : apply_test(t->name, *i, args);
        }));
    // `negated` flips the result: a true test under `is not` yields false.
    return into(tmp, Value(b != t->negated), untrusted);
}

Ref Renderer::eval_unary(const UnaryExpr* u, Value& tmp) {
    Value otmp;
    TRY(o, eval(u->operand, otmp));
    const bool untrusted = guarded_ && is_untrusted(*o);
    // `not` always yields a bool from `truthy`, and every result keeps the operand's mark.
    if (u->kind == ExprKind::Not) {
        TRY(b, truthy(*o));
        return into(tmp, Value(!b), untrusted);
    }
    TRY(v, u->kind == ExprKind::Neg ? unary_minus(*o) : unary_plus(*o));
    return into(tmp, std::move(v), untrusted);
}

Ref Renderer::eval_logical(const BinaryExpr* b, Value& tmp) {
    Value ltmp;
    TRY(l, eval(b->left, ltmp));
    TRY(t, truthy(*l));
    // Short-circuiting returns the deciding left operand itself, not a bool. For example, `0 and
    // y` returns `0` without evaluating `y`, while `0 or "x"` evaluates and returns `"x"`.
    if (t == (b->kind == ExprKind::Or)) {
        if (l != &ltmp) return l;
        // A left operand computed into `ltmp` must move to `tmp`, since `ltmp` dies on return.
        tmp = std::move(ltmp);
        return &tmp;
    }
    // The left operand chose the right one.
    if (guarded_ && is_untrusted(*l)) [[unlikely]]
        return marked(eval(b->right, tmp), tmp);
    return eval(b->right, tmp);
}

Ref Renderer::eval_binary(const BinaryExpr* b, Value& tmp) {
    Value ltmp, rtmp;
    TRY(l, eval(b->left, ltmp));
    TRY(r, eval(b->right, rtmp));
    // Both operands are evaluated, left first, before the operator runs; an error in either stops
    // evaluation.
    TRY(v, binary_op(*this, b->op, *l, *r));
    return into(tmp, std::move(v), guarded_ && (is_untrusted(*l) || is_untrusted(*r)));
}

Ref Renderer::eval_concat(const ConcatExpr* c, Value& tmp) {
    // With autoescape on, the whole concatenation is delegated, and no mark is applied to its
    // result here.
    if (autoescape_) [[unlikely]] {
        TRY(v, concat_autoescaped(c));
        return into(tmp, std::move(v));
    }
    std::string s;
    bool untrusted = false;
    for (const Expr* part : c->parts) {
        Value ptmp;
        TRY(p, eval(part, ptmp));
        if (guarded_ && is_untrusted(*p)) [[unlikely]]
            untrusted = true;
        if (p->is_string())
            s += p->as_string();
        else if (!append_printed_strict(s, *p))
            return std::unexpected(undefined_error());
        // The length is checked after each part, so an oversized result stops before the remaining
        // parts are evaluated.
        if (s.size() > limits_.max_output_size)
            return std::unexpected(detail::string_too_large());
    }
    CHECK(charge_string(s.size()));
    return into(tmp, Value(std::move(s)), untrusted);
}

// `a < b < c`: each comparison takes the previous right operand as its left
// one, and the first false ends the chain. Two slots alternate, so that the
// left operand stays alive while the right one is evaluated.
Ref Renderer::eval_compare(const CompareExpr* c, Value& tmp) {
    Value slot[2];
    TRY(first, eval(c->first, slot[0]));
    const Value* left = first;
    int used = 0;
    bool untrusted = guarded_ && is_untrusted(*first);
    for (const Operand& op : c->ops) {
        int free_slot = 1 - used;
        // The free slot may still hold the left operand from two steps back, which is no longer
        // needed, so it is cleared before reuse.
        slot[free_slot] = Value();
        TRY(right, eval(op.expr, slot[free_slot]));
        if (guarded_ && is_untrusted(*right)) [[unlikely]]
            untrusted = true;
        TRY(ok, compare_op(op.op, *left, *right));
        if (!ok) return into(tmp, Value(false), untrusted);
        left = right;
        // `used` moves only when the right operand landed in the slot. For example, in `a+1 < b+1
        // < c`, `a+1` sits in slot 0 and `b+1` goes to slot 1, making `used` 1. `c` may then
        // overwrite slot 0 while the left operand stays in slot 1.
        if (right == &slot[free_slot]) used = free_slot;
    }
    return into(tmp, Value(true), untrusted);
}

Ref Renderer::eval_cond(const CondExpr* c, Value& tmp) {
    Value ttmp;
    TRY(t, eval(c->test, ttmp));
    TRY(b, truthy(*t));
    // When the test is marked, whichever branch it picks is marked too, including the empty string
    // used when there is no else.
    if (guarded_ && is_untrusted(*t)) [[unlikely]] {  // the test chose the branch
        if (b) return marked(eval(c->then, tmp), tmp);
        if (c->otherwise) return marked(eval(c->otherwise, tmp), tmp);
        return into(tmp, Value(std::string()), true);
    }
    // Without an else, a false test yields an empty string rather than undefined.
    if (b) return eval(c->then, tmp);
    if (c->otherwise) return eval(c->otherwise, tmp);
    return into(tmp, Value(std::string()));
}

// Lists and tuples both build a list value. Each item is evaluated into an owned value, and the
// result is marked if any item is marked.
Ref Renderer::eval_list(const ListExpr* l, Value& tmp) {
    List items;
    items.reserve(l->items.size);
    bool untrusted = false;
    for (const Expr* i : l->items) {
        TRY(v, eval_owned(i));
        if (guarded_ && is_untrusted(v)) [[unlikely]]
            untrusted = true;
        items.push_back(std::move(v));
    }
    return into(tmp, Value::make_list(std::move(items)), untrusted);
}

Ref Renderer::eval_dict(const DictExpr* d, Value& tmp) {
    // A repeated key keeps its last value, as in Python.
    Map::Entries entries;
    entries.reserve(d->items.size);
    bool untrusted = false;
    // Each key is evaluated and checked before its value. An undefined key is an error, and any
    // other non-string key fails with a message naming its kind.
    for (const DictItem& item : d->items) {
        Value ktmp;
        TRY(k, eval(item.key, ktmp));
        if (guarded_ && is_untrusted(*k)) [[unlikely]]
            untrusted = true;
        if (k->is_undefined()) return std::unexpected(undefined_error());
        if (!k->is_string())
            return std::unexpected(
                make_error(ErrorKind::InvalidOperation, "map keys must be strings, got " + std::string(type_name(*k))));
        TRY(v, eval_owned(item.value));
        if (guarded_ && is_untrusted(v)) [[unlikely]]
            untrusted = true;
        entries.emplace_back(k->as_string(), std::move(v));
    }
    // For example, `{'a': 1, 'a': 2}` yields a map whose `a` is 2.
    return into(tmp, Value::make_map(Map::from_entries(std::move(entries), DuplicateKeys::KeepLast)), untrusted);
}

}  // namespace vantrel::engine::detail
