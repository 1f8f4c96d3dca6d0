#pragma once
// Recursive-descent parser over the tokens the lexer hands out a stretch at a
// time. One parse_<rule> function per grammar rule; each opens with its rule.
// The binary operators share one rule, parse_binary: precedence climbing over
// the levels of Prec. Recursion is bounded by a depth
// guard and the height of expression trees by a node depth limit, so hostile
// input ends in a syntax error, never in stack exhaustion.

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ast.h"
#include "globals.h"
#include "lexer.h"
#include "program.h"
#include "try.h"

namespace vantrel::engine::detail {

// A failed parse step. The error itself waits in Parser::error(): results
// stay two words wide, so every grammar level returns in registers.
struct Failed {};
template <class T>
using Parsed = std::expected<T, Failed>;

// How tightly a binary operator binds, loosest first. `not` is the prefix
// operator among them: its operand holds comparisons and tighter operators,
// and it stands only where an `and` or `or` operand may start. The signs bind
// tighter than every binary operator (see parse_unary).
enum class Prec : std::uint8_t { None, Or, And, Not, Compare, Add, Concat, Mul, Pow };

// Working storage of one compile. One per thread is kept and reused, so a
// steady stream of compiles allocates nothing here.
struct ParseScratch {
    Lexer lexer;
    std::vector<Token> tokens;  // the current stretch
    std::vector<Stmt*> stmts;
    std::vector<Expr*> exprs;
    std::vector<Keyword> keywords;
    std::vector<Branch> branches;
    std::vector<Operand> operands;
    std::vector<AttrExpr*> loop_attrs;
};

// Parses `program.source` (already stripped of its trailing line break,
// as `source`) into `program.body`.
std::expected<void, Error> parse_program(Program& program, std::string_view source);

class Parser {
public:
    // `tokens` holds the lexer's first stretch.
    Parser(Program& p, Lexer& lexer, std::vector<Token>& tokens, ParseScratch& scratch, std::size_t max_depth)
        : prog_(p),
          lexer_(lexer),
          tokens_(tokens),
          tok_(tokens.data()),
          source_has_cr_(lexer.source_has_cr()),
          max_depth_(max_depth),
          stmt_stack_(scratch.stmts),
          expr_stack_(scratch.exprs),
          kw_stack_(scratch.keywords),
          branch_stack_(scratch.branches),
          op_stack_(scratch.operands),
          loop_attrs_(scratch.loop_attrs) {}

    Parsed<Body> parse_template();
    // The error behind the last Failed result.
    Error& error() { return error_; }

    // statements (parser.cpp)
    Parsed<Body> parse_statements(std::initializer_list<Kw> end, bool drop_needle);
    Parsed<Body> subparse(std::initializer_list<Kw> end);
    Stmt* text_stmt(const Token& data);
    Parsed<Expr*> parse_print_tuple();
    std::string_view normalised_breaks(std::string_view text);
    Parsed<Stmt*> parse_statement();
    Parsed<Stmt*> parse_if();
    Parsed<Stmt*> parse_for();
    Parsed<Stmt*> parse_set();
    Parsed<Stmt*> parse_with();
    Parsed<Stmt*> parse_filter_block();
    Parsed<Stmt*> parse_autoescape();
    Parsed<Stmt*> parse_do();

