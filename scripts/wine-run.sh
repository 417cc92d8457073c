#!/usr/bin/env bash
# Runs a program of the Windows build under Wine, quietly and repeatably.
#
#   wine-run.sh <wine prefix> <program.exe> [arguments...]
#
# CTest uses it as the cross-compiling emulator. The prefix belongs to the
# build (build/win32/.wine), is created on first use without any dialog, and
# needs no display. The program's exit status is passed through.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 <wine prefix> <program.exe> [arguments...]" >&2
  exit 2
fi
prefix=$1
shift

export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko: their install prompts would wait for a user.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Console programs only; without a display Wine opens no window, not even a
# crash dialog.
unset DISPLAY WAYLAND_DISPLAY

# Parallel tests share one prefix: the first creates it, the others wait.
mkdir -p "$prefix"
exec 9>"$prefix/.tovarin-lock"
flock 9
if [ ! -f "$prefix/.tovarin-ready" ]; then
  if ! WINEARCH=win32 wineboot -i </dev/null >"$prefix/.tovarin-boot.log" 2>&1 9>&-; then
    echo "wine-run: creating the Wine prefix $prefix failed; see $prefix/.tovarin-boot.log" >&2
    exit 1
  fi
  touch "$prefix/.tovarin-ready"
fi
# A program that faults ends, and nothing waits: no debugger starts (an empty
# AeDebug Debugger, with Auto on so that no dialog asks first), and winedbg,
# should anything start it, shows no crash dialog. Prefixes made before this
# setting get it on their next use.
if [ ! -f "$prefix/.tovarin-no-debugger" ]; then
  settings="$prefix/.tovarin-no-debugger.reg"
  printf '%s\r\n' 'REGEDIT4' '' \
    '[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]' \
    '"Auto"="1"' '"Debugger"=""' '' \
    '[HKEY_CURRENT_USER\Software\Wine\WineDbg]' \
    '"ShowCrashDialog"=dword:00000000' '' >"$settings"
  if ! wine reg import "$(winepath -w "$settings" 2>/dev/null 9>&-)" </dev/null \
      >>"$prefix/.tovarin-boot.log" 2>&1 9>&-; then
    echo "wine-run: turning off Wine's debugger in $prefix failed; see $prefix/.tovarin-boot.log" >&2
    exit 1
  fi
  touch "$prefix/.tovarin-no-debugger"
fi
# The server and the session programs, started apart from the program and
# without its output, stay up a few seconds for the next program.
wineserver -p10 </dev/null >/dev/null 2>&1 9>&- || true
wineboot </dev/null >/dev/null 2>&1 9>&- || true
exec 9>&-

# Windows programs end their lines with CR LF; logs and comparisons want LF.
# On a terminal the output goes straight through, so prompts stay unbuffered.
if [ -t 1 ]; then
  exec wine "$@"
fi
# Otherwise through pipes, each line passed on as soon as it is written (sed
# -u), so that a reader sees a watch's events or a page's first drawing
# while the program still runs, and nothing is held back when it is killed.
# The session programs were started above, apart from the program, so none
# of them inherits these pipes and holds them open after it ends.
# The filters ignore a terminal's Ctrl-C, which the program answers with
# its closing words: they pass those on and end with its output.
set +e
wine "$@" <&0 > >(trap '' INT && exec sed -u 's/\r//g') \
  2> >(trap '' INT && exec sed -u 's/\r//g' >&2) &
program=$!
# A stop asked of this script goes to the program as the one signal a
# Windows program under Wine can take: SIGINT, which Wine makes the console's
# Ctrl-C. SIGTERM would end it at once (Wine has no handler for it), so a
# SIGTERM or SIGHUP is passed on as SIGINT too, and as SIGTERM only if the
# program still runs a while later (it heeded the Ctrl-C as an interrupt of
# the code it ran, say).
interrupt() {
  # A terminal's Ctrl-C reached the program already when this script is in
  # the terminal's foreground group: the program is in it too.
  local stat fields
  read -r stat </proc/$$/stat
  read -r -a fields <<<"${stat##*) }"
  [ "${fields[2]}" = "${fields[5]}" ] || kill -INT "$program" 2>/dev/null
}
terminate() {
  kill -INT "$program" 2>/dev/null
  if [ -z "${ender:-}" ]; then
    (sleep 5 && kill -TERM "$program" 2>/dev/null) </dev/null >/dev/null 2>&1 &
    ender=$!
  fi
}
trap interrupt INT
trap terminate TERM HUP
while :; do
  wait "$program"
  status=$?
  # A trap ends the wait early; the program's own end ends the loop.
  kill -0 "$program" 2>/dev/null || break
done
[ -n "${ender:-}" ] && kill "$ender" 2>/dev/null
exit "$status"
