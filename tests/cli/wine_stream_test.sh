#!/usr/bin/env bash
# xsisim.exe under wine-run.sh with its output in a pipe: the first line
# comes while the program still runs (a page session waiting for its next
# action), the rest when it ends, and the exit status comes back.
#
#   wine_stream_test.sh <wine-run.sh> <wine prefix> <bin folder>
set -uo pipefail
run=$1 prefix=$2 bin=$3
work=$(mktemp -d)
trap 'exec 7>&- 2>/dev/null; kill "$program" 2>/dev/null; rm -rf "$work"' EXIT
mkfifo "$work/in" "$work/out"
cd "$bin" || exit 1
bash "$run" "$prefix" ./xsisim.exe --plugin Tovarin.dll page <"$work/in" >"$work/out" 2>"$work/err" &
program=$!
exec 7>"$work/in"  # the session's input, held open: it waits for an action
exec 8<"$work/out"
if ! IFS= read -r -t 60 first <&8; then
  echo "FAIL: no line within 60 s while the program runs"; cat "$work/err"; exit 1
fi
if ! kill -0 "$program" 2>/dev/null; then
  echo "FAIL: the first line came only after the program ended"; exit 1
fi
if [ "$first" != "Scene_Root.Tovarin [TovarinProp]" ]; then
  echo "FAIL: the first line is \"$first\""; exit 1
fi
echo quit >&7
exec 7>&-
rest=$(timeout 60 cat <&8)
wait "$program"
status=$?
if [ "$status" != 0 ]; then echo "FAIL: status $status"; exit 1; fi
case "$rest" in
  *$'\r'*) echo "FAIL: a carriage return came through"; exit 1 ;;
  *"file path: (empty)"*) ;;
  *) echo "FAIL: the page's drawing did not follow: $rest"; exit 1 ;;
esac
echo "1 passed, 0 failed"
