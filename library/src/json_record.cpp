// Definition records straight from JSON text. Each record accepts the map form and
// the positional form; failures that belong to a record rather than to one byte
// (missing, unknown or duplicate field, a rejected value) are stamped with the
// place the reader stopped after closing that record.

#include <functional>
#include <map>

#include "json_reader.h"
#include "shape.h"
#include "vantrel/library/json.h"

namespace vantrel::library {

namespace {

using json::Error;
using json::Reader;
using json::Result;
using shape::Record;

Error record_error(std::string message) { return Error{std::move(message), std::nullopt}; }

Result<std::string> read_string(Reader& r) {
    auto c = r.skip_whitespace();
    if (!c) return std::unexpected(r.peek_error(json::kEofValue));
    if (*c != '"') return std::unexpected(r.peek_invalid_type(shape::kExpectString));
    r.eat();
    return r.parse_string();
}

Result<bool> read_bool(Reader& r) {
    auto c = r.skip_whitespace();
    if (!c) return std::unexpected(r.peek_error(json::kEofValue));
    if (*c == 't' || *c == 'f') {
        r.eat();
        if (auto ok = r.parse_ident(*c == 't' ? "rue" : "alse"); !ok) return std::unexpected(ok.error());
        return *c == 't';
    }
    return std::unexpected(r.peek_invalid_type(shape::kExpectBoolean));
}

Result<std::optional<std::string>> read_optional_string(Reader& r) {
    if (r.skip_whitespace() == 'n') {
        r.eat();
        if (auto ok = r.parse_ident("ull"); !ok) return std::unexpected(ok.error());
        return std::optional<std::string>();
    }
    auto s = read_string(r);
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string>(std::move(*s));
}

// The name must hold at least one character; the check runs once the string is read,
// so its failure is placed by the enclosing record.
Result<std::string> read_name_value(Reader& r) {
    auto s = read_string(r);
    if (s && s->empty()) return std::unexpected(record_error(shape::empty_name()));
    return s;
}

// A map from text keys to values read by `value`; a repeated key keeps the last value.
template <class T>
Result<std::map<std::string, T, std::less<>>> read_map(Reader& r, const std::function<Result<T>(Reader&)>& value) {
    auto c = r.skip_whitespace();
    if (!c) return std::unexpected(r.peek_error(json::kEofValue));
    if (*c != '{') return std::unexpected(r.peek_invalid_type(shape::kExpectMap));
    if (auto ok = r.enter(); !ok) return std::unexpected(ok.error());
    r.eat();
    std::map<std::string, T, std::less<>> out;
    std::optional<Error> failed;
    bool first = true;
    std::string key;
    for (;;) {
        auto more = r.next_key(first, key);
        if (!more) {
            failed = more.error();
            break;
        }
        if (!*more) break;
        if (auto ok = r.parse_object_colon(); !ok) {
            failed = ok.error();
            break;
        }
        auto v = value(r);
        if (!v) {
            failed = v.error();
            break;
        }
        out.insert_or_assign(std::move(key), std::move(*v));
    }
    r.leave();
    auto closed = r.end_map();
    if (!failed && !closed) failed = closed.error();
    if (failed) {
        r.fix_position(*failed);
        return std::unexpected(*failed);
    }
    return out;
}

Result<doc::Object> read_metadata_value(Reader& r) {
    return read_map<doc::Value>(r, [](Reader& rr) { return rr.parse_any(); });
}

Result<PromptDefinitionRole> read_role_value(Reader& r) {
    // The role name itself, read as a string whose failure is placed right after it.
    auto variant_name = [&r]() -> Result<PromptDefinitionRole> {
        auto c = r.skip_whitespace();
        if (!c) return std::unexpected(r.peek_error(json::kEofValue));
        if (*c != '"') return std::unexpected(r.peek_invalid_type("variant identifier"));
        r.eat();
        auto s = r.parse_string();
        if (!s) return std::unexpected(s.error());
        auto role = role_from_text(*s);
        if (!role) {
            Error e = record_error(shape::unknown_role(*s));
            r.fix_position(e);
            return std::unexpected(e);
        }
        return *role;
    };
    auto c = r.skip_whitespace();
    if (c == '"') return variant_name();
    if (c == '{') {
        // The externally tagged form of a unit variant: {"user": null}.
        if (auto ok = r.enter(); !ok) return std::unexpected(ok.error());
        r.eat();
        auto role = variant_name();
        if (!role) return role;
        if (auto ok = r.parse_object_colon(); !ok) return std::unexpected(ok.error());
        auto u = r.skip_whitespace();
        if (!u) return std::unexpected(r.peek_error(json::kEofValue));
        if (*u != 'n') return std::unexpected(r.peek_invalid_type("unit"));
        r.eat();
        if (auto ok = r.parse_ident("ull"); !ok) return std::unexpected(ok.error());
        r.leave();
        auto close = r.skip_whitespace();
        if (close == '}') {
            r.eat();
            return role;
        }
        return std::unexpected(r.error(close ? json::kExpectedValue : json::kEofObject));
    }
    return std::unexpected(r.peek_error(c ? json::kExpectedValue : json::kEofValue));
}

Result<PromptVariableType> read_type_value(Reader& r) {
    // Both forms are tried against the whole value once it is read; a syntax error
    // inside it still stops the read where it happened.
    auto v = r.parse_any();
    if (!v) return std::unexpected(v.error());
    auto t = read_variable_type(*v);
    if (!t) return std::unexpected(record_error(t.error()));
    return *t;
}

// One record in either form. `field(index)` reads the value of the field with that
// declaration index and stores it; `finish()` applies defaults and reports the first
// missing required field.
Result<void> read_record(Reader& r, Record record, const std::function<Result<void>(int)>& field,
                         const std::function<bool(int)>& seen, const std::function<Result<void>()>& finish) {
    auto c = r.skip_whitespace();
    if (!c) return std::unexpected(r.peek_error(json::kEofValue));
    std::optional<Error> failed;
    if (*c == '[') {
        if (auto ok = r.enter(); !ok) return std::unexpected(ok.error());
        r.eat();
        bool first = true;
        const auto count = static_cast<int>(shape::fields(record).size());
        for (int index = 0; index < count && !failed; ++index) {
            auto more = r.next_element(first);
            if (!more) {
                failed = more.error();
            } else if (*more) {
                if (auto ok = field(index); !ok) failed = ok.error();
            } else if (shape::field_required(record, index)) {
                failed = record_error(shape::invalid_length(static_cast<std::size_t>(index), record));
            }
        }
        if (!failed)
            if (auto ok = finish(); !ok) failed = ok.error();
        r.leave();
        auto closed = r.end_seq();
        if (!failed && !closed) failed = closed.error();
    } else if (*c == '{') {
        if (auto ok = r.enter(); !ok) return std::unexpected(ok.error());
        r.eat();
        bool first = true;
        std::string key;
        for (;;) {
            auto more = r.next_key(first, key);
            if (!more) {
                failed = more.error();
                break;
            }
            if (!*more) break;
            int index = shape::field_index(record, key);
            if (index < 0) {
                failed = record_error(shape::unknown_field(key, record));
                break;
            }
            if (seen(index)) {
                failed = record_error(shape::duplicate_field(key));
                break;
            }
            if (auto ok = r.parse_object_colon(); !ok) {
                failed = ok.error();
                break;
            }
            if (auto ok = field(index); !ok) {
                failed = ok.error();
                break;
            }
        }
        if (!failed)
            if (auto ok = finish(); !ok) failed = ok.error();
        r.leave();
        auto closed = r.end_map();
        if (!failed && !closed) failed = closed.error();
    } else {
        return std::unexpected(r.peek_invalid_type(shape::struct_name(record)));
    }
    if (failed) {
        r.fix_position(*failed);
        return std::unexpected(*failed);
    }
    return {};
}

template <class T>
Result<void> store(Result<T> value, std::optional<T>& slot) {
    if (!value) return std::unexpected(value.error());
    slot = std::move(*value);
    return {};
}

Result<PromptVariable> read_variable_value(Reader& r) {
    std::optional<std::optional<std::string>> description;
    std::optional<bool> trusted, validation_required;
    std::optional<PromptVariableType> type;
    PromptVariable out;
    auto ok = read_record(
        r, Record::Variable,
        [&](int index) -> Result<void> {
            switch (index) {
                case 0: return store(read_optional_string(r), description);
                case 1: return store(read_bool(r), trusted);
                case 2: return store(read_type_value(r), type);
                default: return store(read_bool(r), validation_required);
            }
        },
        [&](int index) {
            switch (index) {
                case 0: return description.has_value();
                case 1: return trusted.has_value();
                case 2: return type.has_value();
                default: return validation_required.has_value();
            }
        },
        [&]() -> Result<void> {
            if (!trusted) return std::unexpected(record_error(shape::missing_field("trusted")));
            if (!type) return std::unexpected(record_error(shape::missing_field("type")));
            out.description = description.value_or(std::nullopt);
            out.trusted = *trusted;
            out.type = std::move(*type);
            out.validation_required = validation_required.value_or(false);
            return {};
        });
    if (!ok) return std::unexpected(ok.error());
    return out;
}

Result<PromptVariant> read_variant_value(Reader& r) {
    std::optional<std::string> body;
    std::optional<doc::Object> metadata;
    PromptVariant out;
    auto ok = read_record(
        r, Record::Variant,
        [&](int index) -> Result<void> {
            if (index == 0) return store(read_string(r), body);
            return store(read_metadata_value(r), metadata);
        },
        [&](int index) { return index == 0 ? body.has_value() : metadata.has_value(); },
        [&]() -> Result<void> {
            if (!body) return std::unexpected(record_error(shape::missing_field("body")));
            out.body = std::move(*body);
            out.metadata = std::move(metadata).value_or(doc::Object{});
            return {};
        });
    if (!ok) return std::unexpected(ok.error());
    return out;
}

Result<PromptDefinition> read_definition_value(Reader& r) {
    std::optional<std::string> body, name;
    std::optional<doc::Object> metadata;
    std::optional<std::optional<std::string>> output_model;
    std::optional<PromptDefinitionRole> role;
    std::optional<std::map<std::string, PromptVariable, std::less<>>> variables;
    std::optional<std::map<std::string, PromptVariant, std::less<>>> variants;
    PromptDefinition out;
    auto ok = read_record(
        r, Record::Definition,
        [&](int index) -> Result<void> {
            switch (index) {
                case 0: return store(read_string(r), body);
                case 1: return store(read_metadata_value(r), metadata);
                case 2: return store(read_name_value(r), name);
                case 3: return store(read_optional_string(r), output_model);
                case 4: return store(read_role_value(r), role);
                case 5: return store(read_map<PromptVariable>(r, read_variable_value), variables);
                default: return store(read_map<PromptVariant>(r, read_variant_value), variants);
            }
        },
        [&](int index) {
            switch (index) {
                case 0: return body.has_value();
                case 1: return metadata.has_value();
                case 2: return name.has_value();
                case 3: return output_model.has_value();
                case 4: return role.has_value();
                case 5: return variables.has_value();
                default: return variants.has_value();
            }
        },
        [&]() -> Result<void> {
            if (!body) return std::unexpected(record_error(shape::missing_field("body")));
            if (!name) return std::unexpected(record_error(shape::missing_field("name")));
            if (!role) return std::unexpected(record_error(shape::missing_field("role")));
            out.body = std::move(*body);
            out.metadata = std::move(metadata).value_or(doc::Object{});
            out.name = std::move(*name);
            out.output_model = output_model.value_or(std::nullopt);
            out.role = *role;
            if (variables) out.variables.insert(variables->begin(), variables->end());
            if (variants) out.variants.insert(variants->begin(), variants->end());
            return {};
        });
    if (!ok) return std::unexpected(ok.error());
    return out;
}

}  // namespace

std::expected<PromptDefinition, std::string> read_definition_json(std::string_view text) {
    Reader reader(text);
    auto d = read_definition_value(reader);
    if (!d) return std::unexpected(reader.format(d.error()));
    if (auto r = reader.end(); !r) return std::unexpected(reader.format(r.error()));
    return std::move(*d);
}

}  // namespace vantrel::library
