#!/bin/sh
# Builds fuzz_template_fuzz with GCC + ASan/UBSan and clang's libFuzzer
# runtime. Clang 14 cannot compile libstdc++ 12's std::expected (it lacks
# conditionally trivial special members), so the CMake clang fuzz build
# fails; this is the working route on Debian 12.
# Usage: engine/fuzz/build_gcc.sh <build dir>
#        <build dir>/fuzz_template_fuzz -max_total_time=300 -rss_limit_mb=2048 -timeout=5 corpus/
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
SRC=$(dirname "$HERE")
OUT=${1:-build/engine-fuzz-gcc}
mkdir -p "$OUT"
cd "$OUT"
FUZZER=$(ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a | head -1)
FLAGS="-std=c++23 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize-coverage=trace-pc,trace-cmp -I$SRC/include -I$SRC/src"
objs=""
for f in "$SRC"/src/*.cpp; do
  o=$(basename "$f" .cpp).o
  g++ $FLAGS -c "$f" -o "$o"
  objs="$objs $o"
done
g++ $FLAGS -c "$SRC/fuzz/template_fuzz.cpp" -o template_fuzz.o
gcc -O1 -c "$HERE/gcc_libfuzzer_shim.c" -o shim.o
# The shim's __sanitizer_cov_trace_pc must win over the runtime's, which aborts.
g++ -fsanitize=address,undefined -Wl,--allow-multiple-definition shim.o template_fuzz.o $objs "$FUZZER" \
  -lutf8proc -lpthread -o fuzz_template_fuzz
