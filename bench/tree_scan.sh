#!/usr/bin/env bash
# Tree-scan benchmark: vontrel-ipc against gdu and du on the shared corpus,
# side by side in one hyperfine run, with peak memory; then the index
# restore and a listing of the corpus's 20,000-file folder.
#
#   bench/tree_scan.sh [BUILD_DIR] [SCALE]     (from the repository root)
#
# The corpus is built once per scale under BUILD_DIR. hyperfine and gdu are
# installed with apt when missing.
set -euo pipefail
BUILD=${1:-build}
SCALE=${2:-1}
RUNS=${RUNS:-7}
IPC=$BUILD/vontrel-ipc
TREE=$BUILD/bench-tree-s$SCALE
[ -x "$IPC" ] || { echo "build first: $IPC is missing" >&2; exit 1; }
for tool in hyperfine gdu; do
    command -v $tool >/dev/null || apt-get install -y $tool >/dev/null
done
[ -d "$TREE" ] || python3 ../shared/bench/gen_tree.py --root "$TREE" --scale "$SCALE"
ROOT=$(cd "$TREE" && pwd -P)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
ARGS="{\"root\":\"$ROOT\",\"scanId\":1}"

echo "== full scan, scale $SCALE (warm cache, $(nproc) logical processors)"
hyperfine -N -w 1 -r "$RUNS" --export-json "$WORK/scan.json" \
    -n vontrel "$IPC --data $WORK/d1 start_tree_scan '$ARGS' --until tree-scan:done" \
    -n vontrel-8 "env VONTREL_SCAN_THREADS=8 $IPC --data $WORK/d2 start_tree_scan '$ARGS' --until tree-scan:done" \
    -n gdu "gdu -n -p $ROOT" \
    -n du "du -s $ROOT" >/dev/null

peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
ENTRIES=$(find "$ROOT" -xdev 2>/dev/null | wc -l)
M_V=$(peak "$IPC" --data "$WORK/d3" start_tree_scan "$ARGS" --until tree-scan:done)
M_V8=$(VONTREL_SCAN_THREADS=8 peak "$IPC" --data "$WORK/d4" start_tree_scan "$ARGS" --until tree-scan:done)
M_G=$(peak gdu -n -p "$ROOT")
M_D=$(peak du -s "$ROOT")

# The index of one scan, written after "done", for the restore.
"$IPC" --data "$WORK/idx" --linger 3 start_tree_scan "$ARGS" --until tree-scan:done >/dev/null
hyperfine -N -w 2 -r 15 --export-json "$WORK/restore.json" \
    -n restore "$IPC --data $WORK/idx --restore --until index-restored tree_summary" \
    -n bare-start "$IPC --data $WORK/idx tree_summary" >/dev/null

FLAT=$(python3 - "$ROOT" <<'PY'
import os, sys
best = max((len(fs), d) for d, _, fs in os.walk(sys.argv[1]))
print(best[1])
PY
)
LIST="{\"path\":\"$FLAT\"}"
hyperfine -N -w 2 -r 15 --export-json "$WORK/list.json" \
    -n list_directory "$IPC --data $WORK/idx list_directory '$LIST'" >/dev/null
ROWS=$("$IPC" --data "$WORK/idx" list_directory "$LIST" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["entries"]))')

python3 - "$WORK" "$ENTRIES" "$M_V" "$M_V8" "$M_G" "$M_D" "$ROWS" <<'PY'
import json, sys
work, entries, mv, mv8, mg, md, rows = sys.argv[1], int(sys.argv[2]), *map(int, sys.argv[3:8])
def med(f):
    return {r["command"]: r["median"] for r in json.load(open(f"{work}/{f}"))["results"]}
s = med("scan.json")
print(f"entries (find -xdev): {entries}")
print(f"{'command':<12}{'median s':>10}{'vs gdu':>10}{'peak MB':>10}{'B/entry':>10}")
for name, kb in (("vontrel", mv), ("vontrel-8", mv8), ("gdu", mg), ("du", md)):
    print(f"{name:<12}{s[name]:>10.3f}{s[name] / s['gdu']:>10.3f}{kb / 1024:>10.1f}{kb * 1024 / entries:>10.0f}")
r = med("restore.json")
print(f"index restore: {r['restore'] * 1000:.1f} ms with process start, "
      f"{(r['restore'] - r['bare-start']) * 1000:.1f} ms beyond a bare start")
l = med("list.json")
print(f"list_directory of {rows} entries: {l['list_directory'] * 1000:.1f} ms")
PY