    // expressions (parse_expression.cpp)
    // expression := condexpr | or_test   (the latter where a trailing `if` belongs to a statement)
    Parsed<Expr*> parse_expression(bool with_condexpr = true) {
        return with_condexpr ? parse_condexpr() : parse_binary(Prec::None);
    }
    // condexpr := or_test ('if' or_test ['else' condexpr])*
    Parsed<Expr*> parse_condexpr() {
        const int line = cur().line;
        TRY(expr1, parse_binary(Prec::None));
        if (!is_kw(Kw::If)) [[likely]]
            return expr1;
        return parse_conditions(expr1, line);
    }
    Parsed<Expr*> parse_conditions(Expr* expr1, int line);
    Parsed<Expr*> parse_binary(Prec limit);
    Parsed<Expr*> parse_binary_operators(Expr* first, int line, Prec limit);
    Parsed<Expr*> parse_binary_rhs(Expr* left, int line, Prec prec, ExprKind kind, BinOp op);
    Parsed<Expr*> parse_not();
    Parsed<Expr*> parse_comparison(Expr* first, int line);
    Parsed<Expr*> parse_concat(Expr* first, int line);
    Parsed<Expr*> parse_unary(bool with_filter = true);
    Parsed<Expr*> parse_primary(bool with_namespace = false);
    Parsed<Expr*> parse_strings();
    Parsed<Expr*> parse_number();
    Parsed<Expr*> parse_namespace_ref(const Token& name);
    ConstExpr* name_constant(const Token& t);
    // Inline: the most common node of all.
    NameExpr* name_node(const Token& t) {
        auto* n = node<NameExpr>(ExprKind::Name, t.line);
        n->name = t.text;
        return n;
    }
    // A name read as a value (not a store).
    NameExpr* read_name(const Token& t) {
        if (names_revealing_global(t.text)) ++reveal_reads_;
        return name_node(t);
    }
    Parsed<Expr*> parse_tuple(bool simplified = false, bool with_condexpr = true, Kw extra_end = Kw::None,
                              bool explicit_parentheses = false, bool with_namespace = false);
    Parsed<Expr*> parse_tuple_rest(Expr* first, int line, bool simplified, bool with_condexpr, Kw extra_end,
                                   bool with_namespace);
    Parsed<Expr*> parse_list();
    Parsed<Expr*> parse_dict();
    Parsed<Expr*> parse_postfix(Expr* node);
    Parsed<Expr*> parse_filter_expr(Expr* node);
    Parsed<Expr*> parse_subscript(Expr* node);
    Parsed<Expr*> parse_subscribed();
    Parsed<Args> parse_call_args();
    Parsed<void> parse_call_arg(Args& args, std::size_t kbase, int line);
    Parsed<Expr*> parse_call(Expr* node);
    Parsed<std::string_view> parse_dotted_name();
    Parsed<std::string_view> parse_dotted_rest(std::string_view first);
    Parsed<FilterExpr*> parse_filter(Expr* node, bool start_inline);
    Parsed<Expr*> parse_test(Expr* node);
    Parsed<Expr*> parse_assign_target(bool with_tuple = true, Kw extra_end = Kw::None, bool with_namespace = false);

private:
    friend struct DepthGuard;
    Program& prog_;
    Lexer& lexer_;
    std::vector<Token>& tokens_;  // the current stretch
    // The current token. A stretch ends at a tag end or Eof, and the parser
    // never moves past Eof; close_tag moves past tag ends, into the next
    // stretch at the end of one.
    const Token* tok_;
    std::size_t depth_ = 0;
    // Without a '\r' in the source, template data needs no line break rewriting.
    bool source_has_cr_;
    std::size_t max_depth_;
    Error error_;
    bool starts_operand() const {
        const Tok t = cur().type;
        return t == Tok::Name || t == Tok::String || t == Tok::Integer || t == Tok::Float;
    }
    bool at_tuple_end(Kw extra_end) const {
        return is(Tok::VarEnd) || is(Tok::BlockEnd) || is(Tok::RParen) || (extra_end != Kw::None && is_kw(extra_end));
    }
    // Height of the tallest argument parse_call_args last read (0 for none).
    std::uint32_t call_args_depth_ = 0;
    int loop_reads_ = 0;  // count of `loop` name reads so far (for ForStmt::body_uses_loop)
    // What decides ForStmt::loop_state_only: a loop can do without its loop
    // object when every read of `loop` that reaches it is a `loop.<attribute>`
    // and nothing else could see or replace its binding.
    int loop_claimed_ = 0;  // reads inside the bodies of the for loops parsed so far: theirs
    int loop_stores_ = 0;   // assignments to `loop`, and reads another binding of it may answer
    int reveal_reads_ = 0;  // reads of global functions whose result lists the bindings (debug)
    // Items of the lists under construction, nested lists stacked above their
    // parents; each finished list moves into the arena. A failure ends the
    // parse and parse_program clears them before the next, so a failing step
    // may leave its items behind.
    std::vector<Stmt*>& stmt_stack_;
    std::vector<Expr*>& expr_stack_;
    std::vector<Keyword>& kw_stack_;
    std::vector<Branch>& branch_stack_;
    std::vector<Operand>& op_stack_;
    // `loop.<attribute>` reads not yet inside a finished for body, in order.
    std::vector<AttrExpr*>& loop_attrs_;

public:
    // token stream helpers
    const Token& cur() const { return *tok_; }
    const Token& look() const { return tok_->type != Tok::Eof ? tok_[1] : *tok_; }
    // Testing the kind rather than the position lets the check fold away
    // wherever the caller has just tested the kind itself (skip, expect).
    const Token& next() {
        const Token& t = *tok_;
        if (t.type != Tok::Eof) ++tok_;
        return t;
    }
    bool is(Tok t) const { return cur().type == t; }
    // Keywords are only ever Name tokens, so the kind needs no separate check.
    bool is_kw(Kw k) const { return cur().kw == k; }
    bool skip_kw(Kw k) {
        if (!is_kw(k)) return false;
        next();
        return true;
    }
    bool skip(Tok t) {
        if (!is(t)) return false;
        next();
        return true;
    }
    // Records the error and returns the marker that carries it up.
    Failed fail(std::string detail, int line) {
        error_ = Error{ErrorKind::Syntax, std::move(detail), {}, line};
        return {};
    }
    Failed fail(std::string detail) { return fail(std::move(detail), cur().line); }
    Failed fail(Error e) {
        error_ = std::move(e);
        return {};
    }
    Failed unexpected();
    Parsed<const Token*> expect(Tok t, std::string_view what) {
        if (is(t)) [[likely]]
            return &next();
        return std::unexpected(missing(what));
    }
    Parsed<const Token*> expect_kw(Kw word) {
        if (is_kw(word)) [[likely]]
            return &next();
        return std::unexpected(missing(keyword_text(word)));
    }
    // Consumes the end of a print or statement tag. At the end of a stretch
    // (an Eof follows) that is not the last, lexes the next one over the
    // tokens used so far: no token read before may be used after that.
    Parsed<Expr*> mark_print_tag(Expr* expr, std::string_view text);
    Parsed<void> close_tag(Tok end, std::string_view what) {
        if (!is(end)) [[unlikely]]
            return std::unexpected(missing(what));
        if (tok_[1].type != Tok::Eof || lexer_.at_end()) [[likely]] {
            ++tok_;
            return {};
        }
        lexer_.fill(tokens_);  // after a lexing error a lone Eof; parse_program reports the error
        tok_ = tokens_.data();
        return {};
    }
    // Fails for want of `what` at the current token.
    Failed missing(std::string_view what);
    Failed missing_expression();

