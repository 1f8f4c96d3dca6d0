#!/usr/bin/env bash
# The aarch64 wheel where it runs: built with scripts/build_wheel.sh, installed with its
# test extras into a folder for an arm64 CPython 3.13 (Debian 13's, unpacked by
# scripts/debian_packages.sh), which then runs the example and the Python suite under
# user-mode emulation (qemu-aarch64-static -L SYSROOT; no binfmt registration needed).
# The differential tests are left out: they drive the C++ build tree's engine_render
# tool, not the wheel. Needs .venv (scripts/setup.sh) and qemu-user-static.
#   bash scripts/test_aarch64.sh            # build the wheel, then test it
#   bash scripts/test_aarch64.sh --no-build # test build/wheels-aarch64/ as it is
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$ROOT/build/wheels-aarch64
SITE=$ROOT/build/aarch64/site
SYSROOT=$ROOT/build/aarch64/sysroot
PY=$ROOT/build/aarch64/python3

command -v qemu-aarch64-static >/dev/null || { echo "qemu-aarch64-static is missing (apt-get install qemu-user-static)" >&2; exit 1; }
[ "${1:-}" = --no-build ] || bash scripts/build_wheel.sh aarch64 "$OUT"
shopt -s nullglob
wheels=("$OUT"/vantrel-*_aarch64.whl)
[ ${#wheels[@]} -eq 1 ] || { echo "expected one aarch64 wheel in $OUT, found ${#wheels[@]}" >&2; exit 1; }
WHEEL=${wheels[0]}
echo "wheel: $(basename "$WHEEL"), $(du -k "$WHEEL" | cut -f1) KiB"
"$ROOT/.venv/bin/auditwheel" show "$WHEEL"

bash scripts/debian_packages.sh sysroot
# The interpreter as a program of this machine: argv[0] names this script, so
# sys.executable runs emulated too when the tests start subprocesses.
cat > "$PY" <<SH
#!/bin/sh
exec qemu-aarch64-static -L "$SYSROOT" -0 "\$0" "$SYSROOT/usr/bin/python3.13" "\$@"
SH
chmod +x "$PY"
# The console script beside it, where the CLI tests look (pip writes the installed one for
# this machine's interpreter).
printf '#!/bin/sh\nexec "%s" -m vantrel_loaders "$@"\n' "$PY" > "$(dirname "$PY")/vantrel"
chmod +x "$(dirname "$PY")/vantrel"

# The wheel and its test extras, as pip resolves them for an aarch64 CPython 3.13.
rm -rf "$SITE"
"$ROOT/.venv/bin/python" -m pip install -q --disable-pip-version-check --target "$SITE" \
  --python-version 3.13 --implementation cp --only-binary=:all: \
  --platform manylinux2014_aarch64 --platform manylinux_2_17_aarch64 --platform manylinux_2_28_aarch64 \
  --platform manylinux_2_34_aarch64 "$WHEEL[test]"

# Emulation runs Python about 20 times slower: the leak test's loop runs a tenth of its
# native rounds, still enough for one leaked object per round to fail it.
# VANTREL_EMULATED: an address-space limit would bound qemu's own mappings, not the
# emulated interpreter's, so the tests that set one skip.
export PYTHONPATH=$SITE PYTHONDONTWRITEBYTECODE=1 VANTREL_SOAK_ITERATIONS=${VANTREL_SOAK_ITERATIONS:-2000} VANTREL_EMULATED=1
"$PY" - <<'PYEOF'
import os, platform, vantrel
assert platform.machine() == "aarch64", platform.machine()
assert vantrel.__file__.startswith(os.environ["PYTHONPATH"]), vantrel.__file__
print(f"vantrel {vantrel.core_version()} from {vantrel.__file__} on {platform.machine()} Python {platform.python_version()}")
PYEOF
echo "==> examples/quickstart.py (aarch64)"
"$PY" examples/quickstart.py >/dev/null
echo "==> pytest on the installed aarch64 wheel"
env -u VANTREL_ENGINE_RENDER -u VANTREL_SECOND_PYTHON "$PY" -m pytest -rs -q -p no:cacheprovider tests/python \
    --ignore=tests/python/test_engine_differential.py
