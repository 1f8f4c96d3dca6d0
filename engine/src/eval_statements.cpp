// Statement execution and variable binding.
#include <charconv>

#include "format_plan.h"
#include "renderer.h"
#include "value_internal.h"
#include "try.h"

namespace vantrel::engine::detail {

namespace {

// A string is written as is and any other value in its printed form. A value append_printed_strict
// refuses becomes an Undefined error without a line, which callers add with at_line.
std::expected<void, Error> print_value(std::string& out, const Value& v) {
    if (v.is_string())
        out += v.as_string();
    else if (!append_printed_strict(out, v))
        return std::unexpected(make_error(ErrorKind::Undefined));
    return {};
}

}  // namespace

std::unexpected<Error> Renderer::output_too_large(int line) {
    return std::unexpected(at_line(make_error(ErrorKind::LimitExceeded, "output too large"), line));
}

// ActiveBudget makes budget_ this thread's budget for the whole run, so value helpers deep inside
// the evaluation charge it; the outer budget is restored on return.
std::expected<void, Error> Renderer::run(std::string& out) {
    ActiveBudget active(budget_);
    auto r = exec_body(program.body, out);
    // A helper that met the overrun cut its work short, and what the template
    // did with that result (even an error of another kind) does not count.
    if (budget_.overrun != Overrun::None && (r || r.error().kind != ErrorKind::LimitExceeded)) return too_much_work();
    // Reached with no overrun, or when the error is already LimitExceeded and keeps its own text.
    return r;
}

// Renders the body into a string in a scope of its own. Under autoescape its prints were written
// escaped, so the text is marked Safe, which keeps a later print from escaping it a second time.
std::expected<Value, Error> Renderer::capture_block(Body b) {
    TRY(v, capture([&](std::string& text) { return exec_scoped(b, text); }));
    if (autoescape_) v.add_mark(Mark::Safe);
    return v;
}

std::expected<void, Error> Renderer::exec_body(Body b, std::string& out) {
    // A unit per statement, charged once per body run: a long body inside a
    // long loop is bounded like any other work.
    CHECK(charge(b.size));
    // Text and print tags are dispatched here directly, sparing them exec()'s depth check and
    // switch.
    for (const Stmt* s : b) {
        if (s->kind == StmtKind::Text) {
            CHECK(write_text(s, out));
        } else if (s->kind == StmtKind::Print) {
            CHECK(exec_print(static_cast<const PrintStmt*>(s), out));
        } else {
            CHECK(exec(s, out));
        }
    }
    return {};
}

// Picks one of several paths: the autoescape path; a filter with an appending form, which writes
// into out without building a Value; under the guard, the shortcuts of print_untrusted_directly;
// otherwise the value path, where integers are written with to_chars.
std::expected<void, Error> Renderer::exec_print(const PrintStmt* p, std::string& out) {
    if (auto g = enter(p->line); !g) return std::unexpected(std::move(g.error()));
    DepthGuard guard{*this};
    if (autoescape_) [[unlikely]]
        return print_autoescaped(p, out);
    if (p->expr->kind == ExprKind::Filter) {
        auto* f = static_cast<const FilterExpr*>(p->expr);
        // A built-in filter decides by its spec's append pointer, a user filter by whether it was
        // added with an appender.
        if (f->spec ? f->spec->append != nullptr : f->user && f->user->append) {
            CHECK(append_filtered(f, out));
            return check_output(out, p->line);
        }
    }
    if (guarded_) [[unlikely]] {
        // A nullopt means no shortcut applied and the print goes on to the value path; anything
        // else is the result of the print.
        if (auto done = print_untrusted_directly(p->expr, out)) return std::move(*done);
    }
    // tmp is scratch storage: eval returns a pointer either to it or to a value held elsewhere, so
    // a bound variable is printed without being copied.
    Value tmp;
    TRY(v, eval(p->expr, tmp));
    // Checked even after the shortcuts declined, so a value that comes out untrusted from a wider
    // expression still goes through the guard.
    if (guarded_ && is_untrusted(*v)) [[unlikely]]
        return print_untrusted(*v, out, p->expr->line);
    if (v->is_string()) {
        out += v->as_string();
    } else if (v->is_int()) {  // loop.index and the like
        char digits[24];
        const char* end = std::to_chars(digits, digits + sizeof digits, v->as_int()).ptr;
        out.append(digits, static_cast<std::size_t>(end - digits));  // (pointer, pointer) would go through replace()
    } else if (!append_printed_strict(out, *v)) [[unlikely]] {
        return std::unexpected(at_line(make_error(ErrorKind::Undefined), p->expr->line));
    }
    return check_output(out, p->line);
}

// Evaluates the input and the arguments, then lets the filter append its result to out. On any
// error, out is cut back to its size before the call and the filter's line is stamped on the
// error.
std::expected<void, Error> Renderer::append_filtered(const FilterExpr* f, std::string& out) {
    if (auto g = enter(f->line); !g) return std::unexpected(std::move(g.error()));
    DepthGuard guard{*this};
    const std::size_t mark = out.size();
    auto r = [&]() -> std::expected<void, Error> {
        Value itmp;
        TRY(i, eval(f->input, itmp));
        // Arguments first, then the checks apply_filter_node makes: errors come
        // in the same order as on the value path.
        const auto apply = [&](const CallArgs& args) -> std::expected<void, Error> {
            if (guarded_ && (is_untrusted(*i) || any_untrusted(args))) [[unlikely]] {
                // The appending form would write the result unmarked.
                TRY(v, apply_filter_node(f, *i, args));
                return print_untrusted(v, out, f->line);
            }
            CHECK(charge_input(*i));
            if (f->user) {  // it takes Undefined as is
                // A user appender takes no arguments, so any positional or keyword argument is
                // reported through user_filter_arguments.
                if (!args.positional.empty() || !args.keyword.empty()) return user_filter_arguments(f->name);
                return f->user->append(*i, out);
            }
            // Built-in filters refuse Undefined input unless their spec accepts it; user filters
            // got it unchecked above.
            if (i->is_undefined() && !f->spec->accepts_undefined)
                return std::unexpected(make_error(ErrorKind::Undefined));
            // When the node carries a format_plan, the text is built from that plan and the
            // positional arguments instead of the spec's append.
            if (f->format_plan) return append_planned_format(ctx_, out, *f->format_plan, args.positional);
            return f->spec->append(ctx_, *i, args, out);
        };
        // As with_args, with one call of `apply` for the usual calls (no
        // argument or one, passed where it lives) and one for the rest.
        const Args& a = f->args;
        // Example: `x|f(5)` has one positional argument and takes this path; `x|f(5, k=1)` has a
        // keyword argument and goes through ArgFrame.
        if (a.keyword.empty() && a.dyn_args == nullptr && a.dyn_kwargs == nullptr && a.positional.size <= 1) {
            Value atmp;
            CallArgs args;
            if (a.positional.size == 1) {
                TRY(arg, eval(a.positional[0], atmp));
                // The span views the evaluated argument wherever it lives (atmp or a bound value),
                // and both outlive the call of apply.
                args.positional = std::span<const Value>(arg, 1);
            }
            return apply(args);
        }
        ArgFrame frame;
        CHECK(eval_args(a, frame));
        return apply(frame.args());
    }();
    if (!r) [[unlikely]] {
        // Example: a filter that appended 10 bytes before failing leaves out at the size it had
        // before the call.
        out.resize(mark);
        stamp_line(r.error(), f->line);
    }
    return r;
}

// Two guarded shortcuts that print untrusted data without building a Value for the print:
// `name.attr` on an untrusted map, and the marking filter with no arguments. Any other shape
// returns nullopt and leaves the print to the general path.
std::optional<std::expected<void, Error>> Renderer::print_untrusted_directly(const Expr* e, std::string& out) {
    if (e->kind == ExprKind::Attr) {
        auto* a = static_cast<const AttrExpr*>(e);
        // Only a bare name as the object; at the evaluation depth limit the general path is left
        // to report the limit.
        if (a->obj->kind != ExprKind::Name || depth_ >= limits_.max_eval_depth) return std::nullopt;
        const Value* o = lookup_or_undefined(static_cast<const NameExpr*>(a->obj)->name);
        // Names of map methods keep their usual meaning, and only an untrusted map is taken here.
        if (!o->is_map() || is_map_method(a->name) || !is_untrusted(*o)) return std::nullopt;
        const auto it = o->as_map().find(a->name);
        // A missing key is Undefined at the attribute's line, with nothing written.
        if (it == o->as_map().end()) return std::unexpected(at_line(make_error(ErrorKind::Undefined), e->line));
        return print_untrusted(it->second, out, e->line);
    }
    if (e->kind == ExprKind::Filter) {
        auto* f = static_cast<const FilterExpr*>(e);
        // The null test keeps a built-in filter from matching when marking_filter_ is null.
        if (f->user == nullptr || f->user != marking_filter_) return std::nullopt;
        if (auto g = enter(f->line); !g) return std::unexpected(std::move(g.error()));
        DepthGuard guard{*this};
        Value itmp;
        auto i = eval(f->input, itmp);
        if (!i) return std::unexpected(std::move(i.error()));
        const Args& args = f->args;
        if (!args.positional.empty() || !args.keyword.empty() || args.dyn_args || args.dyn_kwargs)
            return std::nullopt;  // the general path reports the error, after evaluating the arguments
        if (auto c = charge_input(**i); !c) return std::unexpected(std::move(c.error()));
        // An undefined input prints as the empty string; the static outlives the call, so the
        // reference passed on stays valid.
        static const Value empty{std::string()};
        return print_untrusted((*i)->is_undefined() ? empty : **i, out, f->line);
    }
    return std::nullopt;
}

// While a capture runs, the value is written raw and the capture is flagged untrusted; otherwise
// print_untrusted_ writes it, a string as it is and any other value after printing it to text.
std::expected<void, Error> Renderer::print_untrusted(const Value& v, std::string& out, int line) {
    if (capturing_ > 0) {
        // Delimiting here would put the delimiters into text that a filter may
        // still change: the capture takes the value as it prints and is itself
        // untrusted.
        captured_untrusted_ = true;
        if (auto r = print_value(out, v); !r) return std::unexpected(at_line(std::move(r.error()), line));
    } else if (v.is_string()) {
        print_untrusted_(out, v.as_string());
    } else {
        std::string text;
        if (!append_printed_strict(text, v)) return std::unexpected(at_line(make_error(ErrorKind::Undefined), line));
        print_untrusted_(out, text);
    }
    return check_output(out, line);
}

// Returns how deeply lists and maps nest in v (a scalar or object is 0, a flat list 1) and, for a
// namespace attribute, refuses any object inside. Results are cached in nesting_ by container
// address, with the depth shifted left one bit and bit 0 set when an object is inside; a weak_ptr
// tells whether the container is still alive.
std::expected<std::size_t, Error> Renderer::nesting_of(const Value& v, std::size_t level, bool for_namespace) {
    if (v.is_object()) {
        if (for_namespace)
            return std::unexpected(
                make_error(ErrorKind::InvalidOperation, "a namespace attribute cannot hold a namespace or loop"));
        return 0;
    }
    if (!v.is_list() && !v.is_map()) return 0;
    const void* key = v.is_list() ? static_cast<const void*>(v.list_ptr().get()) : v.map_ptr().get();
    // A dead container's address may be reused by a new one, so expired entries are not trusted.
    if (auto f = nesting_.find(key); f != nesting_.end() && !f->second.alive.expired()) {
        // Bit 0 records whether an object is inside.
        if (for_namespace && (f->second.depth & 1))
            return std::unexpected(
                make_error(ErrorKind::InvalidOperation, "a namespace attribute cannot hold a namespace or loop"));
        return f->second.depth >> 1;
    }
    // level counts the containers above v; the walk stops here, before visiting, so a very deep
    // chain fails without recursing further.
    if (level > limits_.max_nesting)
        return std::unexpected(make_error(ErrorKind::LimitExceeded, "values nested too deeply"));
    const std::size_t size = v.is_list() ? v.as_list().size() : v.as_map().size();
    CHECK(charge(size));  // elements visited
    std::size_t deepest = 0;
    bool has_object = false;
    bool has_container = false;
    auto visit = [&](const Value& child) -> std::expected<void, Error> {
        if (child.is_object()) has_object = true;
        // For a namespace check, an object child is passed to the recursive call, which rejects it
        // at once.
        if (!child.is_list() && !child.is_map() && !(for_namespace && child.is_object())) return {};
        has_container = true;
        TRY(d, nesting_of(child, level + 1, for_namespace));
        deepest = std::max(deepest, d);
        return {};
    };
    if (v.is_list()) {
        for (const Value& c : v.as_list()) CHECK(visit(c));
    } else {
        for (const auto& kv : v.as_map()) CHECK(visit(kv.second));
    }
    // Example: [[1], 2] gives the inner list depth 1, so the outer list has depth 2.
    std::size_t depth = deepest + 1;
    // Containers met again (a shared sub-list) are answered from here, which
    // keeps the check linear in distinct containers; a short one without
    // containers inside costs no more to walk again than to look up.
    constexpr std::size_t kWalkAgain = 8;
    // Example: a list of 5 integers is not cached; one of 9 integers, or one holding a list or an
    // object, is. An entry of depth 3 with an object inside is stored as 7.
    if (has_container || has_object || size > kWalkAgain) {
        std::weak_ptr<const void> alive =
            v.is_list() ? std::shared_ptr<const void>(v.list_ptr()) : std::shared_ptr<const void>(v.map_ptr());
        nesting_.insert_or_assign(key, Checked{std::move(alive), (depth << 1) | (has_object ? 1 : 0)});
        // Dead entries are swept only once the cache outgrows twice its size after the last sweep
        // plus 1024, which keeps sweeping linear over the render.
        if (nesting_.size() > 2 * nesting_swept_ + 1024) {
            std::erase_if(nesting_, [](const auto& entry) { return entry.second.alive.expired(); });
            nesting_swept_ = nesting_.size();
        }
    }
    // Checked after caching, so the stored bit lets a later lookup reject the same container
    // without walking it.
    if (for_namespace && has_object)
        return std::unexpected(
            make_error(ErrorKind::InvalidOperation, "a namespace attribute cannot hold a namespace or loop"));
    return depth;
}

// Example: with max_nesting 2, three nested lists stay within level 2 in the walk but return depth
// 3, which fails here. A depth answered from the cache also gets its only check here.
std::expected<void, Error> Renderer::check_nesting(const Value& v, bool for_namespace) {
    TRY(d, nesting_of(v, 0, for_namespace));
    if (d > limits_.max_nesting)
        return std::unexpected(make_error(ErrorKind::LimitExceeded, "values nested too deeply"));
    return {};
}

// Binds v to a name or a namespace attribute, or unpacks it into a tuple target item by item,
// recursively.
std::expected<void, Error> Renderer::assign_target(const Expr* target, Value v) {
    switch (target->kind) {
        case ExprKind::Name: assign(static_cast<const NameExpr*>(target)->name, std::move(v)); return {};
        case ExprKind::NSRef: {
            auto* ns = static_cast<const NSRefExpr*>(target);
            const Value* obj = lookup(ns->name);
            if (!obj || obj->is_undefined()) return std::unexpected(make_error(ErrorKind::Undefined));
            // Only an object whose type_name is "namespace" accepts attribute assignment.
            if (!obj->is_object() || obj->as_object()->type_name() != "namespace")
                return std::unexpected(
                    make_error(ErrorKind::InvalidOperation, "cannot assign attribute on non-namespace object"));
            // Checked with for_namespace set, so no namespace or loop object is stored in an
            // attribute at any depth.
            CHECK(check_nesting(v, true));
            return obj->as_object()->set_attr(ns->attr, std::move(v));
        }
        case ExprKind::Tuple: {
            auto* t = static_cast<const ListExpr*>(target);
            TRY(items, iterate_items(v));
            // Example: assigning [1, 2, 3] to `a, b` fails with "too many values to unpack
            // (expected 2, got 3)".
            if (items->size() != t->items.size) {
                std::string detail =
                    items->size() > t->items.size ? "too many values to unpack" : "not enough values to unpack";
                detail +=
                    " (expected " + std::to_string(t->items.size) + ", got " + std::to_string(items->size()) + ")";
                return std::unexpected(make_error(ErrorKind::InvalidOperation, std::move(detail)));
            }
            const bool untrusted = guarded_ && is_untrusted(v);
            for (std::size_t i = 0; i < items->size(); ++i)
                CHECK(assign_target(t->items[i], untrusted ? marked_copy((*items)[i]) : (*items)[i]));
            return {};
        }
        default: return std::unexpected(make_error(ErrorKind::InvalidOperation, "cannot assign to this expression"));
    }
}

// Runs one loop: checks the recursion depth, applies the loop filter, sets up `loop`, runs the
// iterations and, for an empty list, the else body. The three guard structs pop the scope, finish
// the loop object and restore loop_state_ on every return, errors included.
std::expected<void, Error> Renderer::exec_for(const ForStmt* s, const Value& iterable, std::size_t depth,
                                              std::string& out) {
    if (depth > limits_.max_loop_recursion)
        return std::unexpected(make_error(ErrorKind::LimitExceeded, "recursive loop nested too deeply"));
    TRY(items, iterate_items(iterable));
    const bool untrusted = guarded_ && is_untrusted(iterable);
    std::size_t mark = push_scope();
    struct ScopeExit {
        Renderer& r;
        std::size_t mark;
        ~ScopeExit() { r.pop_scope(mark); }
    } scope_exit{*this, mark};
    if (s->filter) {
        // Filtering runs inside the loop's scope, so the target bindings it makes are popped with
        // it.
        TRY(kept, filter_items(s, *items, untrusted));
        items = std::move(kept);
    }
    std::shared_ptr<Object> loop;
    struct LoopExit {
        std::shared_ptr<Object>& loop;
        ~LoopExit() {
            if (loop) loop_finish(*loop);
        }
    } loop_exit{loop};
    const List& list = *items;
    LoopState state{&list, 0, depth, untrusted};
    struct StateExit {
        const LoopState*& current;
        const LoopState* outer;
        ~StateExit() { current = outer; }
    } state_exit{loop_state_, loop_state_};
    // With loop_state_only set, only loop_state_ points at the state and no loop object is made;
    // otherwise one is made only when the body uses `loop` or the loop is recursive.
    if (s->loop_state_only) {
        loop_state_ = &state;
    } else if (s->body_uses_loop || s->recursive) {
        loop = make_loop(*this, s, items, depth, untrusted);
        assign("loop", Value(loop));
    }
    CHECK(exec_iterations(s, state, loop.get(), out));
    // The list here is the filtered one: a loop whose filter rejects every item also runs its else
    // body.
    if (list.empty() && !s->else_body.empty()) {
        loop_state_ = state_exit.outer;  // the else body reads no `loop` of this one
        return exec_scoped(s->else_body, out);
    }
    return {};
}

// Binds each item to the target and keeps it when the filter test is truthy; kept items are the
// originals, not the marked copies bound for the test.
std::expected<std::shared_ptr<const List>, Error> Renderer::filter_items(const ForStmt* s, const List& items,
                                                                         bool untrusted) {
    auto kept = std::make_shared<List>();
    for (const Value& item : items) {
        CHECK(charge(1));
        CHECK(assign_target(s->target, untrusted ? marked_copy(item) : item));
        Value tmp;
        TRY(t, eval(s->filter, tmp));
        TRY(keep, truthy(*t));
        if (keep) kept->push_back(item);
    }
    return kept;
}

std::expected<void, Error> Renderer::exec_iterations(const ForStmt* s, LoopState& state, Object* loop,
                                                     std::string& out) {
    const List& list = *state.items;
    // A plain name target is bound once, to the item itself (the loop keeps
    // the list alive until its scope is popped); later iterations point that
    // binding at their item. Nothing inside the body pops the loop's scope,
    // so the binding's index holds.
    std::size_t target = Bindings::npos;
    // Bindings the body makes last one iteration: each starts from the
    // enclosing scope (a `set` in the body does not carry over to the next
    // item). The loop's own bindings (`loop`, the target) sit below this mark.
    std::size_t body_start = Bindings::npos;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // iterations is not local to this loop, so every loop of the render counts toward
        // max_loop_iterations.
        if (++iterations > limits_.max_loop_iterations)
            return std::unexpected(make_error(ErrorKind::LimitExceeded, "too many loop iterations"));
        CHECK(charge(1));
        state.index0 = i;
        if (loop) loop_set_index(*loop, i);
        if (state.untrusted) [[unlikely]] {
            // The item is bound as a marked view: no copy, no count.
            if (target != Bindings::npos)
                vars_.refer_marked(target, list[i], static_cast<Marks>(Mark::Untrusted));
            else if (s->target->kind == ExprKind::Name)
                target = refer_marked_in_scope(static_cast<const NameExpr*>(s->target)->name, list[i]);
            else
                CHECK(assign_target(s->target, marked_copy(list[i])));
        } else if (target != Bindings::npos) {
            vars_.refer(target, list[i]);
        } else if (s->target->kind == ExprKind::Name) {
            target = refer_in_scope(static_cast<const NameExpr*>(s->target)->name, list[i]);
        } else {
            // Tuple targets are unpacked again on each iteration, since their names cannot be
            // pointed at a single item.
            CHECK(assign_target(s->target, list[i]));
        }
        // The first iteration records where body bindings start; each later one drops what the
        // previous body added.
        if (body_start == Bindings::npos)
            body_start = vars_.size();
        else if (vars_.size() != body_start)
            vars_.truncate(body_start);
        CHECK(exec_body(s->body, out));
    }
    return {};
}

