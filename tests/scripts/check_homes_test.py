#!/usr/bin/env python3
"""scripts/check-homes on small trees of its own.

usage: check_homes_test.py SOURCE

Each call a home replaces is planted in a file of its own outside its home
and must be refused there, at its line; the same calls in their homes, in
comments and in string literals that only look like them pass; and a tree
free of them passes.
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


# (what, the planted line, the rule that refuses it, its home, where a call is allowed)
PLANTED = [
    ("realpath", 'char* r = ::realpath(p.c_str(), nullptr);', "resolving", "src/shell/paths.cpp"),
    ("realpath, unqualified", "if (realpath(p, buf)) {}", "resolving", "src/shell/paths.cpp"),
    ("std::filesystem::canonical", "auto c = std::filesystem::canonical(p, ec);", "resolving", "src/shell/paths.cpp"),
    ("fs::weakly_canonical", "auto c = fs::weakly_canonical(p, ec);", "resolving", "src/shell/paths.cpp"),
    ("GIO's mount entry", "GUnixMountEntry* m = g_unix_mount_at(p, nullptr);", "mount table", None),
    ("GIO's fstab entry", "auto* f = g_unix_mount_point_at(p, nullptr);", "mount table", None),
    ("flock", "(void)::flock(fd, LOCK_EX);", "lock", "src/shell/file_io.cpp"),
    ("renameat2", "::renameat2(a, f, b, t, RENAME_NOREPLACE);", "no-replace rename", "src/shell/file_io.cpp"),
    ("std::strerror", "return std::strerror(err);", "errno text", "src/shell/process.cpp"),
    ("strerror_r", "::strerror_r(err, buf, sizeof buf);", "errno text", "src/shell/process.cpp"),
    ("g_strerror", 'fail(std::string("x: ") + g_strerror(errno));', "errno text", "src/shell/process.cpp"),
    ("an error category's message", "auto why = std::generic_category().message(err);", "errno text", "src/shell/process.cpp"),
    ("a temporary name by hand", 'temp += ".tmp";', "temporary name", "src/shell/file_io.cpp"),
    ("a temporary extension by hand", 'tmp.replace_extension(".json.tmp");', "temporary name", "src/shell/file_io.cpp"),
    ("a one-line text by hand", "auto line = j.dump(-1, ' ', false, json::error_handler_t::replace);", "one-line text", "src/shell/json_order.hpp"),
]

# Lines no rule refuses: what only looks like a refused call.
HARMLESS = [
    "// realpath() is never called here, nor ::flock(fd, LOCK_EX)",
    "/* g_unix_mount_at(p) and renameat2(a, b, c, d, 0) */",
    "std::string canonical = path;",
    "bool is_canonical(const std::string& p);",
    "return std::string(curl_easy_strerror(code));",
    'auto url = "https://example.org/a.tmpl";',
    "struct flock lock {};",
    "auto pretty = j.dump(2);",
    'const char* pattern = "/* not a comment */"; int after = 0;',
]


def run(root, source):
    r = subprocess.run(
        [sys.executable, os.path.join(source, "scripts", "check-homes"), root],
        capture_output=True,
        text=True,
        timeout=120,
    )
    return r.returncode, r.stdout


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(source):
    with tempfile.TemporaryDirectory() as top:
        # Each refused call alone in a file of a module that is not its home,
        # at line 3 after two lines that pass.
        planted = os.path.join(top, "planted")
        for i, (what, line, _rule, _home) in enumerate(PLANTED):
            write(planted, f"src/feature/m{i}.cpp", f'#include "feature/m{i}.hpp"\n\n{line}\n')
        status, out = run(planted, source)
        check(status == 1, "a tree with calls outside their homes fails", out)
        for i, (what, _line, rule, home) in enumerate(PLANTED):
            check(f"src/feature/m{i}.cpp:3: {rule}:" in out, f"{what} is refused outside its home, at its line", out)
        check(len(out.strip().split("\n")) == len(PLANTED), "each is refused once", out)

        # The same calls in their homes pass; those without a home allowed
        # anywhere are left out.
        homes = os.path.join(top, "homes")
        by_home = {}
        for _what, line, _rule, home in PLANTED:
            if home is not None:
                by_home.setdefault(home, []).append(line)
        for home, lines in by_home.items():
            write(homes, home, "\n".join(lines) + "\n")
        status, out = run(homes, source)
        check(status == 0 and out == "", "the same calls in their homes pass", out)

        # A header and the other suffixes are read too.
        for suffix in (".hpp", ".h", ".cc"):
            tree = os.path.join(top, "suffix" + suffix.replace(".", "_"))
            write(tree, f"src/feature/m{suffix}", "inline int f(int fd) { return ::flock(fd, 2); }\n")
            status, out = run(tree, source)
            check(status == 1 and f"src/feature/m{suffix}:1: lock:" in out, f"a {suffix} file is read", out)

        # What only looks like a refused call passes.
        clean = os.path.join(top, "clean")
        write(clean, "src/feature/m.cpp", "\n".join(HARMLESS) + "\n")
        write(clean, "src/feature/notes.txt", "::flock(fd, LOCK_EX)\n")
        status, out = run(clean, source)
        check(status == 0 and out == "", "comments, look-alikes and other files pass", out)

        # A comment ends where it ends: a call after it is still seen.
        after = os.path.join(top, "after")
        write(after, "src/feature/m.cpp", "/* a comment\n   of two lines */ ::flock(fd, LOCK_EX);\n")
        status, out = run(after, source)
        check(status == 1 and "src/feature/m.cpp:2: lock:" in out, "a call after a comment is seen, at its line", out)

    print(f"{len(failures)} failed" if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
