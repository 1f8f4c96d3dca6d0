// The TOML 1.1 suite we did not write: every valid file reads to the value of its
// tagged JSON twin, every invalid file is rejected.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vantrel/library/document.h"
#include "vantrel/library/json.h"
#include "vantrel/library/toml.h"

namespace vantrel::library {
namespace {

const std::string kSuite = std::string(VANTREL_SHARED_DIR) + "/conformance/toml/tests/";
constexpr std::string_view kMarker = "$__toml_private_datetime";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Date-times compared by meaning, not spelling: `T`, `t` or a space between date and
// time, `z` or an offset of zero for `Z`, left-out seconds, trailing fraction zeros.
std::string normalise_datetime(const std::string& s) {
    static const std::regex re(
        R"(^(\d{4}-\d{2}-\d{2})?(?:[Tt ])?(?:(\d{2}:\d{2})(?::(\d{2}))?(?:\.(\d+))?)?([Zz]|[+-]\d{2}:\d{2})?$)");
    std::smatch m;
    if (!std::regex_match(s, m, re)) return "unparsed:" + s;
    std::string out = m[1].str();
    if (m[2].matched) {
        if (!out.empty()) out += 'T';
        out += m[2].str() + ":" + (m[3].matched ? m[3].str() : "00");
        std::string frac = m[4].str().substr(0, 9);
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        if (!frac.empty()) out += "." + frac;
    }
    if (m[5].matched) {
        const std::string off = m[5].str();
        out += (off == "z" || off == "Z" || off == "+00:00" || off == "-00:00") ? "Z" : off;
    }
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
    if (o->size() == 2 && type != o->end() && value != o->end() && type->second.is_string() &&
        value->second.is_string()) {
        const std::string& t = type->second.as_string();
        const std::string& s = value->second.as_string();
        if (t == "string") return doc::Value(s);
        if (t == "bool") return doc::Value(s == "true");
        if (t == "integer") return doc::Value(static_cast<std::int64_t>(std::strtoll(s.c_str(), nullptr, 10)));
        if (t == "float") {
            const double d = std::strtod(s.c_str(), nullptr);
            if (!std::isfinite(d) || s.find("nan") != std::string::npos) return doc::Value(nullptr);
            return doc::Value(d);
        }
        if (t == "datetime" || t == "datetime-local" || t == "date-local" || t == "time-local")
            return datetime(s);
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

std::vector<std::string> suite_files() {
    std::ifstream list(kSuite + "files-toml-1.1.0");
    std::vector<std::string> files;
    for (std::string line; std::getline(list, line);)
        if (line.ends_with(".toml")) files.push_back(line);
    return files;
}

TEST(TomlConformance, EveryFileJudgedRight) {
    const std::vector<std::string> files = suite_files();
    ASSERT_GT(files.size(), 700u) << "suite list missing under " << kSuite;
    std::vector<std::string> wrong;
    std::size_t valid = 0, invalid = 0;
    for (const std::string& file : files) {
        const std::string text = slurp(kSuite + file);
        auto read = parse_toml_document(text);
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
        const std::string twin = file.substr(0, file.size() - 5) + ".json";
        auto tagged = parse_json(slurp(kSuite + twin));
        ASSERT_TRUE(tagged.has_value()) << twin << ": " << tagged.error();
        auto expected = untag(*tagged);
        ASSERT_TRUE(expected.has_value()) << twin << ": not in tagged form";
        normalise_read(*read);
        if (*read != *expected)
            wrong.push_back(file + ": read " + write_json(*read) + "\n  expected " + write_json(*expected));
    }
    EXPECT_GT(valid, 0u);
    EXPECT_GT(invalid, 0u);
    std::string report;
    for (const std::string& w : wrong) report += w + "\n";
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << files.size() << " files judged wrong:\n" << report;
}

}  // namespace
}  // namespace vantrel::library
