#!/usr/bin/env bash
# Tree-scan benchmark: vontrel-ipc against gdu, du and the bare walk
# (vontrel-bare-walk: only openat, getdents64, fstatat and close, the floor
# of any scan) on the shared corpus, side by side in one hyperfine run, with
# peak memory; then the scan's own duration beside the bare walk's,
# interleaved; then the index restore and a listing of the corpus's
# 20,000-file folder.
#
#   bench/tree_scan.sh [BUILD_DIR] [SCALE] [SEED]     (from the repository root)
#
# The scan and the bare walk run at two pool sizes: 8 threads (a solid-state
# disk's, the scan's own choice there) and as many as the processors this
# process may run on (nproc: fewer under taskset; "-affinity" in the names),
# so that both ratios come from one run. The corpus is made once per scale
# and seed under BUILD_DIR (bench/corpus.sh; TREE names one made elsewhere).
# hyperfine and gdu are installed with apt when missing. "vontrel-2" runs the
# scan with the pool size of a hard disk (VONTREL_SCAN_THREADS=2), for
# comparison.
set -euo pipefail
BUILD=${1:-build}
SCALE=${2:-1}
source "$(dirname "$0")/corpus.sh"
SEED=${3:-$DEFAULT_SEED}
RUNS=${RUNS:-7}
IPC=$BUILD/vontrel-ipc
BARE=$BUILD/vontrel-bare-walk
for bin in "$IPC" "$BARE"; do
    [ -x "$bin" ] || { echo "build first: $bin is missing" >&2; exit 1; }
done
for tool in hyperfine gdu strace; do
    command -v $tool >/dev/null || apt-get install -y $tool >/dev/null
done
corpus "$BUILD" "$SCALE" "$SEED"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
ARGS="{\"root\":\"$ROOT\",\"scanId\":1}"
# The processors this process may run on.
N=$(nproc)

echo "== full scan ($CORPUS_LINE; warm cache, $N logical processors)"
hyperfine -N -w 1 -r "$RUNS" --export-json "$WORK/scan.json" \
    -n vontrel "$IPC --data $WORK/d1 start_tree_scan '$ARGS' --until tree-scan:done" \
    -n vontrel-affinity "env VONTREL_SCAN_THREADS=$N $IPC --data $WORK/d6 start_tree_scan '$ARGS' --until tree-scan:done" \
    -n vontrel-2 "env VONTREL_SCAN_THREADS=2 $IPC --data $WORK/d2 start_tree_scan '$ARGS' --until tree-scan:done" \
    -n bare-walk "$BARE $ROOT 8" \
    -n bare-walk-affinity "$BARE $ROOT $N" \
    -n gdu "gdu -n -p $ROOT" \
    -n du "du -s $ROOT" >/dev/null

# The walk alone, without the start of a process: the scan's own duration
# (durationMs of its summary) beside the bare walk's, one after the other,
# at 8 threads and at N.
python3 - "$IPC" "$BARE" "$ROOT" "$WORK/d5" "$RUNS" "$N" >"$WORK/walks.json" <<'PY'
import json, os, subprocess, sys
ipc, bare, root, data, runs, n = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), sys.argv[6]
args = json.dumps({"root": root, "scanId": 1})
sizes = ["8"] + ([n] if n != "8" else [])
pairs = {t: [] for t in sizes}
for i in range(runs + 1):
    for threads in sizes:
        b = json.loads(subprocess.run([bare, root, threads], capture_output=True, text=True,
                                      check=True).stdout)["ms"]
        out = subprocess.run([ipc, "--data", data, "start_tree_scan", args, "--until", "tree-scan:done"],
                             capture_output=True, text=True, check=True,
                             env={**os.environ, "VONTREL_SCAN_THREADS": threads}).stdout
        events = [json.loads(l) for l in out.splitlines() if l.startswith('{"event"')]
        v = next(e["payload"]["summary"]["durationMs"] for e in events if e["payload"]["kind"] == "done")
        if i: pairs[threads].append((b, v))  # the first round warms up
print(json.dumps(pairs))
PY

peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
ENTRIES=$(find "$ROOT" -xdev 2>/dev/null | wc -l)
M_V=$(peak "$IPC" --data "$WORK/d3" start_tree_scan "$ARGS" --until tree-scan:done)
M_V2=$(VONTREL_SCAN_THREADS=2 peak "$IPC" --data "$WORK/d4" start_tree_scan "$ARGS" --until tree-scan:done)
M_G=$(peak gdu -n -p "$ROOT")
M_D=$(peak du -s "$ROOT")

# The index of one scan, written after "done", for the restore.
"$IPC" --data "$WORK/idx" --linger 3 start_tree_scan "$ARGS" --until tree-scan:done >/dev/null
# The reading alone: from the opening of index.bin to the "index-restored"
# line, by the system-call clock of one traced run (median of 5).
LOAD_MS=$(for i in 1 2 3 4 5; do
    strace -f --seccomp-bpf -ttt -e trace=openat,write -o "$WORK/trace" \
        "$IPC" --data "$WORK/idx" --restore --until index-restored tree_summary >/dev/null
    python3 - "$WORK/trace" <<'PY'
import re, sys
t0 = t1 = None
for line in open(sys.argv[1]):
    m = re.match(r"\s*\d+\s+(\d+\.\d+)\s+(.*)", line)
    if not m: continue
    if t0 is None and "index.bin" in m.group(2) and "openat" in m.group(2): t0 = float(m.group(1))
    if t0 is not None and "index-restored" in m.group(2): t1 = float(m.group(1)); break
print(f"{(t1 - t0) * 1000:.1f}" if t0 and t1 else "nan")
PY
done | sort -n | sed -n 3p)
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

python3 - "$WORK" "$ENTRIES" "$M_V" "$M_V2" "$M_G" "$M_D" "$ROWS" "$LOAD_MS" "$N" <<'PY'
import json, sys
work, entries, mv, mv2, mg, md, rows = sys.argv[1], int(sys.argv[2]), *map(int, sys.argv[3:8])
load_ms, n = sys.argv[8], sys.argv[9]
def med(f):
    return {r["command"]: r["median"] for r in json.load(open(f"{work}/{f}"))["results"]}
s = med("scan.json")
print(f"entries (find -xdev): {entries}; load average {open('/proc/loadavg').read().split()[0]}; "
      f"{n} processors (affinity)")
print(f"{'command':<20}{'median s':>10}{'vs gdu':>10}{'peak MB':>10}{'B/entry':>10}")
for name, kb in (("vontrel", mv), ("vontrel-2", mv2), ("gdu", mg), ("du", md)):
    print(f"{name:<20}{s[name]:>10.3f}{s[name] / s['gdu']:>10.3f}{kb / 1024:>10.1f}{kb * 1024 / entries:>10.0f}")
for name in ("vontrel-affinity", "bare-walk", "bare-walk-affinity"):
    print(f"{name:<20}{s[name]:>10.3f}{s[name] / s['gdu']:>10.3f}")
print(f"whole commands vs the bare walk: at 8 threads {s['vontrel'] / s['bare-walk']:.3f}, "
      f"at {n} {s['vontrel-affinity'] / s['bare-walk-affinity']:.3f}")
pairs = json.load(open(f"{work}/walks.json"))
middle = lambda xs: sorted(xs)[len(xs) // 2]
for threads in pairs:
    b = middle([p[0] for p in pairs[threads]])
    v = middle([p[1] for p in pairs[threads]])
    print(f"the walk alone at {threads} threads: scan {v:.0f} ms, bare walk {b:.0f} ms, ratio {v / b:.3f} "
          f"(median of {len(pairs[threads])} pairs; aim: at most 1.15)")
r = med("restore.json")
print(f"index reading alone (open of index.bin to the event): {load_ms} ms")
print(f"index restore: {r['restore'] * 1000:.1f} ms with process start, "
      f"{(r['restore'] - r['bare-start']) * 1000:.1f} ms beyond a bare start")
l = med("list.json")
print(f"list_directory of {rows} entries: {l['list_directory'] * 1000:.1f} ms")
PY
