// Output under autoescape: the print step's other path and the `~` join
// of an autoescape block, kept apart so that the usual paths carry none
// of it.
#include "filters_common.h"
#include "renderer.h"
#include "value_internal.h"
#include "try.h"

namespace vantrel::engine::detail {

std::expected<void, Error> Renderer::print_autoescaped(const PrintStmt* p, std::string& out) {
    // The value path only: a filter's appending form would write unescaped.
    Value tmp;
    TRY(v, eval(p->expr, tmp));
    // An untrusted value is printed the guard's way: escaped once, by the guard.
    if (guarded() && is_untrusted(*v)) [[unlikely]]
        return print_untrusted(*v, out, p->expr->line);
    if (auto r = append_autoescaped(out, *v); !r) return std::unexpected(at_line(std::move(r.error()), p->expr->line));
    return check_output(out, p->line);
}

std::expected<void, Error> Renderer::append_autoescaped(std::string& out, const Value& v) {
    if (v.is_string()) {
        if (v.has_mark(Mark::Safe))
            out += v.as_string();
        else
            builtin::append_html_escaped(out, v.as_string());
        return {};
    }
    std::string text;
    if (!append_printed_strict(text, v)) return std::unexpected(make_error(ErrorKind::Undefined));
    builtin::append_html_escaped(out, text);
    return {};
}

std::expected<Value, Error> Renderer::concat_autoescaped(const ConcatExpr* c) {
    // As markupsafe joins: when any part is a safe string, the plain parts
    // are escaped and the result is safe; otherwise the parts are joined as
    // they are (the print step escapes the whole).
    List parts;
    parts.reserve(c->parts.size);
    bool any_safe = false;
    bool untrusted = false;
    for (const Expr* part : c->parts) {
        TRY(p, eval_owned(part));
        if (p.is_undefined()) return std::unexpected(make_error(ErrorKind::Undefined));
        any_safe = any_safe || (p.is_string() && p.has_mark(Mark::Safe));
        untrusted = untrusted || (guarded() && is_untrusted(p));
        parts.push_back(std::move(p));
    }
    // An untrusted result is escaped whole by the guard when printed: joined
    // as the parts are, so that nothing in it is escaped twice.
    if (untrusted) any_safe = false;
    std::string s;
    for (const Value& p : parts) {
        if (any_safe) {
            CHECK(append_autoescaped(s, p));
        } else if (p.is_string()) {
            s += p.as_string();
        } else if (!append_printed_strict(s, p)) {
            return std::unexpected(make_error(ErrorKind::Undefined));
        }
        if (s.size() > limits_.max_output_size) return builtin::string_too_long(s.size());
    }
    Value v(std::move(s));
    if (any_safe) v.add_mark(Mark::Safe);
    if (untrusted) v.add_mark(Mark::Untrusted);
    return v;
}

}  // namespace vantrel::engine::detail
