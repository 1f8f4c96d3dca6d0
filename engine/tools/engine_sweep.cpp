// Renders templates over generated values and reports, per case, the CPU time
// a render took and the work units it charged: the driver of bench/sweep.py.
//
// Reads JSON lines {"id", "template", "context", "guard", "untrusted",
// "max_work", "min_time"} on stdin and writes one JSON line per case:
// {"id", "ok", "kind", "cpu", "work", "out", "reps"}. `cpu` is CPU seconds
// per render (compile included, building the context not), averaged over as
// many renders as fill `min_time` seconds (one by default). `max_work` sets
// the work budget (0: as good as none; absent: the default limits).
//
// The context is a value spec, built here so that megabytes need not cross
// the pipe: a JSON value stands for itself, except objects with a "$" key:
//   {"$": "str",  "unit": "ab", "n": 3}      "ababab"
//   {"$": "list", "item": SPEC, "n": 3}      three values built from SPEC
//   {"$": "map",  "item": SPEC, "n": 3}      {"k0000000": ..., "k0000001": ..., ...}
//   {"$": "ints", "n": 3, "order": "down"}   [2, 1, 0] ("up", "down" or "mixed")
//   {"$": "same", "item": SPEC, "n": 3}      one value built once, listed three times
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "json_value.h"
#include "vantrel/engine/environment.h"

using namespace vantrel::engine;

namespace {

const Value* member(const Map& m, const char* key) {
    const auto it = m.find(key);
    return it == m.end() ? nullptr : &it->second;
}

std::int64_t int_member(const Map& m, const char* key, std::int64_t fallback) {
    const Value* v = member(m, key);
    return v != nullptr && v->is_int() ? v->as_int() : fallback;
}

std::string str_member(const Map& m, const char* key) {
    const Value* v = member(m, key);
    return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

Value build(const Value& spec);

Value build_list(const Map& m, bool same) {
    const std::int64_t n = int_member(m, "n", 0);
    const Value* item = member(m, "item");
    List out;
    out.reserve(static_cast<std::size_t>(n));
    if (same) {
        const Value one = item != nullptr ? build(*item) : Value();
        for (std::int64_t i = 0; i < n; ++i) out.push_back(one);
    } else {
        for (std::int64_t i = 0; i < n; ++i) out.push_back(item != nullptr ? build(*item) : Value());
    }
    return Value::make_list(std::move(out));
}

Value build(const Value& spec) {
    if (spec.is_list()) {
        List out;
        for (const Value& v : spec.as_list()) out.push_back(build(v));
        return Value::make_list(std::move(out));
    }
    if (!spec.is_map()) return spec;
    const Map& m = spec.as_map();
    const Value* tag = member(m, "$");
    if (tag == nullptr) {
        Map::Entries entries;
        for (const auto& [k, v] : m) entries.emplace_back(k, build(v));
        return Value::make_map(Map::from_entries(std::move(entries), DuplicateKeys::KeepLast));
    }
    const std::string kind = tag->is_string() ? std::string(tag->as_string()) : std::string();
    const std::int64_t n = int_member(m, "n", 0);
    if (kind == "str") {
        const std::string unit = str_member(m, "unit");
        std::string s;
        s.reserve(unit.size() * static_cast<std::size_t>(n));
        for (std::int64_t i = 0; i < n; ++i) s += unit;
        return Value(std::move(s));
    }
    if (kind == "list" || kind == "same") return build_list(m, kind == "same");
    if (kind == "map") {
        const Value* item = member(m, "item");
        Map::Entries entries;
        for (std::int64_t i = 0; i < n; ++i) {
            std::string key = std::to_string(i);
            key.insert(0, 8 - std::min<std::size_t>(8, key.size()), '0');
            entries.emplace_back("k" + key, item != nullptr ? build(*item) : Value());
        }
        return Value::make_map(Map::from_entries(std::move(entries), DuplicateKeys::KeepLast));
    }
    if (kind == "ints") {
        const std::string order = str_member(m, "order");
        List out;
        std::uint64_t x = 88172645463325252ull;
        for (std::int64_t i = 0; i < n; ++i) {
            if (order == "up") {
                out.emplace_back(i);
            } else if (order == "mixed") {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;  // xorshift: the same values on every run
                out.emplace_back(static_cast<std::int64_t>(x % static_cast<std::uint64_t>(n)));
            } else {
                out.emplace_back(n - 1 - i);
            }
        }
        return Value::make_list(std::move(out));
    }
    return Value();
}

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Untrusted text written escaped and delimited, as a guarded printer must.
void print_untrusted(std::string& out, std::string_view text) {
    out += "[[";
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    out += "]]";
}

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        auto parsed = tools::JsonReader(line).parse();
        if (!parsed || !parsed->is_map()) {
            std::cout << "{\"id\": null, \"ok\": false, \"kind\": \"tool\"}\n" << std::flush;
            continue;
        }
        const Map& c = parsed->as_map();
        const Value* ctx_spec = member(c, "context");
        const Value context = ctx_spec != nullptr ? build(*ctx_spec) : Value::make_map({});
        Environment env;
        Limits limits;
        if (const Value* w = member(c, "max_work"); w != nullptr && w->is_int())
            limits.max_work =
                w->as_int() > 0 ? static_cast<std::size_t>(w->as_int()) : std::numeric_limits<std::size_t>::max() / 2;
        env.set_limits(limits);
        const Value* guard = member(c, "guard");
        const bool guarded = guard != nullptr && guard->is_bool() && guard->as_bool();
        if (guarded) env.set_untrusted_printer(print_untrusted);
        std::vector<std::string> names;
        if (const Value* u = member(c, "untrusted"); u != nullptr && u->is_list())
            for (const Value& n : u->as_list())
                if (n.is_string()) names.emplace_back(n.as_string());
        std::vector<std::string_view> untrusted(names.begin(), names.end());
        double min_time = 0;
        if (const Value* t = member(c, "min_time"); t != nullptr && (t->is_float() || t->is_int()))
            min_time = t->to_double();

        const std::string source = str_member(c, "template");
        std::string kind;
        std::size_t out_bytes = 0;
        RenderStats stats;
        long reps = 0;
        const double start = cpu_seconds();
        double spent = 0;
        do {
            auto tmpl = env.compile("case", source);
            if (!tmpl) {
                kind = describe(tmpl.error().kind);
                break;
            }
            auto text = tmpl->render(context, untrusted, &stats);
            ++reps;
            if (text) {
                out_bytes = text->size();
            } else {
                kind = describe(text.error().kind);
            }
            spent = cpu_seconds() - start;
        } while (spent < min_time && reps < 100000);

        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        std::string out = "{\"id\": ";
        tools::append_json_string(out, str_member(c, "id"));
        out += kind.empty() ? ", \"ok\": true, \"kind\": null" : ", \"ok\": false, \"kind\": ";
        if (!kind.empty()) tools::append_json_string(out, kind);
        out += ", \"cpu\": " + std::to_string(reps > 0 ? spent / static_cast<double>(reps) : spent);
        out += ", \"work\": " + std::to_string(stats.work);
        out += ", \"out\": " + std::to_string(out_bytes);
        out += ", \"reps\": " + std::to_string(reps);
        out += ", \"rss_kb\": " + std::to_string(ru.ru_maxrss);
        out += "}\n";
        std::cout << out << std::flush;
    }
    return 0;
}
