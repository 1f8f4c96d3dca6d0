// Expression grammar, following Jinja's precedence, loosest first: condexpr,
// or, and, not, comparison, sum (+ -), concat (~), product (* / // %),
// power (**, left to right), unary signs, postfix (. [] ()), filters and tests.
// The binary levels are one precedence-climbing rule, parse_binary, over Prec
// and the operator table below.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>

#include "format_plan.h"
#include "parser.h"
#include "text.h"
#include "try.h"
#include "vantrel/engine/builtins.h"

namespace vantrel::engine::detail {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

std::expected<Value, Error> integer_value(std::string_view text, int line) {
    // Plain decimal literals (no separators, no base prefix) need no copy.
    // The lexer only lets digits and '_' through after a leading digit other
    // than '0', and 19 digits always fit.
    if (text.size() <= 19 && (text.size() == 1 || text[0] != '0')) {
        std::uint64_t v = 0;
        std::size_t i = 0;
        for (; i < text.size() && text[i] != '_'; ++i) v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (i == text.size()) return Value(v);
    }
    std::string digits;
    digits.reserve(text.size());
    for (char c : text)
        if (c != '_') digits += c;
    int base = 10;
    std::string_view d = digits;
    if (d.size() > 1 && d[0] == '0') {
        char x = static_cast<char>(d[1] | 0x20);
        base = x == 'b' ? 2 : x == 'o' ? 8 : x == 'x' ? 16 : 10;
        if (base != 10) d.remove_prefix(2);
    }
    std::uint64_t v = 0;
    auto r = std::from_chars(d.data(), d.data() + d.size(), v, base);
    if (r.ec != std::errc() || r.ptr != d.data() + d.size())
        return std::unexpected(Error{ErrorKind::Overflow, "integer literal out of range", {}, line});
    return Value(v);
}

Value float_value(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c != '_') digits += c;
    double v = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
        // Python reads these as inf or 0.0; the exponent's sign tells which.
        std::size_t e = digits.find_first_of("eE");
        bool tiny = e != std::string::npos && e + 1 < digits.size() && digits[e + 1] == '-';
        v = tiny ? 0.0 : HUGE_VAL;
    }
    return Value(v);
}

