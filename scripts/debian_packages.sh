#!/usr/bin/env bash
# Debian packages for the release wheels, unpacked into build folders with `dpkg -x`:
# nothing is installed, and the machine's own apt sources, state and cache are left alone
# (every apt call here reads a private configuration under build/ARCH).
#   bash scripts/debian_packages.sh deps x86_64    # build/x86_64/deps: what the wheel links
#   bash scripts/debian_packages.sh deps aarch64   # (libyaml, utf8proc, nettle, toml++), and for
#                                                  # aarch64 also Python's headers
#   bash scripts/debian_packages.sh sysroot        # build/aarch64/sysroot: trixie's arm64
#                                                  # python3.13 with every library it needs, for
#                                                  # the tests under qemu-aarch64-static
# Each folder is made once (a stamp records what it holds); delete it to fetch again.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
MIRROR=${VANTREL_DEBIAN_MIRROR:-http://deb.debian.org/debian}
KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg

log() { printf '==> %s\n' "$*" >&2; }

# apt_private SUITE ARGS...: apt-get or apt-cache (the first of ARGS) for $DEB_ARCH against
# one Debian suite, with its own sources list, state and cache in build/ARCH/apt-SUITE.
apt_private() {
  local suite=$1 tool=$2 dir=$BASE/apt-$1
  shift 2
  if [ ! -f "$dir/sources.list" ]; then
    mkdir -p "$dir"/{lists/partial,archives/partial,parts,prefs}
    : > "$dir/status"
    echo "deb [arch=$DEB_ARCH signed-by=$KEYRING] $MIRROR $suite main" > "$dir/sources.list"
  fi
  "$tool" -q -o APT::Architecture="$DEB_ARCH" -o APT::Architectures::="$DEB_ARCH" \
    -o Dir::Etc::SourceList="$dir/sources.list" -o Dir::Etc::SourceParts="$dir/parts" \
    -o Dir::Etc::Preferences="$dir/prefs/none" -o Dir::Etc::PreferencesParts="$dir/prefs" \
    -o Dir::State::Lists="$dir/lists" -o Dir::State::status="$dir/status" \
    -o Dir::Cache="$dir" -o Dir::Cache::archives="$dir/archives" \
    -o Dir::Cache::pkgcache="$dir/pkgcache.bin" -o Dir::Cache::srcpkgcache="$dir/srcpkgcache.bin" \
    -o APT::Sandbox::User=root -o Debug::NoLocking=1 "$@"
}

# fetch_unpack SUITE DEST RECURSE PACKAGE...: download the packages (with RECURSE=1 also
# everything they depend on, as for an empty system) and unpack them all into DEST.
fetch_unpack() {
  local suite=$1 dest=$2 recurse=$3 dir=$BASE/apt-$1 stage
  shift 3
  [ -f "$dest/.vantrel-stamp" ] && [ "$(cat "$dest/.vantrel-stamp")" = "$suite $*" ] && return 0
  log "fetching Debian $suite $DEB_ARCH packages into ${dest#$ROOT/}"
  apt_private "$suite" apt-get update >/dev/null
  local pkgs=("$@")
  if [ "$recurse" = 1 ]; then
    mapfile -t pkgs < <(apt_private "$suite" apt-cache depends --recurse --no-recommends --no-suggests \
                          --no-conflicts --no-breaks --no-replaces --no-enhances "$@" |
                        grep -v -e '^ ' -e '^<' | sort -u)
  fi
  stage=$dir/download
  rm -rf "$stage" "$dest"
  mkdir -p "$stage" "$dest"
  (cd "$stage" && apt_private "$suite" apt-get download "${pkgs[@]/%/:$DEB_ARCH}" >/dev/null)
  for deb in "$stage"/*.deb; do dpkg-deb -x "$deb" "$dest"; done
  log "unpacked $(ls "$stage"/*.deb | wc -l) packages ($(du -sm "$dest" | cut -f1) MB)"
  rm -rf "$stage"
  echo "$suite $*" > "$dest/.vantrel-stamp"
}

set_arch() {
  case $1 in
    x86_64) DEB_ARCH=amd64 ;;
    aarch64) DEB_ARCH=arm64 ;;
    *) echo "unknown architecture $1 (x86_64 or aarch64)" >&2; exit 2 ;;
  esac
  BASE=$ROOT/build/$1
}

case ${1:-} in
  deps)
    set_arch "${2:-}"
    # Debian 12's packages, whose static archives need nothing newer than glibc 2.17.
    # toml++ is used header-only. Python's headers are only read for the limited API
    # (abi3); the x86_64 build takes the building interpreter's own.
    fetch_unpack bookworm "$BASE/deps" 0 libyaml-dev libyaml-0-2 libutf8proc-dev libutf8proc2 nettle-dev libnettle8 \
                 libtomlplusplus-dev
    if [ "$2" = aarch64 ]; then
      fetch_unpack trixie "$BASE/python-headers" 0 libpython3.13-dev
      # One folder as a Python install has it: Debian's pyconfig.h only picks the
      # architecture's own from the multiarch include tree.
      rm -rf "$BASE/python-include"
      cp -r "$BASE/python-headers/usr/include/python3.13" "$BASE/python-include"
      cp "$BASE/python-headers/usr/include/aarch64-linux-gnu/python3.13/pyconfig.h" "$BASE/python-include/"
    fi
    ;;
  sysroot)
    set_arch aarch64
    fetch_unpack trixie "$BASE/sysroot" 1 python3.13 libpython3.13-stdlib
    # The merged-/usr links an installed system has (the dynamic loader is /lib/ld-linux-aarch64.so.1).
    for d in bin sbin lib; do ln -sfn "usr/$d" "$BASE/sysroot/$d"; done
    ;;
  *) echo "usage: scripts/debian_packages.sh deps x86_64|aarch64, or sysroot" >&2; exit 2 ;;
esac
