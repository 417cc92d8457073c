#!/usr/bin/env bash
# Makes docs/tovarin-page.png, the README's picture of Tovarin's page after a
# run on the sample plug-in: a page session through the command-line host,
# its last HTML drawing shot by headless Chromium (xsisim page --png).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target xsisim Tovarin TovarinSample

bin=build/default/bin
actions=$(mktemp)
trap 'rm -f "$actions"' EXIT
cat >"$actions" <<ACTIONS
set filepath $bin/TovarinSample.so
set code Application.LogMessage(Application.SampleGreet('page'))
set show_details true
set show_items true
set unload false
press run
ACTIONS
"$bin/xsisim" --quiet --pref "scripting.language=Python ActiveX Scripting Engine" \
  --plugin "$bin/Tovarin.so" page --actions "$actions" --png docs/tovarin-page.png >/dev/null
echo "screenshot: docs/tovarin-page.png"