// Decodes the escape whose letter is s[i] (the byte after a backslash) onto
// `out` and leaves `i` on the escape's last byte. Returns why the escape is
// malformed, or an empty string.
std::string decode_escape(std::string_view s, std::size_t& i, std::string& out) {
    // One-letter escapes and the bytes they stand for, pairwise.
    constexpr std::string_view kLetters = "\\'\"abfnrtv";
    constexpr std::string_view kBytes = "\\'\"\a\b\f\n\r\t\v";
    const char e = s[i];
    if (const std::size_t k = kLetters.find(e); k != std::string_view::npos) {
        out += kBytes[k];
    } else if (e == '\n') {
        // An escaped line break continues the literal on the next line.
    } else if (e == '\r') {
        if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else if (e == 'x' || e == 'u' || e == 'U') {
        const std::size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        std::uint32_t cp = 0;
        for (std::size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size() || !is_hex(s[i + k])) return std::string("truncated \\") + e + " escape";
            cp = cp * 16 + static_cast<std::uint32_t>(hex_value(s[i + k]));
        }
        if (cp > 0x10ffff) return "illegal Unicode character";
        i += n;
        text::append_utf8(out, cp);
    } else if (e == 'N') {
        return "named Unicode escapes are not supported";
    } else if (e >= '0' && e <= '7') {
        std::uint32_t cp = static_cast<std::uint32_t>(e - '0');
        for (int k = 0; k < 2 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7'; ++k)
            cp = cp * 8 + static_cast<std::uint32_t>(s[++i] - '0');
        text::append_utf8(out, cp);
    } else {
        out += '\\';  // not an escape: both bytes stay
        out += e;
    }
    return {};
}

bool is_end_keyword(Kw k) { return k == Kw::Else || k == Kw::Elif || k == Kw::Or || k == Kw::And; }

// A binary operator: how tightly it binds and the node it builds.
struct BinaryOperator {
    Prec prec = Prec::None;            // None: no binary operator
    ExprKind kind = ExprKind::Binary;  // Binary, And, Or, Compare or Concat
    BinOp op = BinOp::Add;             // for ExprKind::Binary
    CmpOp cmp = CmpOp::Eq;             // for Prec::Compare
};

// The binary operators spelled by a symbol token; Prec::None for every other token.
constexpr auto kSymbolOperator = [] {
    std::array<BinaryOperator, static_cast<std::size_t>(Tok::Semicolon) + 1> t{};
    auto arith = [&](Tok tok, Prec prec, BinOp op) { t[static_cast<std::size_t>(tok)] = {prec, ExprKind::Binary, op}; };
    arith(Tok::Add, Prec::Add, BinOp::Add);
    arith(Tok::Sub, Prec::Add, BinOp::Sub);
    t[static_cast<std::size_t>(Tok::Tilde)] = {Prec::Concat, ExprKind::Concat};
    arith(Tok::Mul, Prec::Mul, BinOp::Mul);
    arith(Tok::Div, Prec::Mul, BinOp::Div);
    arith(Tok::FloorDiv, Prec::Mul, BinOp::FloorDiv);
    arith(Tok::Mod, Prec::Mul, BinOp::Mod);
    arith(Tok::Pow, Prec::Pow, BinOp::Pow);
    auto compare = [&](Tok tok, CmpOp cmp) {
        t[static_cast<std::size_t>(tok)] = {Prec::Compare, ExprKind::Compare, {}, cmp};
    };
    compare(Tok::Eq, CmpOp::Eq);
    compare(Tok::Ne, CmpOp::Ne);
    compare(Tok::Lt, CmpOp::Lt);
    compare(Tok::Le, CmpOp::Le);
    compare(Tok::Gt, CmpOp::Gt);
    compare(Tok::Ge, CmpOp::Ge);
    return t;
}();

// The binary operator at the parser's current token ("not in" is two tokens).
inline BinaryOperator binary_operator(const Parser& p) {
    const Token& t = p.cur();
    if (t.type != Tok::Name) return kSymbolOperator[static_cast<std::size_t>(t.type)];
    switch (t.kw) {
        case Kw::Or: return {Prec::Or, ExprKind::Or};
        case Kw::And: return {Prec::And, ExprKind::And};
        case Kw::In: return {Prec::Compare, ExprKind::Compare, {}, CmpOp::In};
        case Kw::Not:
            if (p.look().kw == Kw::In) return {Prec::Compare, ExprKind::Compare, {}, CmpOp::NotIn};
            return {};
        default: return {};
    }
}

}  // namespace

Failed Parser::unexpected() {
    const Token& t = cur();
    if (t.type == Tok::Eof) return fail("unexpected end of template");
    return fail("unexpected '" + std::string(describe_token(t)) + "'");
}

Failed Parser::missing_expression() {
    return fail("expected an expression, got '" + std::string(describe_token(cur())) + "'");
}

Failed Parser::missing(std::string_view what) {
    if (is(Tok::Eof)) return fail("unexpected end of template, expected '" + std::string(what) + "'");
    return fail("expected token '" + std::string(what) + "', got '" + std::string(describe_token(cur())) + "'");
}

bool Parser::too_deep() {
    --depth_;
    fail("template nested too deeply");
    return false;
}

Failed Parser::too_tall(const Expr* n) { return fail("expression nested too deeply", n->line); }

Parsed<Expr*> Parser::finish_span(Expr* n, Span<Expr*> children) {
    std::uint32_t d = 0;
    for (const Expr* c : children)
        if (c) d = std::max<std::uint32_t>(d, c->depth);
    return settle(n, d);
}

Span<Expr*> Parser::take_exprs(std::size_t base) {
    if (expr_stack_.size() == base) return {};
    auto s = prog_.arena.copy(expr_stack_.data() + base, expr_stack_.size() - base);
    expr_stack_.resize(base);
    return s;
}

Span<Keyword> Parser::take_keywords(std::size_t base) {
    if (kw_stack_.size() == base) return {};
    auto s = prog_.arena.copy(kw_stack_.data() + base, kw_stack_.size() - base);
    kw_stack_.resize(base);
    return s;
}

