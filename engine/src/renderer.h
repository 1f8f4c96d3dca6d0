#pragma once
// The evaluator: walks a program's tree against a context, appending output
// into one string. Expressions evaluate to a pointer: either to a value that
// already lives somewhere stable (a binding, the context, a constant) or to
// the caller's scratch slot, so lookups copy nothing.

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ast.h"
#include "budget.h"
#include "program.h"
#include "vantrel/engine/builtins.h"
#include "vantrel/engine/context.h"

namespace vantrel::engine::detail {

using Ref = std::expected<const Value*, Error>;

// Ties an error to `line` unless it already names one: the innermost line wins.
inline void stamp_line(Error& e, int line) {
    if (e.line == 0) e.line = line;
}
inline Error at_line(Error e, int line) {
    stamp_line(e, line);
    return e;
}
template <class T>
std::expected<T, Error> at_line(std::expected<T, Error> r, int line) {
    if (!r) stamp_line(r.error(), line);
    return r;
}

// Storage for the evaluated arguments of one call. The usual handful stay in
// the caller's stack frame, so that calling a filter allocates nothing; longer
// lists and *args / **kwargs spill to the heap.
class ArgFrame {
public:
    const CallArgs& args() const { return args_; }

private:
    friend class Renderer;
    static constexpr std::size_t kValues = 3;
    static constexpr std::size_t kKeywords = 2;
    Value values_[kValues];
    KeywordArg keywords_[kKeywords];
    std::vector<Value> more_values_;
    std::vector<KeywordArg> more_keywords_;
    Value kwargs_;  // the ** map: keyword names view its keys
    CallArgs args_;
};

// The template's variable bindings, innermost last. The first few live in
// the renderer itself (most templates bind a handful: no allocation), the
// rest in chunks that never move: a pointer to a binding stays valid while
// later bindings come and go (an expression holds one while a call inside
// it binds more).
//
// A binding either holds its value or refers to one that outlives it: a for
// loop binds its target to each item of the list it walks (and keeps alive)
// instead of copying the item in.
class Bindings {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    Bindings() = default;
    Bindings(const Bindings&) = delete;
    Bindings& operator=(const Bindings&) = delete;

    std::size_t size() const { return size_; }
    std::string_view name(std::size_t i) const { return at(i).name; }
    const Value& value(std::size_t i) const { return at(i).get(); }

    // The innermost binding of `name`, else null. Inline: every variable
    // reference asks, and most find the innermost.
    const Value* find(std::string_view name) const {
        // Most references name the innermost binding (a loop's item) or none
        // (the context): both answered without the search.
        if (size_ == 0) return nullptr;
        if (size_ <= kInline && keys::equal(inline_[size_ - 1].name, name)) return &inline_[size_ - 1].get();
        const std::size_t i = index_of(name, 0);
        return i == npos ? nullptr : &at(i).get();
    }
    // The same as an index, searching from index `from` up.
    std::size_t index_of(std::string_view name, std::size_t from) const {
        std::size_t i = size_;
        for (; i > from && i > kInline; --i) {  // the chunks: deeply nested templates only
            if (keys::equal(at(i - 1).name, name)) return i - 1;
        }
        if (i <= from) return npos;
        for (const Binding* b = inline_ + i; b != inline_ + from;) {
            --b;
            if (keys::equal(b->name, name)) return static_cast<std::size_t>(b - inline_);
        }
        return npos;
    }

    // Binding `i` holds `v`; returns where.
    Value& set(std::size_t i, Value v) { return at(i).set(std::move(v)); }
    // Binding `i` refers to `v`, which must outlive the binding or its next
    // set() or refer().
    void refer(std::size_t i, const Value& v) { at(i).refer(v); }
    // The same, read as `v` with `marks` added (Value::place_view).
    void refer_marked(std::size_t i, const Value& v, Marks marks) { at(i).refer_marked(v, marks); }
    // A new innermost binding (holding none); its index.
    std::size_t push(std::string_view name);
    // Drops the bindings from index `size` up, innermost first.
    void truncate(std::size_t size);

private:
    struct Binding {
        std::string_view name;
        Value value;
        const Value* alias = nullptr;  // when set, the binding's value (`value` is none)

