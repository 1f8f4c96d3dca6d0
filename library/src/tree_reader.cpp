/*
 * Walks the positioned node tree into a prompt definition or a plain document value, with one
 * Reader per call holding all walk state. Each read step first resolves its node, which follows
 * aliases, stops at Stop nodes and charges the repetition and expansion budgets. It then checks
 * the kind and recurses, with mappings and sequences going through enter and leave for the depth
 * limit. push and pop keep the path that errors carry. The first failure is stored in error_ and
 * every step returns false after it, so the outermost call hands back that one error.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

#include "read_error.h"
#include "reader_limits.h"
#include "shape.h"
#include "tree.h"
#include "vantrel/library/toml.h"

namespace vantrel::library::tree {

namespace {

using shape::Record;

using limits::kAliasJumpsPerEvent;
using limits::kExpansionFactor;
using limits::kExpansionFloor;
using limits::kExpansionMessage;
using limits::kExpansionNodeBytes;
using limits::kMaxDepth;

// Alias and Stop stand for another node or an error rather than a value of their own.
bool is_scalar(Kind k) { return k != Kind::Sequence && k != Kind::Mapping && k != Kind::Alias && k != Kind::Stop; }

class Reader {
public:
    // All three budgets are products of event_count, so 0 events switches them off. resolve checks
    // the visit and expansion budgets only while jump_limit_ is non-zero. The expansion limit is
    // at least kExpansionFloor rounded down to a multiple of kExpansionFactor, because the max is
    // taken before the multiplication.
    explicit Reader(const Options& options)
        : options_(options),
          jump_limit_(options.event_count * kAliasJumpsPerEvent),
          // Plain reading resolves each node a few times at most; the slack keeps
          // documents without aliases far from the limit.
          visit_limit_(options.event_count * (kAliasJumpsPerEvent + 4)),
          expansion_limit_(std::max(options.text_size, kExpansionFloor / kExpansionFactor) * kExpansionFactor) {}

    // def starts default-constructed, so optional fields that are absent keep their defaults.
    std::expected<PromptDefinition, TreeError> definition(const Node& root) {
        PromptDefinition def;
        if (!read_definition(root, def)) return std::unexpected(std::move(*error_));
        return def;
    }

    std::expected<doc::Value, TreeError> value(const Node& root) {
        doc::Value v;
        if (!read_value(&root, v)) return std::unexpected(std::move(*error_));
        return v;
    }

private:
    // Every read step returns false once `error_` holds the first failure.

    bool fail(std::string message, const Node* node) {
        // The path is captured as dotted text and as steps here, before callers pop their steps;
        // the plain message is framed later by the notation's reader.
        error_ = TreeError{std::move(message), false, render_path(), path_, node, std::nullopt};
        return false;
    }

    bool fail_complete(std::string text, const Node* node, std::optional<ErrorSite> site = std::nullopt) {
        // Among this file's callers, only enter passes a site; a Stop node's text already holds
        // its position.
        error_ = TreeError{std::move(text), true, render_path(), path_, node, std::move(site)};
        return false;
    }

    // An alias stands for its anchored node. Jumps are limited to 100 per event of
    // the document; since one jump can repeat a large subtree, the nodes visited are
    // limited likewise, so nested aliases (billion laughs) stop in bounded time and memory.
    // Every node read is also charged what it adds to the result (its text and a node's
    // share), so that few aliases of a large scalar cannot copy it past the size bound.
    bool resolve(const Node*& node) {
        // Every resolve counts as one visit, alias or not, so repeated reads of a large subtree
        // through aliases count every node they touch.
        if (jump_limit_ && ++visits_ > visit_limit_) return fail_complete("repetition limit exceeded", nullptr);
        while (node->kind == Kind::Alias) {
            // A chain of aliases is followed to its first non-alias, and each hop counts as one
            // jump.
            if (jump_limit_ && ++jumps_ > jump_limit_) return fail_complete("repetition limit exceeded", nullptr);
            node = node->target;
        }
        if (node->kind == Kind::Stop) return fail_complete(node->text, node);
        if (jump_limit_) {
            // A string of n bytes read k times through aliases adds k·(kExpansionNodeBytes + n)
            // here.
            expanded_ += kExpansionNodeBytes + node->text.size();
            if (expanded_ > expansion_limit_) return fail_complete(std::string(kExpansionMessage), nullptr);
        }
        return true;
    }

    // Entering a sequence or mapping; the caller calls leave() after it.
    bool enter(const Node& node) {
        // depth_ counts the mappings and sequences entered and not yet left. A failing step
        // returns without leave(), and no read follows the first failure.
        if (depth_ >= kMaxDepth) {
            ReadError e = positioned(std::string(limits::kDepthExceeded), node.start.line, node.start.column);
            return fail_complete(std::move(e.text), &node, std::move(e.site));
        }
        ++depth_;
        return true;
    }
    void leave() { --depth_; }

    // Keys join with '.' and an index is appended as [i], with a '.' first when the index leads.
    // So the steps variables, 2 render "variables[2]", and the steps 0, body render ".[0].body".
    std::string render_path() const {
        std::string out;
        for (const PathStep& s : path_) {
            if (s.is_index) {
                if (out.empty()) out = ".";
                out += "[" + std::to_string(s.index) + "]";
            } else {
                if (!out.empty()) out += '.';
                out += s.key;
            }
        }
        return out;
    }

    void push_key(const std::string& key) { path_.push_back(PathStep{key, 0, false}); }
    void push_index(std::size_t i) { path_.push_back(PathStep{{}, i, true}); }
    void pop() { path_.pop_back(); }

    static std::string found(const Node& n) {
        switch (n.kind) {
            case Kind::Null: return std::string(shape::kFoundNull);
            case Kind::Bool: return shape::found_bool(n.boolean);
            case Kind::Signed: return shape::found_signed(n.int_value);
            case Kind::Unsigned: return shape::found_unsigned(n.uint_value);
            case Kind::Float:
                if (std::isnan(n.float_value)) return "floating point `NaN`";
                if (std::isinf(n.float_value))
                    return n.float_value < 0 ? "floating point `-inf`" : "floating point `inf`";
                return shape::found_float(n.float_value);
            case Kind::String: return shape::found_string(n.text);
            case Kind::Sequence: return std::string(shape::kFoundSequence);
            case Kind::Datetime:
            // A date-time reads as a marker object, so it is described as a map; Alias and Stop
            // are resolved before any caller here describes a node.
            case Kind::Mapping:
            case Kind::Alias:
            case Kind::Stop: break;
        }
        return std::string(shape::kFoundMap);
    }

    // The text of a node where text is wanted, or nothing.
    const std::string* as_text(const Node& n) const {
        // The TOML converter never sets scalar_text, so there only String nodes are text.
        if (n.kind == Kind::String) return &n.text;
        if (options_.scalars_as_text && n.scalar_text && is_scalar(n.kind)) return &n.text;
        return nullptr;
    }

    bool read_text(const Node* node, std::string& out) {
        if (!resolve(node)) return false;
        const std::string* t = as_text(*node);
        if (!t) return fail(shape::invalid_type(found(*node), shape::kExpectString), node);
        out = *t;
        return true;
    }

    bool read_optional_text(const Node* node, std::optional<std::string>& out) {
        if (!resolve(node)) return false;
        // An explicit null clears the optional. For any other node, read_text resolves the already
        // resolved pointer again, which adds one visit and one expansion charge.
        if (node->kind == Kind::Null) {
            out.reset();
            return true;
        }
        std::string s;
        if (!read_text(node, s)) return false;
        out = std::move(s);
        return true;
    }

    bool read_bool(const Node* node, bool& out) {
        if (!resolve(node)) return false;
        if (node->kind != Kind::Bool) return fail(shape::invalid_type(found(*node), shape::kExpectBoolean), node);
        out = node->boolean;
        return true;
    }

    // A role is an enumeration written as its name; a value that is no name at all
    // gets the wording each notation's readers use for an enumeration: TOML allows a
    // string or a table there, YAML a string or a single-entry map.
    bool read_role(const Node* node, PromptDefinitionRole& out) {
        if (!resolve(node)) return false;
        const std::string* t = as_text(*node);
        if (!t) {
            // Only the YAML options set scalars_as_text, so the flag chooses which notation's
            // wording to use.
            if (!options_.scalars_as_text) return fail("wanted string or table", node);
            return fail(shape::invalid_type(found(*node), "string or singleton map"), node);
        }
        auto role = role_from_text(*t);
        if (!role) return fail(shape::unknown_role(*t), node);
        out = *role;
        return true;
    }

    // Either form of the type is tried on the value as a whole; when neither fits,
    // only the untagged message is reported, framed at the value with its path.
    bool read_type(const Node* node, PromptVariableType& out) {
        // value keeps the unresolved pointer because read_value resolves its own copy. Resolving
        // it again after both forms fail frames the message at the aliased node rather than the
        // alias.
        const Node* value = node;
        doc::Value v;
        if (!read_value(node, v)) return false;
        if (const std::string* s = v.if_string()) {
            if (auto single = type_string_from_text(*s)) {
                out.form = *single;
                return true;
            }
        } else if (const doc::Array* a = v.if_array()) {
            std::vector<PromptVariableTypeArrayItem> items;
            bool ok = true;
            for (const doc::Value& item : *a) {
                const std::string* s2 = item.if_string();
                auto name = s2 ? type_item_from_text(*s2) : std::nullopt;
                if (!name) {
                    ok = false;
                    break;
                }
                items.push_back(*name);
            }
            if (ok) {
                out.form = std::move(items);
                return true;
            }
        }
        if (!resolve(value)) return false;
        return fail(shape::untagged_type(), value);
    }

    // A map key as text; the path step for a key that is not a plain scalar is "?".
    bool read_key(const Node* key, std::string& out, bool& plain) {
        // plain is decided before resolve, because resolve rewrites key to the alias's target.
        plain = key->kind != Kind::Alias;
        if (!resolve(key)) return false;
        const std::string* t = as_text(*key);
        if (!t) return fail(shape::invalid_type(found(*key), shape::kExpectString), key);
        out = *t;
        return true;
    }

    template <typename Fn>
    bool read_map(const Node* node, Fn&& each) {
        if (!resolve(node)) return false;
        if (node->kind != Kind::Mapping) return fail(shape::invalid_type(found(*node), shape::kExpectMap), node);
        if (!enter(*node)) return false;
        // The tree keeps duplicate keys, so the callback runs for each entry; a callback failure
        // stops the walk with the error already stored.
        for (std::size_t i = 0; i < node->size(); ++i) {
            std::string key;
            bool plain = true;
            if (!read_key(node->children[2 * i], key, plain)) return false;
            push_key(plain ? key : std::string("?"));
            bool ok = each(key, node->children[2 * i + 1]);
            pop();
            if (!ok) return false;
        }
        leave();
        return true;
    }

    bool read_value(const Node* node, doc::Value& out) {
        if (!resolve(node)) return false;
        switch (node->kind) {
            case Kind::Null: out = nullptr; return true;
            case Kind::Bool: out = node->boolean; return true;
            case Kind::Signed: out = node->int_value; return true;
            case Kind::Unsigned: out = node->uint_value; return true;
            case Kind::Float:
                // The document model has no NaN or infinity; JSON's answer is null.
                if (std::isfinite(node->float_value))
                    out = node->float_value;
                else
                    out = nullptr;
                return true;
            case Kind::String: out = node->text; return true;
            case Kind::Datetime: {
                doc::Object o;
                // A date-time becomes a one-entry object that holds its TOML text under
                // kTomlDatetimeKey.
                o.emplace(std::string(kTomlDatetimeKey), doc::Value(node->text));
                out = std::move(o);
                return true;
            }
            case Kind::Sequence: {
                if (!enter(*node)) return false;
                doc::Array items;
                items.reserve(node->size());
                for (std::size_t i = 0; i < node->size(); ++i) {
                    push_index(i);
                    doc::Value item;
                    bool ok = read_value(node->children[i], item);
                    pop();
                    if (!ok) return false;
                    items.push_back(std::move(item));
                }
                leave();
                out = std::move(items);
                return true;
            }
            case Kind::Mapping: {
                doc::Object obj;
                bool ok = read_map(node, [&](const std::string& key, const Node* value) {
                    doc::Value v;
                    if (!read_value(value, v)) return false;
                    // insert_or_assign lets the last duplicate key win.
                    obj.insert_or_assign(key, std::move(v));
                    return true;
                });
                if (!ok) return false;
                out = std::move(obj);
                return true;
            }
            case Kind::Alias:
            case Kind::Stop: break;
        }
        // resolve never returns an Alias and fails on a Stop, so no listed kind reaches this line.
        return fail_complete("internal: unresolved node", node);
    }

    bool read_metadata(const Node* node, doc::Object& out) {
        // Clearing first leaves only this mapping's entries in out, with the last duplicate key
        // winning.
        out.clear();
        return read_map(node, [&](const std::string& key, const Node* value) {
            doc::Value v;
            if (!read_value(value, v)) return false;
            out.insert_or_assign(key, std::move(v));
            return true;
        });
    }

    // One record, from a mapping or (where allowed) from a sequence of its field
    // values in declaration order. `field` reads the value for field index i.
    template <typename Fn>
    bool read_record(const Node* node, Record record, Fn&& field) {
        // In the mapping form, each key must name a field of the record, and a repeated field
        // fails at the record's mapping. Every required field must have been seen. In the
        // positional form, item i fills field i. A missing required field reports the length
        // reached, a missing optional field is skipped, and extra items report the full length.
        if (!resolve(node)) return false;
        auto names = shape::fields(record);
        if (node->kind == Kind::Mapping) {
            if (!enter(*node)) return false;
            std::vector<bool> seen(names.size(), false);
            for (std::size_t i = 0; i < node->size(); ++i) {
                const Node* key = node->children[2 * i];
                if (!resolve(key)) return false;
                const std::string* name = as_text(*key);
                if (!name) return fail(shape::invalid_type(found(*key), "field identifier"), key);
                int index = shape::field_index(record, *name);
                if (index < 0) return fail(shape::unknown_field(*name, record), key);
                if (seen[static_cast<std::size_t>(index)]) return fail(shape::duplicate_field(*name), node);
                seen[static_cast<std::size_t>(index)] = true;
                // key was resolved in place, so the raw child shows whether the key was an alias.
                push_key(node->children[2 * i]->kind == Kind::Alias ? std::string("?") : *name);
                bool ok = field(index, node->children[2 * i + 1], *node);
                pop();
                if (!ok) return false;
            }
            for (std::size_t i = 0; i < names.size(); ++i)
                if (!seen[i] && shape::field_required(record, static_cast<int>(i)))
                    return fail(shape::missing_field(names[i]), node);
            leave();
            return true;
        }
        // The definition itself only ever takes the mapping form.
        if (node->kind == Kind::Sequence && options_.positional_nested_records && record != Record::Definition) {
            if (!enter(*node)) return false;
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (i >= node->size()) {
                    // For example, a two-item array for a record whose third field is required
                    // fails with invalid_length(2, record).
                    if (shape::field_required(record, static_cast<int>(i)))
                        return fail(shape::invalid_length(i, record), node);
                    continue;
                }
                push_index(i);
                bool ok = field(static_cast<int>(i), node->children[i], *node);
                pop();
                if (!ok) return false;
            }
            // Extra items are checked only after the fields are read, so an error inside an
            // earlier item is reported first.
            if (node->size() > names.size()) return fail(shape::invalid_length(node->size(), record), node);
            leave();
            return true;
        }
        return fail(shape::invalid_type(found(*node), shape::struct_name(record)), node);
    }

    bool read_variable(const Node* node, PromptVariable& out) {
        return read_record(node, Record::Variable, [&](int index, const Node* v, const Node&) {
            // Index 3, and any higher index, reads validation_required.
            switch (index) {
                case 0: return read_optional_text(v, out.description);
                case 1: return read_bool(v, out.trusted);
                case 2: return read_type(v, out.type);
                default: return read_bool(v, out.validation_required);
            }
        });
    }

    bool read_variant(const Node* node, PromptVariant& out) {
        return read_record(node, Record::Variant, [&](int index, const Node* v, const Node&) {
            // Index 0 is the body; any other index reads the metadata.
            if (index == 0) return read_text(v, out.body);
            return read_metadata(v, out.metadata);
        });
    }

    bool read_definition(const Node& root, PromptDefinition& out) {
        return read_record(&root, Record::Definition, [&](int index, const Node* v, const Node&) {
            switch (index) {
                case 0: return read_text(v, out.body);
                case 1: return read_metadata(v, out.metadata);
                case 2:
                    if (!read_text(v, out.name)) return false;
                    // The empty name is framed at the resolved value, not at an alias that led to
                    // it.
                    if (out.name.empty()) {
                        const Node* value = v;
                        if (!resolve(value)) return false;
                        return fail(shape::empty_name(), value);
                    }
                    return true;
                case 3: return read_optional_text(v, out.output_model);
                case 4: return read_role(v, out.role);
                case 5: return read_records(v, out.variables, &Reader::read_variable);
                default: return read_records(v, out.variants, &Reader::read_variant);
            }
        });
    }

    // A mapping of records by name, each read by `read`; a repeated name keeps the last.
    template <class T>
    bool read_records(const Node* node, std::map<std::string, T>& out, bool (Reader::*read)(const Node*, T&)) {
        // Records are keyed by their mapping key; std::map orders them by name, not by document
        // order.
        out.clear();
        return read_map(node, [&](const std::string& key, const Node* value) {
            T record;
            if (!(this->*read)(value, record)) return false;
            out.insert_or_assign(key, std::move(record));
            return true;
        });
    }

    // options_ refers to the caller's Options; the two functions below keep them alive for the
    // Reader's whole life.
    const Options& options_;
    std::size_t jump_limit_;
    std::size_t visit_limit_;
    std::size_t jumps_ = 0;
    std::size_t visits_ = 0;
    std::size_t expansion_limit_;
    std::size_t expanded_ = 0;
    std::size_t depth_ = 0;
    std::vector<PathStep> path_;
    std::optional<TreeError> error_;
};

}  // namespace

// A fresh Reader for each call, so counters, depth and path start at zero.
std::expected<PromptDefinition, TreeError> read_definition_tree(const Node& root, const Options& options) {
    return Reader(options).definition(root);
}

std::expected<doc::Value, TreeError> read_value_tree(const Node& root, const Options& options) {
    return Reader(options).value(root);
}

}  // namespace vantrel::library::tree
