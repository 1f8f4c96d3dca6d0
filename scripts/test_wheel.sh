#!/usr/bin/env bash
# The portable wheel on its own, as a user would get it: auditwheel must name the
# manylinux_2_17 tag, and in a fresh virtualenv the example and the Python suite must
# pass while the system's libyaml, utf8proc, nettle and libcrypto cannot be loaded: in a
# private mount namespace an empty file is bound over each of them, so the module runs on
# what the wheel carries (nettle grafted into vantrel.libs, the rest linked in). The
# differential tests are left out: they drive the C++ build tree's engine_render tool,
# not the wheel.
# Needs scripts/setup.sh to have built build/wheels/ and .venv.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
VENV=$ROOT/build/wheel-venv
HIDDEN_NAMES='libyaml|libutf8proc|libnettle|libcrypto'

if [ "${1:-}" = --hidden ]; then
  # Inside the namespace: hide every copy the dynamic loader could find, prove they
  # are gone, then run the example and the suite.
  empty=$(mktemp)
  mapfile -t libs < <( { ldconfig -p | awk '{print $NF}'
                         for d in /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/local/lib; do
                           find "$d" -maxdepth 1 -name '*.so*' 2>/dev/null; done
                       } | grep -E "/($HIDDEN_NAMES)[^/]*\.so" | xargs -r realpath -e 2>/dev/null | sort -u)
  for lib in "${libs[@]}"; do mount --bind "$empty" "$lib"; done
  echo "hidden: ${libs[*]:-none found}"
  "$VENV/bin/python" - <<'EOF'
import ctypes
for name in ("libyaml-0.so.2", "libutf8proc.so.2", "libutf8proc.so.3", "libnettle.so.8", "libcrypto.so.3"):
    try:
        ctypes.CDLL(name)
    except OSError:
        continue
    raise SystemExit(f"{name} can still be loaded: the test would prove nothing")
EOF
  module=$("$VENV/bin/python" -c 'import vantrel; print(vantrel.__file__)')
  if ldd "$module" | grep -E "$HIDDEN_NAMES" | grep -v "/vantrel.libs/"; then
    echo "the installed module still asks for a system library above" >&2
    exit 1
  fi
  echo "==> examples/quickstart.py"
  "$VENV/bin/python" examples/quickstart.py >/dev/null
  echo "==> pytest on the installed wheel"
  env -u VANTREL_ENGINE_RENDER "$VENV/bin/python" -m pytest -rs -q -p no:cacheprovider tests/python \
      --ignore=tests/python/test_engine_differential.py
  exit
fi

shopt -s nullglob
wheels=(build/wheels/vantrel-*.whl)
ARCH=$(uname -m)
[ ${#wheels[@]} -eq 1 ] || { echo "expected one wheel in build/wheels, found ${#wheels[@]}" >&2; exit 1; }
WHEEL=${wheels[0]}
echo "wheel: $(basename "$WHEEL"), $(du -k "$WHEEL" | cut -f1) KiB"
show=$("$ROOT/.venv/bin/auditwheel" show "$WHEEL")
echo "$show"
if ! grep -qE "\"manylinux_2_17_$ARCH\"" <<<"$show"; then
  echo "auditwheel does not report the manylinux_2_17_$ARCH tag for $WHEEL" >&2
  exit 1
fi
# The newest glibc symbol version each shared object in the wheel asks for.
unpacked=$(mktemp -d)
"$ROOT/.venv/bin/python" -m zipfile -e "$WHEEL" "$unpacked"
for so in "$unpacked"/*.so "$unpacked"/vantrel.libs/*; do
  echo "needs up to $(readelf --dyn-syms -W "$so" | grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -1): ${so#$unpacked/}"
done
rm -rf "$unpacked"

base=$("$ROOT/.venv/bin/python" -c 'import sys; print(sys._base_executable)')
rm -rf "$VENV"
"$base" -m venv "$VENV"
"$VENV/bin/python" -m pip install -q --disable-pip-version-check "$WHEEL[test]"

if [ "$(id -u)" = 0 ]; then
  exec unshare --mount --propagation private bash "$0" --hidden
else
  exec unshare --map-root-user --mount --propagation private bash "$0" --hidden
fi
