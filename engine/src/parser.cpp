// Statement grammar. Only if/for/set/with/filter/autoescape/do (and raw,
// handled by the lexer) exist; every other statement name is a syntax error
// "unknown statement <name>".
#include "parser.h"

#include <algorithm>
#include <cstring>
#include <string>
#include "try.h"

namespace vantrel::engine::detail {

namespace {

bool is_closing_word(std::string_view n) {
  static constexpr std::string_view words[] = {"elif",      "else",       "endautoescape", "endfilter", "endfor",
                                               "endif",     "endraw",     "endset",        "endwith"};
  return std::find(std::begin(words), std::end(words), n) != std::end(words);
}

std::string join_names(std::initializer_list<std::string_view> names) {
  std::string out;
  std::size_t i = 0;
  for (std::string_view n : names) {
    if (i++) out += i == names.size() ? "' or '" : "', '";
    out += n;
  }
  return out;
}

}  // namespace

Body Parser::take_stmts(std::size_t base) {
  auto s = prog_.arena.copy(stmt_stack_.data() + base, stmt_stack_.size() - base);
  stmt_stack_.resize(base);
  return s;
}

// template: body EOF
std::expected<Body, Error> Parser::parse_template() {
  TRY(body, subparse({}));
  if (!is(Tok::Eof)) return std::unexpected(unexpected());
  return body;
}

// body: (DATA | "{{" tuple "}}" | "{%" statement "%}")*   up to one of `end`
std::expected<Body, Error> Parser::subparse(std::initializer_list<std::string_view> end) {
  std::size_t base = stmt_stack_.size();
  auto fail_out = [&](Error e) {
    stmt_stack_.resize(base);
    return std::unexpected(std::move(e));
  };
  while (true) {
    const Token& t = cur();
    if (t.type == Tok::Data) {
      next();
      std::string_view text = t.text;
      if (std::memchr(text.data(), '\r', text.size())) {
        // Line breaks in template data come out as "\n", as Jinja writes them.
        std::string norm;
        norm.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
          if (text[i] == '\r') {
            norm += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
          } else {
            norm += text[i];
          }
        }
        text = prog_.arena.copy_text(norm);
      }
      auto* s = stmt<TextStmt>(StmtKind::Text, t.line);
      s->text = text;
      stmt_stack_.push_back(s);
    } else if (t.type == Tok::VarBegin) {
      next();
      auto e = parse_tuple(false, true);
      if (!e) return fail_out(e.error());
      auto close = expect(Tok::VarEnd, "end of print statement");
      if (!close) return fail_out(close.error());
      auto* s = stmt<PrintStmt>(StmtKind::Print, t.line);
      s->expr = *e;
      stmt_stack_.push_back(s);
    } else if (t.type == Tok::BlockBegin) {
      next();
      if (is(Tok::Name) && std::find(end.begin(), end.end(), cur().text) != end.end()) return take_stmts(base);
      auto s = parse_statement();
      if (!s) return fail_out(s.error());
      auto close = expect(Tok::BlockEnd, "end of statement block");
      if (!close) return fail_out(close.error());
      stmt_stack_.push_back(*s);
    } else if (t.type == Tok::Eof) {
      if (end.size() != 0)
        return fail_out(fail("unexpected end of template, expected '" + join_names(end) + "'"));
      return take_stmts(base);
    } else {
      return fail_out(unexpected());
    }
  }
}

// statements: [":"] "%}" body <end name>   (the end name is consumed when drop_needle)
std::expected<Body, Error> Parser::parse_statements(std::initializer_list<std::string_view> end, bool drop_needle) {
  skip(Tok::Colon);
  TRY(close, expect(Tok::BlockEnd, "end of statement block"));
  (void)close;
  TRY(body, subparse(end));
  if (drop_needle) next();
  return body;
}

// statement: NAME ...   dispatched on the statement name
std::expected<Stmt*, Error> Parser::parse_statement() {
  VANTREL_DEPTH_GUARD();
  const Token& t = cur();
  if (t.type != Tok::Name) {
    if (t.type == Tok::Eof) return std::unexpected(fail("unexpected end of template, expected a statement name"));
    return std::unexpected(fail("tag name expected"));
  }
  std::string_view n = t.text;
  if (n == "if") return parse_if();
  if (n == "for") return parse_for();
  if (n == "set") return parse_set();
  if (n == "with") return parse_with();
  if (n == "filter") return parse_filter_block();
  if (n == "autoescape") return parse_autoescape();
  if (n == "do") return parse_do();
  if (is_closing_word(n)) return std::unexpected(fail("unexpected '" + std::string(n) + "'"));
  return std::unexpected(fail("unknown statement " + std::string(n)));
}

