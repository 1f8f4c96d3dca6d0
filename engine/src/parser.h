#pragma once
// Recursive-descent parser over the token vector. One parse_<rule> function
// per grammar rule; each opens with its rule. Recursion is bounded by a depth
// guard and the height of expression trees by a node depth limit, so hostile
// input ends in a syntax error, never in stack exhaustion.

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ast.h"
#include "lexer.h"
#include "program.h"

namespace vantrel::engine::detail {

// Parses `program.source` (already stripped of its trailing line break,
// as `source`) into `program.body`.
std::expected<void, Error> parse_program(Program& program, std::string_view source);

class Parser {
 public:
  Parser(Program& p, const std::vector<Token>& tokens, std::size_t max_depth)
      : prog_(p), toks_(tokens), max_depth_(max_depth) {}

  std::expected<Body, Error> parse_template();

  // statements (parser.cpp)
  std::expected<Body, Error> parse_statements(std::initializer_list<std::string_view> end, bool drop_needle);
  std::expected<Body, Error> subparse(std::initializer_list<std::string_view> end);
  std::expected<Stmt*, Error> parse_statement();
  std::expected<Stmt*, Error> parse_if();
  std::expected<Stmt*, Error> parse_for();
  std::expected<Stmt*, Error> parse_set();
  std::expected<Stmt*, Error> parse_with();
  std::expected<Stmt*, Error> parse_filter_block();
  std::expected<Stmt*, Error> parse_autoescape();
  std::expected<Stmt*, Error> parse_do();

  // expressions (parse_expression.cpp)
  std::expected<Expr*, Error> parse_expression(bool with_condexpr = true);
  std::expected<Expr*, Error> parse_condexpr();
  std::expected<Expr*, Error> parse_or();
  std::expected<Expr*, Error> parse_and();
  std::expected<Expr*, Error> parse_not();
  std::expected<Expr*, Error> parse_compare();
  std::expected<Expr*, Error> parse_math1();
  std::expected<Expr*, Error> parse_concat();
  std::expected<Expr*, Error> parse_math2();
  std::expected<Expr*, Error> parse_pow();
  std::expected<Expr*, Error> parse_unary(bool with_filter = true);
  std::expected<Expr*, Error> parse_primary(bool with_namespace = false);
  std::expected<Expr*, Error> parse_tuple(bool simplified = false, bool with_condexpr = true,
                                          std::string_view extra_end = {}, bool explicit_parentheses = false,
                                          bool with_namespace = false);
  std::expected<Expr*, Error> parse_list();
  std::expected<Expr*, Error> parse_dict();
  std::expected<Expr*, Error> parse_postfix(Expr* node);
  std::expected<Expr*, Error> parse_filter_expr(Expr* node);
  std::expected<Expr*, Error> parse_subscript(Expr* node);
  std::expected<Expr*, Error> parse_subscribed();
  std::expected<Args, Error> parse_call_args();
  std::expected<Expr*, Error> parse_call(Expr* node);
  std::expected<FilterExpr*, Error> parse_filter(Expr* node, bool start_inline);
  std::expected<Expr*, Error> parse_test(Expr* node);
  std::expected<Expr*, Error> parse_assign_target(bool with_tuple = true, std::string_view extra_end = {},
                                                  bool with_namespace = false);

 private:
  friend struct DepthGuard;
  Program& prog_;
  const std::vector<Token>& toks_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::size_t max_depth_;
  // An operand parse_or already read, waiting for the first parse_unary below it.
  Expr* pending_ = nullptr;
  int pending_line_ = 0;
  int line_here() const { return pending_ ? pending_line_ : cur().line; }
  bool starts_operand() const {
    const Tok t = cur().type;
    return t == Tok::Name || t == Tok::String || t == Tok::Integer || t == Tok::Float;
  }
  bool ends_expression() const {
    switch (cur().type) {
      case Tok::VarEnd: case Tok::BlockEnd: case Tok::Comma: case Tok::RParen: case Tok::RBracket:
      case Tok::RBrace: case Tok::Colon: case Tok::Eof: return true;
      default: return false;
    }
  }
  int loop_reads_ = 0;  // count of `loop` name reads so far (for ForStmt::body_uses_loop)
  std::vector<Stmt*> stmt_stack_;
  std::vector<Expr*> expr_stack_;
  std::vector<Keyword> kw_stack_;

 public:
  // token stream helpers
  const Token& cur() const { return toks_[pos_]; }
  const Token& look() const { return toks_[pos_ + 1 < toks_.size() ? pos_ + 1 : pos_]; }
  const Token& next() {
    const Token& t = toks_[pos_];
    if (pos_ + 1 < toks_.size()) ++pos_;
    return t;
  }
  bool is(Tok t) const { return cur().type == t; }
  bool is_name(std::string_view w) const { return cur().type == Tok::Name && cur().text == w; }
  bool skip_name(std::string_view w) {
    if (!is_name(w)) return false;
    next();
    return true;
  }
  bool skip(Tok t) {
    if (!is(t)) return false;
    next();
    return true;
  }
  Error fail(std::string detail, int line) const { return Error{ErrorKind::Syntax, std::move(detail), {}, line}; }
  Error fail(std::string detail) const { return fail(std::move(detail), cur().line); }
  Error unexpected() const;
  std::expected<Token, Error> expect(Tok t, std::string_view what);
  std::expected<Token, Error> expect_name(std::string_view word);

  std::expected<void, Error> enter();
  void leave() { --depth_; }

  template <class T>
  T* node(ExprKind k, int line) {
    T* n = prog_.arena.make<T>();
    n->kind = k;
    n->line = line;
    n->depth = 1;
    return n;
  }
  template <class T>
  T* stmt(StmtKind k, int line) {
    T* n = prog_.arena.make<T>();
    n->kind = k;
    n->line = line;
    return n;
  }
  // Records the subtree height of `n` from its children; fails past the limit.
  std::expected<Expr*, Error> finish(Expr* n, std::initializer_list<const Expr*> children);
  std::expected<Expr*, Error> finish_span(Expr* n, Span<Expr*> children, const Expr* extra = nullptr);
  ConstExpr* make_const(Value v, int line);
  Span<Expr*> take_exprs(std::size_t base);
  Span<Keyword> take_keywords(std::size_t base);
  Body take_stmts(std::size_t base);
  std::expected<void, Error> decode_string(const Token& t, std::string& out);
};

// RAII-free guard: call enter() and leave() in pairs through this helper.
#define VANTREL_DEPTH_GUARD()                          \
  if (auto guard_ = enter(); !guard_) return std::unexpected(guard_.error()); \
  struct DepthExit_ { Parser* p; ~DepthExit_() { p->leave(); } } depth_exit_{this}

}  // namespace vantrel::engine::detail
