#!/usr/bin/env bash
# Runs every test and ends with one summary of all stages and how long each took:
#   setup         scripts/setup.sh: the C++ tests and tools in build/wheel (GCC), and the
#                 portable wheel for this machine (zig, manylinux_2_17) installed into .venv
#   c++           GoogleTest through CTest, every layer
#   python 3.12   pytest on .venv, the engine's differential tests included
#   python 3.13   the same wheel and suite on a second interpreter, where one is found
#   wheel         the portable wheel alone: manylinux_2_17 tag, and the example and suite in
#                 a fresh virtualenv with the system's libyaml, utf8proc, nettle, libcrypto hidden
#   wheel aarch64 the aarch64 wheel built, then the example and suite on an arm64 CPython
#                 under qemu-aarch64-static (scripts/test_aarch64.sh)
#   sdist         python -m build --sdist, then pip builds and installs it
#   fuzz          every libFuzzer target built and run over its seeds plus a fixed number
#                 of inputs, where libFuzzer's runtime is installed
# A failed stage does not stop the others; the exit status is non-zero if any failed.
# The conformance suites are read from VANTREL_CONFORMANCE_DIR; without it those
# tests are reported as skipped.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
export VANTREL_JOBS=${VANTREL_JOBS:-$(nproc)}
export PATH="$ROOT/.venv/bin:$PATH"
BUILD=$ROOT/build/wheel

names=() results=() times=()
run_stage() {  # run_stage NAME COMMAND...
  local name=$1 start=$SECONDS status
  shift
  echo
  echo "==> $name"
  "$@"
  status=$?
  names+=("$name")
  times+=($((SECONDS - start)))
  if [ "$status" = 0 ]; then results+=(passed); else results+=("FAILED (exit $status)"); fi
}
skip_stage() {  # skip_stage NAME REASON
  echo
  echo "==> $1: skipped: $2"
  names+=("$1") times+=(0) results+=("skipped: $2")
}

stage_cpp() {
  ctest --test-dir "$BUILD" --output-on-failure -j"$VANTREL_JOBS"
  local status=$?
  # GoogleTest's skips, with their reasons (CTest lists only the names).
  grep -hA1 ': Skipped$' "$BUILD/Testing/Temporary/LastTest.log" 2>/dev/null | grep -v -e '^--$' -e ': Skipped$' |
    sort -u | sed 's/^/skip reason: /'
  return "$status"
}

stage_pytest() {  # stage_pytest PYTHON
  local tool=$BUILD/engine/engine_render
  if [ ! -x "$tool" ]; then
    echo "missing $tool: the differential tests cannot run" >&2
    return 1
  fi
  VANTREL_ENGINE_RENDER=$tool "$1" -m pytest -rs -q -p no:cacheprovider tests/python
}

find_python313() {
  local c
  for c in python3.13 $(ls -d /root/.pyenv/versions/3.13*/bin/python3 "$HOME"/.pyenv/versions/3.13*/bin/python3 2>/dev/null); do
    if command -v "$c" >/dev/null 2>&1 && "$c" -c 'import sys, venv; sys.exit(0 if sys.version_info[:2] == (3, 13) else 1)' 2>/dev/null; then
      command -v "$c"
      return 0
    fi
  done
  return 1
}

stage_python313() {
  local py=$1 v=$ROOT/.venv-3.13
  if [ ! -x "$v/bin/python" ]; then
    "$py" -m venv "$v" &&
      "$v/bin/python" -m pip install -q --disable-pip-version-check "pydantic>=2.6" "pytest>=8" "jinja2>=3.1" "pyyaml>=6" "mypy>=1.10" "opentelemetry-sdk>=1.20" "hypothesis>=6.100" ||
      return 1
  fi
  "$v/bin/python" -m pip install -q --disable-pip-version-check --no-deps --force-reinstall build/wheels/vantrel-*.whl &&
    stage_pytest "$v/bin/python"
}

stage_sdist() {
  local out=$ROOT/build/sdist v=$ROOT/build/sdist-venv base
  rm -rf "$out" "$v"
  .venv/bin/python -m build --sdist --outdir "$out" . >/dev/null || return 1
  echo "built $(basename "$out"/vantrel-*.tar.gz)"
  base=$(.venv/bin/python -c 'import sys; print(sys._base_executable)')
  "$base" -m venv "$v" || return 1
  # An ordinary install: pip fetches the build backend itself and compiles the sources.
  "$v/bin/python" -m pip install -q --disable-pip-version-check "$out"/vantrel-*.tar.gz || return 1
  "$v/bin/python" -c 'import vantrel; p = vantrel.Prompt({"name": "p", "role": "user", "body": "ok"}); print("sdist install imports, core", vantrel.core_version())'
}

fuzz_runtime() {
  compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null
}

run_stage "setup" bash scripts/setup.sh --no-example --with-tests
run_stage "c++" stage_cpp
# The module's import test also loads the one wheel into this second interpreter.
if PY313=$(find_python313); then export VANTREL_SECOND_PYTHON=$PY313; fi
run_stage "python $(.venv/bin/python -c 'import sys; print(sys.version.split()[0])' 2>/dev/null)" stage_pytest .venv/bin/python
if [ "$(.venv/bin/python -c 'import sys; print(sys.version_info[:2] == (3, 13))' 2>/dev/null)" = True ]; then
  skip_stage "python 3.13" ".venv itself is 3.13"
elif PY313=$(find_python313); then
  run_stage "python 3.13 (same wheel)" stage_python313 "$PY313"
else
  skip_stage "python 3.13" "no Python 3.13 found on this machine; the wheel ran on one interpreter only"
fi
run_stage "wheel (system libraries hidden)" bash scripts/test_wheel.sh
if [ "$(uname -m)" = x86_64 ]; then
  run_stage "wheel aarch64 (qemu)" bash scripts/test_aarch64.sh
else
  skip_stage "wheel aarch64 (qemu)" "the wheel stage above already tested this machine's aarch64 wheel"
fi
run_stage "sdist" stage_sdist
if fuzz_runtime; then
  run_stage "fuzz smoke" bash scripts/fuzz.sh smoke
else
  skip_stage "fuzz smoke" "libFuzzer's runtime is not installed (apt-get install libclang-rt-14-dev)"
fi

echo
echo "==> summary"
passed=0 failed=0 skipped=0
for i in "${!names[@]}"; do
  printf '  %-34s %6ss  %s\n' "${names[$i]}" "${times[$i]}" "${results[$i]}"
  case ${results[$i]} in
    passed) passed=$((passed + 1)) ;;
    skipped*) skipped=$((skipped + 1)) ;;
    *) failed=$((failed + 1)) ;;
  esac
done
[ -n "${VANTREL_CONFORMANCE_DIR:-}" ] ||
  echo "  conformance suites not run: VANTREL_CONFORMANCE_DIR is not set (the C++ stage lists them as skipped)"
echo "stages: $passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
