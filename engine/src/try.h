#pragma once
// Early return for std::expected results, so the parser and the evaluator read as
// straight-line code. The value is moved out: copying Values here was measurable.

#include <expected>
#include <utility>

#define TRY(var, expr)                                     \
    auto var##_r = (expr);                                 \
    if (!var##_r) return std::unexpected(var##_r.error()); \
    auto var = std::move(*var##_r)

#define CHECK(expr) \
    if (auto check_ = (expr); !check_) return std::unexpected(check_.error())
