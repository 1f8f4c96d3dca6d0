// The TOML 1.1 suite we did not write: every valid file reads to the value of its
// tagged JSON twin, every invalid file is rejected.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "vantrel/library/document.h"
#include "vantrel/library/json.h"
#include "vantrel/library/toml.h"

namespace vantrel::library {
namespace {

// This key makes a one-member object that stands for a date-time. Both the reader's output and the
// untagged expectation use it, so the two sides compare by shape and by normalised text.
constexpr std::string_view kMarker = "$__toml_private_datetime";

// Reads the whole file in binary mode so the bytes are not translated. A file that cannot be
// opened yields an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Date-times compared by meaning, not spelling: `T`, `t` or a space between date and
// time, `z` or an offset of zero for `Z`, left-out seconds, trailing fraction zeros.
std::string normalise_datetime(std::string_view s) {
    std::string out;
    // A date is recognised by dashes at offsets 4 and 7. Its `T`, `t` or space separator is
    // dropped, and `T` is written back only if more text follows, so a local date stays a bare
    // date.
    if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
        out = s.substr(0, 10);
        s.remove_prefix(10);
        if (!s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == ' ')) s.remove_prefix(1);
        if (!s.empty()) out += 'T';
    }
    // A time is recognised by a colon at offset 2. Missing seconds become ":00", so "07:32" gives
    // "07:32:00".
    if (s.size() >= 5 && s[2] == ':') {
        out += s.substr(0, 5);
        s.remove_prefix(5);
        if (s.size() >= 3 && s[0] == ':') {
            out += s.substr(0, 3);
            s.remove_prefix(3);
        } else {
            out += ":00";
        }
        // At most nine fraction digits are kept, and trailing zeros are removed. ".500" becomes
        // ".5", and ".000" disappears entirely.
        if (!s.empty() && s[0] == '.') {
            std::size_t n = 1;
            while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
            std::string frac(s.substr(1, std::min<std::size_t>(n - 1, 9)));
            while (!frac.empty() && frac.back() == '0') frac.pop_back();
            if (!frac.empty()) out += "." + frac;
            s.remove_prefix(n);
        }
    }
    // Every spelling of UTC becomes `Z`; any other offset is kept as written. For example,
    // "1979-05-27 07:32:00.000z" normalises to "1979-05-27T07:32:00Z".
    if (s == "z" || s == "Z" || s == "+00:00" || s == "-00:00")
        out += 'Z';
    else
        out += s;
    return out;
}

doc::Value datetime(const std::string& text) {
    doc::Object o;
    o.emplace(std::string(kMarker), normalise_datetime(text));
    return o;
}

// The twin's tagged form ({"type": ..., "value": ...} at every leaf) as the value
// the reader should produce.
std::optional<doc::Value> untag(const doc::Value& v) {
    // A nullopt from any element propagates up, and the test reports it as "not in tagged form".
    if (const doc::Array* a = v.if_array()) {
        doc::Array out;
        for (const doc::Value& item : *a) {
            auto u = untag(item);
            if (!u) return std::nullopt;
            out.push_back(std::move(*u));
        }
        return out;
    }
    const doc::Object* o = v.if_object();
    if (!o) return std::nullopt;
    const auto type = o->find("type");
    const auto value = o->find("value");
    // A leaf is an object with exactly the two string members `type` and `value`. Any other object
    // is treated as a table and untagged member by member.
    if (o->size() == 2 && type != o->end() && value != o->end() && type->second.is_string() &&
        value->second.is_string()) {
        const std::string& t = type->second.as_string();
        const std::string& s = value->second.as_string();
        if (t == "string") return doc::Value(s);
        if (t == "bool") return doc::Value(s == "true");
        // Integers are parsed in base 10 with strtoll.
        if (t == "integer") return doc::Value(static_cast<std::int64_t>(std::strtoll(s.c_str(), nullptr, 10)));
        if (t == "float") {
            const double d = std::strtod(s.c_str(), nullptr);
            // Any infinity or NaN is expected as null, so the reader must produce null for such
            // floats.
            if (!std::isfinite(d) || s.find("nan") != std::string::npos) return doc::Value(nullptr);
            return doc::Value(d);
        }
        // All four date and time tags become marker objects. An unknown tag falls through to the
        // table path, where its string members return nullopt.
        if (t == "datetime" || t == "datetime-local" || t == "date-local" || t == "time-local") return datetime(s);
    }
    doc::Object out;
    for (const auto& [k, item] : *o) {
        auto u = untag(item);
        if (!u) return std::nullopt;
        out.emplace(k, std::move(*u));
    }
    return out;
}