// The scope is popped before the result is returned, whether the body succeeded or failed.
std::expected<void, Error> Renderer::exec_scoped(Body b, std::string& out) {
    std::size_t mark = push_scope();
    auto r = exec_body(b, out);
    pop_scope(mark);
    return r;
}

std::expected<void, Error> Renderer::exec(const Stmt* s, std::string& out) {
    // Text and output tags are most of what a template executes: their
    // success path stays free of error plumbing. Text cannot nest, so it
    // needs no depth guard either.
    if (s->kind == StmtKind::Text) return write_text(s, out);
    if (s->kind == StmtKind::Print) return exec_print(static_cast<const PrintStmt*>(s), out);
    // Every other statement passes the depth check and holds a DepthGuard while it runs.
    if (auto g = enter(s->line); !g) return std::unexpected(std::move(g.error()));
    DepthGuard guard{*this};
    switch (s->kind) {
        case StmtKind::Text:
        case StmtKind::Print: return {};  // handled above
        case StmtKind::Do: return exec_do(static_cast<const PrintStmt*>(s));
        case StmtKind::If: return exec_if(static_cast<const IfStmt*>(s), out);
        case StmtKind::For: return exec_for_tag(static_cast<const ForStmt*>(s), out);
        case StmtKind::Set: return exec_set(static_cast<const SetStmt*>(s));
        case StmtKind::SetBlock: return exec_set_block(static_cast<const SetBlockStmt*>(s));
        case StmtKind::With: return exec_with(static_cast<const WithStmt*>(s), out);
        case StmtKind::FilterBlock: return exec_filter_block(static_cast<const FilterBlockStmt*>(s), out);
        case StmtKind::Autoescape: return exec_autoescape(static_cast<const AutoescapeStmt*>(s), out);
    }
    return {};
}

