// The generic JSON reader: exact syntax messages and the place they are reported at,
// number and string edge cases, limits, and the JSONTestSuite parsing files.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "test_support.h"
#include "vantrel/library/json.h"

namespace vantrel::library {
namespace {

// Parses the text and writes the value back, so success rows show the normalized written form.
std::string outcome(std::string_view text) {
    return testing::written_or_error(parse_json(text), [](const auto& v) { return write_json(v); });
}

// Each row's expected value: "ok <written value>" or the full error text.
using testing::Case;

// Positions name the last byte consumed, counting from 1, and empty input gives column 0. In `[1
// 2]` the unexpected `2` is column 4. `tru` runs out at column 3, and `trUe` fails at its first
// wrong letter, column 3. Columns count bytes, so the two-byte character in the UTF-8 row moves
// `x` to column 8.
TEST(JsonSyntax, MessagesAndPositions) {
    const Case<> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trUe", "expected ident at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
        {"[,1]", "expected value at line 1 column 2"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"01", "invalid number at line 1 column 2"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"[1e400]", "number out of range at line 1 column 6"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}\n{}", "trailing characters at line 2 column 1"},
        {"1 2", "trailing characters at line 1 column 3"},
        // Columns count bytes on the current line.
        {"[\n  1,\n  x]", "expected value at line 3 column 3"},
        {"[\"\xC3\xA9\", x]", "expected value at line 1 column 8"},
        // Text that is not UTF-8, and raw control characters, are refused inside strings.
        {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
        {"\"a\tb\"", "invalid unicode code point at line 1 column 3"},
        {std::string_view("\"a\0b\"", 5), "invalid unicode code point at line 1 column 3"},
        {std::string_view("[1]\0", 4), "trailing characters at line 1 column 4"},
    };
    // Each row is compared on the full message, so both wording and position are fixed.
    testing::expect_each(cases, outcome);
}

TEST(JsonSyntax, ValuesReadAsTheDataModelSays) {
    const Case<> cases[] = {
        {" {\"b\":1,\"a\":[true,false,null]} \n\t\r", "ok {\"a\":[true,false,null],\"b\":1}"},
        {"{\"a\":1,\"a\":2}", "ok {\"a\":2}"},  // last one wins
        {"18446744073709551615", "ok 18446744073709551615"},
        {"18446744073709551616", "ok 1.8446744073709552e19"},
        {"-9223372036854775808", "ok -9223372036854775808"},
        {"-9223372036854775809", "ok -9.223372036854776e18"},
        {"-0", "ok 0"},
        {"-0.0", "ok -0.0"},
        {"1.0", "ok 1.0"},
        {"1e2", "ok 100.0"},
        {"1E-2", "ok 0.01"},
        {"0.1", "ok 0.1"},
        {"1e16", "ok 1e16"},
        {"123456789e-20", "ok 1.23456789e-12"},
        {"1e-400", "ok 0.0"},
        {"1e99999999999999", "number out of range at line 1 column 12"},
        {"1e-99999999999999", "ok 0.0"},
        {"0e99999999999999", "ok 0.0"},
        {"4.9e-324", "ok 5e-324"},
        {"\"\\ud83d\\ude00\\u00e9\\/\\b\\f\\n\\r\\t\\\"\\\\\"",
         "ok \"\xF0\x9F\x98\x80\xC3\xA9/\\b\\f\\n\\r\\t\\\"\\\\\""},
        {"\"\\u0000\\u001f\\u007f\"", "ok \"\\u0000\\u001f\x7F\""},
    };
    testing::expect_each(cases, outcome);
}

// Depth 127 parses and depth 128 fails at the byte opening the 128th level. For arrays that is
// column 128. Each object level takes five bytes, `{"k":`, so the 128th `{` is at 127*5+1 = 636.
TEST(JsonSyntax, NestingStopsAt128Levels) {
    auto arrays = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    auto objects = [](int depth) {
        std::string s;
        for (int i = 1; i < depth; ++i) s += "{\"k\":";
        return s + "{}" + std::string(depth - 1, '}');
    };
    EXPECT_TRUE(parse_json(arrays(127)));
    EXPECT_EQ(parse_json(arrays(128)).error(), "recursion limit exceeded at line 1 column 128");
    EXPECT_TRUE(parse_json(objects(127)));
    EXPECT_EQ(parse_json(objects(128)).error(), "recursion limit exceeded at line 1 column 636");
    // Unbalanced input fails at the same column, so parsing stops at the limit without scanning
    // the rest.
    EXPECT_EQ(parse_json(std::string(100000, '[')).error(), "recursion limit exceeded at line 1 column 128");
}

// Guards against run time that grows faster than the input: the whole test, including building the
// inputs, must finish within 20 seconds.
TEST(JsonSyntax, LargeDocumentsFinishInBoundedTime) {
    const auto start = std::chrono::steady_clock::now();
    // Ten megabytes of long strings, and a megabyte of small records.
    std::string big = "[";
    const std::string chunk = "\"" + std::string(1000, 'a') + "\\n\\u00e9\",";
    std::size_t strings = 0;
    // Appends chunks until the array text reaches ten megabytes, counting them for the size check
    // below.
    for (; big.size() < 10'000'000; ++strings) big += chunk;
    big += "{}]";
    auto v = parse_json(big);
    ASSERT_TRUE(v);
    // The count is every string chunk plus the closing empty object.
    EXPECT_EQ(v->as_array().size(), strings + 1);
    std::string records = "[";
    while (records.size() < 1'000'000) records += "{\"key\":\"v\",\"n\":[1,-2.5e3,true,null]},";
    records += "0]";
    EXPECT_TRUE(parse_json(records));

    // A one followed by ten million zeros overflows a double. The error falls on the last digit,
    // so the column equals the text's length.
    const std::string digits = "1" + std::string(10'000'000, '0');
    EXPECT_EQ(parse_json(digits).error(), "number out of range at line 1 column " + std::to_string(digits.size()));
    // The exponent is applied together with the digits: 10^10000000 times 10^-9999990 is 10^10,
    // and the trailing .5 is lost in rounding.
    EXPECT_EQ(parse_json("-" + digits + ".5e-9999990").value(), doc::Value(-1e10));
    // Ten million zeros after the point, then 1e5, give about 1e-9999996, which underflows to 0.0.
    EXPECT_EQ(parse_json("0." + std::string(10'000'000, '0') + "1e5").value(), doc::Value(0.0));
    // An unterminated string runs out after the opening quote and ten million bytes, at column
    // 10000001.
    EXPECT_EQ(parse_json("\"" + std::string(10'000'000, 'x')).error(),
              "EOF while parsing a string at line 1 column 10000001");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// JSONTestSuite's parsing files: y_ must read, n_ must fail with one of the syntax
// messages and a position, i_ files are decided below and must stay decided.
TEST(JsonConformance, TestParsingSuite) {
    // Without a configured conformance directory the test is skipped rather than failed.
    const std::filesystem::path root = testing::conformance_dir();
    if (root.empty()) GTEST_SKIP() << testing::kConformanceUnset;
    // The permitted message prefixes. An n_ file's error must equal one of these once its " at
    // line" suffix is cut off.
    const std::set<std::string> syntax = {"EOF while parsing a list",
                                          "EOF while parsing an object",
                                          "EOF while parsing a string",
                                          "EOF while parsing a value",
                                          "expected `:`",
                                          "expected `,` or `]`",
                                          "expected `,` or `}`",
                                          "expected ident",
                                          "expected value",
                                          "invalid escape",
                                          "invalid number",
                                          "number out of range",
                                          "invalid unicode code point",
                                          "key must be a string",
                                          "lone leading surrogate in hex escape",
                                          "trailing comma",
                                          "trailing characters",
                                          "unexpected end of hex escape",
                                          "recursion limit exceeded"};
    // Implementation-defined inputs. Accepted: numbers that only lose precision
    // (integers beyond 64 bits become floats, underflow becomes 0.0). Refused: numbers
    // whose magnitude overflows a double, anything that is not UTF-8 (byte order
    // marks and UTF-16 included), and every unpaired or malformed surrogate escape,
    // since text in a definition must be valid Unicode; 500 nested arrays exceed the
    // nesting limit.
    const std::map<std::string, bool> decided = {
        {"i_number_double_huge_neg_exp.json", true},
        {"i_number_huge_exp.json", false},
        {"i_number_neg_int_huge_exp.json", false},
        {"i_number_pos_double_huge_exp.json", false},
        {"i_number_real_neg_overflow.json", false},
        {"i_number_real_pos_overflow.json", false},
        {"i_number_real_underflow.json", true},
        {"i_number_too_big_neg_int.json", true},
        {"i_number_too_big_pos_int.json", true},
        {"i_number_very_big_negative_int.json", true},
        {"i_object_key_lone_2nd_surrogate.json", false},
        {"i_string_1st_surrogate_but_2nd_missing.json", false},
        {"i_string_1st_valid_surrogate_2nd_invalid.json", false},
        {"i_string_UTF-16LE_with_BOM.json", false},
        {"i_string_UTF-8_invalid_sequence.json", false},
        {"i_string_UTF8_surrogate_U+D800.json", false},
        {"i_string_incomplete_surrogate_and_escape_valid.json", false},
        {"i_string_incomplete_surrogate_pair.json", false},
        {"i_string_incomplete_surrogates_escape_valid.json", false},
        {"i_string_invalid_lonely_surrogate.json", false},
        {"i_string_invalid_surrogate.json", false},
        {"i_string_invalid_utf-8.json", false},
        {"i_string_inverted_surrogates_U+1D11E.json", false},
        {"i_string_iso_latin_1.json", false},
        {"i_string_lone_second_surrogate.json", false},
        {"i_string_lone_utf8_continuation_byte.json", false},
        {"i_string_not_in_unicode_range.json", false},
        {"i_string_overlong_sequence_2_bytes.json", false},
        {"i_string_overlong_sequence_6_bytes.json", false},
        {"i_string_overlong_sequence_6_bytes_null.json", false},
        {"i_string_truncated-utf-8.json", false},
        {"i_string_utf16BE_no_BOM.json", false},
        {"i_string_utf16LE_no_BOM.json", false},
        {"i_structure_500_nested_arrays.json", false},
        {"i_structure_UTF-8_BOM_empty_object.json", false},
    };
    const std::filesystem::path dir = root / "json/test_parsing";
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    int seen = 0, seen_i = 0;
    // Files are read in binary mode, so byte order marks and invalid bytes reach the parser
    // unchanged. Directory order does not matter.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream buf;
        buf << in.rdbuf();
        const auto v = parse_json(buf.str());
        ++seen;
        if (name.starts_with("y_")) {
            EXPECT_TRUE(v) << name << ": " << v.error();
        } else if (name.starts_with("n_")) {
            ASSERT_FALSE(v) << name;
            // rfind takes the last " at line", so the part compared is everything before the
            // position suffix.
            const auto at = v.error().rfind(" at line ");
            ASSERT_NE(at, std::string::npos) << name << ": " << v.error();
            EXPECT_TRUE(syntax.contains(v.error().substr(0, at))) << name << ": " << v.error();
        } else if (name.starts_with("i_")) {
            ++seen_i;
            auto it = decided.find(name);
            // Any i_ file that is not listed in `decided` fails the test.
            ASSERT_NE(it, decided.end()) << "undecided " << name;
            EXPECT_EQ(v.has_value(), it->second) << name << ": " << (v ? "" : v.error());
        }
    }
    // More than 300 files guards against an empty or wrong directory. Matching the i_ count to
    // `decided` shows that every listed file was found.
    EXPECT_GT(seen, 300);
    EXPECT_EQ(seen_i, static_cast<int>(decided.size()));
}

}  // namespace
}  // namespace vantrel::library