// The reader's marker texts in the same normal form as the twin's.
void normalise_read(doc::Value& v) {
    // Only an object whose single member is the marker with a string value is rewritten. The early
    // return keeps it from being recursed into.
    if (v.is_array()) {
        for (doc::Value& item : v.as_array()) normalise_read(item);
    } else if (v.is_object()) {
        doc::Object& o = v.as_object();
        if (o.size() == 1 && o.begin()->first == kMarker && o.begin()->second.is_string()) {
            o.begin()->second = doc::Value(normalise_datetime(o.begin()->second.as_string()));
            return;
        }
        for (auto& [k, item] : o) normalise_read(item);
    }
}

std::vector<std::string> suite_files(const std::string& suite) {
    // The suite's file list sits in the suite folder, and only its `.toml` entries are kept. A
    // missing list gives an empty vector, which the size assertion below catches.
    std::ifstream list(suite + "files-toml-1.1.0");
    std::vector<std::string> files;
    for (std::string line; std::getline(list, line);)
        if (line.ends_with(".toml")) files.push_back(line);
    return files;
}

TEST(TomlConformance, EveryFileJudgedRight) {
    const std::filesystem::path root = testing::conformance_dir();
    // Without the environment variable, the test is skipped rather than failed.
    if (root.empty()) GTEST_SKIP() << testing::kConformanceUnset;
    const std::string suite = (root / "toml/tests").string() + "/";
    const std::vector<std::string> files = suite_files(suite);
    // Fewer than about 700 files means the folder is wrong or incomplete, not that the reader
    // passed.
    ASSERT_GT(files.size(), 700u) << "suite list missing under " << suite;
    std::vector<std::string> wrong;
    std::size_t valid = 0, invalid = 0;
    // Failures are collected rather than asserted one by one, so a single run reports every
    // misjudged file.
    for (const std::string& file : files) {
        const std::string text = slurp(suite + file);
        auto read = parse_toml_document(text);
        // For an invalid file only rejection is checked; the error text is not.
        if (file.starts_with("invalid/")) {
            ++invalid;
            if (read) wrong.push_back(file + ": accepted");
            continue;
        }
        ++valid;
        if (!read) {
            wrong.push_back(file + ": rejected:\n" + read.error());
            continue;
        }
        // Replaces the five-character ".toml" suffix with ".json" to find the tagged twin.
        const std::string twin = file.substr(0, file.size() - 5) + ".json";
        auto tagged = parse_json(slurp(suite + twin));
        // ASSERT here stops the whole test, because an unreadable twin is a fault in the suite
        // data, not in the reader.
        ASSERT_TRUE(tagged.has_value()) << twin << ": " << tagged.error();
        auto expected = untag(*tagged);
        ASSERT_TRUE(expected.has_value()) << twin << ": not in tagged form";
        // Date-times in the reader's output are rewritten to the same normal form before the
        // comparison.
        normalise_read(*read);
        if (*read != *expected)
            wrong.push_back(file + ": read " + write_json(*read) + "\n  expected " + write_json(*expected));
    }
    // Both counts must be positive, which shows the list held both valid and invalid files.
    EXPECT_GT(valid, 0u);
    EXPECT_GT(invalid, 0u);
    std::string report;
    for (const std::string& w : wrong) report += w + "\n";
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << files.size() << " files judged wrong:\n" << report;
}

}  // namespace
}  // namespace vantrel::library
