#!/usr/bin/env bash
# Explorer benchmark: a folder of 20,000 files opened in the real window,
# from the double click to the painted rows, beside a folder of 12 files in
# the same session (bench/explorer_open.mjs), on a virtual screen.
#
#   bench/explorer_open.sh [BUILD_DIR] [RUNS]     (from the repository root)
#
# LIMIT=MS makes the run fail when the large folder's median is above MS.
set -euo pipefail
BUILD=${1:-build}
export RUNS=${2:-${RUNS:-7}}
BIN=$BUILD/src/webview/vontrel
[ -x "$BIN" ] || { echo "build first: $BIN is missing" >&2; exit 1; }
[ -d ui/node_modules ] || (cd ui && npm ci --silent)
export VONTREL_BIN=$BIN WEBKIT_DISABLE_COMPOSITING_MODE=1
exec xvfb-run -a -s "-screen 0 1440x900x24" dbus-run-session -- \
    node bench/explorer_open.mjs "${OUT:-$BUILD/bench-explorer}"
