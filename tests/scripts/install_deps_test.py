#!/usr/bin/env python3
"""scripts/install-deps against stand-ins for apt-get, dpkg-query, id, sudo,
node and npm.

usage: install_deps_test.py SOURCE

Runs a copy of SOURCE/scripts/install-deps beside a copy of the page's
package.json, with a PATH of its own (the stand-ins and the few real tools the
script uses, so this machine's sudo, apt and node are never reached): another
apt holding the package lists and the package lock, a user who is not root
with and without sudo, and a node on the PATH too old for the page's
"engines" or new enough.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

failures = []


def check(ok, what, detail=""):
    print(("ok   " if ok else "FAIL ") + what + ("" if ok or not detail else f": {detail}"))
    if not ok:
        failures.append(what)


# The stand-ins. Each records its arguments, one call a line, in $LOG/NAME.
APT_GET = r"""#!/bin/sh
echo "$*" >>"$LOG/apt-get"
case " $* " in
  *" update "*)
    # Another apt holds the package lists for the first $LISTS_HELD tries.
    tries=$(($(cat "$LOG/update-tries" 2>/dev/null || echo 0) + 1))
    echo "$tries" >"$LOG/update-tries"
    if [ "$tries" -le "${LISTS_HELD:-0}" ]; then
      echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
      echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
      exit 100
    fi ;;
  *" install "*)
    # Another apt holds the package lock: only a caller that waits gets it.
    if [ -n "${PACKAGES_HELD:-}" ]; then
      case " $* " in
        *" DPkg::Lock::Timeout="[1-9]*) ;;
        *) echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)" >&2
           exit 100 ;;
      esac
    fi ;;
esac
exit 0
"""
DPKG_QUERY = r"""#!/bin/sh
for name; do :; done
case " $MISSING " in
  *" $name "*) exit 1 ;;
esac
echo "install ok installed"
"""
ID = r"""#!/bin/sh
echo "$UID_OF_USER"
"""
SUDO = r"""#!/bin/sh
echo "$*" >>"$LOG/sudo"
exec "$@"
"""
NODE = r"""#!/bin/sh
echo "v$NODE_VERSION"
"""
NPM = r"""#!/bin/sh
echo "$(pwd) $*" >>"$LOG/npm"
mkdir -p node_modules
"""
REAL_TOOLS = ["sh", "awk", "sed", "tr", "grep", "cat", "dirname", "touch", "mkdir", "env", "sleep", "printf"]


def run(top, source, missing="", uid="0", sudo=False, node="18.20.4", lists_held=0, packages_held=False):
    """One run of install-deps in a fresh copy; answers (status, output, calls)."""
    case = tempfile.mkdtemp(dir=top)
    repo = os.path.join(case, "repo")
    os.makedirs(os.path.join(repo, "scripts"))
    os.makedirs(os.path.join(repo, "ui", "lint"))
    shutil.copy(os.path.join(source, "scripts", "install-deps"), os.path.join(repo, "scripts"))
    shutil.copy(os.path.join(source, "ui", "package.json"), os.path.join(repo, "ui"))
    for folder in ("ui", "ui/lint"):
        with open(os.path.join(repo, folder, "package-lock.json"), "w") as lock:
            lock.write("{}\n")
    bin_dir = os.path.join(case, "bin")
    log = os.path.join(case, "log")
    os.makedirs(bin_dir)
    os.makedirs(log)
    stand_ins = {"apt-get": APT_GET, "dpkg-query": DPKG_QUERY, "id": ID, "node": NODE, "npm": NPM}
    if sudo:
        stand_ins["sudo"] = SUDO
    for name, text in stand_ins.items():
        path = os.path.join(bin_dir, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)
    for tool in REAL_TOOLS:
        real = shutil.which(tool)
        if real and not os.path.exists(os.path.join(bin_dir, tool)):
            os.symlink(real, os.path.join(bin_dir, tool))
    env = {
        "PATH": bin_dir,
        "HOME": case,
        "LOG": log,
        "MISSING": missing,
        "UID_OF_USER": uid,
        "NODE_VERSION": node,
        "LISTS_HELD": str(lists_held),
    }
    if packages_held:
        env["PACKAGES_HELD"] = "1"
    done = subprocess.run(["sh", os.path.join(repo, "scripts", "install-deps")], env=env,
                          capture_output=True, text=True, timeout=120)
    calls = {}
    for name in ("apt-get", "sudo", "npm"):
        path = os.path.join(log, name)
        calls[name] = open(path).read().splitlines() if os.path.exists(path) else []
    return done.returncode, done.stdout + done.stderr, calls


def main():
    source = sys.argv[1]
    with open(os.path.join(source, "ui", "package.json")) as f:
        engines = json.load(f)["engines"]["node"]
    check(engines.startswith(">="), f"the page's engines are a lowest version ({engines})")
    need = engines[2:].strip()
    top = tempfile.mkdtemp()
    try:
        status, out, calls = run(top, source, missing="xvfb lsof", lists_held=2, packages_held=True)
        check(status == 0, "another apt holding the lists and the packages is waited for", out)
        updates = [c for c in calls["apt-get"] if " update" in c]
        installs = [c for c in calls["apt-get"] if " install" in c]
        check(len(updates) == 3, "the lists are updated again until their lock is free", str(updates))
        check(len(installs) == 1 and "DPkg::Lock::Timeout=" in installs[0] and "xvfb lsof" in installs[0],
              "the install waits for the package lock", str(installs))
        check(len(calls["npm"]) == 2, "the page and its linter are installed", str(calls["npm"]))

        status, out, calls = run(top, source, missing="xvfb lsof", uid="1000")
        check(status != 0, "a user who is not root, without sudo, is stopped")
        check("sudo: not found" not in out and "As root, run" in out
              and "apt-get install -y --no-install-recommends xvfb lsof" in out,
              "and told what to run as root", out)
        check(calls["apt-get"] == [] and calls["npm"] == [], "and nothing is run", str(calls))

        status, out, calls = run(top, source, missing="xvfb", uid="1000", sudo=True)
        check(status == 0 and len(calls["sudo"]) == 2 and all("apt-get" in c for c in calls["sudo"]),
              "a user who is not root installs through sudo", out + str(calls))

        # node on the PATH against the page's lowest version.
        major, minor, _patch = (int(p) for p in need.split("."))
        versions = [
            ("16.20.2", False),
            (f"{major}.{minor - 1}.9" if minor > 0 else f"{major - 1}.99.0", False),
            (need, True),
            (f"{major}.{minor}.4", True),
            (f"{major + 2}.0.0", True),
        ]
        for version, enough in versions:
            status, out, calls = run(top, source, node=version)
            if enough:
                check(status == 0 and len(calls["npm"]) == 2, f"node {version} installs the page", out)
            else:
                check(status != 0 and f"needs Node.js {need} or newer" in out and f"version {version}" in out
                      and "apt-get install nodejs npm" in out and calls["npm"] == [],
                      f"node {version} is refused, saying what is needed and what to do", out)
    finally:
        shutil.rmtree(top)
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