// The value is computed only for its effects and then dropped.
std::expected<void, Error> Renderer::exec_do(const PrintStmt* s) {
    Value tmp;
    TRY(v, eval(s->expr, tmp));
    (void)v;
    return {};
}

// Tests the branches in order and runs the first truthy one in the current scope; a test whose
// truth cannot be taken fails at the test's line.
std::expected<void, Error> Renderer::exec_if(const IfStmt* s, std::string& out) {
    for (const Branch& b : s->branches) {
        Value tmp;
        TRY(t, eval(b.test, tmp));
        auto truth = truthy(*t);
        if (!truth) return std::unexpected(at_line(truth.error(), b.test->line));
        if (*truth) return exec_body(b.body, out);
    }
    return exec_body(s->else_body, out);
}

std::expected<void, Error> Renderer::exec_for_tag(const ForStmt* s, std::string& out) {
    Value tmp;
    TRY(iterable, eval(s->iter, tmp));
    // An error from the loop goes through at_line with the line of the iterable expression.
    return at_line(exec_for(s, *iterable, 0, out), s->iter->line);
}

std::expected<void, Error> Renderer::exec_set(const SetStmt* s) {
    Value tmp;
    TRY(p, eval(s->value, tmp));
    // A fresh value is moved out of tmp and walked for nesting; one read from elsewhere is copied
    // and not walked here. Namespace targets are left to assign_target, which checks them with
    // for_namespace set.
    bool fresh = p == &tmp;
    Value v = fresh ? std::move(tmp) : *p;
    if (fresh && s->target->kind != ExprKind::NSRef) CHECK(at_line(check_nesting(v, false), s->line));
    return at_line(assign_target(s->target, std::move(v)), s->line);
}