        const Value& get() const { return alias != nullptr ? *alias : value; }
        Value& set(Value v) {
            alias = nullptr;
            value = std::move(v);
            return value;
        }
        void refer(const Value& v) {
            alias = &v;
            if (!value.is_none()) value = Value();
        }
        void refer_marked(const Value& v, Marks marks) {
            alias = Value::place_view(view, v, marks);
            if (!value.is_none()) value = Value();
        }
        // Storage of a marked view that `alias` points at.
        alignas(Value) unsigned char view[sizeof(Value)];
    };
    static constexpr std::size_t kInline = 8;
    static constexpr std::size_t kChunk = 32;
    const Binding& at(std::size_t i) const {
        return i < kInline ? inline_[i] : chunks_[(i - kInline) / kChunk][(i - kInline) % kChunk];
    }
    Binding& at(std::size_t i) { return const_cast<Binding&>(std::as_const(*this).at(i)); }

    Binding inline_[kInline];
    std::vector<std::unique_ptr<Binding[]>> chunks_;
    std::size_t size_ = 0;
};

class Renderer {
public:
    Renderer(const Program& p, const Value& context, std::span<const std::string_view> untrusted = {});
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    std::expected<void, Error> run(std::string& out);

    // scope
    // nullptr when unbound. The template's own bindings (loop variables, the
    // names most references read) are searched inline; the context and the
    // globals out of line.
    const Value* lookup(std::string_view name) const {
        if (const Value* v = vars_.find(name)) return v;
        return lookup_outside(name);
    }
    const Value* lookup_outside(std::string_view name) const;

    // Untrusted values (guarded renders only; see Environment::set_untrusted_printer).
    // Whether `v` is, or holds, untrusted input.
    static bool is_untrusted(const Value& v) {
        return v.has_mark(Mark::Untrusted) || (v.is_object() && v.as_object()->holds_untrusted());
    }
    static bool any_untrusted(const CallArgs& args) {
        for (const Value& v : args.positional)
            if (is_untrusted(v)) return true;
        for (const KeywordArg& k : args.keyword)
            if (is_untrusted(k.second)) return true;
        return false;
    }
    bool guarded() const { return guarded_; }
    // `r`, marked when `untrusted`: the result of an operation that had a marked input.
    static std::expected<Value, Error> marked_if(std::expected<Value, Error> r, bool untrusted) {
        if (untrusted && r) r->add_mark(Mark::Untrusted);
        return r;
    }
    // The value behind `r`, copied into `tmp` unless it is there already, and marked.
    // Out of line: guarded renders only, and kept out of the evaluator's
    // inlined fast paths.
    static Ref marked(Ref r, Value& tmp);
    // `v`, marked: a copy of its handle.
    static Value marked_copy(const Value& v) {
        Value out(v);
        out.add_mark(Mark::Untrusted);
        return out;
    }
    // The print step for an untrusted value: escaped and delimited by the
    // environment's printer, or, while text is being captured, as it prints,
    // marking the capture.
    std::expected<void, Error> print_untrusted(const Value& v, std::string& out, int line);
    // The output tags whose value is untrusted by its shape, printed without
    // the copy the general path makes to mark the value: `{{ m.content }}` with
    // `m` an untrusted map (the usual print in a loop over untrusted records)
    // and `{{ x | <marking filter> }}` (the guard's rewritten tags). Nothing
    // when the tag is anything else.
    std::optional<std::expected<void, Error>> print_untrusted_directly(const Expr* e, std::string& out);
    // Runs `body` into a fresh string, charged to the budget when the body
    // ends; the result is marked when an untrusted value was printed into it.
    template <class Body>
    std::expected<Value, Error> capture(Body&& body) {
        const bool outer = captured_untrusted_;
        captured_untrusted_ = false;
        ++capturing_;
        std::string text;
        std::expected<void, Error> r = body(text);
        --capturing_;
        const bool untrusted = captured_untrusted_;
        captured_untrusted_ = outer;
        if (r) r = charge_captured(text);
        if (!r) return std::unexpected(std::move(r.error()));
        Value v(std::move(text));
        if (untrusted) v.add_mark(Mark::Untrusted);
        return v;
    }
    const Value* lookup_or_undefined(std::string_view name) const;
    void assign(std::string_view name, Value v);
    // Binds `name` in the innermost scope to `item`, which outlives the
    // binding (an item of the list a for loop walks); returns the binding's
    // index, stable until the scope is popped.
    std::size_t refer_in_scope(std::string_view name, const Value& item);
    // The same, the binding reading as `item` marked Untrusted.
    std::size_t refer_marked_in_scope(std::string_view name, const Value& item);
    // Scopes nest strictly: pop_scope takes what the matching push_scope gave.
    std::size_t push_scope();
    void pop_scope(std::size_t mark);
    Map visible_variables() const;

