#pragma once
// A positioned node tree that the YAML and TOML readers build from their parsers, and
// the record reader that turns it into a definition with the shared shape messages.
//
// Nodes live in an arena owned by `Tree`, so addresses are stable while the tree
// grows, an alias can point at the node it repeats without copying it, and a tree
// of any depth is freed without recursion.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/library/definition.h"
#include "vantrel/library/error.h"

namespace vantrel::library::tree {

// 1-based line and column as messages show them; 0-based byte offset into the text.
struct Mark {
    std::uint32_t line = 1;
    std::uint32_t column = 1;
    std::size_t offset = 0;
};

enum class Kind : std::uint8_t {
    Null,
    Bool,
    Signed,    // int_value; negative integers
    Unsigned,  // uint_value; non-negative integers
    Float,     // float_value; may be NaN or infinite (YAML .nan, .inf)
    String,    // text
    Datetime,  // text in TOML date-time notation; read as {kTomlDatetimeKey: text}
    Sequence,  // children are the items
    Mapping,   // children alternate key, value; document order, duplicates kept
    Alias,     // target: the anchored node this one repeats (YAML)
    // A point the document could not be read past (a syntax error, an undefined
    // anchor, nesting beyond the limit): `text` is the reader's complete error text,
    // reported as-is when reading reaches this node.
    Stop,
};

struct Node {
    Kind kind = Kind::Null;
    // YAML scalars: `text` holds the scalar as written whatever its kind, because a
    // field that wants text takes any scalar's written form.
    bool scalar_text = false;
    bool boolean = false;
    std::int64_t int_value = 0;
    std::uint64_t uint_value = 0;
    double float_value = 0;
    std::string text;
    std::vector<const Node*> children;
    const Node* target = nullptr;
    Mark start;
    Mark end;

    std::size_t size() const { return kind == Kind::Mapping ? children.size() / 2 : children.size(); }
    const Node& item(std::size_t i) const { return *children[i]; }
    const Node& key(std::size_t i) const { return *children[2 * i]; }
    const Node& value(std::size_t i) const { return *children[2 * i + 1]; }
};

class Tree {
public:
    Node& make(Kind kind, Mark start, Mark end = {}) {
        Node& n = nodes_.emplace_back();
        n.kind = kind;
        n.start = start;
        n.end = end;
        return n;
    }
    Node& make_string(std::string text, Mark start, Mark end = {}) {
        Node& n = make(Kind::String, start, end);
        n.text = std::move(text);
        return n;
    }
    static void append(Node& sequence, const Node& item) { sequence.children.push_back(&item); }
    static void insert(Node& mapping, const Node& key, const Node& value) {
        mapping.children.push_back(&key);
        mapping.children.push_back(&value);
    }

    const Node* root = nullptr;

private:
    std::deque<Node> nodes_;
};

struct Options {
    // TOML: a variable or a variant may be written as an array of its field values.
    bool positional_nested_records = false;
    // YAML: a field that wants text takes the written form of any scalar
    // (`name: 42` names the prompt "42"); otherwise only a String node is text.
    bool scalars_as_text = false;
    // YAML: the number of parse events of the document; alias jumps (and nodes
    // visited) beyond limits::kAliasJumpsPerEvent per event fail with "repetition limit exceeded".
    // 0 turns the limit off, for trees that hold no aliases.
    std::size_t event_count = 0;
    // YAML: the size of the document's text; what reading produces is bounded by
    // limits::kExpansionFactor times it (at least limits::kExpansionFloor). Read only
    // while event_count is not 0.
    std::size_t text_size = 0;
};

// One step of the path from the document root to the offending node.
struct PathStep {
    std::string key;        // a mapping key, when !is_index
    std::size_t index = 0;  // a sequence position, when is_index
    bool is_index = false;
};

struct TreeError {
    // The shape message; or, when `complete`, the whole error text (a Stop node's
    // text, the recursion or repetition limit) that no reader frames further.
    std::string message;
    bool complete = false;
    // Dotted like `variables.topic` ("" at the root, "[0]" for sequence items).
    std::string path;
    std::vector<PathStep> steps;
    // The node to frame with: the offending value; for a missing or duplicate field,
    // an empty name and a `type` that fits neither form, the record's own mapping.
    const Node* node = nullptr;
    // A complete error that names a position: the position, with the message that
    // precedes it (a Stop node's site is its reader's to give).
    std::optional<ErrorSite> site;
};

std::expected<PromptDefinition, TreeError> read_definition_tree(const Node& root, const Options& options);

// Any node as a document value (mapping keys by their text, the last duplicate wins,
// NaN and infinities as null, a date-time as its marker object).
std::expected<doc::Value, TreeError> read_value_tree(const Node& root, const Options& options);

}  // namespace vantrel::library::tree
