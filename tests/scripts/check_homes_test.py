#!/usr/bin/env python3
"""scripts/check-homes on small trees of its own.

usage: check_homes_test.py SOURCE CXX

Each call a home replaces is planted in a source of its own outside its
home, compiled by CXX into an object named by the tree's own
compile_commands.json (a unity batch as the build makes them, too), and must
be refused there, naming its file, the function that calls and what it
calls, whatever its spelling: a macro paste, a pointer, a call over two
lines, an inline function of a header, a batch of several sources. The same
calls in their homes pass, and only there (a home in a batch with another
source does not); what only looks like a refused call passes. The text
rules (what no symbol shows) are planted at a line of their own and must be
refused there.
"""
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

failures = []


def check(ok, what, detail=""):
    print(("ok   " if ok else "FAIL ") + what + ("" if ok or not detail else f": {detail}"))
    if not ok:
        failures.append(what)


HEADERS = """#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

extern "C" {
void* g_unix_mount_at(const char* path, unsigned long* time);
void* g_volume_monitor_get_mounts(void* monitor);
void* g_file_find_enclosing_mount(void* file, void* cancellable, void** error);
const char* g_strerror(int error);
const char* curl_easy_strerror(int code);
}
"""

JSON = "#include <nlohmann/json.hpp>\n"

