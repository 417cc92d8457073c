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
}

report() {
  echo
  echo "==== summary ===="
  printf '%s\n' "${summary[@]}"
  echo "total $(($(date +%s) - start))s"
}

run_workflow default
run_workflow asan
run_workflow win32
report