// Python's unicode-escape decoding, which Jinja applies to string literals;
// line breaks inside the literal are normalised to "\n" first.
Parsed<void> Parser::decode_string(const Token& t, std::string& out) {
    const std::string_view s = t.text.substr(1, t.text.size() - 2);
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Plain runs, usually the whole literal, go over in one piece.
        std::size_t j = i;
        while (j < s.size() && s[j] != '\\' && s[j] != '\r') ++j;
        out.append(s.data() + i, j - i);
        if (j == s.size()) break;
        i = j;
        if (s[i] == '\r') {
            out += '\n';
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else if (i + 1 == s.size()) {
            out += '\\';
        } else if (std::string bad = decode_escape(s, ++i, out); !bad.empty()) {
            return std::unexpected(fail(std::move(bad), t.line));
        }
    }
    return {};
}

// The ('if' or_test ['else' condexpr])* of a condexpr, `expr1` read.
Parsed<Expr*> Parser::parse_conditions(Expr* expr1, int line) {
    while (skip_kw(Kw::If)) {
        TRY(test, parse_binary(Prec::None));
        Expr* otherwise = nullptr;
        if (skip_kw(Kw::Else)) {
            VANTREL_DEPTH_GUARD();
            TRY(e3, parse_condexpr());
            otherwise = e3;
        }
        auto* n = node<CondExpr>(ExprKind::Cond, line);
        n->test = test;
        n->then = expr1;
        n->otherwise = otherwise;
        TRY(done, finish(n, {test, expr1, otherwise}));
        expr1 = done;
    }
    return expr1;
}

// binary(limit) := operand (binop binary(prec(binop)))*   for each binop that binds tighter than limit
//   operand := not_test (where limit is looser than `not`) | unary
// binary(Prec::None) is the or_test.
Parsed<Expr*> Parser::parse_binary(Prec limit) {
    const int line = cur().line;  // every node of this level takes its first operand's line
    Parsed<Expr*> left = limit <= Prec::Not && is_kw(Kw::Not) ? parse_not() : parse_unary();
    // A lone operand, the usual expression, leaves here.
    if (!left || binary_operator(*this).prec <= limit) return left;
    return parse_binary_operators(*left, line, limit);
}

// The (binop binary(prec(binop)))* of a binary(limit), its first operand
// `first` read.
Parsed<Expr*> Parser::parse_binary_operators(Expr* first, int line, Prec limit) {
    Parsed<Expr*> left = first;
    for (BinaryOperator o = binary_operator(*this); left && o.prec > limit; o = binary_operator(*this)) {
        switch (o.prec) {
            case Prec::Compare: left = parse_comparison(*left, line); break;
            case Prec::Concat: left = parse_concat(*left, line); break;
            default: left = parse_binary_rhs(*left, line, o.prec, o.kind, o.op);
        }
    }
    return left;
}

// The operator at the current token (`kind` and `op` of level `prec`) and
// its right operand, `left` read.
Parsed<Expr*> Parser::parse_binary_rhs(Expr* left, int line, Prec prec, ExprKind kind, BinOp op) {
    next();
    TRY(right, parse_binary(prec));
    auto* n = node<BinaryExpr>(kind, line);
    n->op = op;
    n->left = left;
    n->right = right;
    return finish(n, {left, right});
}

// not_test := 'not' not_test | comparison
Parsed<Expr*> Parser::parse_not() {
    VANTREL_DEPTH_GUARD();
    const int line = next().line;
    TRY(operand, parse_binary(Prec::Not));
    auto* n = node<UnaryExpr>(ExprKind::Not, line);
    n->operand = operand;
    return finish(n, {operand});
}

// comparison := sum (cmp_op sum)*    cmp_op := '==' | '!=' | '<' | '<=' | '>' | '>=' | 'in' | 'not' 'in'
//   (entered at the first cmp_op, `first` read)
Parsed<Expr*> Parser::parse_comparison(Expr* first, int line) {
    const std::size_t base = op_stack_.size();
    for (BinaryOperator o = binary_operator(*this); o.prec == Prec::Compare; o = binary_operator(*this)) {
        if (o.cmp == CmpOp::NotIn) next();
        next();
        TRY(rhs, parse_binary(Prec::Compare));
        op_stack_.push_back({o.cmp, rhs});
    }
    auto* n = node<CompareExpr>(ExprKind::Compare, line);
    n->first = first;
    n->ops = prog_.arena.copy(op_stack_.data() + base, op_stack_.size() - base);
    op_stack_.resize(base);
    std::uint32_t d = first->depth;
    for (const Operand& o : n->ops) d = std::max<std::uint32_t>(d, o.expr->depth);
    return settle(n, d);
}

