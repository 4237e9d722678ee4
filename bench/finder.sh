#!/usr/bin/env bash
# Duplicate finder and file search benchmark on the shared corpus, in one go:
#  - the duplicate search (vontrel-ipc start_duplicates) beside `jdupes -r`,
#    side by side in one hyperfine run, with peak memory;
#  - the whole-file hashing of the corpus's large files beside a plain read of
#    them from the page cache (vontrel-hash-bench), and `b3sum` on them;
#  - the file search (run_search) beside `fdfind` with the same filters.
#
#   bench/finder.sh [BUILD_DIR] [SCALE] [SEED]     (from the repository root)
#
# Prerequisites (Debian packages, installed with apt when missing): hyperfine,
# jdupes, fd-find, b3sum. The corpus is made once per scale and seed under
# BUILD_DIR (bench/corpus.sh; TREE names one made elsewhere). The one-size
# and pairs layouts of the whole-file comparison: bench/finder_layouts.sh.
set -euo pipefail
BUILD=${1:-build}
SCALE=${2:-1}
source "$(dirname "$0")/corpus.sh"
SEED=${3:-$DEFAULT_SEED}
RUNS=${RUNS:-7}
IPC=$BUILD/vontrel-ipc
HASH=$BUILD/vontrel-hash-bench
for bin in "$IPC" "$HASH"; do
    [ -x "$bin" ] || { echo "build first: $bin is missing" >&2; exit 1; }
done
for pkg in hyperfine:hyperfine jdupes:jdupes fdfind:fd-find b3sum:b3sum; do
    command -v "${pkg%%:*}" >/dev/null || apt-get install -y "${pkg#*:}" >/dev/null
done
corpus "$BUILD" "$SCALE" "$SEED"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
DUPS="{\"root\":\"$ROOT\",\"minSize\":1,\"scanId\":1}"

echo "== duplicates ($CORPUS_LINE; warm cache, $(nproc) logical processors)"
# Both read the whole corpus once before the timed runs (hyperfine's warm-up).
hyperfine -N -w 1 -r "$RUNS" --export-json "$WORK/dups.json" \
    -n vontrel "$IPC --data $WORK/d1 start_duplicates '$DUPS' --until duplicates:done" \
    -n jdupes "jdupes -r -q $ROOT" >/dev/null

peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
M_V=$(peak "$IPC" --data "$WORK/d2" start_duplicates "$DUPS" --until duplicates:done)
M_J=$(peak jdupes -r -q "$ROOT")
# What each found: groups of files with one content (jdupes walks every
# folder, the finder never enters dependency and build folders).
"$IPC" --data "$WORK/d3" start_duplicates "$DUPS" --until duplicates:done >"$WORK/dups.jsonl"
GROUPS_V=$(python3 -c 'import json,sys
for l in open(sys.argv[1]):
    v = json.loads(l)
    if isinstance(v, dict) and v.get("payload", {}).get("kind") == "done": print(len(v["payload"]["groups"]))' "$WORK/dups.jsonl")
GROUPS_J=$(jdupes -r -q "$ROOT" | awk 'BEGIN{n=0;g=0} /^$/{if(g){n++};g=0;next} {g=1} END{if(g)n++; print n}')

echo "== whole-file hashing of the large files (at least 1 MiB, not sparse)"
HASH_JSON=$("$HASH" "$ROOT" 1048576 5)
find "$ROOT" -type f -size +1048575c -print0 2>/dev/null |
    python3 -c 'import os,sys
fs=[p for p in sys.stdin.buffer.read().split(b"\0") if p]
print("\0".join(os.fsdecode(p) for p in fs if os.lstat(p).st_blocks*512 >= os.lstat(p).st_size*0.9), end="")' >"$WORK/large"
hyperfine -N -w 1 -r 5 --export-json "$WORK/b3sum.json" \
    -n b3sum "sh -c 'xargs -0 b3sum --num-threads $(nproc) <$WORK/large >/dev/null'" >/dev/null

echo "== file search beside fdfind, same filters"
SKIP=(--exclude .git --exclude .venv --exclude target --exclude vendor --exclude .Trash
      --exclude node_modules --exclude '*.app' --exclude '*.bundle' --exclude '*.framework'
      --exclude '*.photoslibrary')
search() { echo "{\"spec\":{\"location\":\"home\",$1},\"searchId\":1}"; }
S_NAME=$(search '"kind":"file","nameContains":["abc"]')
S_SIZE=$(search '"kind":"file","minSizeMib":20')
hyperfine -N -w 1 -r "$RUNS" --export-json "$WORK/search.json" \
    -n "vontrel name" "env HOME=$ROOT $IPC --data $WORK/s1 run_search '$S_NAME'" \
    -n "fdfind name" "fdfind -u -t f -i ${SKIP[*]} abc $ROOT" \
    -n "vontrel size" "env HOME=$ROOT $IPC --data $WORK/s1 run_search '$S_SIZE'" \
    -n "fdfind size" "fdfind -u -t f -S +20mi ${SKIP[*]} . $ROOT" >/dev/null
HITS_NAME=$(HOME=$ROOT "$IPC" --data "$WORK/s1" run_search "$S_NAME" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["hits"]))')
FD_NAME=$(fdfind -u -t f -i "${SKIP[@]}" abc "$ROOT" | wc -l)
HITS_SIZE=$(HOME=$ROOT "$IPC" --data "$WORK/s1" run_search "$S_SIZE" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["hits"]))')
FD_SIZE=$(fdfind -u -t f -S +20mi "${SKIP[@]}" . "$ROOT" | wc -l)

python3 - "$WORK" "$M_V" "$M_J" "$GROUPS_V" "$GROUPS_J" "$HASH_JSON" "$HITS_NAME" "$FD_NAME" "$HITS_SIZE" "$FD_SIZE" <<'PY'
import json, sys
work, mv, mj, gv, gj, hashj = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6]
hn, fn, hs, fs = sys.argv[7:11]
def med(f):
    return {r["command"]: r["median"] for r in json.load(open(f"{work}/{f}"))["results"]}
d, s, b = med("dups.json"), med("search.json"), med("b3sum.json")
h = json.loads(hashj)
print(f"duplicates  vontrel {d['vontrel']:.3f} s ({gv} groups, {mv/1024:.0f} MiB peak)   "
      f"jdupes -r {d['jdupes']:.3f} s ({gj} groups, {mj/1024:.0f} MiB peak)   "
      f"ratio {d['vontrel']/d['jdupes']:.2f} (aim: under 0.5)")
gb = h["bytes"] / 1e9
print(f"full hash   {h['files']} files, {gb:.2f} GB on {h['threads']} threads: "
      f"hashing {h['hashGBps']:.2f} GB/s, page-cache read {h['readGBps']:.2f} GB/s "
      f"(ratio {h['ratio']:.2f}); one thread {h['hashGBps1']:.2f} vs {h['readGBps1']:.2f} GB/s; "
      f"b3sum {gb / b['b3sum']:.2f} GB/s")
for what, v, f, nv, nf in (("name", "vontrel name", "fdfind name", hn, fn), ("size", "vontrel size", "fdfind size", hs, fs)):
    print(f"search {what:4} vontrel {s[v]*1000:.0f} ms ({nv} hits)   fdfind {s[f]*1000:.0f} ms ({nf})   "
          f"ratio {s[v]/s[f]:.2f} (aim: at most 1)")
PY
