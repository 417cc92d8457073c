#!/usr/bin/env bash
# xsisim.exe watch under wine-run.sh, stopped by a signal to the script as a
# tool or a terminal stops it: SIGINT and SIGTERM both end the watch as a
# Ctrl-C does on Linux, with status 130, the plug-ins unloaded and no private
# copy of the watched file left beside it.
#
#   wine_stop_test.sh <wine-run.sh> <wine prefix> <bin folder>
set -uo pipefail
run=$1 prefix=$2 bin=$3
# Job control, so that the script started below takes SIGINT (a background
# job of a shell without it ignores SIGINT from its start).
set -m
work=$(mktemp -d)
program=
trap '[ -n "$program" ] && kill -KILL "$program" 2>/dev/null; rm -rf "$work"' EXIT
cd "$bin" || exit 1
failed=0 passed=0
fail() {
  echo "FAIL: $1: $2"
  echo "--- its output:"; cat "$work/out" "$work/err"
  failed=$((failed + 1))
}

# Waits until "$@" holds or the script has ended, at most $1 seconds; false
# past the deadline.
within() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
reloaded() { grep -q '^reload 1: ' "$work/out" || ! kill -0 "$program" 2>/dev/null; }
ended() { ! kill -0 "$program" 2>/dev/null; }
copies() { compgen -G "$work/.~My.*" >/dev/null; }

for sig in INT TERM; do
  rm -rf "${work:?}"/* "$work"/.~* 2>/dev/null
  cp TovarinSample.dll "$work/My.dll"
  bash "$run" "$prefix" ./xsisim.exe --plugin Tovarin.dll watch "Z:${work//\//\\}\\My.dll" \
    </dev/null >"$work/out" 2>"$work/err" &
  program=$!
  if ! within 60 reloaded; then fail "SIG$sig" "no reload within 60 s"; continue; fi
  if ended; then fail "SIG$sig" "the watch ended by itself"; continue; fi
  # Seen: so that "none left" below is not for want of looking.
  if ! copies; then fail "SIG$sig" "no private copy beside the watched file"; continue; fi
  kill -"$sig" "$program"
  if ! within 60 ended; then fail "SIG$sig" "the watch did not end within 60 s"; continue; fi
  wait "$program"
  status=$?
  program=
  if [ "$status" != 130 ]; then fail "SIG$sig" "status $status, not 130"; continue; fi
  if ! grep -q '^xsisim: Ctrl-C: unloading the plug-ins and quitting$' "$work/err" ||
    ! grep -q 'Unloaded plug-in TovarinSample from ' "$work/err"; then
    fail "SIG$sig" "no closing words"
    continue
  fi
  if copies; then fail "SIG$sig" "a private copy was left: $(ls -a "$work")"; continue; fi
  passed=$((passed + 1))
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
