#!/usr/bin/env bash
# Builds the C++ tests and the extension with AddressSanitizer + UndefinedBehaviorSanitizer
# and runs both suites against them. Needs scripts/setup.sh to have run once.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
export PATH="$ROOT/.venv/bin:$PATH"
JOBS=${VANTREL_JOBS:-$(nproc)}

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON \
      -DVANTREL_TESTS=ON -DVANTREL_PYTHON=ON -DPython_EXECUTABLE="$ROOT/.venv/bin/python" >/dev/null
cmake --build build/asan -j"$JOBS"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/asan --output-on-failure -j"$JOBS"
[ -x build/asan/engine/engine_render ] && export VANTREL_ENGINE_RENDER=$ROOT/build/asan/engine/engine_render

# The interpreter itself is not instrumented, so the runtime is preloaded and leak
# checking is left to the soak test (CPython keeps interned objects until exit).
LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
ASAN_OPTIONS=detect_leaks=0 VANTREL_SANITIZED=1 \
PYTHONPATH="$ROOT/build/asan/python" \
  .venv/bin/python -m pytest -rs -q -p no:cacheprovider tests/python
