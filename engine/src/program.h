#pragma once
// A compiled template: the owned source, the arena with its syntax tree and
// the environment settings it was compiled under.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ast.h"
#include "vantrel/engine/environment.h"

namespace vantrel::engine::detail {

struct UserFilterEntry {
    std::string name;
    Environment::UserFilter value;
    Environment::UserAppender append;  // may be empty
};

struct EnvState {
    std::vector<UserFilterEntry> filters;
    Limits limits;
    Environment::UntrustedPrinter print_untrusted = nullptr;  // set for guarded renders
    std::string marking_filter;
    Environment::PrintTagTest marks_print_tag;  // see Environment::mark_print_tags

    const UserFilterEntry* find_filter(std::string_view name) const {
        for (const auto& f : filters)
            if (f.name == name) return &f;
        return nullptr;
    }
};

struct Program {
    std::string name;
    std::string source;
    std::shared_ptr<const EnvState> env;
    Arena arena;
    Body body;
    ConstExpr* consts = nullptr;

    // User-provided so make_shared does not zero the 8 KiB inline arena.
    Program() {}
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        for (ConstExpr* c = consts; c; c = c->next_const) c->value.~Value();
    }
};

}  // namespace vantrel::engine::detail
