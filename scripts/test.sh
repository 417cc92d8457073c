#!/usr/bin/env bash
# Builds and tests every configuration: the Linux build, the sanitizer build,
# and the 32-bit Windows build under Wine. Stops at the first failure.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh

# Test executables are independent processes, each with its own host.
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

start=$(date +%s)
summary=()

run_workflow() {
  local preset=$1 t0 t1
  echo
  echo "==== $preset ===="
  t0=$(date +%s)
  if ! cmake --workflow --preset "$preset"; then
    t1=$(date +%s)
    summary+=("$(printf '%-8s FAILED  %4ss' "$preset" $((t1 - t0)))")
    report
    exit 1
  fi
  t1=$(date +%s)
  summary+=("$(printf '%-8s passed  %4ss' "$preset" $((t1 - t0)))")
  skipped "$preset"
}

# Names the test cases a configuration skipped, each with the reason it gave.
skipped() {
  local log="build/$1/Testing/Temporary/LastTest.log" lines
  [ -f "$log" ] || return 0
  lines=$(tr -d '\r' <"$log" | awk '
    /^\[ RUN      \] / { test = $4 }
    / Skipped$/ { getline reason; print "  " test ": " reason }')
  if [ -n "$lines" ]; then
    echo "$1: skipped test cases ($(printf '%s\n' "$lines" | wc -l)):"
    printf '%s\n' "$lines"
  fi
}

report() {
  echo
  echo "==== summary ===="
  printf '%s\n' "${summary[@]}"
  echo "total $(($(date +%s) - start))s"
}

# ---- fuzz step: a bounded libFuzzer run, after the Linux suites ----
run_fuzz() {
  local seconds=${TOVARIN_FUZZ_SECONDS:-60} t0 t1
  echo
  echo "==== fuzz ===="
  if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz: skipped: clang++ is not installed (scripts/setup.sh installs it)"
    summary+=("$(printf '%-8s skipped (no clang++)' fuzz)")
    return
  fi
  t0=$(date +%s)
  if ! bash fuzz/run.sh "$seconds"; then
    t1=$(date +%s)
    summary+=("$(printf '%-8s FAILED  %4ss' fuzz $((t1 - t0)))")
    report
    exit 1
  fi
  t1=$(date +%s)
  summary+=("$(printf '%-8s passed  %4ss' fuzz $((t1 - t0)))")
}
# ---- end of fuzz step ----

run_workflow default
run_workflow asan
run_fuzz
run_workflow win32
report