// if: "if" tuple_nocond body ("elif" tuple_nocond body)* ["else" body] "endif"
std::expected<Stmt*, Error> Parser::parse_if() {
  int line = next().line;
  std::vector<Branch> branches;
  Body else_body{};
  while (true) {
    TRY(test, parse_tuple(false, false));
    TRY(body, parse_statements({"elif", "else", "endif"}, false));
    branches.push_back({test, body});
    const Token& t = next();
    if (t.text == "elif") continue;
    if (t.text == "else") {
      TRY(eb, parse_statements({"endif"}, true));
      else_body = eb;
    }
    break;
  }
  auto* s = stmt<IfStmt>(StmtKind::If, line);
  s->branches = prog_.arena.copy(branches.data(), branches.size());
  s->else_body = else_body;
  return s;
}

// for: "for" assign_target "in" tuple_nocond ["if" expression] ["recursive"] body ["else" body] "endfor"
std::expected<Stmt*, Error> Parser::parse_for() {
  int line = next().line;
  TRY(target, parse_assign_target(true, "in"));
  TRY(in, expect_name("in"));
  (void)in;
  TRY(iter, parse_tuple(false, false, "recursive"));
  Expr* filter = nullptr;
  if (skip_name("if")) {
    TRY(f, parse_expression());
    filter = f;
  }
  bool recursive = skip_name("recursive");
  int reads = loop_reads_;
  TRY(body, parse_statements({"endfor", "else"}, false));
  bool uses_loop = loop_reads_ != reads;
  Body else_body{};
  if (next().text == "else") {
    TRY(eb, parse_statements({"endfor"}, true));
    else_body = eb;
  }
  auto* s = stmt<ForStmt>(StmtKind::For, line);
  s->target = target;
  s->iter = iter;
  s->filter = filter;
  s->recursive = recursive;
  s->body_uses_loop = uses_loop;
  s->body = body;
  s->else_body = else_body;
  return s;
}

// set: "set" assign_target "=" tuple | "set" assign_target [filter_chain] body "endset"
std::expected<Stmt*, Error> Parser::parse_set() {
  int line = next().line;
  TRY(target, parse_assign_target(true, {}, true));
  if (skip(Tok::Assign)) {
    TRY(value, parse_tuple());
    auto* s = stmt<SetStmt>(StmtKind::Set, line);
    s->target = target;
    s->value = value;
    return s;
  }
  TRY(filter, parse_filter(nullptr, false));
  TRY(body, parse_statements({"endset"}, true));
  auto* s = stmt<SetBlockStmt>(StmtKind::SetBlock, line);
  s->target = target;
  s->filter = filter;
  s->body = body;
  return s;
}

// with: "with" [assign_target "=" expression ("," assign_target "=" expression)*] body "endwith"
std::expected<Stmt*, Error> Parser::parse_with() {
  int line = next().line;
  std::vector<Expr*> targets, values;
  while (!is(Tok::BlockEnd)) {
    if (!targets.empty()) {
      TRY(c, expect(Tok::Comma, ","));
      (void)c;
    }
    TRY(target, parse_assign_target());
    TRY(eq, expect(Tok::Assign, "="));
    (void)eq;
    TRY(value, parse_expression());
    targets.push_back(target);
    values.push_back(value);
  }
  TRY(body, parse_statements({"endwith"}, true));
  auto* s = stmt<WithStmt>(StmtKind::With, line);
  s->targets = prog_.arena.copy(targets.data(), targets.size());
  s->values = prog_.arena.copy(values.data(), values.size());
  s->body = body;
  return s;
}

// filter_block: "filter" filter_chain body "endfilter"
std::expected<Stmt*, Error> Parser::parse_filter_block() {
  int line = next().line;
  TRY(filter, parse_filter(nullptr, true));
  TRY(body, parse_statements({"endfilter"}, true));
  auto* s = stmt<FilterBlockStmt>(StmtKind::FilterBlock, line);
  s->filter = filter;
  s->body = body;
  return s;
}

// autoescape: "autoescape" expression body "endautoescape"   (no effect: output is never escaped)
std::expected<Stmt*, Error> Parser::parse_autoescape() {
  int line = next().line;
  TRY(value, parse_expression());
  TRY(body, parse_statements({"endautoescape"}, true));
  auto* s = stmt<AutoescapeStmt>(StmtKind::Autoescape, line);
  s->value = value;
  s->body = body;
  return s;
}

// do: "do" tuple
std::expected<Stmt*, Error> Parser::parse_do() {
  int line = next().line;
  TRY(e, parse_tuple());
  auto* s = stmt<PrintStmt>(StmtKind::Do, line);
  s->expr = e;
  return s;
}

std::expected<void, Error> parse_program(Program& program, std::string_view source) {
  thread_local std::vector<Token> tokens;
  tokens.clear();
  auto lexed = tokenize(source, tokens);
  if (!lexed) return lexed;
  Parser parser(program, tokens, program.env->limits.max_parse_depth);
  auto body = parser.parse_template();
  if (!body) return std::unexpected(body.error());
  program.body = *body;
  if (tokens.capacity() > (1u << 16)) std::vector<Token>().swap(tokens);  // keep no large buffer around
  return {};
}

}  // namespace vantrel::engine::detail
