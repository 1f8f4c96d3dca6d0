#pragma once
// Shared helpers for the library's tests: definitions built field by field,
// the single error row most failures carry, the engine's table and file
// helpers, and where the public conformance suites are found.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "../../engine/tests/test_support.h"
#include "vantrel/library/prompt.h"

namespace vantrel::library::testing {

using engine::testing::Case;
using engine::testing::expect_each;
using engine::testing::slurp;

inline PromptVariable var(bool trusted = true, std::optional<std::string> description = std::nullopt) {
    PromptVariable v;
    v.trusted = trusted;
    v.description = std::move(description);
    return v;
}

inline PromptVariant variant(std::string body) {
    PromptVariant v;
    v.body = std::move(body);
    return v;
}

struct Row {
    std::string field, code, message;
};

// A render-kind error with exactly this one row.
inline void expect_row(const PromptError& error, const Row& row, const std::string& label) {
    ASSERT_EQ(error.kind(), PromptError::Kind::Render) << label;
    ASSERT_EQ(error.rows().size(), 1u) << label;
    EXPECT_EQ(error.rows()[0].field, row.field) << label;
    EXPECT_EQ(error.rows()[0].code, row.code) << label;
    EXPECT_EQ(error.rows()[0].message, row.message) << label;
}

// "ok " and the written form of what a reader read, or the reader's error text.
inline std::string written_or_error(const auto& result, auto write) {
    return result ? "ok " + write(*result) : result.error();
}

// A labelled row of a parametrized test; instances are named by `ByLabel`.
struct Labelled {
    const char* label;
    std::string input;
    std::string expected;
};

struct ByLabel {
    template <class Info>
    std::string operator()(const Info& info) const {
        return std::string(info.param.label);
    }
};

// The message of a template that reads a variable its prompt does not declare.
inline std::string undeclared(const std::string& name, const std::string& arm) {
    return "template references undeclared variable `" + name + "` (variant `" + arm +
           "`); add it to the prompt's `variables`";
}

// The public conformance suites are data we did not write and do not ship: the tests
// that read them find them in the folder named by VANTREL_CONFORMANCE_DIR, and are
// skipped with that reason when it is not set. A set name that holds no suite fails.
inline constexpr const char* kConformanceUnset =
    "VANTREL_CONFORMANCE_DIR is not set (the folder holding the json/ and toml/ conformance suites)";

// Empty when the variable is unset or empty.
inline std::filesystem::path conformance_dir() {
    const char* dir = std::getenv("VANTREL_CONFORMANCE_DIR");
    return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path();
}

}  // namespace vantrel::library::testing
