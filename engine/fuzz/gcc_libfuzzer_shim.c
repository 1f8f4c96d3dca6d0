/* Coverage feedback for a GCC build under clang's libFuzzer runtime: GCC only
   offers -fsanitize-coverage=trace-pc, which libFuzzer 14 rejects, so this
   maps each call (hashed with the previous one, AFL style) onto inline 8-bit
   counters that libFuzzer does understand. */
#include <stdint.h>

#define N 65536
static uint8_t counters[N];
static uintptr_t pcs[2 * N];
static __thread uintptr_t prev;

void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
void __sanitizer_cov_pcs_init(const uintptr_t* start, const uintptr_t* stop);

__attribute__((constructor)) static void shim_init(void) {
  for (int i = 0; i < N; ++i) {
    pcs[2 * i] = (uintptr_t)(i + 1);
    pcs[2 * i + 1] = 0;
  }
  __sanitizer_cov_8bit_counters_init(counters, counters + N);
  __sanitizer_cov_pcs_init(pcs, pcs + 2 * N);
}

void __sanitizer_cov_trace_pc(void) {
  uintptr_t pc = (uintptr_t)__builtin_return_address(0);
  uintptr_t cur = (pc * 0x9E3779B97F4A7C15ull) >> 48;
  counters[(cur ^ prev) & (N - 1)]++;
  prev = cur >> 1;
}

/* GCC's trace-cmp also reports float comparisons, which libFuzzer ignores. */
void __sanitizer_cov_trace_cmpf(float a, float b) { (void)a; (void)b; }
void __sanitizer_cov_trace_cmpd(double a, double b) { (void)a; (void)b; }