// concat := product ('~' product)*   (entered at the first '~', `first` read)
Parsed<Expr*> Parser::parse_concat(Expr* first, int line) {
    const std::size_t base = expr_stack_.size();
    expr_stack_.push_back(first);
    while (skip(Tok::Tilde)) {
        TRY(part, parse_binary(Prec::Concat));
        expr_stack_.push_back(part);
    }
    auto* n = node<ConcatExpr>(ExprKind::Concat, line);
    n->parts = take_exprs(base);
    return finish_span(n, n->parts);
}

// unary := ('-' | '+') unary_nofilter postfix filter_expr | primary postfix filter_expr
Parsed<Expr*> Parser::parse_unary(bool with_filter) {
    VANTREL_DEPTH_GUARD();
    int line = cur().line;
    Expr* n;
    if (is(Tok::Sub) || is(Tok::Add)) {
        bool neg = next().type == Tok::Sub;
        TRY(operand, parse_unary(false));
        auto* u = node<UnaryExpr>(neg ? ExprKind::Neg : ExprKind::Pos, line);
        u->operand = operand;
        TRY(done, finish(u, {operand}));
        n = done;
    } else if (const Token& t = cur(); t.type == Tok::Name && t.kw == Kw::None) {
        next();  // a plain name, the usual operand: no need for the primary dispatch
        n = read_name(t);
    } else {
        TRY(p, parse_primary());
        n = p;
    }
    // Few operands have postfix operators or filters; look before calling.
    // The usual postfix is one attribute: read it here.
    if (is(Tok::Dot)) {
        TRY(attr, parse_subscript(n));
        n = attr;
    }
    if (is(Tok::Dot) || is(Tok::LBracket) || is(Tok::LParen)) {
        TRY(post, parse_postfix(n));
        n = post;
    }
    if (!with_filter || !(is(Tok::Pipe) || is_kw(Kw::Is))) return n;
    // The usual tail is one chain of filters: read it here and go on to
    // filter_expr only if a test or call follows.
    if (is(Tok::Pipe)) {
        TRY(f, parse_filter(n, false));
        n = f;
        if (!(is_kw(Kw::Is) || is(Tok::LParen))) return n;
    }
    return parse_filter_expr(n);
}

// primary := NAME | STRING+ | INTEGER | FLOAT | '(' tuple ')' | list | dict
//        | NAME '.' NAME   (namespace reference, assignment targets only)
Parsed<Expr*> Parser::parse_primary(bool with_namespace) {
    const Token& t = cur();
    switch (t.type) {
        case Tok::Name: {
            next();
            switch (t.kw) {
                case Kw::True:
                case Kw::TrueTitle:
                case Kw::False:
                case Kw::FalseTitle:
                case Kw::NoneLower:
                case Kw::NoneTitle: return name_constant(t);
                default: break;
            }
            if (with_namespace && is(Tok::Dot)) {
                if (t.kw == Kw::Loop) ++loop_stores_;  // `set loop.x = ...` asks the loop's binding
                return parse_namespace_ref(t);
            }
            if (t.kw == Kw::Loop) ++loop_reads_;
            return read_name(t);
        }
        case Tok::String: return parse_strings();
        case Tok::Integer:
        case Tok::Float: return parse_number();
        case Tok::LParen: {
            next();
            TRY(inner, parse_tuple(false, true, Kw::None, true));
            CHECK(expect(Tok::RParen, ")"));
            return inner;
        }
        case Tok::LBracket: return parse_list();
        case Tok::LBrace: return parse_dict();
        default: return std::unexpected(unexpected());
    }
}

// true/True, false/False, none/None
ConstExpr* Parser::name_constant(const Token& t) {
    switch (t.kw) {
        case Kw::True:
        case Kw::TrueTitle: return make_const(t.line, true);
        case Kw::False:
        case Kw::FalseTitle: return make_const(t.line, false);
        default: return make_const(t.line);
    }
}

// namespace_ref := NAME '.' NAME   (the first NAME already read)
Parsed<Expr*> Parser::parse_namespace_ref(const Token& name) {
    next();
    TRY(attr, expect(Tok::Name, "name"));
    auto* n = node<NSRefExpr>(ExprKind::NSRef, name.line);
    n->name = name.text;
    n->attr = attr->text;
    return n;
}

