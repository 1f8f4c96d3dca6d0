// Definition records straight from JSON text. Each record accepts the map form and
// the positional form; failures that belong to a record rather than to one byte
// (missing, unknown or duplicate field, a rejected value) are stamped with the
// place the reader stopped after closing that record.

#include <functional>
#include <map>

#include "json_reader.h"
#include "record_fields.h"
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

// The members of an object whose `{` is consumed, up to its `}` (not consumed):
// `member(key)` reads the colon and the value. Returns the first failure.
template <class Member>
std::optional<Error> read_members(Reader& r, Member&& member) {
    bool first = true;
    std::string key;
    for (;;) {
        auto more = r.next_key(first, key);
        if (!more) return more.error();
        if (!*more) return std::nullopt;
        if (auto ok = member(key); !ok) return ok.error();
    }
}

// After a list or object whose items were read until `failed`: the level closed by
// `close`, the first failure placed where the reader stopped.
Result<void> close_level(Reader& r, std::optional<Error> failed, Result<void> (Reader::*close)()) {
    r.leave();
    auto closed = (r.*close)();
    if (!failed && !closed) failed = closed.error();
    if (failed) {
        r.fix_position(*failed);
        return std::unexpected(*failed);
    }
    return {};
}

// A map from text keys to values read by `value`; a repeated key keeps the last value.
template <class Map>
Result<Map> read_map(Reader& r, const std::function<Result<typename Map::mapped_type>(Reader&)>& value) {
    auto c = r.skip_whitespace();
    if (!c) return std::unexpected(r.peek_error(json::kEofValue));
    if (*c != '{') return std::unexpected(r.peek_invalid_type(shape::kExpectMap));
    if (auto ok = r.enter(); !ok) return std::unexpected(ok.error());
    r.eat();
    Map out;
    const std::optional<Error> failed = read_members(r, [&](std::string& key) -> Result<void> {
        if (auto ok = r.parse_object_colon(); !ok) return ok;
        auto v = value(r);
        if (!v) return std::unexpected(v.error());
        out.insert_or_assign(std::move(key), std::move(*v));
        return {};
    });
    if (auto ok = close_level(r, failed, &Reader::end_map); !ok) return std::unexpected(ok.error());
    return out;
}

Result<doc::Object> read_metadata_value(Reader& r) {
    return read_map<doc::Object>(r, [](Reader& rr) { return rr.parse_any(); });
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
    if (*c != '[' && *c != '{') return std::unexpected(r.peek_invalid_type(shape::struct_name(record)));
    if (auto ok = r.enter(); !ok) return std::unexpected(ok.error());
    r.eat();
    std::optional<Error> failed;
    if (*c == '[') {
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
    } else {
        failed = read_members(r, [&](const std::string& key) -> Result<void> {
            const int index = shape::field_index(record, key);
            if (index < 0) return std::unexpected(record_error(shape::unknown_field(key, record)));
            if (seen(index)) return std::unexpected(record_error(shape::duplicate_field(key)));
            if (auto ok = r.parse_object_colon(); !ok) return ok;
            return field(index);
        });
    }
    if (!failed)
        if (auto ok = finish(); !ok) failed = ok.error();
    return close_level(r, failed, *c == '[' ? &Reader::end_seq : &Reader::end_map);
}

Result<PromptVariable> read_variable_value(Reader& r);
Result<PromptVariant> read_variant_value(Reader& r);

// The JSON text at the reader as the source of one field (record_fields.h).
struct JsonValue {
    Reader& r;
    Result<std::string> text() { return read_string(r); }
    Result<std::optional<std::string>> optional_text() { return read_optional_string(r); }
    Result<bool> flag() { return read_bool(r); }
    Result<PromptVariableType> variable_type() { return read_type_value(r); }
    Result<doc::Object> metadata() { return read_metadata_value(r); }
    Result<std::string> name() { return read_name_value(r); }
    Result<PromptDefinitionRole> role() { return read_role_value(r); }
    auto variables() { return read_map<std::map<std::string, PromptVariable>>(r, read_variable_value); }
    auto variants() { return read_map<std::map<std::string, PromptVariant>>(r, read_variant_value); }
};

// One record read into a `Fields` (record_fields.h), each field from the JSON text.
template <class Fields>
auto read_fields(Reader& r, Record record) -> Result<typename decltype(Fields{}.finish())::value_type> {
    Fields fields;
    JsonValue in{r};
    decltype(fields.finish()) out;
    auto ok = read_record(
        r, record, [&](int index) { return fields.read(index, in); }, [&](int index) { return fields.has(index); },
        [&]() -> Result<void> {
            out = fields.finish();
            if (!out) return std::unexpected(record_error(out.error()));
            return {};
        });
    if (!ok) return std::unexpected(ok.error());
    return std::move(*out);
}

Result<PromptVariable> read_variable_value(Reader& r) {
    return read_fields<record::VariableFields>(r, Record::Variable);
}

Result<PromptVariant> read_variant_value(Reader& r) { return read_fields<record::VariantFields>(r, Record::Variant); }

Result<PromptDefinition> read_definition_value(Reader& r) {
    return read_fields<record::DefinitionFields>(r, Record::Definition);
}

}  // namespace

std::expected<PromptDefinition, ReadError> read_definition_json_sited(std::string_view text) {
    Reader reader(text);
    auto d = read_definition_value(reader);
    if (!d) return std::unexpected(reader.failure(d.error()));
    if (auto r = reader.end(); !r) return std::unexpected(reader.failure(r.error()));
    return std::move(*d);
}

std::expected<PromptDefinition, std::string> read_definition_json(std::string_view text) {
    return text_only(read_definition_json_sited(text));
}

}  // namespace vantrel::library
