#!/usr/bin/env bash
# ZIP benchmark: the verified ZIP of the corpus's archive-set/ through
# vontrel-ipc (writing, syncing, reading back and checking every entry)
# beside `zip -r` at level 6 and `7z a -tzip`, in one hyperfine run; then the
# archive sizes, the peers with their own test pass, and peak memory.
#
#   bench/zip_archive.sh [BUILD_DIR] [SCALE] [SEED]     (from the repository root)
#
# The corpus is made once per scale and seed under BUILD_DIR (bench/corpus.sh;
# TREE names one made elsewhere). hyperfine, zip, unzip and 7z are installed
# with apt when missing.
set -euo pipefail
BUILD=${1:-build}
SCALE=${2:-1}
source "$(dirname "$0")/corpus.sh"
SEED=${3:-$DEFAULT_SEED}
RUNS=${RUNS:-5}
IPC=$BUILD/vontrel-ipc
[ -x "$IPC" ] || { echo "build first: $IPC is missing" >&2; exit 1; }
need() { command -v "$1" >/dev/null || apt-get install -y "$2" >/dev/null; }
need hyperfine hyperfine
need zip zip
need unzip unzip
need 7z p7zip-full
corpus "$BUILD" "$SCALE" "$SEED"
SET=$ROOT/archive-set
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
OUT=$WORK/out
ARGS="{\"paths\":[\"$SET\"],\"target\":\"$OUT/v.zip\",\"expected\":null,\"opId\":1}"
VONTREL="$IPC --data $WORK/d start_compression '$ARGS' --until compression:done"
ZIP="cd $ROOT && zip -qr -6 $OUT/z.zip archive-set"
SEVEN="7z a -tzip -bd -bso0 -bsp0 $OUT/7.zip $SET"

echo "== verified ZIP of archive-set/ ($CORPUS_LINE; warm cache, $(nproc) logical processors)"
hyperfine -w 1 -r "$RUNS" --prepare "rm -rf $OUT && mkdir $OUT" --export-json "$WORK/zip.json" \
    -n vontrel "$VONTREL" -n "zip -r -6" "$ZIP" -n "7z a -tzip" "$SEVEN" >/dev/null
hyperfine -w 1 -r "$RUNS" --prepare "rm -rf $OUT && mkdir $OUT" --export-json "$WORK/tested.json" \
    -n "zip -r -6 + unzip -tq" "$ZIP && unzip -tq $OUT/z.zip" \
    -n "7z a + 7z t" "$SEVEN && 7z t -bd -bso0 -bsp0 $OUT/7.zip" >/dev/null

rm -rf "$OUT" && mkdir "$OUT"
peak() { /usr/bin/time -f %M bash -c "$1" 2>&1 >/dev/null | tail -1; }
M_V=$(peak "$VONTREL")
M_Z=$(peak "$ZIP")
M_7=$(peak "$SEVEN")
unzip -tq "$OUT/v.zip" >/dev/null || { echo "unzip -tq refused the archive" >&2; exit 1; }
REPORT=$("$IPC" --data "$WORK/d2" start_compression \
    "{\"paths\":[\"$SET\"],\"target\":\"$OUT/check.zip\",\"expected\":null,\"opId\":2}" --until compression:done |
    python3 -c 'import json,sys
for line in sys.stdin:
    v = json.loads(line)
    if isinstance(v, dict) and v.get("payload", {}).get("kind") == "done":
        r = v["payload"]["report"]; print(r["files"], [i["outcome"] for i in r["items"]])')

python3 - "$WORK" "$OUT" "$M_V" "$M_Z" "$M_7" "$(du -sb "$SET" | cut -f1)" "$REPORT" <<'PY'
import json, os, sys
work, out, mv, mz, m7, src, report = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:7]), sys.argv[7]
def med(f):
    return {r["command"]: r["median"] for r in json.load(open(f"{work}/{f}"))["results"]}
s, t = med("zip.json"), med("tested.json")
size = {n: os.path.getsize(f"{out}/{f}") for n, f in (("vontrel", "v.zip"), ("zip -r -6", "z.zip"), ("7z a -tzip", "7.zip"))}
print(f"source {src / 1e6:.1f} MB; load average {open('/proc/loadavg').read().split()[0]}; vontrel report: {report}")
print(f"{'command':<24}{'median s':>10}{'vs 7z':>8}{'size MB':>10}{'vs zip':>9}{'peak MB':>9}")
for name, kb in (("vontrel", mv), ("zip -r -6", mz), ("7z a -tzip", m7)):
    print(f"{name:<24}{s[name]:>10.3f}{s[name] / s['7z a -tzip']:>8.3f}{size[name] / 1e6:>10.2f}"
          f"{size[name] / size['zip -r -6']:>9.4f}{kb / 1024:>9.1f}")
for name, v in t.items():
    print(f"{name:<24}{v:>10.3f}  (the peer with its own test)")
print(f"vontrel vs 7z a + 7z t: {s['vontrel'] / t['7z a + 7z t']:.3f} (aim: at most 0.5); "
      f"vs zip -r + unzip -tq: {s['vontrel'] / t['zip -r -6 + unzip -tq']:.3f}")
print("vontrel's time includes its sync, its read-back of the whole archive and the check of every entry.")
PY
