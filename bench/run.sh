#!/usr/bin/env bash
# Builds the release preset and runs Tovarin's benchmarks. The program prints
# Google Benchmark's table and then a summary with the goals; the machine and
# the date come first, for the record. Each benchmark runs five times unless
# the arguments say otherwise: the summary judges the median of the runs and
# gives their minimum, since the machine's other work lands on some of them.
# Arguments go to the program, e.g.
#   bench/run.sh --benchmark_filter=RunReport --benchmark_repetitions=1
# For instruction counts, which the machine's other work does not move,
# bench/callgrind.sh runs the same cycles under callgrind.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

cmake --preset release >/dev/null
# As many build jobs as CMAKE_BUILD_PARALLEL_LEVEL says, else one a CPU.
cmake --build --preset release --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -n 1)
echo "Machine: ${cpu:-unknown CPU}, $(nproc) CPUs, $(uname -sr)"
echo "Date:    $(date -u '+%Y-%m-%d %H:%M UTC')"
repeat=(--benchmark_repetitions=5)
for arg in "$@"; do
  case "$arg" in --benchmark_repetitions=*) repeat=() ;; esac
done
exec "$root/build/release/bin/tovarin_bench" "${repeat[@]}" "$@"