    // expressions (evaluator.cpp)
    // Constants and names, the leaves of nearly every expression, are answered
    // here without the depth guard and error plumbing of the general case:
    // they cannot nest or fail.
    Ref eval(const Expr* e, Value& tmp) {
        if (e->kind == ExprKind::Const) return &static_cast<const ConstExpr*>(e)->value;
        if (e->kind == ExprKind::Name) return lookup_or_undefined(static_cast<const NameExpr*>(e)->name);
        if (e->kind == ExprKind::Attr && static_cast<const AttrExpr*>(e)->obj->kind == ExprKind::Name &&
            depth_ < limits_.max_eval_depth)  // else eval_node reports the depth
            return eval_attr_of_name(static_cast<const AttrExpr*>(e), tmp);
        if (e->kind == ExprKind::LoopAttr && depth_ < limits_.max_eval_depth)
            return loop_state_attribute(static_cast<const AttrExpr*>(e), tmp);
        return eval_node(e, tmp);
    }
    // `loop.<attribute>` of the innermost running loop that keeps no loop
    // object (ForStmt::loop_state_only), as its loop object would answer.
    Ref loop_state_attribute(const AttrExpr* a, Value& tmp);
    // `name.attr` (a record's field, loop.index), as eval_node would answer it
    // but without its general machinery; the name must fit under the depth limit.
    Ref eval_attr_of_name(const AttrExpr* a, Value& tmp);
    // The rest of eval_attr_of_name (`o` is the name's value): loop
    // attributes, objects, methods; out of line to keep the map case lean.
    Ref attr_of_bound_value(const Value& o, const AttrExpr* a, Value& tmp);
    Ref eval_node(const Expr* e, Value& tmp);
    std::expected<Value, Error> eval_owned(const Expr* e);
    // Fills `frame`; its args() are valid while the frame lives.
    std::expected<void, Error> eval_args(const Args& a, ArgFrame& frame);
    // Evaluates `a` and returns apply(the arguments). A lone positional
    // argument (`truncate(120)`, `format(x)`), the usual call, is passed where
    // it lives: no frame, no copy.
    template <class Apply>
    auto with_args(const Args& a, Apply&& apply) -> decltype(apply(CallArgs{}));
    std::expected<Value, Error> apply_filter(std::string_view name, const Value& input, const CallArgs& args);
    std::expected<bool, Error> apply_test(std::string_view name, const Value& input, const CallArgs& args);
    // The same with the function resolved at compile time.
    std::expected<Value, Error> apply_builtin_filter(const FilterSpec& spec, const Value& input, const CallArgs& args);
    std::expected<bool, Error> apply_builtin_test(TestFn fn, const Value& input, const CallArgs& args);
    // A filter node's own filter, as resolved by the parser.
    std::expected<Value, Error> apply_filter_node(const FilterExpr* f, const Value& input, const CallArgs& args);
    std::expected<Value, Error> call_user_filter(const UserFilterEntry& user, std::string_view name, const Value& input,
                                                 const CallArgs& args);
    static std::unexpected<Error> user_filter_arguments(std::string_view name);
    std::expected<Value, Error> apply_filter_chain(const FilterExpr* f, Value input);
    std::expected<Value, Error> get_attribute(const Value& obj, std::string_view name);
    Ref get_attribute_ref(const Value& obj, bool obj_is_tmp, std::string_view name, Value& tmp);
    std::expected<Value, Error> get_item(const Value& obj, const Value& key);
    Ref get_item_ref(const Value& obj, bool obj_is_tmp, const Value& key, Value& tmp);
    std::expected<Value, Error> call_value(const Value& callee, const CallArgs& args);

