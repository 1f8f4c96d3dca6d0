// Times the kernel on the reference workload (bench/workload): a render (compile +
// render + both digests) plain and guarded, and construction (read + analyse
// every arm) of the reference definition from each notation.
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

#include "vantrel/core/render.h"
#include "vantrel/library/json.h"
#include "vantrel/library/prompt.h"

namespace {

using namespace vantrel;

// Reads in binary mode so the template bytes reach the kernel unchanged. An unreadable file ends
// the process with status 2, apart from the status 1 used for rejected input or a failed
// operation.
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

// Recursively turns a parsed JSON document into the engine's value tree so that vars.json can
// serve as a render context.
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
    // Reached only for a kind value outside the cases above; such a value becomes none.
    return engine::Value::none();
}

// The thread's CPU time, not wall time: on a busy machine wall time mostly
// measures the other processes.
double cpu_us() {
    // Per-thread CPU clock, the same source the digest benchmark uses, so time spent waiting for
    // other processes is not counted.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Microseconds per call, best of five rounds to damp cache and frequency noise.
double time_us(int iterations, const std::function<bool()>& op) {
    // Each round averages over `iterations` calls and the smallest round average wins. Any call
    // that returns false aborts the whole run with status 1.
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
    // Defaults to 2000 iterations and to the workload directory fixed at build time; the trailing
    // slash lets file names be appended directly.
    const int iterations = argc > 1 ? std::atoi(argv[1]) : 2000;
    const std::string dir = std::string(argc > 2 ? argv[2] : VANTREL_WORKLOAD_DIR) + "/";

    // The raw JSON is kept because the construction timings at the end parse it again.
    const std::string json = slurp(dir + "definition.json");
    auto prompt = library::Prompt::from_json(json);
    if (!prompt) {
        std::fprintf(stderr, "reference definition rejected\n");
        return 1;
    }
    library::PromptDefinition definition = prompt->definition();
    // The template comes from its own file and replaces the body the definition was read with.
    definition.body = slurp(dir + "template.j2");
    auto vars = library::parse_json(slurp(dir + "vars.json"));
    if (!vars) {
        std::fprintf(stderr, "vars.json: %s\n", vars.error().c_str());
        return 1;
    }
    // Converted once, outside the timed loops, so only the render itself is measured.
    const engine::Value value = to_template_value(*vars);

    const core::GuardConfig plain{};
    const core::GuardConfig guarded{true, std::nullopt};
    std::size_t sink = 0;
    // The inner closure copies the guard and refers to definition, value and sink by reference;
    // adding each text length to sink keeps the output in use.
    auto render_with = [&](const core::GuardConfig& guard) {
        return [&, guard]() {
            auto r = core::render(definition, std::nullopt, value, guard);
            if (!r) {
                std::fprintf(stderr, "render: %s\n", r.error().text().c_str());
                return false;
            }
            sink += r->text.size();
            return true;
        };
    };
    // VANTREL_KERNEL_BENCH_ONLY=plain|guarded runs just that render, for
    // instruction counts under callgrind (where timing means nothing).
    if (const char* only = std::getenv("VANTREL_KERNEL_BENCH_ONLY")) {
        // Any value other than "guarded" selects the plain render.
        const auto op = render_with(std::string_view(only) == "guarded" ? guarded : plain);
        for (int i = 0; i < iterations; ++i)
            if (!op()) return 1;
        std::printf("%zu bytes rendered\n", sink);
        return 0;
    }
    // Alternate the two so that both see the same machine load.
    double plain_us = 1e300, guarded_us = 1e300;
    for (int round = 0; round < 4; ++round) {
        // Four interleaved rounds of iterations/4 + 1 calls each; the + 1 keeps at least one call
        // per round when iterations is below 4.
        plain_us = std::min(plain_us, time_us(iterations / 4 + 1, render_with(plain)));
        guarded_us = std::min(guarded_us, time_us(iterations / 4 + 1, render_with(guarded)));
    }
    std::printf("render plain    %9.2f us\n", plain_us);
    std::printf("render guarded  %9.2f us  (%+.1f%%)\n", guarded_us, 100.0 * (guarded_us / plain_us - 1.0));

    // A chat history of 40 untrusted messages, the common way untrusted text
    // enters a prompt: the guard then marks every item the loop reads.
    library::PromptDefinition chat = definition;
    chat.body = "{% for m in messages %}{{ m.role }}: {{ m.content }}\n{% endfor %}Answer {{ n }}.";
    // Only messages and n are declared, so the guard wraps the output drawn from messages and
    // nothing else; clearing the variants leaves just the root body.
    chat.variables.clear();
    chat.variables["messages"].trusted = false;
    chat.variables["n"].trusted = true;
    chat.variants.clear();
    engine::List messages;
    // Forty messages alternating between user and assistant, each containing <, > and &, so the
    // guard has characters to escape in every content value.
    for (int i = 0; i < 40; ++i) {
        const std::string content = "Message " + std::to_string(i) + " says <b>hello</b> & asks about order #" +
                                    std::to_string(1000 + i) + ", please check it soon.";
        messages.push_back(engine::Value::make_map(
            {{"role", engine::Value(i % 2 ? "assistant" : "user")}, {"content", engine::Value(content)}}));
    }
    const engine::Value chat_value =
        engine::Value::make_map({{"messages", engine::Value::make_list(std::move(messages))}, {"n", engine::Value(1)}});
    auto chat_with = [&](const core::GuardConfig& guard) {
        return [&, guard]() {
            auto r = core::render(chat, std::nullopt, chat_value, guard);
            if (!r) {
                std::fprintf(stderr, "render: %s\n", r.error().text().c_str());
                return false;
            }
            sink += r->text.size();
            return true;
        };
    };
    double chat_plain_us = 1e300, chat_guarded_us = 1e300;
    for (int round = 0; round < 4; ++round) {
        chat_plain_us = std::min(chat_plain_us, time_us(iterations / 4 + 1, chat_with(plain)));
        chat_guarded_us = std::min(chat_guarded_us, time_us(iterations / 4 + 1, chat_with(guarded)));
    }
    std::printf("chat40 plain    %9.2f us\n", chat_plain_us);
    std::printf("chat40 guarded  %9.2f us  (%+.1f%%)\n", chat_guarded_us,
                100.0 * (chat_guarded_us / chat_plain_us - 1.0));

    const std::string yaml = slurp(dir + "definition.yaml");
    const std::string toml = slurp(dir + "definition.toml");
    struct Notation {
        const char* name;
        const std::string* text;
        // Matches the signature of Prompt::from_json, from_yaml and from_toml, so each notation
        // can be timed by the same loop.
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
                // A Load error carries its own text; any other error reports the message of its
                // first row.
                std::fprintf(stderr, "%s: %s\n", n.name,
                             p.error().kind() == library::PromptError::Kind::Load
                                 ? p.error().text().c_str()
                                 : p.error().rows()[0].message.c_str());
                return false;
            }
            sink += p->definition().body.size();
            return true;
        });
        std::printf("construct %-5s %9.2f us\n", n.name, us);
    }
    // Exits with status 1 if nothing was rendered or read, and with 0 otherwise.
    return sink == 0;
}
