// Renders a batch of templates for the differential tests: reads JSON lines
// {"id", "template", "context"} on stdin and writes one JSON line per case,
// {"id", "ok": true, "text"} or {"id", "ok": false, "kind", "error"}.
#include <iostream>
#include <string>

#include "json_value.h"
#include "vantrel/engine/environment.h"

using namespace vantrel::engine;

namespace {

std::string field(const Map& m, const char* key) {
    const auto it = m.find(key);
    return it != m.end() && it->second.is_string() ? std::string(it->second.as_string()) : std::string();
}

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        std::string out = "{\"id\": ";
        auto parsed = tools::JsonReader(line).parse();
        if (!parsed || !parsed->is_map()) {
            std::cout << "{\"id\": null, \"ok\": false, \"kind\": \"tool\", \"error\": \"bad input line\"}\n";
            continue;
        }
        const Map& c = parsed->as_map();
        tools::append_json_string(out, field(c, "id"));
        const auto ctx = c.find("context");
        const Value context = ctx != c.end() ? ctx->second : Value::make_map({});
        Environment env;
        auto tmpl = env.compile("case", field(c, "template"));
        std::expected<std::string, Error> result =
            tmpl ? tmpl->render(context) : std::expected<std::string, Error>(std::unexpected(tmpl.error()));
        if (result) {
            out += ", \"ok\": true, \"text\": ";
            tools::append_json_string(out, *result);
        } else {
            out += ", \"ok\": false, \"kind\": ";
            tools::append_json_string(out, describe(result.error().kind));
            out += ", \"error\": ";
            tools::append_json_string(out, result.error().full_text());
        }
        out += "}\n";
        std::cout << out << std::flush;
    }
    return 0;
}