    // statements (eval_statements.cpp)
    std::expected<void, Error> exec_body(Body b, std::string& out);
    // A set or filter block's body, run in a scope of its own and captured.
    // Inside an autoescape block its output tags escaped their values already,
    // so the text is safe.
    std::expected<Value, Error> capture_block(Body b);
    std::expected<void, Error> exec(const Stmt* s, std::string& out);
    // Output tags, a third of what templates execute, apart from exec()'s
    // heavier frame.
    std::expected<void, Error> exec_print(const PrintStmt* p, std::string& out);
    // An output tag ending in a filter with an appending form (spec->append,
    // or a user filter's append): the filter writes into `out` directly. Same
    // checks and errors as eval(). Beside exec_print, its one caller, so that
    // the evaluation of its input and argument is compiled inline there.
    std::expected<void, Error> append_filtered(const FilterExpr* f, std::string& out);
    // A for loop over `iterable`; `depth` counts the recursive loop() calls around it.
    std::expected<void, Error> exec_for(const ForStmt* s, const Value& iterable, std::size_t depth, std::string& out);
    // `b` in a scope of its own.
    std::expected<void, Error> exec_scoped(Body b, std::string& out);
    std::expected<void, Error> assign_target(const Expr* target, Value v);

    // Inline on the way through; the errors are built out of line.
    std::expected<void, Error> charge(std::size_t units) {
        if (!budget_.spend(units)) [[unlikely]]
            return too_much_work();
        return {};
    }
    // What a value a filter, method, operator or call returned cost to build:
    // its bytes or elements, within the caps on strings, lists and maps.
    std::expected<void, Error> charge_built(const Value& v) {
        switch (v.kind()) {
            case Kind::String: return charge_string(v.as_string().size());
            case Kind::List: return charge_items(v.as_list().size());
            case Kind::Map: return charge_items(v.as_map().size());
            default: return {};
        }
    }
    std::expected<void, Error> charge_string(std::size_t bytes) {
        if (bytes > budget_.max_string) [[unlikely]]
            return over_cap(Overrun::String);
        return charge(cost::bytes(bytes));
    }
    std::expected<void, Error> charge_items(std::size_t count) {
        if (count > budget_.max_items) [[unlikely]]
            return over_cap(Overrun::Items);
        return charge(cost::elements(count));
    }
    std::unexpected<Error> over_cap(Overrun why);
    // Text a block captured (set and filter blocks, a recursive loop() call):
    // written outside the output, so its bytes are charged when it ends. The
    // output itself is only capped.
    std::expected<void, Error> charge_captured(const std::string& text) { return charge(cost::bytes(text.size())); }
    // `r`, or the error of charging what it built.
    std::expected<Value, Error> charged(std::expected<Value, Error>&& r) {
        if (r) {
            if (auto c = charge_built(*r); !c) [[unlikely]]
                return std::unexpected(std::move(c.error()));
        }
        return std::move(r);
    }
    // The render's budget, for the helpers that reach it through ActiveBudget.
    Budget& budget() { return budget_; }
    // What a filter, test or method spends on its input: a unit, plus its
    // elements or its text (text filters read every code point, some of them
    // through Unicode tables: see cost::kInputBytesPerUnit).
    std::expected<void, Error> charge_input(const Value& input) {
        std::size_t units = 1;
        if (input.is_string())
            units += input.as_string().size() / cost::kInputBytesPerUnit;  // the usual input, inline
        else if (input.kind() > Kind::String)
            units += size_of(input);
        return charge(units);
    }
    static std::size_t size_of(const Value& v);
    std::unexpected<Error> too_much_work() const;
    // The output limit, checked after each write; the error carries `line`.
    // Small enough to inline at every write; the error is built out of line.
    std::expected<void, Error> check_output(const std::string& out, int line) const {
        if (out.size() > limits_.max_output_size) [[unlikely]]
            return output_too_large(line);
        return {};
    }
    static std::unexpected<Error> output_too_large(int line);
    // Text is about half of what a body holds; exec_body writes it without a
    // call into exec(), and exec() the same way for its other callers.
    std::expected<void, Error> write_text(const Stmt* s, std::string& out) {
        out += static_cast<const TextStmt*>(s)->text;
        return check_output(out, s->line);
    }
    std::expected<void, Error> check_nesting(const Value& v, bool for_namespace);

    // Inside an `autoescape` block whose value was true: printed values that
    // are not safe strings are HTML-escaped, and `~` and `+` escape the plain
    // parts they join to a safe string.
    bool autoescape() const { return autoescape_; }
    // The print step under autoescape (exec_print's other path, kept apart so
    // that the usual one stays as lean): evaluates the tag, then writes the
    // value with append_autoescaped.
    [[gnu::noinline]] std::expected<void, Error> print_autoescaped(const PrintStmt* p, std::string& out);
    // A value as the print step writes it under autoescape: a safe string as
    // it is, anything else escaped in its printed form.
    [[gnu::noinline]] static std::expected<void, Error> append_autoescaped(std::string& out, const Value& v);
    // `a ~ b ~ ...` under autoescape, as evaluated parts.
    [[gnu::noinline]] std::expected<Value, Error> concat_autoescaped(const ConcatExpr* c);