# (what, the file, its code after the headers, the rule, what the line says:
# the function that calls and what it calls)
PLANTED = [
    ("realpath", "src/feature/resolve.cpp",
     "char* resolve(const char* p) { return ::realpath(p, nullptr); }",
     "resolving", "feature::resolve calls realpath"),
    ("realpath into a buffer, fortified", "src/feature/resolve_into.cpp",
     "bool resolve_into(const char* p) { char buf[PATH_MAX]; return ::realpath(p, buf); }",
     "resolving", "feature::resolve_into calls realpath"),
    ("std::filesystem::canonical", "src/feature/canonical.cpp",
     "std::filesystem::path real(const std::filesystem::path& p, std::error_code& ec) {\n"
     "    return std::filesystem::canonical(p, ec);\n}",
     "resolving", "feature::real calls std::filesystem::canonical"),
    ("fs::weakly_canonical", "src/feature/weakly.cpp",
     "namespace fs = std::filesystem;\n"
     "fs::path near(const fs::path& p, std::error_code& ec) {\n"
     "    return fs::weakly_canonical(p, ec);\n}",
     "resolving", "feature::near calls std::filesystem::weakly_canonical"),
    ("GIO's mount entry", "src/feature/mount_entry.cpp",
     "void* entry(const char* p) { return g_unix_mount_at(p, nullptr); }",
     "mount table", "feature::entry calls g_unix_mount_at"),
    ("GIO's volume monitor", "src/feature/monitor.cpp",
     "void* mounts(void* monitor) { return g_volume_monitor_get_mounts(monitor); }",
     "mount table", "feature::mounts calls g_volume_monitor_get_mounts"),
    ("GIO's enclosing mount", "src/feature/enclosing.cpp",
     "void* mount_of(void* file) { return g_file_find_enclosing_mount(file, nullptr, nullptr); }",
     "mount table", "feature::mount_of calls g_file_find_enclosing_mount"),
    ("flock", "src/feature/lock.cpp",
     "int lock(int fd) { return ::flock(fd, LOCK_EX); }",
     "lock", "feature::lock calls flock"),
    ("::rename", "src/feature/rename.cpp",
     "int move(const char* a, const char* b) { return ::rename(a, b); }",
     "rename", "feature::move calls rename"),
    ("renameat", "src/feature/renameat.cpp",
     "int move_at(int d, const char* a, const char* b) { return ::renameat(d, a, d, b); }",
     "rename", "feature::move_at calls renameat"),
    ("renameat2", "src/feature/renameat2.cpp",
     "int keep(int d, const char* a, const char* b) {\n"
     "    return ::renameat2(d, a, d, b, RENAME_NOREPLACE);\n}",
     "rename", "feature::keep calls renameat2"),
    ("std::filesystem::rename", "src/feature/fs_rename.cpp",
     "void shift(const std::filesystem::path& a, const std::filesystem::path& b,\n"
     "           std::error_code& ec) {\n    std::filesystem::rename(a, b, ec);\n}",
     "rename", "feature::shift calls std::filesystem::rename"),
    ("std::strerror", "src/feature/strerror.cpp",
     "std::string why(int e) { return std::strerror(e); }",
     "errno text", "feature::why calls strerror"),
    ("strerror_r", "src/feature/strerror_r.cpp",
     "std::string why_r(int e) { char buf[64]; return ::strerror_r(e, buf, sizeof buf); }",
     "errno text", "feature::why_r calls strerror_r"),
    ("g_strerror", "src/feature/g_strerror.cpp",
     'std::string why_g(int e) { return std::string("x: ") + g_strerror(e); }',
     "errno text", "feature::why_g calls g_strerror"),
    ("strerrordesc_np", "src/feature/strerrordesc.cpp",
     "std::string why_np(int e) { return strerrordesc_np(e); }",
     "errno text", "feature::why_np calls strerrordesc_np"),
    ("mkostemp", "src/feature/mkostemp.cpp",
     "int temp(char* pattern) { return ::mkostemp(pattern, O_CLOEXEC); }",
     "temporary file", "feature::temp calls mkostemp"),
    # Every form of a value's text in one object, each by its own function.
    (".dump() with no arguments", "src/feature/texts.cpp",
     "std::string plain(const nlohmann::json& j) { return j.dump(); }",
     "a value's text", "feature::plain calls nlohmann::basic_json::dump"),
    (".dump(-1, ...) by hand", "src/feature/texts.cpp",
     "std::string one_line(const nlohmann::ordered_json& j) {\n"
     "    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);\n}",
     "a value's text", "feature::one_line calls nlohmann::basic_json::dump"),
    (".dump(2)", "src/feature/texts.cpp",
     "std::string indented(const nlohmann::json& j) { return j.dump(2); }",
     "a value's text", "feature::indented calls nlohmann::basic_json::dump"),
    ("a value written to a stream", "src/feature/texts.cpp",
     "void streamed(std::ostream& os, const nlohmann::json& j) { os << j; }",
     "a value's text", "feature::streamed calls nlohmann::operator<<"),
    ("a macro paste", "src/feature/pasted.cpp",
     "#define JOIN(a, b) a##b\n"
     "int pasted(const char* a, const char* b) { return JOIN(ren, ame)(a, b); }",
     "rename", "feature::pasted calls rename"),
    ("a pointer to the function", "src/feature/pointer.cpp",
     "int lock_through(int fd) {\n    int (*volatile take)(int, int) = &::flock;\n"
     "    return take(fd, LOCK_EX);\n}",
     "lock", "feature::lock_through calls flock"),
    ("a table of pointers", "src/feature/table.cpp",
     "extern int (*const MOVES[])(const char*, const char*);\n"
     "int (*const MOVES[])(const char*, const char*) = {&::rename};",
     "rename", "feature::MOVES calls rename"),
    ("a call over two lines", "src/feature/split.cpp",
     "std::string why_split(int e) {\n    return std::\n        strerror\n        (e);\n}",
     "errno text", "feature::why_split calls strerror"),
    ("a tool's call", "tools/tool.cpp",
     "std::string tool_why(int e) { return std::strerror(e); }",
     "errno text", "feature::tool_why calls strerror"),
]

# An inline function of a header, compiled into the object that uses it: the
# header is the file named, the one whose text makes the call.
INLINE_HEADER = ("src/feature/locks.hpp",
                 "#pragma once\n#include <sys/file.h>\n"
                 "inline int take_lock(int fd) { return ::flock(fd, LOCK_EX) == 0 ? 1 : 0; }\n")
INLINE_USER = ("src/feature/uses_inline.cpp",
               '#include "feature/locks.hpp"\nnamespace feature {\n'
               "int lock_twice(int fd) { return take_lock(fd) + take_lock(fd); }\n}\n")

# Two unity batches: the call is told to its source by the text naming it,
# or, spelled by a macro paste, by the function that makes it.
BATCHES = {
    "batch_named": [
        ("src/batch/mover.cpp",
         "#include <cstdio>\nnamespace batch {\n"
         "int move_it(const char* a, const char* b) { return ::rename(a, b); }\n}\n"),
        ("src/batch/clean.cpp", "namespace batch {\nint twice(int x) { return 2 * x; }\n}\n"),
    ],
    "batch_pasted": [
        ("src/batch/paste.hpp", "#pragma once\n#define CALL_OF(a, b) a##b\n"),
        ("src/batch/shifter.cpp",
         '#include <cstdio>\n#include "batch/paste.hpp"\nnamespace batch {\n'
         "int shift_away(const char* a, const char* b) { return CALL_OF(ren, ame)(a, b); }\n}\n"),
        ("src/batch/other.cpp", "namespace batch {\nint thrice(int x) { return 3 * x; }\n}\n"),
    ],
}

