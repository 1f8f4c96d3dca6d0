// The `loop` object of for loops: position attributes, cycle(), changed()
// and, in recursive loops, loop(iterable).
#include <typeinfo>

#include "renderer.h"

namespace vantrel::engine::detail {

// Switching on the length first means a name is compared with at most three candidates. For
// example, "index0" has 6 characters, is compared with "index0", and gives Index0. Any other name,
// including every name whose length is not 4, 5, 6, 8 or 9, gives None.
LoopAttr loop_attr_of(std::string_view name) {
    switch (name.size()) {
        case 4: return name == "last" ? LoopAttr::Last : LoopAttr::None;
        case 5:
            return name == "index"   ? LoopAttr::Index
                   : name == "first" ? LoopAttr::First
                   : name == "depth" ? LoopAttr::Depth
                                     : LoopAttr::None;
        case 6:
            return name == "index0"   ? LoopAttr::Index0
                   : name == "length" ? LoopAttr::Length
                   : name == "depth0" ? LoopAttr::Depth0
                                      : LoopAttr::None;
        case 8:
            return name == "revindex"   ? LoopAttr::Revindex
                   : name == "previtem" ? LoopAttr::Previtem
                   : name == "nextitem" ? LoopAttr::Nextitem
                                        : LoopAttr::None;
        case 9: return name == "revindex0" ? LoopAttr::Revindex0 : LoopAttr::None;
        default: return LoopAttr::None;
    }
}

// Every value is derived from the list size n and the zero-based position i. For example, with 3
// items at index0 1: index 2, revindex 2, revindex0 1, first false, last false, previtem items[0],
// nextitem items[2]. At either end previtem or nextitem is undefined. Only None returns false, and
// it leaves `out` untouched.
bool loop_attribute_at(LoopAttr attr, const List& items, std::size_t index0, std::size_t depth, Value& out,
                       bool untrusted) {
    const auto n = static_cast<std::int64_t>(items.size());
    const auto i = static_cast<std::int64_t>(index0);
    switch (attr) {
        case LoopAttr::None: return false;
        case LoopAttr::Index: out = Value(i + 1); break;
        case LoopAttr::Index0: out = Value(i); break;
        case LoopAttr::Revindex: out = Value(n - i); break;
        case LoopAttr::Revindex0: out = Value(n - i - 1); break;
        case LoopAttr::First: out = Value(i == 0); break;
        case LoopAttr::Last: out = Value(i == n - 1); break;
        case LoopAttr::Length: out = Value(n); break;
        case LoopAttr::Depth: out = Value(static_cast<std::int64_t>(depth) + 1); break;
        case LoopAttr::Depth0: out = Value(static_cast<std::int64_t>(depth)); break;
        case LoopAttr::Previtem: out = i > 0 ? items[index0 - 1] : Value::undefined(); break;
        case LoopAttr::Nextitem: out = i + 1 < n ? items[index0 + 1] : Value::undefined(); break;
    }
    // Only the two item attributes carry the mark, because they are the list's own values; the
    // others are counts computed here.
    if (untrusted && (attr == LoopAttr::Previtem || attr == LoopAttr::Nextitem)) out.add_mark(Mark::Untrusted);
    return true;
}

// The object shares ownership of the iterated list, so `loop` stays readable for as long as a
// template holds it. index0_ is moved forward through set_index on each iteration. last_ and
// has_last_ carry changed() state from one call to the next.
class LoopObject final : public Object {
public:
    LoopObject(Renderer& r, const ForStmt* s, std::shared_ptr<const List> items, std::size_t depth, bool untrusted)
        : r_(r), stmt_(s), items_(std::move(items)), depth_(depth), untrusted_(untrusted) {}

    std::string_view type_name() const override { return "loop"; }
    bool callable() const override { return true; }

    // An unknown attribute reads as undefined rather than as an error.
    std::expected<Value, Error> get_attr(Context&, std::string_view name) const override {
        Value v;
        if (!attribute(name, v)) return Value::undefined();
        return v;
    }

    bool attribute(std::string_view name, Value& out) const { return attribute(loop_attr_of(name), out); }
    // False for LoopAttr::None.
    bool attribute(LoopAttr attr, Value& out) const {
        return loop_attribute_at(attr, *items_, index0_, depth_, out, untrusted_);
    }

