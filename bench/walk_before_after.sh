#!/usr/bin/env bash
# The four parallel walks of two builds side by side: the tree scan, the
# folder measure, the file search and the duplicate search, with the bare
# walk and gdu, in one hyperfine run on the shared corpus; then the same in
# alternating rounds (the scan's own durationMs, the other three's whole
# commands), and what each build found compared.
#
#   bench/walk_before_after.sh BEFORE_BUILD AFTER_BUILD [SCALE] [SEED]
#
# The measure is `app_entry` of the corpus's root with a data folder that
# holds no index: the folder's size comes from the storage measure's walk.
# The search looks for files named "abc" below the corpus, given as the home
# folder; the duplicate search takes every file of at least one byte. Every
# vontrel-ipc run gets a fresh data folder. The corpus is made under
# AFTER_BUILD (bench/corpus.sh); the bare walk is AFTER_BUILD's, on as many
# threads as the scan's pool (8, a solid-state disk's). The alternating
# rounds also time each build's scan with oneTBB's workers started before the
# program's main (AFTER_BUILD's libvontrel-pool-started.so preloaded), as the
# app's overview has them started before any scan: a fresh process otherwise
# pays the library's one-off start inside the first walk that uses it.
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
STARTED=$(realpath "$AFTER/libvontrel-pool-started.so")
[ -f "$STARTED" ] || { echo "build first: $STARTED is missing" >&2; exit 1; }
for tool in hyperfine gdu; do
    command -v $tool >/dev/null || apt-get install -y $tool >/dev/null
done
corpus "$AFTER" "$SCALE" "$SEED"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
SCAN="{\"root\":\"$ROOT\",\"scanId\":1}"
MEASURE="{\"path\":\"$ROOT\"}"
SEARCH="{\"spec\":{\"location\":\"home\",\"kind\":\"file\",\"nameContains\":[\"abc\"]},\"searchId\":1}"
DUPS="{\"root\":\"$ROOT\",\"minSize\":1,\"scanId\":1}"
LOAD0=$(cut -d' ' -f1-3 /proc/loadavg)

echo "== $CORPUS_LINE; warm cache, $(nproc) logical processors"
hyperfine -N -w 1 -r "$RUNS" --prepare "rm -rf $WORK/d" --export-json "$WORK/all.json" \
    -n scan-before "$BEFORE/vontrel-ipc --data $WORK/d start_tree_scan '$SCAN' --until tree-scan:done" \
    -n scan-after "$AFTER/vontrel-ipc --data $WORK/d start_tree_scan '$SCAN' --until tree-scan:done" \
    -n measure-before "$BEFORE/vontrel-ipc --data $WORK/d app_entry '$MEASURE'" \
    -n measure-after "$AFTER/vontrel-ipc --data $WORK/d app_entry '$MEASURE'" \
    -n search-before "env HOME=$ROOT $BEFORE/vontrel-ipc --data $WORK/d run_search '$SEARCH'" \
    -n search-after "env HOME=$ROOT $AFTER/vontrel-ipc --data $WORK/d run_search '$SEARCH'" \
    -n duplicates-before "$BEFORE/vontrel-ipc --data $WORK/d start_duplicates '$DUPS' --until duplicates:done" \
    -n duplicates-after "$AFTER/vontrel-ipc --data $WORK/d start_duplicates '$DUPS' --until duplicates:done" \
    -n bare-walk "$AFTER/vontrel-bare-walk $ROOT 8" \
    -n gdu "gdu -n -p $ROOT" >/dev/null

# Alternating rounds, the order of the two builds swapped each round; the
# first round warms up. Each round: the bare walk's own ms, each build's
# scan durationMs and each build's measure, search and duplicates commands
# (wall clock, so with the start of the process), with what each found.
python3 - "$BEFORE/vontrel-ipc" "$AFTER/vontrel-ipc" "$AFTER/vontrel-bare-walk" "$ROOT" \
    "$WORK" "$RUNS" "$LOAD0" "$STARTED" <<'PY'
import json, os, shutil, subprocess, sys, time
ipc = {"before": sys.argv[1], "after": sys.argv[2]}
bare, root, work, runs, load0 = sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6]), sys.argv[7]
started = {"LD_PRELOAD": sys.argv[8]}
data = work + "/d"

def fresh(cmd, env=None):
    shutil.rmtree(data, ignore_errors=True)
    t = time.perf_counter()
    out = subprocess.run(cmd, capture_output=True, text=True, check=True,
                         env=None if env is None else {**os.environ, **env}).stdout
    return out, (time.perf_counter() - t) * 1000

def events(out):
    return [json.loads(l) for l in out.splitlines() if l.startswith('{"event"')]