    const Limits& limits() const { return limits_; }
    Context& context() { return ctx_; }

    struct DepthGuard {
        Renderer& r;
        ~DepthGuard() { --r.depth_; }
    };
    std::expected<void, Error> enter() {
        if (++depth_ > limits_.max_eval_depth) [[unlikely]]
            return cannot_enter();
        return {};
    }
    // As enter(), with the error placed at `line` (the tag or node entered).
    std::expected<void, Error> enter(int line) {
        if (++depth_ > limits_.max_eval_depth) [[unlikely]]
            return cannot_enter(line);
        return {};
    }
    // As enter(line) for an expression node, which is also a unit of work: a
    // long expression in a long loop is bounded like any other work. (The
    // leaves eval() answers itself cost less than the charge would.)
    std::expected<void, Error> enter_node(int line) {
        if (++depth_ > limits_.max_eval_depth || !budget_.spend(1)) [[unlikely]]
            return cannot_enter(line);
        return {};
    }
    std::unexpected<Error> cannot_enter();  // undoes enter()'s count
    std::unexpected<Error> cannot_enter(int line);

    const Program& program;
    std::size_t iterations = 0;

private:
    // Guarded renders: marked copies of the untrusted variables' values, looked
    // up before the context; the printer; how many captures are running and
    // whether the innermost one has had an untrusted value printed into it.
    Map untrusted_roots_;
    Environment::UntrustedPrinter print_untrusted_ = nullptr;
    const UserFilterEntry* marking_filter_ = nullptr;
    bool guarded_ = false;
    bool captured_untrusted_ = false;
    std::size_t capturing_ = 0;

    // Where a loop without a loop object stands.
    struct LoopState {
        const List* items;
        std::size_t index0;
        std::size_t depth;
        // The iterable was marked: each item is marked as it is bound (a copy
        // of its handle), never the list as a whole up front.
        bool untrusted;
    };
    const LoopState* loop_state_ = nullptr;  // the innermost running one
    const Limits& limits_;
    const Map* context_;  // null when the context is not a map
    Bindings vars_;
    std::size_t scope_start_ = 0;  // index of the innermost scope's first binding
    Context ctx_;
    bool autoescape_ = false;
    std::size_t depth_ = 0;
    Budget budget_;
    // Nesting depth of containers already checked, by address. An entry counts
    // only while its container lives (a freed container's address may come
    // back for another); entries of freed ones are swept as the table grows,
    // so it holds no container alive and stays in proportion to the live ones.
    struct Checked {
        std::weak_ptr<const void> alive;
        std::size_t depth;  // << 1, bit 0: an object is inside
    };
    std::unordered_map<const void*, Checked> nesting_;
    std::size_t nesting_swept_ = 0;  // entries after the last sweep
    std::expected<std::size_t, Error> nesting_of(const Value& v, std::size_t level, bool for_namespace);

    // The statement kinds exec dispatches to (eval_statements.cpp). The usual
    // ones are compiled into exec, as the expression kinds are into
    // eval_node: the recursion through a body or an expression tree then
    // costs one frame a level, not two.
    [[gnu::always_inline]] inline std::expected<void, Error> exec_do(const PrintStmt* s);
    [[gnu::always_inline]] inline std::expected<void, Error> exec_if(const IfStmt* s, std::string& out);
    [[gnu::always_inline]] inline std::expected<void, Error> exec_for_tag(const ForStmt* s, std::string& out);
    [[gnu::always_inline]] inline std::expected<void, Error> exec_set(const SetStmt* s);
    [[gnu::always_inline]] inline std::expected<void, Error> exec_set_block(const SetBlockStmt* s);
    [[gnu::always_inline]] inline std::expected<void, Error> exec_with(const WithStmt* s, std::string& out);
    [[gnu::always_inline]] inline std::expected<void, Error> exec_filter_block(const FilterBlockStmt* s,
                                                                               std::string& out);
    [[gnu::always_inline]] inline std::expected<void, Error> exec_autoescape(const AutoescapeStmt* s, std::string& out);
    // The items of a loop with an `if` filter that pass it; the target is
    // bound to each in turn, in the loop's scope.
    std::expected<std::shared_ptr<const List>, Error> filter_items(const ForStmt* s, const List& items, bool untrusted);
    // The body of a loop over state.items, once an item, with `loop` (when
    // not null) following.
    [[gnu::always_inline]] inline std::expected<void, Error> exec_iterations(const ForStmt* s, LoopState& state,
                                                                             Object* loop, std::string& out);