// number := INTEGER | FLOAT
Parsed<Expr*> Parser::parse_number() {
    const Token& t = next();
    if (t.type == Tok::Float) return make_const(t.line, float_value(t.text));
    auto v = integer_value(t.text, t.line);
    if (!v) return std::unexpected(fail(std::move(v.error())));
    return make_const(t.line, std::move(*v));
}

// strings := STRING+   (adjacent literals join into one constant)
Parsed<Expr*> Parser::parse_strings() {
    const int line = cur().line;
    const std::string_view body = cur().text.substr(1, cur().text.size() - 2);
    // Literals are short and escapes rare: test every byte rather than stop at
    // the first escape. Without a '\r' in the source only '\\' needs decoding.
    bool plain = true;
    for (char c : body) plain &= c != '\\';
    if (plain && source_has_cr_) plain = body.find('\r') == std::string_view::npos;
    if (plain && look().type != Tok::String) {
        next();  // one literal with nothing to decode: the value is its text
        return make_const(line, body);
    }
    std::string text;
    while (is(Tok::String)) {
        auto r = decode_string(next(), text);
        if (!r) return std::unexpected(r.error());
    }
    return make_const(line, std::move(text));
}

// tuple := [item (',' item)* [',']]     item: primary (simplified) | expression
Parsed<Expr*> Parser::parse_tuple(bool simplified, bool with_condexpr, Kw extra_end, bool explicit_parentheses,
                                  bool with_namespace) {
    const int line = cur().line;
    auto item = [&] { return simplified ? parse_primary(with_namespace) : parse_expression(with_condexpr); };
    if (at_tuple_end(extra_end)) {
        if (!explicit_parentheses) return std::unexpected(missing_expression());
        auto* n = node<ListExpr>(ExprKind::Tuple, line);  // "()"
        return finish_span(n, n->items);
    }
    TRY(first, item());
    if (!is(Tok::Comma)) return first;  // the usual case: no tuple at all
    return parse_tuple_rest(first, line, simplified, with_condexpr, extra_end, with_namespace);
}

// The items after the first of a tuple, at the "," that follows it.
Parsed<Expr*> Parser::parse_tuple_rest(Expr* first, int line, bool simplified, bool with_condexpr, Kw extra_end,
                                       bool with_namespace) {
    auto item = [&] { return simplified ? parse_primary(with_namespace) : parse_expression(with_condexpr); };
    const std::size_t base = expr_stack_.size();
    expr_stack_.push_back(first);
    while (skip(Tok::Comma) && !at_tuple_end(extra_end)) {
        TRY(next_item, item());
        expr_stack_.push_back(next_item);
    }
    auto* n = node<ListExpr>(ExprKind::Tuple, line);
    n->items = take_exprs(base);
    return finish_span(n, n->items);
}

// list := '[' [expression (',' expression)* [',']] ']'
Parsed<Expr*> Parser::parse_list() {
    const int line = next().line;
    const std::size_t base = expr_stack_.size();
    while (!is(Tok::RBracket)) {
        if (expr_stack_.size() > base) {
            CHECK(expect(Tok::Comma, ","));
            if (is(Tok::RBracket)) break;
        }
        TRY(item, parse_expression());
        expr_stack_.push_back(item);
    }
    CHECK(expect(Tok::RBracket, "]"));
    auto* n = node<ListExpr>(ExprKind::List, line);
    n->items = take_exprs(base);
    return finish_span(n, n->items);
}

// dict := '{' [expression ':' expression (',' expression ':' expression)* [',']] '}'
Parsed<Expr*> Parser::parse_dict() {
    int line = next().line;
    std::vector<DictItem> items;
    std::uint32_t d = 0;
    while (!is(Tok::RBrace)) {
        if (!items.empty()) {
            CHECK(expect(Tok::Comma, ","));
            if (is(Tok::RBrace)) break;
        }
        TRY(key, parse_expression());
        CHECK(expect(Tok::Colon, ":"));
        TRY(value, parse_expression());
        items.push_back({key, value});
        d = std::max<std::uint32_t>(d, std::max(key->depth, value->depth));
    }
    CHECK(expect(Tok::RBrace, "}"));
    auto* n = node<DictExpr>(ExprKind::Dict, line);
    n->items = prog_.arena.copy(items.data(), items.size());
    return settle(n, d);
}