std::expected<void, Error> Renderer::exec_set_block(const SetBlockStmt* s) {
    // The captured text is Safe under autoescape, then passes through the optional filter chain
    // before it is assigned.
    TRY(v, capture_block(s->body));
    if (s->filter) {
        TRY(filtered, apply_filter_chain(s->filter, std::move(v)));
        v = std::move(filtered);
    }
    return at_line(assign_target(s->target, std::move(v)), s->line);
}

// All values are evaluated before the new scope is pushed: in `with a = 1, b = a` the value of b
// is read from the outer a.
std::expected<void, Error> Renderer::exec_with(const WithStmt* s, std::string& out) {
    std::vector<Value> values;
    values.reserve(s->values.size);
    for (const Expr* e : s->values) {
        TRY(v, eval_owned(e));
        values.push_back(std::move(v));
    }
    std::size_t mark = push_scope();
    std::expected<void, Error> r;
    // Assignment stops at the first failure, the body runs only if all succeeded, and the scope is
    // popped either way.
    for (std::size_t i = 0; i < values.size() && r; ++i)
        r = at_line(assign_target(s->targets[i], std::move(values[i])), s->line);
    if (r) r = exec_body(s->body, out);
    pop_scope(mark);
    return r;
}

std::expected<void, Error> Renderer::exec_filter_block(const FilterBlockStmt* s, std::string& out) {
    TRY(body, capture_block(s->body));
    // The result is written as the filters leave it, escaped or not.
    TRY(v, apply_filter_chain(s->filter, std::move(body)));
    // A result the filters left untrusted still goes through the guard.
    if (guarded_ && is_untrusted(v)) [[unlikely]]
        return print_untrusted(v, out, s->line);
    CHECK(at_line(print_value(out, v), s->line));
    return check_output(out, s->line);
}

// Sets autoescape for the body only and restores the outer setting even when the body fails; a
// value whose truth cannot be taken fails at its own line.
std::expected<void, Error> Renderer::exec_autoescape(const AutoescapeStmt* s, std::string& out) {
    Value tmp;
    TRY(v, eval(s->value, tmp));
    auto on = truthy(*v);
    if (!on) return std::unexpected(at_line(std::move(on.error()), s->value->line));
    const bool outer = autoescape_;
    autoescape_ = *on;
    auto r = exec_scoped(s->body, out);
    autoescape_ = outer;
    return r;
}

}  // namespace vantrel::engine::detail
