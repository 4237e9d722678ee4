#!/usr/bin/env bash
# Cleanup benchmark: start_cleanup through vontrel-ipc moving N files to the
# trash (each file checked just before it goes, its information file made
# durable, every move journalled) beside `gio trash` and `trash-put` on the
# same files; then a permanent deletion through start_cleanup beside `rm -f`;
# then N copies of duplicates, each named with its copy to keep, moved to the
# trash and put to the dry run, beside the same requests without kept copies.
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
# missing. SIZES=200,2000 picks the counts; ACTIONS=trash,delete picks the
# jobs (all by default: trash, delete, trash copies, dry run). BASELINE=PATH
# names another vontrel-ipc (an earlier build, say) that takes its turns
# beside this one in the trash and delete jobs, as "vontrel, baseline";
# KINDS=small or KINDS=mixed keeps one kind of files.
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
[ -z "${BASELINE:-}" ] || [ -x "$BASELINE" ] || { echo "BASELINE: $BASELINE is missing" >&2; exit 1; }
python3 - "$IPC" "$WORK" "$RUNS" "$SIZES" "${ACTIONS:-}" "${BASELINE:-}" "${KINDS:-}" <<'PY'
import json, math, os, random, shutil, subprocess, sys, time

ipc, work, runs, sizes = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
baseline = sys.argv[6]
kinds_kept = [k for k in sys.argv[7].split(",") if k]
chosen = [a for a in sys.argv[5].split(",") if a]
counts = [int(n) for n in sizes.split(",")]

def sizes_of(kind, n):
    if kind == "small":
        return [1024] * n
    rng = random.Random(20250101 + n)
    return [int(math.exp(rng.uniform(math.log(100), math.log(256 * 1024)))) for _ in range(n)]

def make_set(home, kind, n, kept=False):
    """A fresh home with N files in home/files, synced; their paths. With
    `kept`, each file also has a copy of its own in one of 50 folders of
    home/kept, which the request names as the copy to keep."""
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
        if kept:
            k = os.path.join(home, "kept", f"{i % 50:02d}", f"file-{i:05d}.bin")
            os.makedirs(os.path.dirname(k), exist_ok=True)
            with open(k, "wb") as f:
                f.write(block[:size])
    # Files to clean up are on disk already: none of the programs pays for
    # writing them out.
    subprocess.run(["sync", "-f", home], check=True)
    return paths

def env_for(home):
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env.update(HOME=home, LANG="en_US.UTF-8", LC_ALL="en_US.UTF-8")
    env.pop("LANGUAGE", None)
    return env

def fingerprint(p):
    st = os.lstat(p)
    return f"{st.st_dev}:{st.st_ino}:{st.st_mtime_ns}:{st.st_size}"

def request(home, paths, kept):
    items = []
    for p in paths:
        item = {"path": p, "fingerprint": fingerprint(p)}
        if kept:
            i = int(os.path.basename(p)[5:10])
            k = os.path.join(home, "kept", f"{i % 50:02d}", os.path.basename(p))
            item["keep"] = {"path": k,
                            "fingerprint": f"{fingerprint(k)}:{os.lstat(k).st_ctime_ns}"}
        items.append(item)
    return items

def vontrel(action, kept=False, dry=False, program=None):
    def run(home, paths):
        items = request(home, paths, kept)
        args = os.path.join(home, "args.json")
        with open(args, "w") as f:
            if dry:
                json.dump({"items": items, "action": action}, f)
            else:
                json.dump({"items": items, "action": action,
                           "confirmation": "DELETE" if action == "delete" else "", "opId": 1}, f)
        data = os.path.join(home, "data")
        argv = [program or ipc, "--data", data, "--timeout", "600"]
        argv += (["simulate_cleanup", "@" + args] if dry else
                 ["start_cleanup", "@" + args, "--until", "cleanup:done"])
        t = time.perf_counter()
        done_run = subprocess.run(argv, env=env_for(home), capture_output=True, text=True)
        elapsed = time.perf_counter() - t
        if done_run.returncode != 0:
            sys.exit(f"{argv[0]} {argv[-3] if not dry else argv[-2]} ended with "
                     f"{done_run.returncode}: {done_run.stderr[-3000:]}")
        out = done_run.stdout
        if dry:
            answer = json.loads(out)
            allowed = sum(1 for i in answer["items"] if i["allowed"])
            if allowed != len(paths):
                sys.exit(f"vontrel dry run: {allowed} of {len(paths)} allowed: "
                         f"{[i['refusal'] for i in answer['items'] if not i['allowed']][:3]}")
            return elapsed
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

# Each job: its programs (a runner, and whether its files come with kept
# copies), the one the others are compared with, and the kinds of files.
jobs = {
    "trash": ({"vontrel": (vontrel("trash"), False),
               "gio trash": (command(["gio", "trash", "--"]), False),
               "trash-put": (command(["trash-put", "--"]), False)}, "gio trash", ("small", "mixed")),
    "delete": ({"vontrel": (vontrel("delete"), False),
                "rm -f": (command(["rm", "-f", "--"]), False)}, "rm -f", ("small", "mixed")),
    # Copies of duplicates, each named with the copy to keep (the rule that
    # no cleanup takes every copy), beside the same files without one.
    "trash copies": ({"vontrel, kept copies": (vontrel("trash", kept=True), True),
                      "vontrel": (vontrel("trash"), True)}, "vontrel", ("small",)),
    "dry run": ({"vontrel, kept copies": (vontrel("trash", kept=True, dry=True), True),
                 "vontrel": (vontrel("trash", dry=True), True)}, "vontrel", ("small",)),
}
if baseline:
    for action in ("trash", "delete"):
        jobs[action][0]["vontrel, baseline"] = (vontrel(action, program=baseline), False)
results = []
for action, (programs, peer, kinds) in jobs.items():
    if chosen and action not in chosen:
        continue
    for n in counts:
        for kind in kinds:
            if kinds_kept and kind not in kinds_kept:
                continue
            times = {name: [] for name in programs}
            names = list(programs)
            for r in range(runs + 1):
                order = names[r % len(names):] + names[:r % len(names)]
                for name in order:
                    run, kept = programs[name]
                    home = os.path.join(work, name.replace(" ", "-").replace(",", ""))
                    paths = make_set(home, kind, n, kept)
                    elapsed = run(home, paths)
                    if action != "dry run":
                        left = [p for p in paths if os.path.lexists(p)]
                        if left:
                            sys.exit(f"{name}: {len(left)} of {n} files left")
                    if r:  # the first round warms up
                        times[name].append(elapsed)
            median = {name: sorted(ts)[len(ts) // 2] for name, ts in times.items()}
            for name in names:
                results.append((action, n, kind, name, median[name],
                                median[name] / median[peer]))
            print(f"{action} {n} {kind}: " +
                  ", ".join(f"{name} {median[name] * 1000:.0f} ms" for name in names), flush=True)

print()
print("| action | files | sizes | program | median | vs peer |")
print("|---|---|---|---|---|---|")
for action, n, kind, name, median, ratio in results:
    print(f"| {action} | {n:,} | {kind} | {name} | {median * 1000:,.0f} ms | {ratio:.2f} |")
print()
print("peers: `gio trash` for the trash, `rm -f` for the deletion, the same run without kept "
      f"copies for the copies; load average now {open('/proc/loadavg').read().split()[0]}")
PY
