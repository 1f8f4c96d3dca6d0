// Times compile + render of one template, compiling anew on every iteration
// as the kernel does. Usage:
//   engine_bench <template file> <vars json file> <iterations> [template repeats] [list repeats]
// `template repeats` concatenates the source that many times; `list repeats`
// repeats every list in the variables that many times (longer loops).
// With VANTREL_BENCH_COMPILE_ONLY=1 in the environment, the loop compiles
// without rendering, so that compile cost can be measured alone.
// Prints one JSON object: CPU ns per iteration and the output size.
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "json_value.h"
#include "vantrel/engine/environment.h"

using namespace vantrel::engine;

namespace {

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Value repeat_lists(const Value& v, long times) {
    if (v.is_list()) {
        List out;
        for (long t = 0; t < times; ++t)
            for (const Value& item : v.as_list()) out.push_back(repeat_lists(item, times));
        return Value::make_list(std::move(out));
    }
    if (v.is_map()) {
        Map out;
        for (const auto& [k, item] : v.as_map()) out.emplace(k, repeat_lists(item, times));
        return Value::make_map(std::move(out));
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: engine_bench TEMPLATE VARS_JSON ITERATIONS [TEMPLATE_REPEATS] [LIST_REPEATS]\n";
        return 2;
    }
    const std::string one = read_file(argv[1]);
    auto vars = tools::JsonReader(read_file(argv[2])).parse();
    if (!vars) {
        std::cerr << "cannot parse " << argv[2] << "\n";
        return 2;
    }
    const long iterations = std::stol(argv[3]);
    const long template_repeats = argc > 4 ? std::stol(argv[4]) : 1;
    const long list_repeats = argc > 5 ? std::stol(argv[5]) : 1;
    std::string source;
    for (long i = 0; i < template_repeats; ++i) source += one;
    const Value context = list_repeats > 1 ? repeat_lists(*vars, list_repeats) : *vars;

    const char* compile_only_env = std::getenv("VANTREL_BENCH_COMPILE_ONLY");
    const bool compile_only = compile_only_env && std::string_view(compile_only_env) == "1";
    std::size_t output_bytes = 0;
    bool rendering = true;  // the warm-up always renders, so a bad template still fails fast
    const auto run = [&]() -> bool {
        Environment env;
        auto t = env.compile("kernel", source);
        if (!t) {
            std::cerr << t.error().full_text() << "\n";
            return false;
        }
        if (!rendering) return true;
        auto text = t->render(context);
        if (!text) {
            std::cerr << text.error().full_text() << "\n";
            return false;
        }
        output_bytes = text->size();
        return true;
    };
    if (!run()) return 1;  // warm-up, and fail fast on a broken template
    rendering = !compile_only;
    // CPU time of this process, so that other load on the machine does not count.
    const auto cpu_ns = [] {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
    };
    const double start = cpu_ns();
    for (long i = 0; i < iterations; ++i) run();
    const double ns = (cpu_ns() - start) / static_cast<double>(iterations);
    std::cout << "{\"ns_per_iter\": " << ns << ", \"output_bytes\": " << output_bytes
              << ", \"source_bytes\": " << source.size() << "}\n";
    return 0;
}