# The same calls in their homes.
HOMES = {
    "src/shell/paths.cpp":
        "char* resolve(const char* p) { return ::realpath(p, nullptr); }\n"
        "std::filesystem::path near(const std::filesystem::path& p, std::error_code& ec) {\n"
        "    return std::filesystem::weakly_canonical(p, ec);\n}",
    "src/shell/locks.cpp":
        "int lock(int fd) { return ::flock(fd, LOCK_EX); }",
    "src/shell/durable_writes.cpp":
        "int keep(int d, const char* a, const char* b) {\n"
        "    return ::renameat2(d, a, d, b, RENAME_NOREPLACE) + ::renameat(d, a, d, b);\n}",
    "src/shell/process.cpp":
        "std::string why(int e) { char buf[64]; return std::string(::strerror_r(e, buf, 64)); }",
    "src/removal/trash_batch.cpp":
        "int into(int d, const char* a, const char* b) {\n"
        "    return ::renameat2(d, a, d, b, RENAME_NOREPLACE) + ::renameat(d, a, d, b);\n}",
    "src/removal/put_back.cpp":
        "int out(int d, const char* a, const char* b) {\n"
        "    return ::renameat2(d, a, d, b, RENAME_NOREPLACE);\n}",
    "src/removal/put_back_record.cpp":
        "int name_it(int d, const char* a, const char* b) {\n"
        "    return ::renameat2(d, a, d, b, RENAME_NOREPLACE);\n}",
    "src/shell/json_order.cpp":
        "std::string compact(const nlohmann::json& j) { return j.dump(); }",
}

# Text that only looks like a refused call, compiled too.
HARMLESS = """// realpath() is never called here, nor ::flock(fd, LOCK_EX)
/* g_unix_mount_at(p) and renameat2(a, b, c, d, 0), ec.message() */
struct Own {
    std::string dump() const;
};
std::string safe_message(int code);
std::string look_alikes(const std::string& path, const Own& own, int code) {
    struct flock lock {};
    (void)lock;
    std::string canonical = path;
    std::string out = std::string(curl_easy_strerror(code)) + canonical + own.dump();
    out += "https://example.org/a.tmpl";
    out += "/tmp/a";
    const char* pattern = "/* not a comment */"; int after = 0;
    (void)after;
    return out + pattern + safe_message(code);
}
"""

# The text rules: (what, the planted lines, the rule, the line refused)
TEXT_PLANTED = [
    ("a temporary name by hand", 'temp += ".tmp";', "temporary name", 3),
    ("a temporary extension by hand", 'tmp.replace_extension(".json.tmp");', "temporary name", 3),
    ("a temporary name of its own", 'auto t = "." + base + ".vontrel-tmp";', "temporary name", 3),
    ("an error code's message", "auto why = ec.message();", "errno text", 3),
    ("an error category's message", "auto why = std::generic_category().message(err);",
     "errno text", 3),
    ("a message over two lines", "auto why = ec\n    .message();", "errno text", 4),
    ("a rename by its system call", "::syscall(SYS_renameat2, a, f, b, t, RENAME_NOREPLACE);",
     "rename", 3),
    ("a rename by its number, over two lines", "::syscall(\n    __NR_renameat, a, f, b, t);",
     "rename", 4),
]


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class Tree:
    """A tree of sources and its build: the objects its compile_commands.json
    names, compiled by CXX."""

    def __init__(self, top, name, cxx):
        self.root = os.path.join(top, name)
        self.build = os.path.join(self.root, "build")
        self.cxx = cxx
        self.entries = []
        self.jobs = []
        os.makedirs(self.build, exist_ok=True)

    def source(self, rel, text, compiled=True):
        write(self.root, rel, text)
        if compiled:
            self.compile(os.path.join(self.root, rel), rel.replace("/", "_"))

    def unity(self, name, sources):
        """A unity batch of `sources` (those ending in .cpp), as CMake writes
        it."""
        for rel, text in sources:
            write(self.root, rel, text)
        path = os.path.join(self.build, "Unity", f"unity_{len(self.entries)}_cxx.cxx")
        lines = ["/* generated by CMake */", ""]
        lines += [f'#include "{os.path.join(self.root, rel)}"' for rel, _ in sources
                  if rel.endswith(".cpp")]
        write(self.build, os.path.relpath(path, self.build), "\n\n".join(lines) + "\n")
        self.compile(path, name)

    def compile(self, path, name, built=True):
        obj = os.path.join("objects", name + ".o")
        argv = [self.cxx, "-std=c++23", "-O2", "-D_FORTIFY_SOURCE=2", "-w",
                "-I", os.path.join(self.root, "src"), "-o", obj, "-c", path]
        self.entries.append({"directory": self.build, "command": " ".join(argv), "file": path})
        if built:
            self.jobs.append(argv)

    def missing(self, rel, text):
        """A source the build names whose object was never made."""
        write(self.root, rel, text)
        self.compile(os.path.join(self.root, rel), "never_built", built=False)

    def make(self, pool):
        os.makedirs(os.path.join(self.build, "objects"), exist_ok=True)
        with open(os.path.join(self.build, "compile_commands.json"), "w") as f:
            json.dump(self.entries, f)
        return [pool.submit(subprocess.run, argv, cwd=self.build, capture_output=True, text=True)
                for argv in self.jobs]


