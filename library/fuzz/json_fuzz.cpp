// Any byte string through the generic reader and the definition reader. Whatever is
// accepted must survive the writer and read back equal; whatever is refused must say
// where.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vantrel/library/json.h"

using namespace vantrel::library;

#if defined(__GNUC__) && !defined(__clang__)
// clang 14 cannot compile libstdc++ 12's std::expected, so this target is also built
// with GCC (-fsanitize-coverage=trace-pc,trace-cmp) and linked against libFuzzer's
// runtime. GCC only offers the legacy trace-pc callback, which libFuzzer no longer
// reads; each call site is folded into a table of inline 8-bit counters instead.
extern "C" {
void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);
alignas(64) static std::uint8_t coverage_counters[1 << 16];
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {
    auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    coverage_counters[(pc ^ (pc >> 16)) & 0xFFFF]++;
}
__attribute__((no_sanitize_coverage, constructor)) static void register_coverage_counters() {
    __sanitizer_cov_8bit_counters_init(coverage_counters,
                                       coverage_counters + sizeof coverage_counters);
}
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto v = parse_json(text)) {
        auto again = parse_json(write_json(*v));
        if (!again || !(*again == *v)) std::abort();
        // Any generic value is a candidate document for the record reader.
        (void)read_definition_document(*v);
    } else if (v.error().find(" at line ") == std::string::npos) {
        std::abort();
    }

    if (auto d = read_definition_json(text)) {
        auto again = read_definition_json(write_definition_json(*d));
        if (!again || !(*again == *d)) std::abort();
        auto from_doc = read_definition_document(to_document(*d));
        if (!from_doc || !(*from_doc == *d)) std::abort();
    } else if (d.error().find(" at line ") == std::string::npos) {
        std::abort();
    }
    return 0;
}
