/*
 * Reads TOML into a prompt definition or a plain document value in two stages: toml_syntax::parse
 * builds a positioned node tree, then a tree reader walks it. A syntax error is framed at its
 * start and end marks. A shape error is framed at the offending node when there is one; otherwise
 * it is reported with its dotted path. A complete error passes through unframed unless it carries
 * a site. The string-returning entry points keep only the text through text_only.
 */
#include "vantrel/library/toml.h"

#include "toml_frame.h"
#include "toml_syntax.h"
#include "tree.h"

namespace vantrel::library {

namespace {

tree::Options toml_options() {
    tree::Options options;
    // TOML lets a variable or variant be written as an array of its field values; read_record
    // still never takes the definition itself in that form.
    options.positional_nested_records = true;
    return options;
}

ReadError syntax_failure(std::string_view text, const toml_syntax::SyntaxError& e) {
    return toml_frame::framed(text, e.start, e.end, e.message);
}

ReadError shape_failure(std::string_view text, const tree::TreeError& e) {
    if (e.complete) {
        // The tree's own depth limit words its position the JSON way; frame it instead.
        if (e.node && e.site) return toml_frame::framed(text, e.node->start, e.node->end, e.site->detail);
        return ReadError{e.message, std::nullopt};
    }
    if (e.node) return toml_frame::framed(text, e.node->start, e.node->end, e.message);
    return ReadError{toml_frame::unframed(e.message, e.path), std::nullopt};
}

// The text parsed into a tree, then read by `read` (a tree reader).
template <class T>
std::expected<T, ReadError> read_toml(std::string_view text,
                                      std::expected<T, tree::TreeError> (*read)(const tree::Node&,
                                                                                const tree::Options&)) {
    tree::Tree t;
    if (auto parsed = toml_syntax::parse(text, t); !parsed)
        return std::unexpected(syntax_failure(text, parsed.error()));
    // The tree's nodes live in t, so the read has to finish before t goes out of scope.
    auto value = read(*t.root, toml_options());
    if (!value) return std::unexpected(shape_failure(text, value.error()));
    return std::move(*value);
}

}  // namespace

std::expected<PromptDefinition, ReadError> read_definition_toml_sited(std::string_view text) {
    return read_toml(text, tree::read_definition_tree);
}

std::expected<PromptDefinition, std::string> read_definition_toml(std::string_view text) {
    return text_only(read_definition_toml_sited(text));
}

std::expected<doc::Value, std::string> parse_toml_document(std::string_view text) {
    return text_only(read_toml(text, tree::read_value_tree));
}

}  // namespace vantrel::library