    // Only a recursive for statement may call loop(). With more than one positional argument the
    // error is TooManyArguments. Any other bad shape, including one positional argument plus
    // keywords, is MissingArgument. The inner loop runs at depth_ + 1, so its depth and depth0
    // count up by one per level.
    std::expected<Value, Error> call(Context&, const CallArgs& args) override {
        if (!stmt_->recursive)
            return std::unexpected(make_error(ErrorKind::InvalidOperation, "the loop is not recursive"));
        if (args.positional.size() != 1 || !args.keyword.empty())
            return std::unexpected(
                make_error(args.positional.size() > 1 ? ErrorKind::TooManyArguments : ErrorKind::MissingArgument,
                           "loop() takes exactly one iterable"));
        // Captured like a set block: untrusted values printed by the inner loop
        // mark its text, which its caller prints.
        return r_.capture([&](std::string& out) { return r_.exec_for(stmt_, args.positional[0], depth_ + 1, out); });
    }

    std::expected<Value, Error> call_method(Context& ctx, std::string_view name, const CallArgs& args) override {
        // The argument chosen is index0 modulo the argument count. For example, cycle("odd",
        // "even") gives "odd" at index0 0 and 2, and "even" at index0 1.
        if (name == "cycle") {
            if (!args.keyword.empty())
                return std::unexpected(make_error(ErrorKind::BadArgument, "cycle() takes no keyword arguments"));
            if (args.positional.empty())
                return std::unexpected(make_error(ErrorKind::MissingArgument, "no items for cycling given"));
            return args.positional[index0_ % args.positional.size()];
        }
        // The result is true on the first call, and afterwards whenever the count or any element
        // of the arguments differs from the previous call's. Only a true result replaces the
        // stored arguments. For example, changed(x) over x = 1, 1, 2 gives true, false, true. With
        // no arguments at all, only the first call is true.
        if (name == "changed") {
            if (!args.keyword.empty())
                return std::unexpected(make_error(ErrorKind::BadArgument, "changed() takes no keyword arguments"));
            bool same = has_last_ && last_.size() == args.positional.size();
            for (std::size_t k = 0; same && k < last_.size(); ++k) same = equals(last_[k], args.positional[k]);
            if (same) return Value(false);
            last_.assign(args.positional.begin(), args.positional.end());
            has_last_ = true;
            return Value(true);
        }
        return Object::call_method(ctx, name, args);
    }

    // Prints the one-based position over the length, e.g. "<LoopContext 2/5>" at index0 1 of five
    // items.
    void append_printed(std::string& out) const override {
        out += "<LoopContext ";
        out += std::to_string(index0_ + 1);
        out += '/';
        out += std::to_string(items_->size());
        out += '>';
    }

    // All position attributes, cycle() and the printed form read this value, so it must be set
    // before they are used in each iteration.
    void set_index(std::size_t i) { index0_ = i; }
    // `loop.changed(loop)` makes the object hold itself; dropping the stored
    // arguments when the loop ends breaks that cycle.
    void finish() { List().swap(last_); }

private:
    // A reference: the renderer must outlive the object, because call() renders through it.
    Renderer& r_;
    // Not owned; it is read for `recursive` and handed back to exec_for for recursive calls.
    const ForStmt* stmt_;
    std::shared_ptr<const List> items_;
    // Zero-based nesting level; depth reports it plus one.
    std::size_t depth_;
    // When set, previtem and nextitem are marked Untrusted.
    bool untrusted_;
    std::size_t index0_ = 0;
    List last_;
    bool has_last_ = false;
};

std::shared_ptr<Object> make_loop(Renderer& r, const ForStmt* s, std::shared_ptr<const List> items, std::size_t depth,
                                  bool untrusted) {
    return std::make_shared<LoopObject>(r, s, std::move(items), depth, untrusted);
}

// An exact typeid match means only a LoopObject is answered; for any other object this returns
// false and leaves `out` untouched. A loop_attr already resolved on the expression skips the name
// comparison.
bool loop_attribute(const Object& obj, const AttrExpr* a, Value& out) {
    if (typeid(obj) != typeid(LoopObject)) return false;
    const LoopAttr attr = a->loop_attr != LoopAttr::None ? a->loop_attr : loop_attr_of(a->name);
    return static_cast<const LoopObject&>(obj).attribute(attr, out);
}

// The cast is unchecked, so the caller must pass an object made by make_loop.
void loop_set_index(Object& loop, std::size_t index0) { static_cast<LoopObject&>(loop).set_index(index0); }

// The cast is unchecked, as in loop_set_index.
void loop_finish(Object& loop) { static_cast<LoopObject&>(loop).finish(); }

}  // namespace vantrel::engine::detail