// postfix := ('.' NAME | '.' INTEGER | '[' subscript ']' | call_args)*
Parsed<Expr*> Parser::parse_postfix(Expr* operand) {
    Parsed<Expr*> n = operand;
    while (n && (is(Tok::Dot) || is(Tok::LBracket) || is(Tok::LParen)))
        n = is(Tok::LParen) ? parse_call(*n) : parse_subscript(*n);
    return n;
}

// filter_expr := ('|' filter | 'is' test | call_args)*
Parsed<Expr*> Parser::parse_filter_expr(Expr* operand) {
    Parsed<Expr*> n = operand;
    while (n && (is(Tok::Pipe) || is_kw(Kw::Is) || is(Tok::LParen))) {
        if (is(Tok::Pipe))
            n = parse_filter(*n, false);
        else
            n = is(Tok::LParen) ? parse_call(*n) : parse_test(*n);
    }
    return n;
}

// subscript := '.' (NAME | INTEGER) | '[' subscribed (',' subscribed)* [','] ']'
Parsed<Expr*> Parser::parse_subscript(Expr* obj) {
    const Token& t = next();
    if (t.type == Tok::Dot) {
        const Token& a = cur();
        if (a.type == Tok::Name) {
            next();
            auto* n = node<AttrExpr>(ExprKind::Attr, t.line);
            n->obj = obj;
            n->name = a.text;
            if (obj->kind == ExprKind::Name && static_cast<const NameExpr*>(obj)->name == "loop") {
                n->loop_attr = loop_attr_of(a.text);
                if (n->loop_attr != LoopAttr::None) loop_attrs_.push_back(n);
            }
            return finish(n, {obj});
        }
        if (a.type != Tok::Integer) return std::unexpected(fail("expected name or number"));
        next();
        auto v = integer_value(a.text, a.line);
        if (!v) return std::unexpected(fail(std::move(v.error())));
        auto* n = node<ItemExpr>(ExprKind::Item, t.line);
        n->obj = obj;
        n->key = make_const(a.line, std::move(*v));
        return finish(n, {obj});
    }
    // "["
    const std::size_t base = expr_stack_.size();
    while (!is(Tok::RBracket)) {
        if (expr_stack_.size() > base) CHECK(expect(Tok::Comma, ","));
        TRY(s, parse_subscribed());
        expr_stack_.push_back(s);
    }
    CHECK(expect(Tok::RBracket, "]"));
    Expr* key;
    if (expr_stack_.size() - base == 1) {
        key = expr_stack_.back();
        expr_stack_.resize(base);
    } else {
        auto* tup = node<ListExpr>(ExprKind::Tuple, t.line);
        tup->items = take_exprs(base);
        TRY(done, finish_span(tup, tup->items));
        key = done;
    }
    auto* n = node<ItemExpr>(ExprKind::Item, t.line);
    n->obj = obj;
    n->key = key;
    return finish(n, {obj, key});
}

// subscribed := expression | [expression] ':' [expression] [':' [expression]]
Parsed<Expr*> Parser::parse_subscribed() {
    int line = cur().line;
    Expr* parts[3] = {nullptr, nullptr, nullptr};
    if (is(Tok::Colon)) {
        next();
    } else {
        TRY(e, parse_expression());
        if (!is(Tok::Colon)) return e;
        next();
        parts[0] = e;
    }
    if (!is(Tok::Colon) && !is(Tok::RBracket) && !is(Tok::Comma)) {
        TRY(e, parse_expression());
        parts[1] = e;
    }
    if (is(Tok::Colon)) {
        next();
        if (!is(Tok::RBracket) && !is(Tok::Comma)) {
            TRY(e, parse_expression());
            parts[2] = e;
        }
    }
    auto* n = node<SliceExpr>(ExprKind::Slice, line);
    n->start = parts[0];
    n->stop = parts[1];
    n->step = parts[2];
    return finish(n, {parts[0], parts[1], parts[2]});
}

