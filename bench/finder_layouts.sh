#!/usr/bin/env bash
# Duplicate search on two layouts of the same bytes, side by side in one
# hyperfine run (warm cache):
#  - one-size: COUNT files of SIZE bytes that share their first and last
#    64 KiB and differ only in the middle, so that they all reach the
#    whole-file comparison as one group;
#  - pairs: COUNT/2 pairs of files of other sizes (SIZE, SIZE + 4 KiB, ...),
#    each pair alike but in the middle.
# Neither holds a duplicate. The one-size layout should take no more than
# 1.3 x the pairs layout: a large group is hashed on every worker.
#
#   bench/finder_layouts.sh [BUILD_DIR] [DIR] [SEED]     (from the repository root)
#
# The layouts are written once under DIR (default BUILD_DIR/bench-layouts),
# their bytes drawn from SEED (default 1); COUNT (20) and SIZE (200 MB) come
# from the environment. hyperfine is installed with apt when missing.
set -euo pipefail
BUILD=${1:-build}
DIR=${2:-$BUILD/bench-layouts}
SEED=${3:-1}
COUNT=${COUNT:-20}
SIZE=${SIZE:-200000000}
RUNS=${RUNS:-7}
IPC=${IPC:-$BUILD/vontrel-ipc}
[ -x "$IPC" ] || { echo "build first: $IPC is missing" >&2; exit 1; }
command -v hyperfine >/dev/null || apt-get install -y hyperfine >/dev/null
mkdir -p "$DIR"
ROOT=$(cd "$DIR" && pwd -P)
STAMP="$ROOT/.layout-$COUNT-$SIZE-$SEED"
if [ ! -e "$STAMP" ]; then
    rm -rf "$ROOT/one-size" "$ROOT/pairs" "$ROOT"/.layout-*
    python3 - "$ROOT" "$COUNT" "$SIZE" "$SEED" <<'PY'
import os, random, sys
root, count, size, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
base = random.Random(seed).randbytes(size + 4096 * count)
def write(path, n, mark):
    mid = n // 2
    with open(path, "wb") as f:
        f.write(memoryview(base)[:mid])
        f.write(mark.to_bytes(8, "little"))
        f.write(memoryview(base)[mid + 8:n])
os.makedirs(f"{root}/one-size")
os.makedirs(f"{root}/pairs")
for i in range(count):
    write(f"{root}/one-size/f{i:03}.bin", size, i)
for i in range(count):
    write(f"{root}/pairs/p{i // 2:03}-{i % 2}.bin", size + 4096 * (i // 2), i)
PY
    touch "$STAMP"
fi
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
dups() { echo "$IPC --data $WORK/d start_duplicates '{\"root\":\"$ROOT/$1\",\"minSize\":1,\"scanId\":1}' --until duplicates:done"; }

echo "== duplicate search, $COUNT files of $SIZE bytes (seed $SEED; warm cache, $(nproc) logical processors)"
hyperfine -N -w 1 -r "$RUNS" --export-json "$WORK/layouts.json" \
    -n one-size "$(dups one-size)" -n pairs "$(dups pairs)" >/dev/null
FOUND=$("$IPC" --data "$WORK/g" start_duplicates "{\"root\":\"$ROOT/one-size\",\"minSize\":1,\"scanId\":1}" \
    --until duplicates:done | python3 -c 'import json,sys
for l in sys.stdin:
    v = json.loads(l)
    if isinstance(v, dict) and v.get("payload", {}).get("kind") == "done": print(len(v["payload"]["groups"]))')
python3 - "$WORK/layouts.json" "$FOUND" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
o, p = r["one-size"]["median"], r["pairs"]["median"]
print(f"load average {open('/proc/loadavg').read().split()[0]}; groups found in one-size: {sys.argv[2]} (none expected)")
print(f"one-size {o:.3f} s   pairs {p:.3f} s   ratio {o / p:.2f} (aim: at most 1.3)")
PY
