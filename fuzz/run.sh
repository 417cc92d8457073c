#!/usr/bin/env bash
# Builds the fuzz target with clang in build/fuzz (AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer's coverage over the whole tree) and
# runs it for a bounded time: fuzz/run.sh [seconds] (default 60).
#
# Starts from the seed corpus in fuzz/corpus and the saved regressions in
# fuzz/regressions; inputs it learns go to build/fuzz/corpus, never into the
# repository. Exits non-zero on a finding and leaves the input in
# build/fuzz/findings/: replay it with build/fuzz/bin/tovarin_fuzz <file>,
# then copy it to fuzz/regressions/ so the normal suite replays it too.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=${1:-60}
build=build/fuzz
sanitize="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOVARIN_FUZZ=ON -DTOVARIN_TESTS=OFF -DTOVARIN_SCRIPTING=OFF \
  -DCMAKE_CXX_FLAGS="$sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" --target tovarin_fuzz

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
