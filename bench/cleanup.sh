#!/usr/bin/env bash
# Cleanup benchmark: start_cleanup through vontrel-ipc moving N files to the
# trash (each file checked just before it goes, its information file made
# durable, every move journalled) beside `gio trash` and `trash-put` on the
# same files; then a permanent deletion through start_cleanup beside `rm -f`.
# N is 200 and 2,000, the files small (1 KiB each) or of mixed sizes (100 B
# to 256 KiB, spread evenly on a log scale, the same for every program). The
# programs take turns in each round (their order rotating), each on a set of
# files made afresh and synced to disk before its run, with a home and a
# trash of its own; the figures are the medians of the rounds, whole
# commands with the start of their process.
#
#   bench/cleanup.sh [BUILD_DIR] [RUNS]     (from the repository root)
#
# gio (libglib2.0-bin) and trash-put (trash-cli) are installed with apt when
# missing. SIZES=200,2000 picks the counts.
set -euo pipefail
BUILD=${1:-build}
RUNS=${2:-${RUNS:-7}}
SIZES=${SIZES:-200,2000}
IPC=$BUILD/vontrel-ipc
[ -x "$IPC" ] || { echo "build first: $IPC is missing" >&2; exit 1; }
need() { command -v "$1" >/dev/null || apt-get install -y "$2" >/dev/null; }
need gio libglib2.0-bin
need trash-put trash-cli
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

echo "== cleanup of N files ($(nproc) logical processors, $RUNS rounds, load average $(cut -d' ' -f1 /proc/loadavg))"
python3 - "$IPC" "$WORK" "$RUNS" "$SIZES" <<'PY'
import json, math, os, random, shutil, subprocess, sys, time

ipc, work, runs, sizes = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
counts = [int(n) for n in sizes.split(",")]

def sizes_of(kind, n):
    if kind == "small":
        return [1024] * n
    rng = random.Random(20250101 + n)
    return [int(math.exp(rng.uniform(math.log(100), math.log(256 * 1024)))) for _ in range(n)]

def make_set(home, kind, n):
    """A fresh home with N files in home/files, synced; their paths."""
    shutil.rmtree(home, ignore_errors=True)
    folder = os.path.join(home, "files")
    os.makedirs(folder)
    paths = []
    block = os.urandom(256 * 1024)
    for i, size in enumerate(sizes_of(kind, n)):
        p = os.path.join(folder, f"file-{i:05d}.bin")
        with open(p, "wb") as f:
            f.write(block[:size])
        paths.append(p)
    # Files to clean up are on disk already: none of the programs pays for
    # writing them out.
    subprocess.run(["sync", "-f", folder], check=True)
    return paths

def env_for(home):
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env.update(HOME=home, LANG="en_US.UTF-8", LC_ALL="en_US.UTF-8")
    env.pop("LANGUAGE", None)
    return env

def vontrel(action):
    def run(home, paths):
        items = []
        for p in paths:
            st = os.lstat(p)
            items.append({"path": p,
                          "fingerprint": f"{st.st_dev}:{st.st_ino}:{st.st_mtime_ns}:{st.st_size}"})
        args = os.path.join(home, "args.json")
        with open(args, "w") as f:
            json.dump({"items": items, "action": action,
                       "confirmation": "DELETE" if action == "delete" else "", "opId": 1}, f)
        data = os.path.join(home, "data")
        t = time.perf_counter()
        out = subprocess.run([ipc, "--data", data, "--timeout", "600", "start_cleanup", "@" + args,
                              "--until", "cleanup:done"], env=env_for(home), capture_output=True,
                             text=True, check=True).stdout
        elapsed = time.perf_counter() - t
        done = [json.loads(l) for l in out.splitlines() if '"kind":"done"' in l]
        report = done[-1]["payload"]["report"]
        if report["done"] != len(paths):
            sys.exit(f"vontrel {action}: {report['done']} of {len(paths)} done: "
                     f"{[i['message'] for i in report['items'] if i['outcome'] != 'done'][:3]}")
        return elapsed
    return run

def command(argv):
    def run(home, paths):
        t = time.perf_counter()
        subprocess.run(argv + paths, env=env_for(home), check=True, stdout=subprocess.DEVNULL)
        return time.perf_counter() - t
    return run

jobs = {
    "trash": {"vontrel": vontrel("trash"), "gio trash": command(["gio", "trash", "--"]),
              "trash-put": command(["trash-put", "--"])},
    "delete": {"vontrel": vontrel("delete"), "rm -f": command(["rm", "-f", "--"])},
}
peer = {"trash": "gio trash", "delete": "rm -f"}
results = []
for action, programs in jobs.items():
    for n in counts:
        for kind in ("small", "mixed"):
            times = {name: [] for name in programs}
            names = list(programs)
            for r in range(runs + 1):
                order = names[r % len(names):] + names[:r % len(names)]
                for name in order:
                    home = os.path.join(work, name.replace(" ", "-"))
                    paths = make_set(home, kind, n)
                    elapsed = programs[name](home, paths)
                    left = [p for p in paths if os.path.lexists(p)]
                    if left:
                        sys.exit(f"{name}: {len(left)} of {n} files left")
                    if r:  # the first round warms up
                        times[name].append(elapsed)
            median = {name: sorted(ts)[len(ts) // 2] for name, ts in times.items()}
            for name in names:
                results.append((action, n, kind, name, median[name],
                                median[name] / median[peer[action]]))
            print(f"{action} {n} {kind}: " +
                  ", ".join(f"{name} {median[name] * 1000:.0f} ms" for name in names), flush=True)

print()
print("| action | files | sizes | program | median | vs peer |")
print("|---|---|---|---|---|---|")
for action, n, kind, name, median, ratio in results:
    print(f"| {action} | {n:,} | {kind} | {name} | {median * 1000:,.0f} ms | {ratio:.2f} |")
print()
print(f"peers: `{peer['trash']}` for the trash, `{peer['delete']}` for the deletion; "
      f"load average now {open('/proc/loadavg').read().split()[0]}")
PY
