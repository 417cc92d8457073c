#!/usr/bin/env bash
# Counts with callgrind the instructions of the cycles bench/run.sh times,
# for decisions a shared machine's wall times cannot settle: the raw
# loader's, the host's bare and Tovarin's cycle of the sample, each per
# cycle, and the differences the summary's first rows are about; then the
# run button's report, per item, at 1,000 and 100,000 items.
#   bench/callgrind.sh [CYCLES]     (200 by default)
# Each count is of the function Measured alone (--toggle-collect), after one
# unmeasured cycle; callgrind's files stay in build/release/callgrind/ for
# callgrind_annotate.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cycles=${1:-200}

cmake --preset release >/dev/null
cmake --build --preset release --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  --target bench_cycles >/dev/null
out=build/release/callgrind
mkdir -p "$out"

# Instructions callgrind counted in Measured for one run of bench_cycles.
count() {
  local name=$1
  shift
  valgrind --tool=callgrind --collect-atstart=no --toggle-collect=Measured \
    --callgrind-out-file="$out/$name.out" build/release/bin/bench_cycles "$@" \
    >/dev/null 2>"$out/$name.log"
  sed -n 's/^summary: *//p' "$out/$name.out"
}

raw=$(count raw raw "$cycles")
bare=$(count bare bare "$cycles")
tovarin=$(count tovarin tovarin "$cycles")
per() { echo $(($1 / cycles)); }
printf '%-36s %12s\n' "instructions a cycle" ""
printf '%-36s %12d\n' "raw loader" "$(per "$raw")" "bare host" "$(per "$bare")" \
  "Tovarin" "$(per "$tovarin")" "bare - raw" "$(per $((bare - raw)))" \
  "Tovarin - bare" "$(per $((tovarin - bare)))"

small=$(count report_1000 report 1000 20)
large=$(count report_100000 report 100000 2)
printf '%-36s %12d\n' "report, instructions an item, 1,000" $((small / 20 / 1000)) \
  "report, instructions an item, 100,000" $((large / 2 / 100000))
