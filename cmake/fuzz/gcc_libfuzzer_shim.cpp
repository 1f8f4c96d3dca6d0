// Coverage adapter for fuzz targets built with GCC.
//
// clang 14 on Debian 12 cannot compile libstdc++ 12's std::expected, so the fuzz
// targets are built with GCC and linked against libFuzzer's runtime. GCC only emits
// the legacy trace-pc callback, which libFuzzer no longer reads; each call site is
// folded into a table of inline 8-bit counters that libFuzzer does read.
#include <cstddef>
#include <cstdint>

extern "C" {
void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);
void __sanitizer_cov_pcs_init(const std::uintptr_t* start, const std::uintptr_t* stop);
}

namespace {
constexpr std::size_t slots = 1 << 16;
alignas(64) std::uint8_t counters[slots];
std::uintptr_t pc_table[2 * slots];
}  // namespace

extern "C" {
__attribute__((no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
    auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    counters[(pc ^ (pc >> 12)) & (slots - 1)]++;
}
// GCC emits these for floating-point comparisons; libFuzzer has no use for them.
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}

__attribute__((constructor)) static void register_coverage_counters() {
    for (std::size_t i = 0; i < slots; ++i) {
        pc_table[2 * i] = i + 1;
        pc_table[2 * i + 1] = 0;
    }
    __sanitizer_cov_8bit_counters_init(counters, counters + slots);
    __sanitizer_cov_pcs_init(pc_table, pc_table + 2 * slots);
}
