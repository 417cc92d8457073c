#!/usr/bin/env bash
# Builds Tovarin and runs it once on the sample plug-in, through the
# command-line host: load the sample, run a line of Python that calls the
# sample's command, unload it, and print the sample's name and the host's log.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default

bin=build/default/bin
# ---- the command-line host's call: arguments as cli/xsisim.cpp defines them ----
"$bin/xsisim" --plugin "$bin/Tovarin.so" run Tovarin "$PWD/$bin/TovarinSample.so" \
  "Application.LogMessage(Application.SampleGreet('Tovarin'))" \
  Python true
