#!/usr/bin/env bash
# Builds the fuzz target through the fuzz preset (clang in build/fuzz:
# AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's coverage over
# the whole tree) and runs it for a bounded time: fuzz/run.sh [seconds]
# (default 60).
#
# Starts from the seed corpus in fuzz/corpus and the saved regressions in
# fuzz/regressions; inputs it learns go to build/fuzz/corpus, never into the
# repository. Exits non-zero on a finding and leaves the input in
# build/fuzz/findings/: replay it with build/fuzz/bin/tovarin_fuzz <file>,
# then copy it to fuzz/regressions/ so the normal suite replays it too.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=${1:-60}
build=build/fuzz  # the fuzz preset's binary folder

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

mkdir -p "$build/corpus" "$build/findings"
# Short allocation stacks: the target allocates a lot, and unwinding each
# allocation costs a fifth of the run; a report's own stack stays whole.
export ASAN_OPTIONS=detect_leaks=1:malloc_context_size=8
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "fuzz: running for ${seconds}s"
inputs=("$build/corpus" fuzz/corpus)
[ -d fuzz/regressions ] && inputs+=(fuzz/regressions)
"$build/bin/tovarin_fuzz" "${inputs[@]}" \
  -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=512 \
  -print_final_stats=1 -artifact_prefix="$build/findings/" 2>"$build/fuzz.log" || {
  status=$?
  tail -n 80 "$build/fuzz.log"
  echo "fuzz: FINDING (exit $status); the input is in $build/findings/"
  exit 1
}
grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$build/fuzz.log" || true
echo "fuzz: no finding in ${seconds}s"