    bool enter() {
        if (++depth_ > max_depth_) return too_deep();
        return true;
    }
    bool too_deep();
    void leave() { --depth_; }

    template <class T>
    T* node(ExprKind k, int line) {
        T* n = prog_.arena.make<T>();
        n->kind = k;
        n->line = line;
        n->depth = 1;
        return n;
    }
    // A statement node from every one of its fields, in order.
    template <class T, class... F>
    T* stmt(StmtKind k, int line, F... fields) {
        return prog_.arena.make<T>(Stmt{k, line}, fields...);
    }
    // Records the subtree height of `n` from its children; fails past the limit.
    // Inline: the child list is a constant of one to three items at every call.
    Parsed<Expr*> finish(Expr* n, std::initializer_list<const Expr*> children) {
        std::uint32_t d = 0;
        for (const Expr* c : children)
            if (c && c->depth > d) d = c->depth;
        return settle(n, d);
    }
    Parsed<Expr*> finish_span(Expr* n, Span<Expr*> children);
    // Gives `n` the height one above its tallest child's; fails past the limit.
    template <class T>
    Parsed<T*> settle(T* n, std::uint32_t tallest_child) {
        if (tallest_child + 1 > max_depth_ * 2) [[unlikely]]
            return std::unexpected(too_tall(n));
        n->depth = static_cast<std::uint16_t>(tallest_child + 1);
        return n;
    }
    Failed too_tall(const Expr* n);
    // Builds the value in its node; a Value moved in would cost a copy and a destruction.
    template <class... A>
    ConstExpr* make_const(int line, A&&... value_args) {
        void* mem = prog_.arena.allocate(sizeof(ConstExpr), alignof(ConstExpr));
        auto* c =
            new (mem) ConstExpr{Expr{ExprKind::Const, 1, line}, Value(std::forward<A>(value_args)...), prog_.consts};
        prog_.consts = c;
        return c;
    }
    Span<Expr*> take_exprs(std::size_t base);
    Span<Keyword> take_keywords(std::size_t base);
    Body take_stmts(std::size_t base);
    Parsed<void> decode_string(const Token& t, std::string& out);
};

// RAII-free guard: call enter() and leave() in pairs through this helper.
#define VANTREL_DEPTH_GUARD()                       \
    if (!enter()) return std::unexpected(Failed{}); \
    struct DepthExit_ {                             \
        Parser* p;                                  \
        ~DepthExit_() { p->leave(); }               \
    } depth_exit_ {                                 \
        this                                        \
    }

}  // namespace vantrel::engine::detail
