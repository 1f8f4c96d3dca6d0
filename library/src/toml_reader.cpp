#include "vantrel/library/toml.h"

#include "toml_frame.h"
#include "toml_syntax.h"
#include "tree.h"

namespace vantrel::library {

namespace {

tree::Options toml_options() {
    tree::Options options;
    options.positional_nested_records = true;
    return options;
}

std::string syntax_text(std::string_view text, const toml_syntax::SyntaxError& e) {
    return toml_frame::framed(text, e.start, e.end, e.message);
}

std::string shape_text(std::string_view text, const tree::TreeError& e) {
    if (e.complete) {
        // The tree's own depth limit words its position the JSON way; frame it instead.
        constexpr std::string_view kDepth = "recursion limit exceeded";
        if (e.node && std::string_view(e.message).starts_with(kDepth))
            return toml_frame::framed(text, e.node->start, e.node->end, kDepth);
        return e.message;
    }
    if (e.node) return toml_frame::framed(text, e.node->start, e.node->end, e.message);
    return toml_frame::unframed(e.message, e.path);
}

// The text parsed into a tree, then read by `read` (a tree reader).
template <class T>
std::expected<T, std::string> read_toml(std::string_view text,
                                        std::expected<T, tree::TreeError> (*read)(const tree::Node&,
                                                                                  const tree::Options&)) {
    tree::Tree t;
    if (auto parsed = toml_syntax::parse(text, t); !parsed) return std::unexpected(syntax_text(text, parsed.error()));
    auto value = read(*t.root, toml_options());
    if (!value) return std::unexpected(shape_text(text, value.error()));
    return std::move(*value);
}

}  // namespace

std::expected<PromptDefinition, std::string> read_definition_toml(std::string_view text) {
    return read_toml(text, tree::read_definition_tree);
}

std::expected<doc::Value, std::string> parse_toml_document(std::string_view text) {
    return read_toml(text, tree::read_value_tree);
}

}  // namespace vantrel::library
