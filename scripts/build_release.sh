#!/usr/bin/env bash
# Every release artifact into dist/: the manylinux_2_17 wheels for x86_64 and aarch64
# (scripts/build_wheel.sh) and the sdist. Needs .venv (scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
rm -rf dist
mkdir -p dist
bash scripts/build_wheel.sh x86_64 dist
bash scripts/build_wheel.sh aarch64 dist
.venv/bin/python -m build --sdist --outdir dist . >/dev/null
echo "==> dist/"
ls -l dist