namespace {
std::uint32_t args_depth(const Args& a) {
    std::uint32_t d = 0;
    for (const Expr* e : a.positional) d = std::max<std::uint32_t>(d, e->depth);
    for (const Keyword& k : a.keyword) d = std::max<std::uint32_t>(d, k.value->depth);
    if (a.dyn_args) d = std::max<std::uint32_t>(d, a.dyn_args->depth);
    if (a.dyn_kwargs) d = std::max<std::uint32_t>(d, a.dyn_kwargs->depth);
    return d;
}
}  // namespace

// call_args := '(' [arg (',' arg)* [',']] ')'
Parsed<Args> Parser::parse_call_args() {
    TRY(open, expect(Tok::LParen, "("));
    const int line = open->line;
    Args a{};
    const std::size_t ebase = expr_stack_.size();
    const std::size_t kbase = kw_stack_.size();
    bool require_comma = false;
    // The usual call has one positional argument: keep it off the stacks.
    if (starts_operand() && !(is(Tok::Name) && look().type == Tok::Assign)) {
        TRY(e, parse_expression());
        if (is(Tok::RParen)) {
            next();
            a.positional = prog_.arena.copy(&e, 1);
            call_args_depth_ = e->depth;
            return a;
        }
        expr_stack_.push_back(e);
        require_comma = true;
    }
    while (!is(Tok::RParen)) {
        if (require_comma) {
            CHECK(expect(Tok::Comma, ","));
            if (is(Tok::RParen)) break;
        }
        CHECK(parse_call_arg(a, kbase, line));
        require_comma = true;
    }
    CHECK(expect(Tok::RParen, ")"));
    a.positional = take_exprs(ebase);
    a.keyword = take_keywords(kbase);
    call_args_depth_ = args_depth(a);
    return a;
}

// arg := '*' expression | '**' expression | NAME '=' expression | expression
//   (positional ones first, then keywords; `*` and `**` once each, `**` last)
// Positional arguments go on expr_stack_, keywords on kw_stack_ above `kbase`.
Parsed<void> Parser::parse_call_arg(Args& a, std::size_t kbase, int line) {
    const auto invalid = [&] { return std::unexpected(fail("invalid syntax for function call expression", line)); };
    if (is(Tok::Mul) || is(Tok::Pow)) {
        const bool star = next().type == Tok::Mul;
        if (star ? (a.dyn_args || a.dyn_kwargs) : a.dyn_kwargs != nullptr) return invalid();
        TRY(e, parse_expression());
        (star ? a.dyn_args : a.dyn_kwargs) = e;
    } else if (is(Tok::Name) && look().type == Tok::Assign) {
        if (a.dyn_kwargs) return invalid();
        const std::string_view key = next().text;
        next();
        TRY(e, parse_expression());
        kw_stack_.push_back({key, e});
    } else {
        if (a.dyn_args || a.dyn_kwargs || kw_stack_.size() > kbase) return invalid();
        TRY(e, parse_expression());
        expr_stack_.push_back(e);
    }
    return {};
}

// call := <callee> call_args
Parsed<Expr*> Parser::parse_call(Expr* callee) {
    int line = cur().line;
    // `loop.index()` calls the attribute's value through the loop object: not
    // a plain read. The callee was the last thing read.
    if (!loop_attrs_.empty() && loop_attrs_.back() == callee) loop_attrs_.pop_back();
    TRY(args, parse_call_args());
    auto* n = node<CallExpr>(ExprKind::Call, line);
    n->callee = callee;
    n->args = args;
    return settle(n, std::max<std::uint32_t>(callee->depth, call_args_depth_));
}

// dotted_name := NAME ('.' NAME)*
inline Parsed<std::string_view> Parser::parse_dotted_name() {
    TRY(first, expect(Tok::Name, "name"));
    if (!is(Tok::Dot)) [[likely]]
        return first->text;
    return parse_dotted_rest(first->text);
}

// The ('.' NAME)* of a dotted_name, its first NAME read.
Parsed<std::string_view> Parser::parse_dotted_rest(std::string_view first) {
    std::string dotted(first);
    while (skip(Tok::Dot)) {
        TRY(part, expect(Tok::Name, "name"));
        dotted += '.';
        dotted += part->text;
    }
    return prog_.arena.copy_text(dotted);
}

