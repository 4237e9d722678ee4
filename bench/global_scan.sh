#!/usr/bin/env bash
# Global-scan benchmark: the deep preset over the shared corpus placed as a
# home folder, timed beside a full tree scan of the same folder.
#
#   bench/global_scan.sh [BUILD_DIR] [SCALE] [SEED]     (from the repository root)
#
# The corpus is made once per scale and seed under BUILD_DIR (bench/corpus.sh;
# TREE names one made elsewhere); hyperfine is installed with apt when
# missing.
set -euo pipefail
BUILD=${1:-build}
SCALE=${2:-1}
source "$(dirname "$0")/corpus.sh"
SEED=${3:-$DEFAULT_SEED}
RUNS=${RUNS:-7}
IPC=$BUILD/vontrel-ipc
[ -x "$IPC" ] || { echo "build first: $IPC is missing" >&2; exit 1; }
command -v hyperfine >/dev/null || apt-get install -y hyperfine >/dev/null
corpus "$BUILD" "$SCALE" "$SEED"
HOME_DIR=$ROOT
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
: > "$WORK/gitconfig"

# The corpus is the home: no user folders of the desktop, no user or system
# git configuration, English messages.
run_env() {
    env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u LANGUAGE -u LC_ALL \
        HOME="$HOME_DIR" GIT_CONFIG_GLOBAL="$WORK/gitconfig" GIT_CONFIG_NOSYSTEM=1 LANG=C.UTF-8 "$@"
}
DEEP=$(run_env "$IPC" --data "$WORK/d0" global_preset '{"mode":"deep"}')
GLOBAL_ARGS="{\"config\":$DEEP,\"scanId\":1}"
# The corpus has no Downloads or Projects folder: a second run adds a custom
# rule over the whole home (files of 10 MiB or more) to show the walk's cost.
CUSTOM=$(python3 -c 'import json,sys; c=json.loads(sys.argv[1]); c["customRules"]=[{"folder":sys.argv[2],"minSizeMib":10}]; print(json.dumps(c))' "$DEEP" "$HOME_DIR")
CUSTOM_ARGS="{\"config\":$CUSTOM,\"scanId\":1}"
TREE_ARGS="{\"root\":\"$HOME_DIR\",\"scanId\":1}"

# hyperfine starts the commands without a shell: the environment goes
# through a small wrapper.
cat > "$WORK/in-home" <<SH
#!/bin/sh
exec env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u LANGUAGE -u LC_ALL \\
    HOME="$HOME_DIR" GIT_CONFIG_GLOBAL="$WORK/gitconfig" GIT_CONFIG_NOSYSTEM=1 LANG=C.UTF-8 "\$@"
SH
chmod +x "$WORK/in-home"

echo "== deep global scan vs full tree scan ($CORPUS_LINE; warm cache, $(nproc) logical processors)"
hyperfine -N -w 1 -r "$RUNS" --export-json "$WORK/times.json" \
    -n global-deep "$WORK/in-home $IPC --data $WORK/d1 start_global_scan '$GLOBAL_ARGS' --until global-scan:done" \
    -n global-deep+custom "$WORK/in-home $IPC --data $WORK/d4 start_global_scan '$CUSTOM_ARGS' --until global-scan:done" \
    -n tree-scan "$WORK/in-home $IPC --data $WORK/d2 start_tree_scan '$TREE_ARGS' --until tree-scan:done" >/dev/null

# What the deep scan proposed, per category.
run_env "$IPC" --data "$WORK/d3" start_global_scan "$CUSTOM_ARGS" --until global-scan:done \
    > "$WORK/events.jsonl"

python3 - "$WORK" <<'PY'
import json, sys
work = sys.argv[1]
res = {r["command"]: r for r in json.load(open(f"{work}/times.json"))["results"]}
t = res["tree-scan"]
for name in ("global-deep", "global-deep+custom", "tree-scan"):
    r = res[name]
    print(f"{name:20} median {r['median']:.3f} s  (min {r['min']:.3f}, max {r['max']:.3f})"
          f"  {r['median'] / t['median']:.2f} x tree scan")
print("categories of the deep+custom run:")
for line in open(f"{work}/events.jsonl"):
    try:
        e = json.loads(line)
    except ValueError:
        continue
    if not isinstance(e, dict):
        continue
    p = e.get("payload") or {}
    if e.get("event") == "global-scan" and p.get("kind") == "category":
        print(f"  {p['id']:16} {len(p['candidates']):5} candidates  {p['totalBytes'] / 2**20:10.1f} MiB"
              f"{'  (truncated)' if p['truncated'] else ''}")
PY
