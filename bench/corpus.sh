# The corpus a benchmark runs on, sourced by the scripts of bench/:
#
#   corpus BUILD_DIR SCALE SEED
#
# sets ROOT (the corpus folder, resolved) and CORPUS_LINE (what it is, for
# the report). TREE names a corpus made elsewhere (its manifest tells its
# scale and seed); otherwise the corpus of that scale and seed is made once
# under BUILD_DIR by gen_tree.py (CORPUS_TOOLS, by default ../shared/bench).
# The default seed is the generator's own.
DEFAULT_SEED=20250101
corpus() {
    local build=$1 scale=$2 seed=$3
    local tools=${CORPUS_TOOLS:-../shared/bench}
    local tree=${TREE:-$build/bench-tree-s$scale-seed$seed}
    if [ ! -d "$tree" ]; then
        python3 "$tools/gen_tree.py" --root "$tree" --scale "$scale" --seed "$seed" >&2
    fi
    ROOT=$(cd "$tree" && pwd -P)
    CORPUS_LINE=$(python3 - "$ROOT" <<'PY'
import json, os, sys
root = sys.argv[1]
try:
    m = json.load(open(root + ".manifest.json"))
    c = m["counts"]
    print(f"corpus {root}: gen_tree.py --scale {m['scale']} --seed {m['seed']} "
          f"({c['files']:,} files, {c['dirs']:,} folders)")
except (OSError, KeyError, ValueError):
    print(f"corpus {root}: no manifest beside it (scale and seed unknown)")
PY
)
}
