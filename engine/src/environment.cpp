#include "vantrel/engine/environment.h"

#include <algorithm>
#include <new>

#include "analysis.h"
#include "lexer.h"
#include "parser.h"
#include "program.h"
#include "renderer.h"

namespace vantrel::engine {

namespace {

// The settings of a new environment, shared until one is changed (every
// change copies first, see add_filter): building an environment per render
// then allocates nothing unless it adds a filter or sets limits.
const std::shared_ptr<detail::EnvState>& default_state() {
    static const auto state = std::make_shared<detail::EnvState>();
    return state;
}

}  // namespace

Environment::Environment() : state_(default_state()) {}

void Environment::add_filter(std::string name, UserFilter f, UserAppender append) {
    // Templates compiled earlier keep the filters they were compiled with.
    if (state_.use_count() > 1) state_ = std::make_shared<detail::EnvState>(*state_);
    for (auto& existing : state_->filters) {
        if (existing.name == name) {
            existing.value = std::move(f);
            existing.append = std::move(append);
            return;
        }
    }
    state_->filters.push_back({std::move(name), std::move(f), std::move(append)});
}

void Environment::set_limits(const Limits& limits) {
    if (state_.use_count() > 1) state_ = std::make_shared<detail::EnvState>(*state_);
    state_->limits = limits;
}

void Environment::set_untrusted_printer(UntrustedPrinter print, std::string marking_filter) {
    if (state_.use_count() > 1) state_ = std::make_shared<detail::EnvState>(*state_);
    state_->print_untrusted = print;
    state_->marking_filter = std::move(marking_filter);
}

void Environment::mark_print_tags(PrintTagTest test) {
    if (state_.use_count() > 1) state_ = std::make_shared<detail::EnvState>(*state_);
    state_->marks_print_tag = std::move(test);
}

const Limits& Environment::limits() const { return state_->limits; }

std::expected<Template, Error> Environment::compile(std::string_view template_name, std::string source) const {
    auto program = std::make_shared<detail::Program>();
    program->name = std::string(template_name);
    program->source = std::move(source);
    program->env = state_;
    auto parsed = detail::parse_program(*program, detail::drop_trailing_newline(program->source));
    if (!parsed) {
        Error e = parsed.error();
        e.name = program->name;
        return std::unexpected(std::move(e));
    }
    return Template(std::move(program));
}

std::expected<std::string, Error> Template::render(const Value& context, std::span<const std::string_view> untrusted,
                                                   RenderStats* stats) const {
    std::expected<void, Error> done;
    std::string out;
    // An allocation that fails anywhere in the render (the engine's own, or a
    // user filter's) ends it like any other limit; nothing of it is kept.
    try {
        detail::Renderer r(*program_, context, untrusted);
        // Loops make output outgrow the source; a few kilobytes up front spare
        // small templates (the usual kind) the copies of growing it.
        out.reserve(std::max<std::size_t>(program_->source.size() + program_->source.size() / 2 + 64, 4096));
        done = r.run(out);
        if (stats != nullptr) stats->work = r.budget().used;
    } catch (const std::bad_alloc&) {
        std::string().swap(out);
        done = std::unexpected(make_error(ErrorKind::LimitExceeded, "render ran out of memory"));
    }
    if (!done) {
        Error e = done.error();
        if (e.name.empty()) e.name = program_->name;
        return std::unexpected(std::move(e));
    }
    return out;
}

std::vector<std::string> Template::undeclared_variables() const { return detail::undeclared_names(program_->body); }

const std::string& Template::name() const { return program_->name; }

}  // namespace vantrel::engine
