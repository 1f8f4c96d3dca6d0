// Times the kernel on the reference workload (bench/workload): a render (compile +
// render + both digests) plain and guarded, through Prompt::render as the extension
// module calls it, and construction (read + analyse every arm) of the reference
// definition from each notation.
//
// Usage: kernel_bench [iterations] [workload-dir]

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "vantrel/library/json.h"
#include "vantrel/library/prompt.h"

namespace {

using namespace vantrel;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(2);
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

engine::Value to_template_value(const library::doc::Value& v) {
    using library::doc::Kind;
    switch (v.kind()) {
        case Kind::Null: return engine::Value::none();
        case Kind::Bool: return engine::Value(v.as_bool());
        case Kind::Unsigned: return engine::Value(v.as_unsigned());
        case Kind::Signed: return engine::Value(v.as_signed());
        case Kind::Float: return engine::Value(v.as_float());
        case Kind::String: return engine::Value(v.as_string());
        case Kind::Array: {
            engine::List items;
            for (const auto& item : v.as_array()) items.push_back(to_template_value(item));
            return engine::Value::make_list(std::move(items));
        }
        case Kind::Object: {
            engine::Map entries;
            for (const auto& [key, item] : v.as_object()) entries.emplace(key, to_template_value(item));
            return engine::Value::make_map(std::move(entries));
        }
    }
    return engine::Value::none();
}

// The first row of a failure, or a Load failure's text.
const std::string& error_text(const library::PromptError& error) {
    return error.kind() == library::PromptError::Kind::Load ? error.text() : error.rows()[0].message;
}

library::Prompt checked(std::expected<library::Prompt, library::PromptError> prompt, const char* what) {
    if (!prompt) {
        std::fprintf(stderr, "%s rejected: %s\n", what, error_text(prompt.error()).c_str());
        std::exit(1);
    }
    return std::move(*prompt);
}

// The thread's CPU time, not wall time: on a busy machine wall time mostly
// measures the other processes.
double cpu_us() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Microseconds per call, best of five rounds to damp cache and frequency noise.
double time_us(int iterations, const std::function<bool()>& op) {
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const double start = cpu_us();
        for (int i = 0; i < iterations; ++i)
            if (!op()) {
                std::fprintf(stderr, "operation failed\n");
                std::exit(1);
            }
        best = std::min(best, (cpu_us() - start) / iterations);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int iterations = argc > 1 ? std::atoi(argv[1]) : 2000;
    const std::string dir = std::string(argc > 2 ? argv[2] : VANTREL_WORKLOAD_DIR) + "/";

    const std::string json = slurp(dir + "definition.json");
    library::PromptDefinition definition =
        checked(library::Prompt::from_json(json), "reference definition").definition();
    definition.body = slurp(dir + "template.j2");
    auto vars = library::parse_json(slurp(dir + "vars.json"));
    if (!vars) {
        std::fprintf(stderr, "vars.json: %s\n", vars.error().c_str());
        return 1;
    }
    const engine::Value value = to_template_value(*vars);

    const library::GuardConfig plain{};
    const library::GuardConfig guarded{true, std::nullopt};
    std::size_t sink = 0;
    // A render as the extension module makes one: a fresh copy of the context each
    // time, since the render takes it over.
    auto render_with = [&](const library::Prompt& p, const engine::Value& context, const library::GuardConfig& guard) {
        return [&, guard]() {
            auto r = p.render(std::nullopt, context, guard, false);
            if (!r) {
                std::fprintf(stderr, "render: %s\n", error_text(r.error()).c_str());
                return false;
            }
            sink += r->text.size();
            return true;
        };
    };
    // Alternates the two so that both see the same machine load.
    auto print_plain_and_guarded = [&](const char* label, const library::Prompt& p, const engine::Value& context) {
        double plain_us = 1e300, guarded_us = 1e300;
        for (int round = 0; round < 4; ++round) {
            plain_us = std::min(plain_us, time_us(iterations / 4 + 1, render_with(p, context, plain)));
            guarded_us = std::min(guarded_us, time_us(iterations / 4 + 1, render_with(p, context, guarded)));
        }
        std::printf("%-6s plain    %9.2f us\n", label, plain_us);
        std::printf("%-6s guarded  %9.2f us  (%+.1f%%)\n", label, guarded_us, 100.0 * (guarded_us / plain_us - 1.0));
    };

    auto reference = checked(library::Prompt::from_definition(std::move(definition)), "reference template");
    // A chat history of 40 untrusted messages, the common way untrusted text
    // enters a prompt: the guard then marks every item the loop reads.
    library::PromptDefinition chat = reference.definition();
    chat.body = "{% for m in messages %}{{ m.role }}: {{ m.content }}\n{% endfor %}Answer {{ n }}.";
    chat.variables.clear();
    chat.variables["messages"].trusted = false;
    chat.variables["n"].trusted = true;
    chat.variants.clear();
    engine::List messages;
    for (int i = 0; i < 40; ++i) {
        const std::string content = "Message " + std::to_string(i) + " says <b>hello</b> & asks about order #" +
                                    std::to_string(1000 + i) + ", please check it soon.";
        messages.push_back(engine::Value::make_map(
            {{"role", engine::Value(i % 2 ? "assistant" : "user")}, {"content", engine::Value(content)}}));
    }
    const engine::Value chat_value =
        engine::Value::make_map({{"messages", engine::Value::make_list(std::move(messages))}, {"n", engine::Value(1)}});
    const auto chat_prompt = checked(library::Prompt::from_definition(std::move(chat)), "chat template");

    // VANTREL_KERNEL_BENCH_ONLY=plain|guarded|chat40-plain|chat40-guarded runs
    // just that render, for instruction counts under callgrind (where timing
    // means nothing).
    if (const char* only = std::getenv("VANTREL_KERNEL_BENCH_ONLY")) {
        const std::string_view kind(only);
        const bool on_chat = kind.starts_with("chat40-");
        const auto op = render_with(on_chat ? chat_prompt : reference, on_chat ? chat_value : value,
                                    kind.ends_with("guarded") ? guarded : plain);
        for (int i = 0; i < iterations; ++i)
            if (!op()) return 1;
        std::printf("%zu bytes rendered\n", sink);
        return 0;
    }
    print_plain_and_guarded("render", reference, value);

    print_plain_and_guarded("chat40", chat_prompt, chat_value);

    const std::string yaml = slurp(dir + "definition.yaml");
    const std::string toml = slurp(dir + "definition.toml");
    struct Notation {
        const char* name;
        const std::string* text;
        std::expected<library::Prompt, library::PromptError> (*read)(std::string_view);
    };
    const Notation notations[] = {
        {"json", &json, &library::Prompt::from_json},
        {"yaml", &yaml, &library::Prompt::from_yaml},
        {"toml", &toml, &library::Prompt::from_toml},
    };
    for (const auto& n : notations) {
        const double us = time_us(iterations, [&] {
            auto p = n.read(*n.text);
            if (!p) {
                std::fprintf(stderr, "%s: %s\n", n.name, error_text(p.error()).c_str());
                return false;
            }
            sink += p->definition().body.size();
            return true;
        });
        std::printf("construct %-5s %9.2f us\n", n.name, us);
    }
    return sink == 0;
}