def scan(side, env=None):
    out, _ = fresh([ipc[side], "--data", data, "start_tree_scan",
                    json.dumps({"root": root, "scanId": 1}), "--until", "tree-scan:done"], env)
    s = next(e["payload"]["summary"] for e in events(out) if e["payload"]["kind"] == "done")
    return s["durationMs"], s["stats"]

def measure(side):
    out, ms = fresh([ipc[side], "--data", data, "app_entry", json.dumps({"path": root})])
    return ms, json.loads(out)["allocated"]

def search(side):
    spec = {"location": "home", "kind": "file", "nameContains": ["abc"]}
    out, ms = fresh([ipc[side], "--data", data, "run_search",
                     json.dumps({"spec": spec, "searchId": 1})], {"HOME": root})
    r = json.loads(out)
    return ms, {"hits": sorted(h["path"] for h in r["hits"]), "truncated": r["truncated"]}

def duplicates(side):
    out, ms = fresh([ipc[side], "--data", data, "start_duplicates",
                     json.dumps({"root": root, "minSize": 1, "scanId": 1}),
                     "--until", "duplicates:done"])
    d = next(e["payload"] for e in events(out) if e["payload"]["kind"] == "done")
    # Which name of a hard-linked file stands for it changes from run to
    # run; the groups' contents, sizes and waste do not.
    groups = sorted((g["hash"], g["size"], len(g["files"]), g["wasted"]) for g in d["groups"])
    return ms, {"groups": groups, "filesCompared": d["filesCompared"],
                "wastedBytes": d["wastedBytes"], "truncated": d["truncated"]}

rounds, totals = [], {}
for i in range(runs + 1):
    b = json.loads(subprocess.run([bare, root, "8"], capture_output=True, text=True,
                                  check=True).stdout)["ms"]
    row = {"bare": b}
    for side in (("before", "after") if i % 2 else ("after", "before")):
        found = {}
        row["scan-" + side], found["scan"] = scan(side)
        row["started-" + side], found["started"] = scan(side, started)
        row["measure-" + side], found["measure"] = measure(side)
        row["search-" + side], found["search"] = search(side)
        row["duplicates-" + side], found["duplicates"] = duplicates(side)
        totals.setdefault(side, set()).add(json.dumps(found, sort_keys=True))
    if i: rounds.append(row)

med = lambda xs: sorted(xs)[len(xs) // 2]
h = {r["command"]: r["median"] * 1000 for r in json.load(open(work + "/all.json"))["results"]}
print(f"load average {load0} at the start, {' '.join(open('/proc/loadavg').read().split()[:3])} at the end")
print(f"hyperfine, {runs} runs each, medians (whole commands):")
print(f"{'command':<20}{'ms':>10}{'vs gdu':>10}{'vs bare':>10}")
walks = ("scan", "measure", "search", "duplicates")
for name in [w + s for w in walks for s in ("-before", "-after")] + ["bare-walk", "gdu"]:
    print(f"{name:<20}{h[name]:>10.1f}{h[name] / h['gdu']:>10.3f}{h[name] / h['bare-walk']:>10.3f}")
print("after / before: " + ", ".join(f"{w} {h[w + '-after'] / h[w + '-before']:.3f}" for w in walks))
m = {k: med([r[k] for r in rounds]) for k in rounds[0]}
print(f"alternating rounds ({len(rounds)}), medians in ms: bare walk {m['bare']:.1f}; "
      f"scan durationMs before {m['scan-before']:.0f}, after {m['scan-after']:.0f} "
      f"(vs bare {m['scan-before'] / m['bare']:.3f} and {m['scan-after'] / m['bare']:.3f})")
print(f"scan durationMs with oneTBB's workers started before main: before "
      f"{m['started-before']:.0f}, after {m['started-after']:.0f}, "
      f"after / before {m['started-after'] / m['started-before']:.3f}")
for w in walks:
    print(f"  {w:<11} before {m[w + '-before']:>9.1f}  after {m[w + '-after']:>9.1f}  "
          f"after / before {m[w + '-after'] / m[w + '-before']:.3f}")
for side, ts in totals.items():
    for t in ts:
        f = json.loads(t)
        d = f["duplicates"]
        print(f"{side}: scan {f['scan']}; measure {f['measure']}; search {len(f['search']['hits'])} "
              f"hits; duplicates {len(d['groups'])} groups, {d['filesCompared']} files compared, "
              f"{d['wastedBytes']} bytes wasted")
same = len(totals["before"]) == 1 and totals["before"] == totals["after"]
print("same totals in every run, before and after:", "yes" if same else "NO")
sys.exit(0 if same else 1)
PY
