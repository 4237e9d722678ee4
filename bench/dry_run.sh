#!/usr/bin/env bash
# Dry-run benchmark: simulate_cleanup through vontrel-ipc on requests of N
# items, N = 200, 2,000 and 20,000, in four shapes: small files spread over
# folders of 100; the same files each named with a copy to keep (a copy of
# its own in one of 50 folders); copies that all have one name, each in a
# folder of its own, with kept copies of that name too; and folders sent
# with the files they hold (half the items then inside another one of the
# request). Each shape's
# files are made once per N, synced, and put to the dry run in RUNS rounds
# after one warm-up; the figures are the medians, whole commands with the
# start of their process, and each N's ratio to the N ten times smaller
# (10 for a dry run that grows with its items, 100 for one that grows with
# their square).
#
#   bench/dry_run.sh [BUILD_DIR] [RUNS]     (from the repository root)
#
# SIZES=200,2000,20000 picks the counts, SHAPES (comma-separated) the shapes.
set -euo pipefail
BUILD=${1:-build}
RUNS=${2:-${RUNS:-5}}
SIZES=${SIZES:-200,2000,20000}
IPC=$BUILD/vontrel-ipc
[ -x "$IPC" ] || { echo "build first: $IPC is missing" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

echo "== dry run of N items ($(nproc) logical processors, $RUNS rounds, load average $(cut -d' ' -f1 /proc/loadavg))"
SHAPES=${SHAPES:-} python3 - "$IPC" "$WORK" "$RUNS" "$SIZES" <<'PY'
import json, os, shutil, subprocess, sys, time

ipc, work, runs, sizes = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
counts = [int(n) for n in sizes.split(",")]

def fingerprint(p):
    st = os.lstat(p)
    return f"{st.st_dev}:{st.st_ino}:{st.st_mtime_ns}:{st.st_size}"

def kept_fingerprint(p):
    return f"{fingerprint(p)}:{os.lstat(p).st_ctime_ns}"

def make(home, shape, n):
    """A fresh home holding the request's files; the request's items and how
    many of them the dry run allows."""
    shutil.rmtree(home, ignore_errors=True)
    block = b"x" * 1024
    items, allowed = [], n
    if shape == "folders with their files":
        # n / 2 folders, each sent, then the file inside it.
        for i in range(n // 2):
            folder = os.path.join(home, "files", f"{i // 100:03d}", f"f{i:05d}")
            os.makedirs(folder)
            with open(os.path.join(folder, "a.bin"), "wb") as f:
                f.write(block)
        for i in range(n // 2):
            folder = os.path.join(home, "files", f"{i // 100:03d}", f"f{i:05d}")
            items.append({"path": folder, "fingerprint": fingerprint(folder)})
            p = os.path.join(folder, "a.bin")
            items.append({"path": p, "fingerprint": fingerprint(p)})
        allowed = n // 2
    elif shape == "kept copies of one name":
        for i in range(n):
            p = os.path.join(home, "files", f"{i // 100:03d}", f"{i:05d}", "photo.jpg")
            k = os.path.join(home, "kept", f"{i // 100:03d}", f"{i:05d}", "photo.jpg")
            for path in (p, k):
                os.makedirs(os.path.dirname(path))
                with open(path, "wb") as f:
                    f.write(block)
            items.append({"path": p, "fingerprint": fingerprint(p),
                          "keep": {"path": k, "fingerprint": kept_fingerprint(k)}})
    else:
        for i in range(n):
            p = os.path.join(home, "files", f"{i // 100:03d}", f"file-{i:05d}.bin")
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(block)
            item = {"path": p, "fingerprint": fingerprint(p)}
            if shape == "kept copies":
                k = os.path.join(home, "kept", f"{i % 50:02d}", f"file-{i:05d}.bin")
                os.makedirs(os.path.dirname(k), exist_ok=True)
                with open(k, "wb") as f:
                    f.write(block)
                item["keep"] = {"path": k, "fingerprint": kept_fingerprint(k)}
            items.append(item)
    subprocess.run(["sync", "-f", home], check=True)
    return items, allowed

def env_for(home):
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env.update(HOME=home, LANG="en_US.UTF-8", LC_ALL="en_US.UTF-8")
    env.pop("LANGUAGE", None)
    return env

def dry_run(home, items, allowed):
    args = os.path.join(work, "args.json")
    with open(args, "w") as f:
        json.dump({"items": items, "action": "trash"}, f)
    argv = [ipc, "--data", os.path.join(work, "data"), "--timeout", "1200",
            "simulate_cleanup", "@" + args]
    t = time.perf_counter()
    out = subprocess.run(argv, env=env_for(home), capture_output=True, text=True,
                         check=True).stdout
    elapsed = time.perf_counter() - t
    answer = json.loads(out)
    if answer["allowed"] != allowed or len(answer["items"]) != len(items):
        refused = [i["refusal"] for i in answer["items"] if not i["allowed"]][:3]
        sys.exit(f"dry run: {answer['allowed']} of {len(items)} allowed, {allowed} expected: "
                 f"{refused}")
    return elapsed

shapes = ("files", "kept copies", "kept copies of one name", "folders with their files")
if os.environ.get("SHAPES"):
    shapes = tuple(s for s in shapes if s in os.environ["SHAPES"].split(","))
medians = {}
for shape in shapes:
    for n in counts:
        home = os.path.join(work, "home")
        items, allowed = make(home, shape, n)
        times = [dry_run(home, items, allowed) for _ in range(runs + 1)][1:]
        medians[(shape, n)] = sorted(times)[len(times) // 2]
        print(f"{shape} {n}: {medians[(shape, n)] * 1000:,.0f} ms", flush=True)
        shutil.rmtree(home, ignore_errors=True)

print()
print("| items | shape | median | per item | vs ten times fewer |")
print("|---|---|---|---|---|")
for shape in shapes:
    for n in counts:
        m = medians[(shape, n)]
        smaller = medians.get((shape, n // 10))
        ratio = f"{m / smaller:.1f}" if smaller else ""
        print(f"| {n:,} | {shape} | {m * 1000:,.0f} ms | {m / n * 1e6:,.0f} µs | {ratio} |")
print()
print(f"load average now {open('/proc/loadavg').read().split()[0]}")
PY
