// Statement grammar. Only if/for/set/with/filter/autoescape/do (and raw,
// handled by the lexer) exist; every other statement name is a syntax error
// "unknown statement <name>".
#include "parser.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include "try.h"
#include "vantrel/engine/lexical.h"

namespace vantrel::engine::detail {

namespace {

bool is_closing_word(Kw k) {
    switch (k) {
        case Kw::Elif:
        case Kw::Else:
        case Kw::Endautoescape:
        case Kw::Endfilter:
        case Kw::Endfor:
        case Kw::Endif:
        case Kw::Endraw:
        case Kw::Endset:
        case Kw::Endwith: return true;
        default: return false;
    }
}

std::string join_names(std::initializer_list<Kw> names) {
    std::string out;
    std::size_t i = 0;
    for (Kw n : names) {
        if (i++) out += i == names.size() ? "' or '" : "', '";
        out += keyword_text(n);
    }
    return out;
}

}  // namespace

Body Parser::take_stmts(std::size_t base) {
    auto s = prog_.arena.copy(stmt_stack_.data() + base, stmt_stack_.size() - base);
    stmt_stack_.resize(base);
    return s;
}

// template := body EOF
Parsed<Body> Parser::parse_template() {
    TRY(body, subparse({}));
    if (!is(Tok::Eof)) return std::unexpected(unexpected());
    return body;
}

// Template data with its line breaks as "\n", as Jinja writes them.
std::string_view Parser::normalised_breaks(std::string_view text) {
    std::string norm;
    norm.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        norm += text[i] == '\r' ? '\n' : text[i];
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return prog_.arena.copy_text(norm);
}

// The statement for a run of template data.
inline Stmt* Parser::text_stmt(const Token& t) {
    std::string_view text = t.text;
    if (source_has_cr_ && std::memchr(text.data(), '\r', text.size())) [[unlikely]]
        text = normalised_breaks(text);
    return stmt<TextStmt>(StmtKind::Text, t.line, text);
}

// print_tuple := tuple   (of a print tag: mostly one expression, which goes
//   straight to parse_expression without the tuple rule's setup)
inline Parsed<Expr*> Parser::parse_print_tuple() {
    if (!starts_operand()) return parse_tuple(false, true);
    const int line = cur().line;
    TRY(first, parse_expression());
    if (!is(Tok::Comma)) return first;
    return parse_tuple_rest(first, line, false, true, Kw::None, false);
}

// body := (DATA | '{{' tuple '}}' | '{%' statement '%}')*   up to one of `end`
Parsed<Body> Parser::subparse(std::initializer_list<Kw> end) {
    const std::size_t base = stmt_stack_.size();
    while (true) {
        const Token& t = cur();
        if (t.type == Tok::Data) {
            next();
            stmt_stack_.push_back(text_stmt(t));
        } else if (t.type == Tok::VarBegin) {
            const char* const tag_text = t.text.data() + t.text.size();
            const int line = next().line;  // `t` goes with its stretch in close_tag
            TRY(parsed, parse_print_tuple());
            Expr* e = parsed;
            if (prog_.env->marks_print_tag && is(Tok::VarEnd)) {
                TRY(marked, mark_print_tag(
                                e, std::string_view(tag_text, static_cast<std::size_t>(cur().text.data() - tag_text))));
                e = marked;
            }
            CHECK(close_tag(Tok::VarEnd, "end of print statement"));
            stmt_stack_.push_back(stmt<PrintStmt>(StmtKind::Print, line, e));
        } else if (t.type == Tok::BlockBegin) {
            next();
            if (const Kw k = cur().kw; k != Kw::None && std::find(end.begin(), end.end(), k) != end.end())
                return take_stmts(base);
            TRY(s, parse_statement());
            CHECK(close_tag(Tok::BlockEnd, "end of statement block"));
            stmt_stack_.push_back(s);
        } else if (t.type == Tok::Eof) {
            if (end.size() != 0)
                return std::unexpected(fail("unexpected end of template, expected '" + join_names(end) + "'"));
            return take_stmts(base);
        } else {
            return std::unexpected(unexpected());
        }
    }
}

// The expression of a print tag whose text the environment's test accepts,
// piped through the marking filter as `(expr) | <marking filter>` would be:
// the filter's line is the one the tag's text ends on, before the white
// space in front of the tag's end.
Parsed<Expr*> Parser::mark_print_tag(Expr* expr, std::string_view text) {
    if (!prog_.env->marks_print_tag(text)) return expr;
    int line = cur().line;
    const std::string_view inner = lexical::trim_space(text);
    const std::string_view trailing = text.substr(static_cast<std::size_t>(inner.data() - text.data()) + inner.size());
    for (std::size_t i = 0; i < trailing.size(); ++i)
        if (trailing[i] == '\n' || (trailing[i] == '\r' && (i + 1 == trailing.size() || trailing[i + 1] != '\n')))
            --line;
    auto* f = node<FilterExpr>(ExprKind::Filter, line);
    f->input = expr;
    f->name = prog_.env->marking_filter;
    f->user = prog_.env->find_filter(f->name);
    if (f->user == nullptr) return std::unexpected(fail("the marking filter is not registered", line));
    if (expr->depth + 1u > max_depth_ * 2) return std::unexpected(fail("expression nested too deeply", line));
    f->depth = static_cast<std::uint16_t>(expr->depth + 1);
    return f;
}

// statements := [':'] '%}' body <end name>   (the end name is consumed when drop_needle)
Parsed<Body> Parser::parse_statements(std::initializer_list<Kw> end, bool drop_needle) {
    skip(Tok::Colon);
    CHECK(close_tag(Tok::BlockEnd, "end of statement block"));
    TRY(body, subparse(end));
    if (drop_needle) next();
    return body;
}

// statement := NAME ...   dispatched on the statement name
Parsed<Stmt*> Parser::parse_statement() {
    VANTREL_DEPTH_GUARD();
    const Token& t = cur();
    if (t.type != Tok::Name) {
        if (t.type == Tok::Eof) return std::unexpected(fail("unexpected end of template, expected a statement name"));
        return std::unexpected(fail("tag name expected"));
    }
    switch (t.kw) {
        case Kw::If: return parse_if();
        case Kw::For: return parse_for();
        case Kw::Set: return parse_set();
        case Kw::With: return parse_with();
        case Kw::Filter: return parse_filter_block();
        case Kw::Autoescape: return parse_autoescape();
        case Kw::Do: return parse_do();
        default: break;
    }
    if (is_closing_word(t.kw)) return std::unexpected(fail("unexpected '" + std::string(t.text) + "'"));
    return std::unexpected(fail("unknown statement " + std::string(t.text)));
}

// if := 'if' tuple_nocond body ('elif' tuple_nocond body)* ['else' body] 'endif'
Parsed<Stmt*> Parser::parse_if() {
    const int line = next().line;
    const std::size_t base = branch_stack_.size();
    Body else_body{};
    while (true) {
        TRY(test, parse_tuple(false, false));
        TRY(body, parse_statements({Kw::Elif, Kw::Else, Kw::Endif}, false));
        branch_stack_.push_back({test, body});
        const Token& t = next();
        if (t.kw == Kw::Elif) continue;
        if (t.kw == Kw::Else) {
            TRY(eb, parse_statements({Kw::Endif}, true));
            else_body = eb;
        }
        break;
    }
    const Span<Branch> branches = prog_.arena.copy(branch_stack_.data() + base, branch_stack_.size() - base);
    branch_stack_.resize(base);
    return stmt<IfStmt>(StmtKind::If, line, branches, else_body);
}

// for := 'for' assign_target 'in' tuple_nocond ['if' expression] ['recursive'] body ['else' body] 'endfor'
Parsed<Stmt*> Parser::parse_for() {
    const int line = next().line;
    const int head_reads = loop_reads_;
    const int stores = loop_stores_;
    TRY(target, parse_assign_target(true, Kw::In));
    CHECK(expect_kw(Kw::In));
    TRY(iter, parse_tuple(false, false, Kw::Recursive));
    Expr* filter = nullptr;
    if (skip_kw(Kw::If)) {
        TRY(f, parse_expression());
        filter = f;
    }
    bool recursive = skip_kw(Kw::Recursive);
    // A recursive loop runs its filter again inside its own body, where its
    // binding of `loop` answers reads that look like the enclosing loop's.
    if (recursive && loop_reads_ != head_reads) ++loop_stores_;
    const int reads = loop_reads_;
    const int claimed = loop_claimed_;
    const int reveal_reads = reveal_reads_;
    const std::size_t attrs = loop_attrs_.size();
    TRY(body, parse_statements({Kw::Endfor, Kw::Else}, false));
    const int body_reads = loop_reads_ - reads;
    const bool uses_loop = body_reads != 0;
    // Reads outside the bodies of nested loops are this loop's own.
    const bool only_attributes = body_reads - (loop_claimed_ - claimed) == static_cast<int>(loop_attrs_.size() - attrs);
    bool state_only =
        uses_loop && !recursive && only_attributes && loop_stores_ == stores && reveal_reads_ == reveal_reads;
    loop_claimed_ = claimed + body_reads;
    const std::size_t body_attrs_end = loop_attrs_.size();
    const int else_reads = loop_reads_;
    Body else_body{};
    if (next().kw == Kw::Else) {
        TRY(eb, parse_statements({Kw::Endfor}, true));
        else_body = eb;
    }
    // The else body sees this loop's binding of `loop` (a loop object over
    // no items) where it has one; its reads, left to the enclosing loop, are
    // not that loop's either.
    if ((uses_loop || recursive) && loop_reads_ != else_reads) {
        state_only = false;
        ++loop_stores_;
    }
    if (state_only) {
        for (std::size_t i = attrs; i < body_attrs_end; ++i) loop_attrs_[i]->kind = ExprKind::LoopAttr;
    }
    loop_attrs_.erase(loop_attrs_.begin() + static_cast<std::ptrdiff_t>(attrs),
                      loop_attrs_.begin() + static_cast<std::ptrdiff_t>(body_attrs_end));
    return stmt<ForStmt>(StmtKind::For, line, target, iter, filter, recursive, uses_loop, state_only, body, else_body);
}

// set := 'set' assign_target '=' tuple | 'set' assign_target [filter_chain] body 'endset'
Parsed<Stmt*> Parser::parse_set() {
    const int line = next().line;
    TRY(target, parse_assign_target(true, Kw::None, true));
    if (skip(Tok::Assign)) {
        TRY(value, parse_tuple());
        return stmt<SetStmt>(StmtKind::Set, line, target, value);
    }
    TRY(filter, parse_filter(nullptr, false));
    TRY(body, parse_statements({Kw::Endset}, true));
    return stmt<SetBlockStmt>(StmtKind::SetBlock, line, target, filter, body);
}

// with := 'with' [assign_target '=' expression (',' assign_target '=' expression)*] body 'endwith'
Parsed<Stmt*> Parser::parse_with() {
    const int line = next().line;
    std::vector<Expr*> targets, values;
    while (!is(Tok::BlockEnd)) {
        if (!targets.empty()) {
            CHECK(expect(Tok::Comma, ","));
        }
        TRY(target, parse_assign_target());
        CHECK(expect(Tok::Assign, "="));
        TRY(value, parse_expression());
        targets.push_back(target);
        values.push_back(value);
    }
    TRY(body, parse_statements({Kw::Endwith}, true));
    return stmt<WithStmt>(StmtKind::With, line, prog_.arena.copy(targets.data(), targets.size()),
                          prog_.arena.copy(values.data(), values.size()), body);
}

// filter_block := 'filter' filter_chain body 'endfilter'
Parsed<Stmt*> Parser::parse_filter_block() {
    const int line = next().line;
    TRY(filter, parse_filter(nullptr, true));
    TRY(body, parse_statements({Kw::Endfilter}, true));
    return stmt<FilterBlockStmt>(StmtKind::FilterBlock, line, filter, body);
}

// autoescape := 'autoescape' expression body 'endautoescape'   (the value turns escaping of the
// body's output on or off; see autoescape.cpp)
Parsed<Stmt*> Parser::parse_autoescape() {
    const int line = next().line;
    TRY(value, parse_expression());
    TRY(body, parse_statements({Kw::Endautoescape}, true));
    return stmt<AutoescapeStmt>(StmtKind::Autoescape, line, value, body);
}

// do := 'do' tuple
Parsed<Stmt*> Parser::parse_do() {
    const int line = next().line;
    TRY(e, parse_tuple());
    return stmt<PrintStmt>(StmtKind::Do, line, e);
}

std::expected<void, Error> parse_program(Program& program, std::string_view source) {
    thread_local ParseScratch scratch;
    std::vector<Token>& tokens = scratch.tokens;
    // `source` is program.source, perhaps less its last line break: the byte
    // past its end is that break or the string's terminating NUL.
    const std::less_equal<const char*> le;  // a total order even across unrelated buffers
    const bool inside = le(program.source.data(), source.data()) &&
                        le(source.data() + source.size(), program.source.data() + program.source.size());
    Lexer& lexer = scratch.lexer;
    lexer.start(source, inside);
    std::expected<void, Error> result;
    if (lexer.fill(tokens)) {
        scratch.stmts.clear();
        scratch.exprs.clear();
        scratch.keywords.clear();
        scratch.branches.clear();
        scratch.operands.clear();
        scratch.loop_attrs.clear();
        Parser parser(program, lexer, tokens, scratch, program.env->limits.max_parse_depth);
        auto body = parser.parse_template();
        if (body) {
            program.body = *body;
        } else {
            result = std::unexpected(std::move(parser.error()));
            // A lexing error anywhere wins over a parse error before it, as if the
            // whole source were lexed first: lex the rest.
            while (!lexer.failed() && !lexer.at_end()) lexer.fill(tokens);
        }
    }
    if (lexer.failed()) result = std::unexpected(std::move(lexer.error()));
    if (tokens.capacity() > (1u << 16)) scratch = ParseScratch();  // keep no large buffers around
    return result;
}

}  // namespace vantrel::engine::detail
