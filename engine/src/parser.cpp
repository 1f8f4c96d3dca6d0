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

// template: body EOF
Parsed<Body> Parser::parse_template() {
    TRY(body, subparse({}));
    if (!is(Tok::Eof)) return std::unexpected(unexpected());
    return body;
}

// body: (DATA | "{{" tuple "}}" | "{%" statement "%}")*   up to one of `end`
Parsed<Body> Parser::subparse(std::initializer_list<Kw> end) {
    std::size_t base = stmt_stack_.size();
    auto fail_out = [&](Failed e) {
        stmt_stack_.resize(base);
        return std::unexpected(e);
    };
    while (true) {
        const Token& t = cur();
        if (t.type == Tok::Data) {
            next();
            std::string_view text = t.text;
            if (source_has_cr_ && std::memchr(text.data(), '\r', text.size())) {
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
            const int line = t.line;  // `t` goes with its stretch in close_tag
            const char* const tag_text = t.text.data() + t.text.size();
            next();
            // Print tags mostly hold a single expression: go to it without the
            // tuple rule's setup, which only matters once a "," follows.
            Parsed<Expr*> e;
            if (starts_operand()) {
                const int first_line = cur().line;
                e = parse_expression();
                if (e && is(Tok::Comma)) e = parse_tuple_rest(*e, first_line, false, true, Kw::None, false);
            } else {
                e = parse_tuple(false, true);
            }
            if (!e) return fail_out(e.error());
            if (prog_.env->marks_print_tag && is(Tok::VarEnd)) {
                e = mark_print_tag(*e,
                                   std::string_view(tag_text, static_cast<std::size_t>(cur().text.data() - tag_text)));
                if (!e) return fail_out(e.error());
            }
            auto close = close_tag(Tok::VarEnd, "end of print statement");
            if (!close) return fail_out(close.error());
            auto* s = stmt<PrintStmt>(StmtKind::Print, line);
            s->expr = *e;
            stmt_stack_.push_back(s);
        } else if (t.type == Tok::BlockBegin) {
            next();
            if (const Kw k = cur().kw; k != Kw::None && std::find(end.begin(), end.end(), k) != end.end())
                return take_stmts(base);
            auto s = parse_statement();
            if (!s) return fail_out(s.error());
            auto close = close_tag(Tok::BlockEnd, "end of statement block");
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

// statements: [":"] "%}" body <end name>   (the end name is consumed when drop_needle)
Parsed<Body> Parser::parse_statements(std::initializer_list<Kw> end, bool drop_needle) {
    skip(Tok::Colon);
    CHECK(close_tag(Tok::BlockEnd, "end of statement block"));
    TRY(body, subparse(end));
    if (drop_needle) next();
    return body;
}

// statement: NAME ...   dispatched on the statement name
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

// if: "if" tuple_nocond body ("elif" tuple_nocond body)* ["else" body] "endif"
Parsed<Stmt*> Parser::parse_if() {
    int line = next().line;
    const std::size_t base = branch_stack_.size();
    auto fail_out = [&](Failed e) {
        branch_stack_.resize(base);
        return std::unexpected(e);
    };
    Body else_body{};
    while (true) {
        auto test = parse_tuple(false, false);
        if (!test) return fail_out(test.error());
        auto body = parse_statements({Kw::Elif, Kw::Else, Kw::Endif}, false);
        if (!body) return fail_out(body.error());
        branch_stack_.push_back({*test, *body});
        const Token& t = next();
        if (t.kw == Kw::Elif) continue;
        if (t.kw == Kw::Else) {
            auto eb = parse_statements({Kw::Endif}, true);
            if (!eb) return fail_out(eb.error());
            else_body = *eb;
        }
        break;
    }
    auto* s = stmt<IfStmt>(StmtKind::If, line);
    s->branches = prog_.arena.copy(branch_stack_.data() + base, branch_stack_.size() - base);
    branch_stack_.resize(base);
    s->else_body = else_body;
    return s;
}

// for: "for" assign_target "in" tuple_nocond ["if" expression] ["recursive"] body ["else" body] "endfor"
Parsed<Stmt*> Parser::parse_for() {
    int line = next().line;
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
    const int debug_reads = debug_reads_;
    const std::size_t attrs = loop_attrs_.size();
    TRY(body, parse_statements({Kw::Endfor, Kw::Else}, false));
    const int body_reads = loop_reads_ - reads;
    const bool uses_loop = body_reads != 0;
    // Reads outside the bodies of nested loops are this loop's own.
    const bool only_attributes = body_reads - (loop_claimed_ - claimed) == static_cast<int>(loop_attrs_.size() - attrs);
    bool state_only =
        uses_loop && !recursive && only_attributes && loop_stores_ == stores && debug_reads_ == debug_reads;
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
    auto* s = stmt<ForStmt>(StmtKind::For, line);
    s->target = target;
    s->iter = iter;
    s->filter = filter;
    s->recursive = recursive;
    s->body_uses_loop = uses_loop;
    s->loop_state_only = state_only;
    s->body = body;
    s->else_body = else_body;
    return s;
}

// set: "set" assign_target "=" tuple | "set" assign_target [filter_chain] body "endset"
Parsed<Stmt*> Parser::parse_set() {
    int line = next().line;
    TRY(target, parse_assign_target(true, Kw::None, true));
    if (skip(Tok::Assign)) {
        TRY(value, parse_tuple());
        auto* s = stmt<SetStmt>(StmtKind::Set, line);
        s->target = target;
        s->value = value;
        return s;
    }
    TRY(filter, parse_filter(nullptr, false));
    TRY(body, parse_statements({Kw::Endset}, true));
    auto* s = stmt<SetBlockStmt>(StmtKind::SetBlock, line);
    s->target = target;
    s->filter = filter;
    s->body = body;
    return s;
}

// with: "with" [assign_target "=" expression ("," assign_target "=" expression)*] body "endwith"
Parsed<Stmt*> Parser::parse_with() {
    int line = next().line;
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
    auto* s = stmt<WithStmt>(StmtKind::With, line);
    s->targets = prog_.arena.copy(targets.data(), targets.size());
    s->values = prog_.arena.copy(values.data(), values.size());
    s->body = body;
    return s;
}

// filter_block: "filter" filter_chain body "endfilter"
Parsed<Stmt*> Parser::parse_filter_block() {
    int line = next().line;
    TRY(filter, parse_filter(nullptr, true));
    TRY(body, parse_statements({Kw::Endfilter}, true));
    auto* s = stmt<FilterBlockStmt>(StmtKind::FilterBlock, line);
    s->filter = filter;
    s->body = body;
    return s;
}

// autoescape: "autoescape" expression body "endautoescape"   (no effect: output is never escaped)
Parsed<Stmt*> Parser::parse_autoescape() {
    int line = next().line;
    TRY(value, parse_expression());
    TRY(body, parse_statements({Kw::Endautoescape}, true));
    auto* s = stmt<AutoescapeStmt>(StmtKind::Autoescape, line);
    s->value = value;
    s->body = body;
    return s;
}

// do: "do" tuple
Parsed<Stmt*> Parser::parse_do() {
    int line = next().line;
    TRY(e, parse_tuple());
    auto* s = stmt<PrintStmt>(StmtKind::Do, line);
    s->expr = e;
    return s;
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