def run(source, tree):
    r = subprocess.run(
        [sys.executable, os.path.join(source, "scripts", "check-homes"), tree.root, tree.build],
        capture_output=True,
        text=True,
        timeout=240,
    )
    return r.returncode, r.stdout


def in_namespace(code):
    return "namespace feature {\n" + code + "\n}\n"


def main(source, cxx):
    with tempfile.TemporaryDirectory() as top, \
            concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        trees = {}

        # Each refused call in a file outside its home.
        planted = trees["planted"] = Tree(top, "planted", cxx)
        by_file = {}
        for _what, rel, code, _rule, _says in PLANTED:
            by_file.setdefault(rel, []).append(code)
        for rel, codes in by_file.items():
            prelude = HEADERS + (JSON if any("nlohmann" in c for c in codes) else "")
            planted.source(rel, prelude + in_namespace("\n".join(codes)))
        planted.source(*INLINE_HEADER, compiled=False)
        planted.source(*INLINE_USER)
        for name, sources in BATCHES.items():
            planted.unity(name, sources)

        # The same calls in their homes.
        homes = trees["homes"] = Tree(top, "homes", cxx)
        for rel, code in HOMES.items():
            homes.source(rel, HEADERS + (JSON if "nlohmann" in code else "") + in_namespace(code))

        # A home allows only its own calls, and only in an object of its own.
        narrow = trees["narrow"] = Tree(top, "narrow", cxx)
        narrow.source("src/removal/put_back.cpp", HEADERS + in_namespace(
            "int out(int d, const char* a, const char* b) {\n"
            "    return ::renameat2(d, a, d, b, RENAME_NOREPLACE) + ::renameat(d, a, d, b);\n}"))
        narrow.unity("shell_batch", [
            ("src/shell/locks.cpp", HEADERS + in_namespace(
                "int lock(int fd) { return ::flock(fd, LOCK_EX); }")),
            ("src/shell/units.cpp", in_namespace("int half(int x) { return x / 2; }")),
        ])

        # Look-alikes pass.
        clean = trees["clean"] = Tree(top, "clean", cxx)
        clean.source("src/feature/look_alikes.cpp", HEADERS + in_namespace(HARMLESS))
        write(clean.root, "src/feature/notes.txt", 'rename(a, b); ".tmp" ec.message()\n')

        # An object the build never made fails the check.
        unbuilt = trees["unbuilt"] = Tree(top, "unbuilt", cxx)
        unbuilt.missing("src/feature/late.cpp", "int late() { return 1; }\n")

        futures = [f for tree in trees.values() for f in tree.make(pool)]
        for f in futures:
            r = f.result()
            if r.returncode != 0:
                check(False, "a planted source compiles", r.stderr[-2000:])
                return 1

        status, out = run(source, planted)
        lines = out.strip().split("\n")
        check(status == 1, "a tree with calls outside their homes fails", out)
        for what, rel, _code, rule, says in PLANTED:
            hit = [l for l in lines if l.startswith(f"{rel}: {rule}: ") and says + ":" in l]
            check(len(hit) == 1, f"{what} is refused once, in its file, naming the call", out)
        inline = [l for l in lines if "feature::lock_twice" in l or "take_lock" in l]
        check(inline and all(l.startswith(f"{INLINE_HEADER[0]}: lock: ") for l in inline),
              "an inline function of a header is refused in the header", out)
        mover = [l for l in lines if "batch::move_it calls rename" in l]
        check(len(mover) == 1 and mover[0].startswith("src/batch/mover.cpp: rename: "),
              "in a batch, the call is told to the source that names it", out)
        shifter = [l for l in lines if "batch::shift_away calls rename" in l]
        check(len(shifter) == 1 and shifter[0].startswith("src/batch/shifter.cpp: rename: "),
              "in a batch, a pasted call is told to the source of its function", out)
        told = [l for l in lines if l in inline + mover + shifter or any(
            l.startswith(f"{rel}: {rule}: ") and says + ":" in l
            for _, rel, _, rule, says in PLANTED)]
        check(len(told) == len(lines), "nothing else is refused", out)

        status, out = run(source, homes)
        check(status == 0 and out == "", "the same calls in their homes pass", out)

        status, out = run(source, narrow)
        lines = out.strip().split("\n")
        check(status == 1 and len(lines) == 2, "a home refuses what is not its own", out)
        check(any(l.startswith("src/removal/put_back.cpp: rename: ") and "calls renameat:" in l
                  for l in lines), "a home of one call refuses another", out)
        check(any(l.startswith("src/shell/locks.cpp") and ": lock: " in l
                  and "compiled with other sources" in l for l in lines),
              "a home compiled in a batch with another source is refused", out)

        status, out = run(source, clean)
        check(status == 0 and out == "", "comments, look-alikes and other files pass", out)

        status, out = run(source, unbuilt)
        check(status == 1 and "no object" in out, "an object the build never made fails", out)

        # The text rules, each at its own line of a file that is not their
        # home; read in every suffix of the sources.
        text = os.path.join(top, "text")
        tree = Tree(top, "text", cxx)
        for i, (_what, line, _rule, _at) in enumerate(TEXT_PLANTED):
            write(text, f"src/feature/t{i}.cpp", f'#include "feature/t{i}.hpp"\n\n{line}\n')
        for suffix in (".hpp", ".h", ".cc"):
            write(text, f"src/feature/s{suffix}", 'inline auto t = std::string("a") + ".tmp";\n')
        write(text, "tools/t.cpp", '\nauto t = name + ".tmp";\n')
        write(text, "src/feature/after.cpp",
              "/* a comment\n   of two lines */ auto why = ec.message();\n")
        for rel, line in HOMES_TEXT:
            write(text, rel, line + "\n")
        tree.make(pool)
        status, out = run(source, tree)
        lines = out.strip().split("\n")
        check(status == 1, "a tree with text outside its homes fails", out)
        for i, (what, _line, rule, at) in enumerate(TEXT_PLANTED):
            check(sum(l.startswith(f"src/feature/t{i}.cpp:{at}: {rule}:") for l in lines) == 1,
                  f"{what} is refused once, at its line", out)
        for suffix in (".hpp", ".h", ".cc"):
            check(f"src/feature/s{suffix}:1: temporary name:" in out, f"a {suffix} file is read",
                  out)
        check("tools/t.cpp:2: temporary name:" in out, "the tools are read", out)
        check("src/feature/after.cpp:2: errno text:" in out,
              "a call after a comment is seen, at its line", out)
        check(len(lines) == len(TEXT_PLANTED) + 5, "the text rules' homes pass", out)

    print(f"{len(failures)} failed" if failures else "all checks passed")
    return 1 if failures else 0


# The text rules' calls in their homes.
HOMES_TEXT = [
    ("src/shell/temporaries.cpp", 'temp += ".tmp";'),
    ("src/shell/durable_writes.cpp", "::syscall(SYS_renameat2, a, b, c, d, 0);"),
    ("src/shell/run_records.cpp", 'const std::string temp = "." + unique + ".tmp";'),
    ("src/shell/process.cpp", "return std::generic_category().message(err);"),
]


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
