#!/usr/bin/env bash
# bench/fuzz.sh [SECONDS] [TARGET...] — a long fuzzing run of each target
# (sound, movie; both by default): SECONDS each (default 1800) or 10 million
# executions, whichever comes first, one process on one core. Prints, per
# target, the executions, their rate, libFuzzer's coverage counters (cov:
# edges of our own decoder code, which is what is instrumented; ft: features),
# the corpus size, the peak memory, and whether anything was found. Then the
# line coverage of the decoder sources reached by the whole corpus (a separate
# build with clang's source coverage, in build-fuzz-cov/).
#
# The corpus is kept in build-fuzz/corpus/<target>/ and grows from run to
# run; findings land in build-fuzz/artifacts/<target>/ (crash-*, timeout-*,
# leak-*, oom-*, slow-unit-*). Exits non-zero when something was found.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
cov_build=$root/build-fuzz-cov
seconds=${1:-1800}
shift || true
kinds=("$@")
(( ${#kinds[@]} > 0 )) || kinds=(sound movie)

FUZZ_BUILD_DIR=$build "$root/scripts/fuzz-smoke" --build-only >/dev/null
export LSAN_OPTIONS="suppressions=$root/tests/fuzz/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

found=0
for kind in "${kinds[@]}"; do
  name=fuzz_${kind}_decode
  corpus=$build/corpus/$name
  artifacts=$build/artifacts/$name
  log=$build/$name.bench.log
  mkdir -p "$corpus" "$artifacts"
  findings() { find "$artifacts" -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'leak-*' -o -name 'oom-*' \) | wc -l; }
  before=$(findings)
  start=$(date +%s)
  status=0
  "$build/tests/fuzz/$name" -max_total_time="$seconds" -runs=10000000 -timeout=10 -rss_limit_mb=2048 \
    -dict="$root/tests/fuzz/$kind.dict" -artifact_prefix="$artifacts/" -print_final_stats=1 \
    -report_slow_units=5 "$corpus" "$build/seeds/$kind" "$root/tests/fuzz/corpus-regressions" \
    2>"$log" || status=$?
  elapsed=$(( $(date +%s) - start ))
  last=$(grep -E '^#[0-9]+.*cov:' "$log" | tail -n 1 || true)
  stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -n 1; }
  field() { sed -n "s/.* $1: \([0-9]*\).*/\1/p" <<<"$last"; }
  new_findings=$(( $(findings) - before ))
  echo "== $name"
  echo "time:         ${elapsed} s"
  echo "executions:   $(stat number_of_executed_units) ($(stat average_exec_per_sec)/s)"
  echo "coverage:     cov $(field cov), ft $(field ft), corpus $(field corp) inputs"
  echo "peak memory:  $(stat peak_rss_mb) MB"
  echo "slow inputs:  $(grep -c 'Slowest unit' "$log" || true) reported (over 5 s; kept as slow-unit-* in $artifacts)"
  if (( status != 0 )); then
    found=1
    echo "found:        YES (exit $status) — $(grep -m1 -E 'ERROR: |runtime error|timeout|out-of-memory' "$log" || echo see log)"
    grep -E 'Test unit written' "$log" | sed 's/^/              /' || true
  else
    echo "found:        nothing (no crash, hang, leak or out-of-memory; new findings in $artifacts: $new_findings)"
  fi
  echo "log:          $log"
done

# Source coverage of the decoders by the corpus: each target rebuilt with
# -fprofile-instr-generate and run once over its corpus.
if command -v llvm-profdata >/dev/null && command -v llvm-cov >/dev/null; then
  flags="-fprofile-instr-generate -fcoverage-mapping"
  cmake -S "$root" -B "$cov_build" -DRECORDER_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
  cmake --build "$cov_build" -j2 --target fuzz_sound_decode fuzz_movie_decode >/dev/null
  for kind in "${kinds[@]}"; do
    name=fuzz_${kind}_decode
    rm -f "$cov_build/$name".*.profraw
    LLVM_PROFILE_FILE="$cov_build/$name.%p.profraw" "$cov_build/tests/fuzz/$name" -runs=0 -timeout=30 \
      -rss_limit_mb=2048 "$build/corpus/$name" "$build/seeds/$kind" "$root/tests/fuzz/corpus-regressions" \
      >/dev/null 2>&1 || true
    llvm-profdata merge -sparse "$cov_build/$name".*.profraw -o "$cov_build/$name.profdata"
    if [[ $kind == sound ]]; then sources=(sound_decode.cpp); else sources=(movie_decode.cpp movie_ffmpeg.cpp movie_theora.cpp); fi
    echo "== $name: source coverage of the decoders by its corpus"
    llvm-cov report "$cov_build/tests/fuzz/$name" -instr-profile="$cov_build/$name.profdata" \
      "${sources[@]/#/$root/platform/decode/}" |
      awk -v files=${#sources[@]} 'NF == 13 && $1 != "Filename" && !($1 == "TOTAL" && files == 1) {
        n = split($1, path, "/")
        printf "%-18s lines %s (%d of %d), branches %s (%d of %d)\n", path[n], $10, $8 - $9, $8, $13, $11 - $12, $11 }'
  done
fi
exit "$found"