// filter := ('|' | <inline start>) dotted_name [call_args]   (repeated while '|' follows)
Parsed<FilterExpr*> Parser::parse_filter(Expr* input, bool start_inline) {
    FilterExpr* result = nullptr;
    Expr* n = input;
    while (is(Tok::Pipe) || start_inline) {
        if (!start_inline) next();
        start_inline = false;
        const int line = cur().line;  // the name's, once parse_dotted_name succeeds
        TRY(name, parse_dotted_name());
        auto* f = node<FilterExpr>(ExprKind::Filter, line);  // arguments empty until read
        std::uint32_t args_height = 0;
        if (is(Tok::LParen)) {
            TRY(a, parse_call_args());
            f->args = a;
            args_height = call_args_depth_;
        }
        f->input = n;
        f->name = name;
        f->user = prog_.env->find_filter(name);
        if (!f->user) f->spec = find_builtin_filter(name);
        if (f->spec && n && n->kind == ExprKind::Const && name == "format" && f->args.keyword.empty() &&
            !f->args.dyn_args && !f->args.dyn_kwargs) {
            const Value& fmt = static_cast<const ConstExpr*>(n)->value;
            if (fmt.is_string()) f->format_plan = plan_format(prog_.arena, fmt.as_string());
        }
        TRY(done, settle(f, std::max<std::uint32_t>(n ? n->depth : 0, args_height)));
        n = done;
        result = done;
    }
    return result;
}

// test := 'is' ['not'] dotted_name [call_args | primary postfix]
Parsed<Expr*> Parser::parse_test(Expr* input) {
    const int line = next().line;
    const bool negated = skip_kw(Kw::Not);
    TRY(name, parse_dotted_name());
    Args args{};
    Tok t = cur().type;
    if (t == Tok::LParen) {
        TRY(a, parse_call_args());
        args = a;
    } else if ((t == Tok::Name || t == Tok::String || t == Tok::Integer || t == Tok::Float || t == Tok::LBracket ||
                t == Tok::LBrace) &&
               !is_end_keyword(cur().kw)) {
        if (is_kw(Kw::Is)) return std::unexpected(fail("you cannot chain multiple tests with is"));
        TRY(arg, parse_primary());
        TRY(post, parse_postfix(arg));
        Expr* one = post;
        args.positional = prog_.arena.copy(&one, 1);
    }
    auto* n = node<TestExpr>(ExprKind::Test, line);
    n->input = input;
    n->name = name;
    n->args = args;
    n->negated = negated;
    n->fn = find_builtin_test(name);
    return settle(n, std::max<std::uint32_t>(input->depth, args_depth(args)));
}

namespace {
bool can_assign(const Expr* e) {
    if (e->kind == ExprKind::Name || e->kind == ExprKind::NSRef) return true;
    if (e->kind != ExprKind::Tuple) return false;
    for (const Expr* i : static_cast<const ListExpr*>(e)->items)
        if (!can_assign(i)) return false;
    return true;
}

std::string_view node_name(const Expr* e) {
    switch (e->kind) {
        case ExprKind::Const: return "const";
        case ExprKind::List: return "list";
        case ExprKind::Dict: return "dict";
        case ExprKind::Call: return "call";
        case ExprKind::Filter: return "filter";
        case ExprKind::Attr:
        case ExprKind::LoopAttr: return "getattr";
        case ExprKind::Item: return "getitem";
        default: return "expression";
    }
}
}  // namespace

// assign_target := tuple of primaries (with namespace references when allowed)
Parsed<Expr*> Parser::parse_assign_target(bool with_tuple, Kw extra_end, bool with_namespace) {
    int line = cur().line;
    // The usual target is one plain name.
    if (const Token& t = cur();
        t.type == Tok::Name && t.kw == Kw::None && look().type != Tok::Comma && look().type != Tok::Dot) {
        next();
        return name_node(t);
    }
    const int loop_reads = loop_reads_;
    const int reveal_reads = reveal_reads_;
    auto t = with_tuple ? parse_tuple(true, true, extra_end, false, with_namespace) : parse_primary(with_namespace);
    if (!t) return t;
    if (loop_reads_ != loop_reads) ++loop_stores_;
    // Targets are stores, not reads: a target named `loop` replaces the
    // binding, one named `debug` calls nothing.
    loop_reads_ = loop_reads;
    reveal_reads_ = reveal_reads;
    if (!can_assign(*t)) return std::unexpected(fail("can't assign to '" + std::string(node_name(*t)) + "'", line));
    return t;
}

}  // namespace vantrel::engine::detail
