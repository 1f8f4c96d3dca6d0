// The renderer's state: its construction, the bindings and their scopes,
// and the errors of the limits it enforces.
#include "renderer.h"

namespace vantrel::engine::detail {

// The units charge_input adds for a non-string input: a list's or map's element count, and for a
// string one unit per 16 bytes (40 bytes gives 2). Other kinds add nothing.
std::size_t Renderer::size_of(const Value& v) {
    switch (v.kind()) {
        case Kind::List: return v.as_list().size();
        case Kind::Map: return v.as_map().size();
        case Kind::String: return v.as_string().size() / 16;
        default: return 0;
    }
}

std::unexpected<Error> Renderer::too_much_work() const { return std::unexpected(budget_.error()); }

// The reason is recorded in the budget first, so the error too_much_work copies from it reports
// the overrun.
std::unexpected<Error> Renderer::over_cap(Overrun why) {
    budget_.overrun_by(why);
    return too_much_work();
}

// The post-decrement undoes enter()'s count but compares the value before it. If the depth was
// still within the limit, the failure came from the budget (enter_node's spend), so the budget's
// error is returned. With a limit of 100, a depth of 101 gives the nesting error instead.
std::unexpected<Error> Renderer::cannot_enter() {
    if (depth_-- <= limits_.max_eval_depth) return too_much_work();
    return std::unexpected(make_error(ErrorKind::LimitExceeded, "template evaluation nested too deeply"));
}

std::unexpected<Error> Renderer::cannot_enter(int line) {
    return std::unexpected(at_line(cannot_enter().error(), line));
}

Renderer::Renderer(const Program& p, const Value& context, std::span<const std::string_view> untrusted)
    : program(p),
      print_untrusted_(p.env->print_untrusted),
      guarded_(p.env->print_untrusted != nullptr),
      limits_(p.env->limits),
      context_(context.is_map() ? &context.as_map() : nullptr),
      ctx_(*this, limits_),
      budget_(limits_) {
    // Stays null when the named filter is not registered.
    if (guarded_ && !p.env->marking_filter.empty()) marking_filter_ = p.env->find_filter(p.env->marking_filter);
    // Marked roots are built only for a guarded render with a map context and at least one
    // untrusted name.
    if (!guarded_ || context_ == nullptr || untrusted.empty()) return;
    Map::Entries roots;
    for (std::string_view name : untrusted) {
        const auto f = context_->find(name);
        // Names missing from the context are skipped.
        if (f == context_->end()) continue;
        roots.emplace_back(f->first, f->second);
        roots.back().second.add_mark(Mark::Untrusted);
    }
    // KeepFirst: a name listed twice keeps its first entry.
    untrusted_roots_ = Map::from_entries(std::move(roots), DuplicateKeys::KeepFirst);
}

std::size_t Bindings::push(std::string_view name) {
    // A chunk is allocated only when size_ reaches a chunk boundary past the inline slots and no
    // chunk exists there yet. Chunks survive truncate and are reused: at size_ 8 the first chunk
    // is made, and at 40 the second.
    if (size_ >= kInline && (size_ - kInline) % kChunk == 0 && (size_ - kInline) / kChunk == chunks_.size())
        chunks_.push_back(std::make_unique<Binding[]>(kChunk));
    at(size_).name = name;
    return size_++;
}

void Bindings::truncate(std::size_t size) {
    // Clearing alias and value stops a dropped binding from referring to, or keeping alive, what
    // it held.
    for (; size_ > size; --size_) {
        Binding& b = at(size_ - 1);
        b.alias = nullptr;
        b.value = Value();
    }
}

void Renderer::assign(std::string_view name, Value v) {
    // Only the innermost scope is searched, so an outer binding of the name is shadowed, never
    // overwritten.
    std::size_t i = vars_.index_of(name, scope_start_);
    if (i == Bindings::npos) i = vars_.push(name);
    vars_.set(i, std::move(v));
}

std::size_t Renderer::refer_in_scope(std::string_view name, const Value& item) {
    std::size_t i = vars_.index_of(name, scope_start_);
    if (i == Bindings::npos) i = vars_.push(name);
    vars_.refer(i, item);
    return i;
}

Ref Renderer::marked(Ref r, Value& tmp) {
    if (!r) return r;
    // When the value is not in tmp already, tmp becomes a marked view of it. Otherwise the value
    // in tmp is marked in place.
    if (*r != &tmp) {
        // `tmp` reads as the value behind `r`, marked, and stays valid as long
        // as that pointer would: no copy of its handle is counted.
        Value::assign_view(tmp, **r, static_cast<Marks>(Mark::Untrusted));
        return &tmp;
    }
    tmp.add_mark(Mark::Untrusted);
    return &tmp;
}

std::size_t Renderer::refer_marked_in_scope(std::string_view name, const Value& item) {
    std::size_t i = vars_.index_of(name, scope_start_);
    if (i == Bindings::npos) i = vars_.push(name);
    vars_.refer_marked(i, item, static_cast<Marks>(Mark::Untrusted));
    return i;
}

std::size_t Renderer::push_scope() {
    const std::size_t outer = scope_start_;
    scope_start_ = vars_.size();
    return outer;
}

// Drops the bindings of the innermost scope, then restores the outer scope's start.
void Renderer::pop_scope(std::size_t mark) {
    vars_.truncate(scope_start_);
    scope_start_ = mark;
}

Map Renderer::visible_variables() const {
    // Later bindings shadow earlier ones and the context: the last entry wins.
    Map::Entries entries;
    entries.reserve((context_ ? context_->size() : 0) + vars_.size());
    if (context_) entries.assign(context_->begin(), context_->end());
    for (std::size_t i = 0; i < vars_.size(); ++i) entries.emplace_back(std::string(vars_.name(i)), vars_.value(i));
    return Map::from_entries(std::move(entries), DuplicateKeys::KeepLast);
}

}  // namespace vantrel::engine::detail