    // eval_args beyond what the frame holds inline: more arguments than its
    // slots, *args or **kwargs.
    std::expected<void, Error> eval_spilled_args(const Args& a, ArgFrame& frame);

    // The expression kinds eval_node dispatches to (evaluator.cpp), each
    // answering as eval() does: a stable value or `tmp`. The rare ones
    // (slices, method calls) keep frames of their own.
    [[gnu::always_inline]] inline Ref eval_kind(const Expr* e, Value& tmp);
    [[gnu::always_inline]] inline Ref eval_attr(const AttrExpr* a, Value& tmp);
    [[gnu::always_inline]] inline Ref eval_item(const ItemExpr* it, Value& tmp);
    // `o[start:stop:step]`; `o` is the evaluated object.
    Ref eval_slice(const Value& o, const SliceExpr* s, Value& tmp);
    [[gnu::always_inline]] inline Ref eval_call(const CallExpr* c, Value& tmp);
    // `o.name(args)`: an object's method, a callable a map holds, or a built-in method.
    Ref eval_method_call(const CallExpr* c, Value& tmp);
    std::expected<Value, Error> call_method_of(const Value& o, std::string_view name, const CallArgs& args);
    [[gnu::always_inline]] inline Ref eval_filter(const FilterExpr* f, Value& tmp);
    [[gnu::always_inline]] inline Ref eval_test(const TestExpr* t, Value& tmp);
    [[gnu::always_inline]] inline Ref eval_unary(const UnaryExpr* u, Value& tmp);     // -, +, not
    [[gnu::always_inline]] inline Ref eval_logical(const BinaryExpr* b, Value& tmp);  // and, or
    [[gnu::always_inline]] inline Ref eval_binary(const BinaryExpr* b, Value& tmp);
    [[gnu::always_inline]] inline Ref eval_concat(const ConcatExpr* c, Value& tmp);
    [[gnu::always_inline]] inline Ref eval_compare(const CompareExpr* c, Value& tmp);
    [[gnu::always_inline]] inline Ref eval_cond(const CondExpr* c, Value& tmp);
    [[gnu::always_inline]] inline Ref eval_list(const ListExpr* l, Value& tmp);  // lists and tuples
    [[gnu::always_inline]] inline Ref eval_dict(const DictExpr* d, Value& tmp);
};

// Value operations shared by the evaluator (operators.cpp).
std::expected<Value, Error> binary_op(Renderer& r, BinOp op, const Value& a, const Value& b);
std::expected<Value, Error> unary_minus(const Value& v);
std::expected<Value, Error> unary_plus(const Value& v);
std::expected<bool, Error> contains(const Value& container, const Value& item);
// Items of an iterable value (list; map keys; string code points).
std::expected<std::shared_ptr<const List>, Error> iterate_items(const Value& v);
// Python slicing of lists and strings.
std::expected<Value, Error> slice_value(const Value& v, const Value* start, const Value* stop, const Value* step);

// loop.cpp
class LoopObject;
// `untrusted`: the items came from a marked iterable, and the items the loop
// object hands out (previtem, nextitem) are marked.
std::shared_ptr<Object> make_loop(Renderer& r, const ForStmt* s, std::shared_ptr<const List> items, std::size_t depth,
                                  bool untrusted);
// `loop` must come from make_loop.
void loop_set_index(Object& loop, std::size_t index0);
void loop_finish(Object& loop);
// `obj.name` when `obj` is a loop and `name` one of its attributes (into
// `out`): the attribute read in nearly every loop body, answered without
// the virtual call and its std::expected. False otherwise.
bool loop_attribute(const Object& obj, const AttrExpr* a, Value& out);
// Attribute `attr` of a loop over `items` standing at `index0` (into `out`);
// false for LoopAttr::None. An item it hands out is marked when `untrusted`.
bool loop_attribute_at(LoopAttr attr, const List& items, std::size_t index0, std::size_t depth, Value& out,
                       bool untrusted);

}  // namespace vantrel::engine::detail
