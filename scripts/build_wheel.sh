#!/usr/bin/env bash
# Builds the portable wheel for one architecture and tags it:
#   bash scripts/build_wheel.sh x86_64|aarch64 OUTDIR
# zig's clang and libc++ compile for glibc 2.17 (cmake/toolchains/zig-ARCH.cmake) against
# Debian 12's libraries for that architecture (scripts/debian_packages.sh); auditwheel then
# grafts nettle into the wheel and gives it the manylinux_2_17 tag, refusing the wheel if
# anything needs a newer glibc. Needs .venv (scripts/setup.sh). The build tree is
# build/cp312-abi3-linux_ARCH, the untagged wheel build/wheel-raw/ARCH.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
ARCH=${1:-}
OUT=${2:-}
case $ARCH in x86_64 | aarch64) ;; *) echo "usage: scripts/build_wheel.sh x86_64|aarch64 OUTDIR" >&2; exit 2 ;; esac
[ -n "$OUT" ] || { echo "usage: scripts/build_wheel.sh x86_64|aarch64 OUTDIR" >&2; exit 2; }
VPY=$ROOT/.venv/bin/python
export PATH="$ROOT/.venv/bin:$PATH"

bash scripts/debian_packages.sh deps "$ARCH"

raw=$ROOT/build/wheel-raw/$ARCH
rm -rf "$raw"
mkdir -p "$OUT"
rm -f "$OUT"/vantrel-*_"$ARCH".whl
export CMAKE_BUILD_PARALLEL_LEVEL=${VANTREL_JOBS:-$(nproc)}
# The wheel is named for the target, not for the machine that builds it.
[ "$ARCH" = "$(uname -m)" ] || export _PYTHON_HOST_PLATFORM=linux-$ARCH
"$VPY" -m pip wheel -q --disable-pip-version-check --no-build-isolation --no-deps \
      -C cmake.define.CMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/zig-$ARCH.cmake" -w "$raw" . >/dev/null
unset _PYTHON_HOST_PLATFORM

# auditwheel finds nettle for the target's architecture where the loader would, so the
# unpacked Debian package goes first on the search path. It accepts an explicit --plat only
# for the machine's own architecture; "auto" names the oldest policy the wheel meets,
# which must be manylinux_2_17 (checked below).
LD_LIBRARY_PATH=$ROOT/build/$ARCH/deps/usr/lib/$ARCH-linux-gnu \
  "$ROOT/.venv/bin/auditwheel" repair --plat auto -w "$OUT" "$raw"/vantrel-*.whl 2>&1 |
  grep -v "^INFO:" || true
wheel=$(ls "$OUT"/vantrel-*manylinux_2_17_"$ARCH"*.whl 2>/dev/null || true)
[ -n "$wheel" ] || { echo "error: auditwheel made no manylinux_2_17_$ARCH wheel" >&2; exit 1; }
echo "built $wheel ($(du -k "$wheel" | cut -f1) KiB)"
