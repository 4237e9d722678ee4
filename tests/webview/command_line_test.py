#!/usr/bin/env python3
"""The program's command line, answered without a display.

usage: command_line_test.py PROGRAM VERSION

Runs the built program with no display and no session bus, in a home of its
own: "--help" and "--version" print and exit 0, an argument that is not one
of the program's is refused with the usage and status 2, and none of them
starts anything (the home and the data folders stay empty).
"""
import os
import subprocess
import sys
import tempfile

failures = []


def check(ok, what, detail=""):
    print(("ok   " if ok else "FAIL ") + what + ("" if ok or not detail else f": {detail}"))
    if not ok:
        failures.append(what)


def main():
    program, version = sys.argv[1], sys.argv[2]
    name = os.path.basename(program)
    english_usage = f"Usage: {program} [--background] [--automation]"
    options = ["--background", "--automation", "-h, --help", "--version"]
    # argv, language, exit status, what stdout starts with, what stderr starts with
    cases = [
        (["--help"], "C.UTF-8", 0, english_usage, ""),
        (["-h"], "C.UTF-8", 0, english_usage, ""),
        (["--background", "--automation", "--help"], "C.UTF-8", 0, english_usage, ""),
        (["--help"], "fr_FR.UTF-8", 0, f"Utilisation : {program}", ""),
        (["--version"], "C.UTF-8", 0, f"{name} {version}\n", ""),
        (["--background", "--version"], "C.UTF-8", 0, f"{name} {version}\n", ""),
        (["--help", "--version"], "C.UTF-8", 0, english_usage, ""),
        (["--bogus"], "C.UTF-8", 2, "", f"{program}: unknown option '--bogus'\n{english_usage}"),
        (["--background", "notes.txt"], "C.UTF-8", 2, "",
         f"{program}: unknown option 'notes.txt'\n{english_usage}"),
        (["--help", "--backgrounds"], "C.UTF-8", 2, "",
         f"{program}: unknown option '--backgrounds'\n{english_usage}"),
        (["--bogus"], "fr_FR.UTF-8", 2, "", f"{program} : option inconnue « --bogus »\n"),
    ]
    for argv, lang, status, out, err in cases:
        what = " ".join(argv) + f" ({lang})"
        with tempfile.TemporaryDirectory(prefix="vontrel-cli-") as top:
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": top, "LANG": lang,
                   "XDG_DATA_HOME": os.path.join(top, "data"),
                   "XDG_CONFIG_HOME": os.path.join(top, "config"),
                   "XDG_CACHE_HOME": os.path.join(top, "cache"),
                   "XDG_RUNTIME_DIR": os.path.join(top, "runtime"),
                   "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(top, "no-bus")}
            r = subprocess.run([program] + argv, capture_output=True, text=True, env=env,
                               timeout=300)
            check(r.returncode == status, f"{what}: status {status}",
                  f"{r.returncode}, stderr {r.stderr!r}")
            check(r.stdout.startswith(out) and (out or r.stdout == ""),
                  f"{what}: standard output", repr(r.stdout))
            check(r.stderr.startswith(err) and (err or r.stderr == ""),
                  f"{what}: standard error", repr(r.stderr))
            usage = r.stdout if status == 0 else r.stderr
            if usage.startswith(("Usage", "Utilisation")) or "\nUsage" in usage:
                missing = [o for o in options if o not in usage]
                check(not missing, f"{what}: the usage names every option", str(missing))
            left = sorted(os.listdir(top))
            check(left == [], f"{what}: nothing of the program was started", str(left))
    print(f"{len(failures)} failed" if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
