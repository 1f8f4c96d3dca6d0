#!/usr/bin/env bash
# Builds the libFuzzer targets in build/fuzz (instrumented for coverage, with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs them from their seed corpora.
#
#   bash scripts/fuzz.sh list                      # the targets, their seeds and dictionaries
#   bash scripts/fuzz.sh run TARGET [SECONDS]      # fuzz one target (default 300 s)
#   bash scripts/fuzz.sh smoke [RUNS]              # every target: its seeds, then RUNS more inputs (default 2000)
#
# A target fuzz_NAME built from LAYER/fuzz/NAME.cpp reads its seeds from
# LAYER/fuzz/corpus/NAME/ and its dictionary from LAYER/fuzz/NAME.dict (the guard
# targets without one of their own take the template dictionary). `run` keeps what
# it finds in fuzz-corpus/NAME/ between runs, writes crashes as
# fuzz-artifacts/NAME-crash-*, and its log to fuzz-NAME.log; the seed folders are
# only read. Runs are niced, and bounded in time, memory and per-input time.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$ROOT/build/fuzz
JOBS=${VANTREL_JOBS:-$(nproc)}

build() {
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVANTREL_FUZZ=ON -DVANTREL_PYTHON=OFF -DVANTREL_TESTS=OFF >/dev/null
  cmake --build "$BUILD" -j"$JOBS"
}

# Lines of "name binary seeds dict" for every fuzz source in the tree.
targets() {
  local src layer name dict
  for src in engine/fuzz/*.cpp core/fuzz/*.cpp library/fuzz/*.cpp; do
    layer=${src%%/*}
    name=$(basename "$src" .cpp)
    dict=$layer/fuzz/$name.dict
    if [ ! -f "$dict" ]; then
      # Engine and kernel targets read template sources; a reader target has its own.
      if [ "$layer" = library ]; then dict=-; else dict=engine/fuzz/template_fuzz.dict; fi
    fi
    echo "$name $BUILD/$layer/fuzz_$name $layer/fuzz/corpus/$name $dict"
  done
}

flags() {  # flags DICT
  echo -rss_limit_mb=2048 -timeout=10
  [ "$1" != - ] && echo "-dict=$1"
  return 0
}

case "${1:-}" in
  list)
    printf '%-22s %-32s %s\n' target seeds dictionary
    targets | while read -r name bin seeds dict; do
      printf '%-22s %-32s %s\n' "$name" "$seeds ($(find "$seeds" -type f 2>/dev/null | wc -l))" "$dict"
    done
    ;;
  run)
    want=${2:?usage: scripts/fuzz.sh run TARGET [SECONDS]}
    seconds=${3:-300}
    line=$(targets | awk -v t="$want" '$1 == t')
    [ -n "$line" ] || { echo "no fuzz target $want; see: bash scripts/fuzz.sh list" >&2; exit 2; }
    read -r name bin seeds dict <<<"$line"
    build
    mkdir -p "fuzz-corpus/$name" fuzz-artifacts
    echo "==> $name for ${seconds}s: corpus fuzz-corpus/$name + seeds $seeds; log fuzz-$name.log"
    status=0
    # shellcheck disable=SC2046
    nice -n 10 "$bin" $(flags "$dict") -max_total_time="$seconds" \
         -artifact_prefix="fuzz-artifacts/$name-" "fuzz-corpus/$name" $([ -d "$seeds" ] && echo "$seeds") 2>&1 |
      tee "fuzz-$name.log" | grep --line-buffered -E '^#[0-9]+[[:space:]]+(INITED|DONE|pulse)|ERROR|SUMMARY|written to' ||
      status=${PIPESTATUS[0]}
    echo "==> $name: exit $status ($(ls "fuzz-corpus/$name" | wc -l) inputs kept in fuzz-corpus/$name)"
    exit "$status"
    ;;
  smoke)
    runs=${2:-2000}
    build
    out=$ROOT/build/fuzz-smoke
    rm -rf "$out"
    failed=0
    while read -r name bin seeds dict; do
      mkdir -p "$out/$name"
      # A target that builds its inputs from raw bytes (guard_property) has no seeds.
      inputs=("$out/$name")
      n=0
      if [ -d "$seeds" ]; then
        inputs+=("$seeds")
        n=$(find "$seeds" -type f | wc -l)
      fi
      start=$SECONDS
      # A fixed seed makes the run repeatable. New inputs go to the scratch folder
      # first on the line, never into the seeds.
      # shellcheck disable=SC2046
      if nice -n 10 "$bin" $(flags "$dict") -seed=1 -runs=$((n + runs)) -max_total_time=300 \
             -artifact_prefix="$out/$name-" "${inputs[@]}" >"$out/$name.log" 2>&1 </dev/null; then
        echo "  $name: $n seeds + $runs runs ok ($((SECONDS - start)) s)"
      else
        echo "  $name: FAILED ($((SECONDS - start)) s); the end of $out/$name.log:"
        tail -n 30 "$out/$name.log" | sed 's/^/    /'
        failed=1
      fi
    done < <(targets)
    exit "$failed"
    ;;
  *)
    sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
