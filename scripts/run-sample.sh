#!/usr/bin/env bash
# Builds Tovarin and runs it once on the sample plug-in, through the
# command-line host: load the sample, run a line of Python that calls the
# sample's command, unload it, and print the sample's name and the host's log.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
# Only what the run needs, and one line of progress: the build's own output
# goes to a log, shown when the build fails.
mkdir -p build
log=build/run-sample.log
printf 'building xsisim, Tovarin and the sample (output in %s)...' "$log"
if ! { cmake --preset default && cmake --build --preset default --target xsisim Tovarin TovarinSample; } \
  >"$log" 2>&1; then
  echo " failed:"
  tail -n 30 "$log"
  exit 1
fi
echo " done"

bin=build/default/bin
# ---- the command-line host's call: arguments as cli/xsisim.cpp defines them ----
"$bin/xsisim" --plugin "$bin/Tovarin.so" run Tovarin "$PWD/$bin/TovarinSample.so" \
  "Application.LogMessage(Application.SampleGreet('Tovarin'))" \
  Python true
