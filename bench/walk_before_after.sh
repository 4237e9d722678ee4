#!/usr/bin/env bash
# The tree scan and the folder measure of two builds side by side, with the
# bare walk and gdu, in one hyperfine run on the shared corpus; then the
# same in alternating rounds (the scan's own durationMs, the measure's whole
# command), and the totals of both builds compared.
#
#   bench/walk_before_after.sh BEFORE_BUILD AFTER_BUILD [SCALE] [SEED]
#
# The measure is `app_entry` of the corpus's root with a data folder that
# holds no index: the folder's size comes from the storage measure's walk.
# Every vontrel-ipc run gets a fresh data folder. The corpus is made under
# AFTER_BUILD (bench/corpus.sh); the bare walk is AFTER_BUILD's.
set -euo pipefail
BEFORE=${1:?before build folder}
AFTER=${2:?after build folder}
SCALE=${3:-1}
source "$(dirname "$0")/corpus.sh"
SEED=${4:-$DEFAULT_SEED}
RUNS=${RUNS:-7}
for bin in "$BEFORE/vontrel-ipc" "$AFTER/vontrel-ipc" "$AFTER/vontrel-bare-walk"; do
    [ -x "$bin" ] || { echo "build first: $bin is missing" >&2; exit 1; }
done
for tool in hyperfine gdu; do
    command -v $tool >/dev/null || apt-get install -y $tool >/dev/null
done
corpus "$AFTER" "$SCALE" "$SEED"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
SCAN="{\"root\":\"$ROOT\",\"scanId\":1}"
MEASURE="{\"path\":\"$ROOT\"}"
LOAD0=$(cut -d' ' -f1-3 /proc/loadavg)

echo "== $CORPUS_LINE; warm cache, $(nproc) logical processors"
hyperfine -N -w 1 -r "$RUNS" --prepare "rm -rf $WORK/d" --export-json "$WORK/all.json" \
    -n scan-before "$BEFORE/vontrel-ipc --data $WORK/d start_tree_scan '$SCAN' --until tree-scan:done" \
    -n scan-after "$AFTER/vontrel-ipc --data $WORK/d start_tree_scan '$SCAN' --until tree-scan:done" \
    -n measure-before "$BEFORE/vontrel-ipc --data $WORK/d app_entry '$MEASURE'" \
    -n measure-after "$AFTER/vontrel-ipc --data $WORK/d app_entry '$MEASURE'" \
    -n bare-walk "$AFTER/vontrel-bare-walk $ROOT" \
    -n gdu "gdu -n -p $ROOT" >/dev/null

# Alternating rounds, the order of the two builds swapped each round; the
# first round warms up. Each round: the bare walk's own ms, each build's
# scan durationMs and each build's measure command (wall clock, so with the
# start of the process), with the totals each reports.
python3 - "$BEFORE/vontrel-ipc" "$AFTER/vontrel-ipc" "$AFTER/vontrel-bare-walk" "$ROOT" \
    "$WORK" "$RUNS" "$LOAD0" <<'PY'
import json, shutil, subprocess, sys, time
ipc = {"before": sys.argv[1], "after": sys.argv[2]}
bare, root, work, runs, load0 = sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6]), sys.argv[7]
data = work + "/d"

def fresh(cmd):
    shutil.rmtree(data, ignore_errors=True)
    t = time.perf_counter()
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    return out, (time.perf_counter() - t) * 1000

def scan(side):
    out, _ = fresh([ipc[side], "--data", data, "start_tree_scan",
                    json.dumps({"root": root, "scanId": 1}), "--until", "tree-scan:done"])
    events = [json.loads(l) for l in out.splitlines() if l.startswith('{"event"')]
    s = next(e["payload"]["summary"] for e in events if e["payload"]["kind"] == "done")
    return s["durationMs"], s["stats"]

def measure(side):
    out, ms = fresh([ipc[side], "--data", data, "app_entry", json.dumps({"path": root})])
    return ms, json.loads(out)["allocated"]

rounds, totals = [], {}
for i in range(runs + 1):
    b = json.loads(subprocess.run([bare, root], capture_output=True, text=True,
                                  check=True).stdout)["ms"]
    row = {"bare": b}
    for side in (("before", "after") if i % 2 else ("after", "before")):
        row["scan-" + side], stats = scan(side)
        row["measure-" + side], allocated = measure(side)
        totals.setdefault(side, set()).add(json.dumps({"scan": stats, "measure": allocated},
                                                      sort_keys=True))
    if i: rounds.append(row)

med = lambda xs: sorted(xs)[len(xs) // 2]
h = {r["command"]: r["median"] * 1000 for r in json.load(open(work + "/all.json"))["results"]}
print(f"load average {load0} at the start, {' '.join(open('/proc/loadavg').read().split()[:3])} at the end")
print(f"hyperfine, {runs} runs each, medians (whole commands):")
print(f"{'command':<16}{'ms':>10}{'vs gdu':>10}{'vs bare':>10}")
for name in ("scan-before", "scan-after", "measure-before", "measure-after", "bare-walk", "gdu"):
    print(f"{name:<16}{h[name]:>10.1f}{h[name] / h['gdu']:>10.3f}{h[name] / h['bare-walk']:>10.3f}")
print(f"after / before: scan {h['scan-after'] / h['scan-before']:.3f}, "
      f"measure {h['measure-after'] / h['measure-before']:.3f}")
m = {k: med([r[k] for r in rounds]) for k in rounds[0]}
print(f"alternating rounds ({len(rounds)}), medians in ms: bare walk {m['bare']:.1f}; "
      f"scan durationMs before {m['scan-before']:.0f}, after {m['scan-after']:.0f} "
      f"(after / before {m['scan-after'] / m['scan-before']:.3f}; vs bare "
      f"{m['scan-before'] / m['bare']:.3f} and {m['scan-after'] / m['bare']:.3f}); "
      f"measure command before {m['measure-before']:.1f}, after {m['measure-after']:.1f} "
      f"(after / before {m['measure-after'] / m['measure-before']:.3f})")
print("totals:", {side: [json.loads(t) for t in ts] for side, ts in totals.items()})
same = len(totals["before"]) == 1 and totals["before"] == totals["after"]
print("same totals in every run, before and after:", "yes" if same else "NO")
sys.exit(0 if same else 1)
PY
