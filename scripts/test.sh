#!/usr/bin/env bash
# Runs every test: the C++ tests of all layers (GoogleTest through CTest), then the
# Python tests with the one abi3 wheel on Python 3.12 and, when the machine has it, 3.13.
# Sets the machine up first (scripts/setup.sh), so it also works on a fresh clone.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
bash scripts/setup.sh --no-example
export PATH="$ROOT/.venv/bin:$PATH"
JOBS=${VANTREL_JOBS:-$(nproc)}

echo "==> C++ tests"
cmake -S . -B build/cpp-tests -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVANTREL_TESTS=ON -DVANTREL_PYTHON=OFF >/dev/null
cmake --build build/cpp-tests -j"$JOBS"
ctest --test-dir build/cpp-tests --output-on-failure -j"$JOBS"

# The engine's differential tests drive our engine through this small tool.
if [ -x build/cpp-tests/engine/engine_render ]; then
  export VANTREL_ENGINE_RENDER=$ROOT/build/cpp-tests/engine/engine_render
fi

echo "==> Python tests ($(.venv/bin/python -c 'import sys; print(sys.version.split()[0])'))"
.venv/bin/python -m pytest -q tests/python

# Same wheel, second interpreter: proves the abi3 build works beyond the one it was built with.
PY313=""
for c in python3.13 $(ls -d /root/.pyenv/versions/3.13*/bin/python3 "$HOME"/.pyenv/versions/3.13*/bin/python3 2>/dev/null); do
  if command -v "$c" >/dev/null 2>&1 && "$c" -c 'import sys; sys.exit(0 if sys.version_info[:2] == (3, 13) else 1)' 2>/dev/null; then
    PY313=$(command -v "$c"); break
  fi
done
if [ -n "$PY313" ] && [ "$(.venv/bin/python -c 'import sys; print(sys.version_info[:2])')" != "(3, 13)" ]; then
  V=$ROOT/.venv-3.13
  if [ ! -x "$V/bin/python" ]; then
    "$PY313" -m venv "$V"
    "$V/bin/python" -m pip install -q --disable-pip-version-check "pydantic>=2.6" "pytest>=8" "jinja2>=3.1" "pyyaml>=6" "mypy>=1.10"
  fi
  "$V/bin/python" -m pip install -q --disable-pip-version-check --no-deps --force-reinstall build/wheels/vantrel-*.whl
  echo "==> Python tests ($("$V/bin/python" -c 'import sys; print(sys.version.split()[0])'), same wheel)"
  "$V/bin/python" -m pytest -q tests/python
fi
