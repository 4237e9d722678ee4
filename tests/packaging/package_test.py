#!/usr/bin/env python3
"""The Debian package and the install rules, on a built tree.

usage: package_test.py BUILD_DIR CPACK

Builds the package with CPack into a folder of its own and checks its fields
and its files, installs the tree into a DESTDIR staging root with
`cmake --install`, validates the installed desktop entry and metainfo with
desktop-file-validate and appstreamcli, and checks every icon file: its
size, its transparent corners, its picture (the 512 px one at its size) and
that the program carries the 32 px picture as its window icon. The program
unpacked from the package, and the one installed from the sources, are each
started on a virtual display and a session bus of their own and asked through
their page's bridge (WebKitWebDriver) whether their updates come with the
package (`platform_info`), and the packaged one to switch the watch on, whose
autostart entry must lead back to it.

(package_test.py --ask-installed PROGRAM TOP is that question, run by the
test itself under xvfb-run and dbus-run-session.)
"""
import fnmatch
import gzip
import json
import os
import pathlib
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import zlib

APP_ID = "com.vontrel.desktop"
SYNOPSIS = "disk space analyser and careful cleaner for the Linux desktop"
# The code of others the program carries, by the name its copyright file
# gives each: the page's bundled npm packages and the C/C++ compiled in.
CARRIED = {"ui/node_modules/react/*": "Expat", "ui/node_modules/react-dom/*": "Expat",
           "ui/node_modules/scheduler/*": "Expat",
           # ISC, and MIT for the portions from Feather, as its licence file says.
           "ui/node_modules/lucide-react/*": "ISC and Expat",
           "blake3/*": "CC0-1.0 or Apache-2.0", "nlohmann-json/*": "Expat"}
# Each hicolor size, every one that menus, panels and docks ask the icon
# theme for, with the file of the build's icons/ it is a copy of.
HICOLOR = {16: "16x16.png", 22: "22x22.png", 24: "24x24.png", 32: "32x32.png",
           48: "48x48.png", 64: "64x64.png", 128: "128x128.png", 256: "128x128@2x.png",
           512: "icon.png"}
BUNDLE_PNGS = {name: size for size, name in HICOLOR.items()}
# How far, on average over its pixels and channels (premultiplied RGBA, 0 to
# 255), an icon may be from the 512 px picture averaged down to its size: the
# renderer's own anti-aliasing at a small size (under 1 at 16 px) passes, the
# picture turned over or mirrored (5 and more) does not.
PICTURE_TOLERANCE = 2

SOURCE = pathlib.Path(__file__).resolve().parents[2]

failures = []


def check(ok, what, detail=""):
    """Records one check; `detail` is shown only when it fails."""
    print(("ok   " if ok else "FAIL ") + what + ("" if ok or not detail else f": {detail}"))
    if not ok:
        failures.append(what)


def run(argv, env=None, cwd=None):
    return subprocess.run(argv, capture_output=True, text=True, env=env, cwd=cwd, timeout=600)


def png_rgba(path):
    """(width, height, rows of RGBA bytes) of an 8-bit RGBA, non-interlaced PNG."""
    data = pathlib.Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path}: not a PNG"
    at, idat, head = 8, b"", None
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = head
    assert (depth, colour, interlace) == (8, 6, 0), f"{path}: not 8-bit RGBA ({head})"
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def check_png(path, size, what):
    w, h, rows = png_rgba(path)
    check((w, h) == (size, size), f"{what} is {size} x {size} ({w} x {h})")
    alpha = lambda x, y: rows[y][x * 4 + 3]
    corners = [alpha(0, 0), alpha(w - 1, 0), alpha(0, h - 1), alpha(w - 1, h - 1)]
    check(corners == [0, 0, 0, 0], f"{what}: transparent corners ({corners})")
    check(alpha(w // 2, h // 2) == 255, f"{what}: an opaque middle")
    return b"".join(rows)


def scaled_down(rows, size, to):
    """A `size` px RGBA picture averaged down to `to` px, premultiplied: for
    each pixel of the result, the mean of the pixels whose centres fall in it."""
    scale = size / to
    bounds = [(int(-(-(i * scale - 0.5) // 1)), int(-(-((i + 1) * scale - 0.5) // 1)))
              for i in range(to)]
    out = []
    for y0, y1 in bounds:
        line = []
        for x0, x1 in bounds:
            acc, n = [0, 0, 0, 0], 0
            for y in range(y0, y1):
                row = rows[y]
                for x in range(x0, x1):
                    r, g, b, a = row[x * 4:x * 4 + 4]
                    acc[0] += r * a / 255
                    acc[1] += g * a / 255
                    acc[2] += b * a / 255
                    acc[3] += a
                    n += 1
            line.append([c / n for c in acc])
        out.append(line)
    return out


def picture_distance(rows, reference):
    """The mean difference of a picture from a premultiplied reference of its size."""
    total, n = 0.0, 0
    for y, line in enumerate(reference):
        row = rows[y]
        for x, want in enumerate(line):
            r, g, b, a = row[x * 4:x * 4 + 4]
            got = (r * a / 255, g * a / 255, b * a / 255, a)
            total += sum(abs(got[i] - want[i]) for i in range(4))
            n += 4
    return total / n


def check_picture(path, size, references, what):
    """An icon file: its size, transparent corners, and the application's
    picture at that size; answers its pixels."""
    pixels = check_png(path, size, what)
    _, _, rows = png_rgba(path)
    distance = picture_distance(rows, references[size])
    check(distance <= PICTURE_TOLERANCE, f"{what} shows the application's picture",
          f"{distance:.1f} from the 512 px picture at {size} px")
    return pixels


def desktop_entry_text(text):
    keys = {}
    for line in text.splitlines():
        if "=" in line and not line.startswith("#"):
            k, v = line.split("=", 1)
            keys[k] = v
    return keys


def desktop_entry(path):
    return desktop_entry_text(pathlib.Path(path).read_text())


# The page's bridge, called from WebDriver's asynchronous script: {ok: value}
# or {err: message}.
INVOKE = """
const [command, args, done] = arguments;
const call = () => {
  const ipc = window.__VONTREL_IPC__;
  if (!ipc) return setTimeout(call, 100);
  ipc.invoke(command, args).then((v) => done({ok: v === undefined ? null : v}),
                                 (e) => done({err: String(e)}));
};
call();
"""


# The text of the sidebar's version box once the shell is up.
VERSION_BOX = """
const done = arguments[arguments.length - 1];
const look = () => {
  const box = document.querySelector('[data-testid="version-box"]');
  if (!box || document.querySelector('.splash')) return setTimeout(look, 100);
  done(box.innerText.replace(/\\s+/g, ' ').trim());
};
look();
"""


def webdriver(port, method, path, body=None):
    request = urllib.request.Request(
        f"http://127.0.0.1:{port}{path}", method=method,
        data=None if body is None else json.dumps(body).encode(),
        headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=180) as answer:
            return json.loads(answer.read())["value"]
    except urllib.error.HTTPError as e:
        raise RuntimeError(f"WebDriver {method} {path}: {e.read().decode(errors='replace')}")


def ask_installed(program, top):
    """Starts an installed program on a display and a session bus of its own,
    with a home of its own and the page in English, and asks it through its
    page's bridge (WebDriver): its `platform_info`, what its version box says,
    then `set_watch` switching the watch on, which writes the autostart entry.
    Answers {platformInfo, versionBox, watch, autostart (the entry's text)} or
    {error}."""
    r = run(["xvfb-run", "-a", "-s", "-screen 0 1440x900x24", "dbus-run-session", "--",
             sys.executable, str(pathlib.Path(__file__).resolve()), "--ask-installed",
             str(program), str(top)])
    lines = [line for line in r.stdout.splitlines() if line.startswith("{")]
    if r.returncode != 0 or not lines:
        return {"error": f"status {r.returncode}: {r.stdout}{r.stderr}"}
    return json.loads(lines[-1])


def asked_installed(program, top):
    """The other side of `ask_installed`, run under its display and bus."""
    home = pathlib.Path(tempfile.mkdtemp(prefix="installed-", dir=top))
    env = dict(os.environ, HOME=str(home), WEBKIT_DISABLE_COMPOSITING_MODE="1", NO_AT_BRIDGE="1")
    for name in ("DATA", "CONFIG", "CACHE", "STATE", "RUNTIME"):
        folder = home / f".{name.lower()}"
        folder.mkdir(mode=0o700)
        env[f"XDG_{name}_HOME" if name != "RUNTIME" else "XDG_RUNTIME_DIR"] = str(folder)
    # The free space the watch's first check reads: the test's, not the host's.
    disks = home / "disks.json"
    disks.write_text(json.dumps({"/": {"available": 400 * 1024 ** 3, "total": 1024 ** 4}}))
    env["VONTREL_TEST_DISK_SPACE"] = str(disks)
    (home / ".data" / APP_ID).mkdir()
    (home / ".data" / APP_ID / "settings.json").write_text('{"language": "en"}')
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    out = {}
    try:
        for _ in range(300):
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", port)) == 0:
                    break
            time.sleep(0.1)
        options = {"binary": str(program), "args": ["--automation"]}
        session = webdriver(port, "POST", "/session",
                            {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": options}}})
        sid = session["sessionId"]
        try:
            webdriver(port, "POST", f"/session/{sid}/timeouts", {"script": 120000})
            webdriver(port, "POST", f"/session/{sid}/url", {"url": "vontrel://localhost/"})
            ask = lambda command, args: webdriver(port, "POST", f"/session/{sid}/execute/async",
                                                  {"script": INVOKE, "args": [command, args]})
            out["platformInfo"] = ask("platform_info", {})
            out["versionBox"] = webdriver(port, "POST", f"/session/{sid}/execute/async",
                                          {"script": VERSION_BOX, "args": []})
            watch = {"enabled": True, "thresholdMib": 1, "intervalHours": 24, "autoClean": False}
            out["watch"] = ask("set_watch", {"settings": watch})
            entry = home / ".config/autostart" / f"{APP_ID}.desktop"
            out["autostart"] = entry.read_text() if entry.exists() else None
        finally:
            webdriver(port, "DELETE", f"/session/{sid}")
    except Exception as e:  # reported to the asking side, which fails its checks
        out["error"] = str(e)
    finally:
        driver.terminate()
        driver.wait(timeout=30)
        shutil.rmtree(home, ignore_errors=True)
    print(json.dumps(out))


def validate(root, prefix, what, references):
    """The installed desktop entry and metainfo under root/prefix pass both validators."""
    share = root / prefix.lstrip("/") / "share"
    entry = share / "applications" / f"{APP_ID}.desktop"
    metainfo = share / "metainfo" / f"{APP_ID}.metainfo.xml"
    r = run(["desktop-file-validate", str(entry)])
    check(r.returncode == 0 and "error" not in r.stdout and "warning" not in r.stdout,
          f"{what}: desktop-file-validate accepts the entry", r.stdout + r.stderr)
    r = run(["appstreamcli", "validate", "--no-net", "--pedantic", str(metainfo)])
    check(r.returncode == 0, f"{what}: appstreamcli accepts the metainfo", r.stdout + r.stderr)
    keys = desktop_entry(entry)
    program = f"{prefix.rstrip('/')}/bin/vontrel"
    check(keys.get("Exec") == program and keys.get("TryExec") == program,
          f"{what}: Exec and TryExec name {program} ({keys.get('Exec')}, {keys.get('TryExec')})")
    # The command is a relative link to the program in its own folder, so
    # that it leads there under any prefix and inside any staging root.
    link = root / program.lstrip("/")
    real = root / prefix.lstrip("/") / "lib/vontrel/vontrel"
    check(link.is_symlink() and os.readlink(link) == "../lib/vontrel/vontrel",
          f"{what}: {program} is a relative link to lib/vontrel/vontrel",
          os.readlink(link) if link.is_symlink() else "not a link")
    check(real.is_file() and not real.is_symlink() and os.access(real, os.X_OK) and
          link.exists() and os.path.samefile(link, real), f"{what}: {program} leads to the program")
    check(keys.get("Icon") == APP_ID and keys.get("StartupWMClass") == "Vontrel",
          f"{what}: Icon and StartupWMClass ({keys.get('Icon')}, {keys.get('StartupWMClass')})")
    for size in HICOLOR:
        icon = share / "icons/hicolor" / f"{size}x{size}" / "apps" / f"{APP_ID}.png"
        check(icon.exists(), f"{what}: the hicolor {size} px icon")
        if icon.exists():
            check_picture(icon, size, references, f"{what}: the hicolor {size} px icon")
    svg = share / "icons/hicolor/scalable/apps" / f"{APP_ID}.svg"
    check(svg.exists() and b"<svg" in svg.read_bytes(), f"{what}: the scalable icon")


def check_documents(root):
    """The changelog names this version; the manual page reads; the copyright
    file lists the code of others the program carries, each with its licence."""
    doc = root / "usr/share/doc/vontrel"
    changelog = gzip.decompress((doc / "changelog.gz").read_bytes()).decode()
    check(changelog.startswith("vontrel (0.9.0) "), "the changelog's newest entry is 0.9.0",
          changelog.splitlines()[0])
    r = run(["man", "--warnings", "-l", "-Tutf8", str(root / "usr/share/man/man1/vontrel.1.gz")],
            env=dict(os.environ, MANWIDTH="80"))
    text = re.sub(".\b", "", r.stdout)  # the terminal's bold and underline
    check(r.returncode == 0 and not r.stderr, "the manual page reads cleanly", r.stderr)
    # Every option the program's usage gives, and every file of the data
    # folder the README lists.
    for option in ("--background", "--automation", "-h, --help", "--version"):
        check(re.search(rf"^\s+{re.escape(option)}\n", text, re.M) is not None,
              f"the manual page's options give {option}")
    # The text as one line: a word broken at a line's end (groff's own
    # hyphen, U+2010) joined again, every run of spaces one space.
    flat = re.sub(r"\s+", " ", re.sub("\u2010\n\\s*", "", text))
    check("--automation For end-to-end tests only" in flat,
          "the manual page says --automation is for tests only")
    for name in ("settings.json", "history.jsonl", "disk-history.jsonl", "index.bin",
                 "watch.json", "startup.json", "ai-cache.json", "trash-moves.jsonl",
                 "partials/", "FILES"):
        check(name in flat, f"the manual page names {name}")
    paragraphs = [p for p in (doc / "copyright").read_text().split("\n\n") if p.strip()]
    licences, texts = {}, set()
    for p in paragraphs:
        keys = dict(line.split(": ", 1) for line in p.splitlines() if ": " in line and
                    not line.startswith(" "))
        if "Files" in keys:
            licences[keys["Files"]] = keys.get("License")
        elif "License" in keys and "Format" not in keys:
            texts.add(keys["License"])
    check(licences.get("*") == "Expat", "the copyright file gives the program's own licence")
    for files, licence in CARRIED.items():
        check(licences.get(files) == licence, f"the copyright file lists {files} as {licence}",
              str(licences.get(files)))
    check({"Expat", "ISC", "CC0-1.0", "Apache-2.0"} <= texts,
          "the copyright file gives each licence named alone its text", str(texts))
    check_json_holders(paragraphs)


def check_json_holders(paragraphs):
    """Every holder a header of the JSON library names (its
    SPDX-FileCopyrightText tags) is named by the paragraph that holds for
    that header: the last one whose Files pattern matches it."""
    governing = []
    for p in paragraphs:
        lines = p.splitlines()
        if not lines[0].startswith("Files: "):
            continue
        holders, inside = [], False
        for line in lines:
            if line.startswith("Copyright: "):
                holders.append(line[len("Copyright: "):])
                inside = True
            elif inside and line.startswith(" "):
                holders.append(line.strip())
            else:
                inside = False
        governing.append((lines[0][len("Files: "):], holders))
    listed = run(["dpkg-query", "-L", "nlohmann-json3-dev"]).stdout.splitlines()
    headers = [pathlib.Path(f) for f in listed
               if f.startswith("/usr/include/nlohmann/") and f.endswith(".hpp")]
    check(len(headers) > 1, "the JSON library's headers are listed", str(len(headers)))
    unnamed, own = [], []
    for header in headers:
        named = [re.sub(r"\s*<https?://[^<>]*>", "", h).strip() for h in
                 re.findall(r"SPDX-FileCopyrightText:\s*(.+?)\s*$", header.read_text(), re.M)]
        rel = "nlohmann-json/" + header.relative_to("/usr/include/nlohmann").as_posix()
        holds = [holders for files, holders in governing if fnmatch.fnmatchcase(rel, files)]
        missing = [h for h in named if not holds or h not in holds[-1]]
        if missing:
            unnamed.append(f"{rel}: {missing}")
        if len(named) > 1:
            own.append(header.name)
    check({"to_chars.hpp", "serializer.hpp"} <= set(own),
          "to_chars.hpp and serializer.hpp name holders of their own", str(own))
    check(unnamed == [], "the copyright file names every holder of the JSON library's headers "
          "where it speaks of their files (to_chars.hpp, serializer.hpp, ...)", "\n".join(unnamed))


def check_hardening(program):
    """The program is built with the distribution's flags: position independent,
    fortified, with a stack protector and immediate binding."""
    dynamic = run(["readelf", "--dynamic", "--wide", str(program)]).stdout
    header = run(["readelf", "--file-header", str(program)]).stdout
    symbols = run(["readelf", "--dyn-syms", "--wide", str(program)]).stdout
    check("DYN (" in header, "the program is position independent")
    check("BIND_NOW" in dynamic and "NOW" in dynamic.split("FLAGS_1", 1)[-1],
          "the program binds immediately (-z now)")
    check("__stack_chk_fail" in symbols, "the program has the stack protector")
    check("_chk@" in symbols.replace("__stack_chk_fail", ""),
          "the program calls fortified functions (_FORTIFY_SOURCE)")


def check_lintian(deb):
    """lintian finds no error and no warning, and says so by its exit status;
    French words it takes for misspellings are information only."""
    if not shutil.which("lintian"):
        check(False, "lintian is installed")
        return
    r = run(["lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", str(deb)])
    found = [line for line in (r.stdout + r.stderr).splitlines() if line[:2] in ("E:", "W:")]
    check(r.returncode == 0 and found == [],
          f"lintian reports no error and no warning (exit status {r.returncode})",
          "\n".join(found) + r.stderr)
    # Its own complaints too; run as root it says so, which is no fault of the package.
    said = [line for line in r.stderr.splitlines()
            if line.strip() and line != "running with root privileges is not recommended!"]
    check(said == [], "lintian writes nothing else on its standard error", "\n".join(said))


def copyright_generator():
    """packaging/copyright.py as a module."""
    if str(SOURCE / "packaging") not in sys.path:
        sys.path.insert(0, str(SOURCE / "packaging"))
    sys.dont_write_bytecode = True
    import copyright as generator
    return generator


def check_licence_forms():
    """The copyright file's generator: an npm package's SPDX expression in
    the copyright format's form, or refused when that form cannot say it, and
    the licences a notice gives portions of a package."""
    generator = copyright_generator()
    forms = {"MIT": "Expat", "(MIT OR Apache-2.0)": "Expat or Apache-2.0",
             "BSD-3-Clause AND ISC": "BSD-3-clause and ISC",
             "(MIT AND BSD-2-Clause) OR Apache-2.0": "Expat and BSD-2-clause or Apache-2.0",
             "MIT AND (ISC OR Apache-2.0)": "ISC or Apache-2.0, and Expat",
             "GPL-2.0-or-later WITH Classpath-exception-2.0":
                 "GPL-2+ with Classpath-exception-2.0 exception",
             "((LGPL-2.1-only))": "LGPL-2.1"}
    for spdx, debian in forms.items():
        got = generator.debian_licence(spdx)
        check(got == debian, f"the SPDX licence {spdx} reads {debian} ({got})")
    for spdx in ("(MIT OR ISC) AND (0BSD OR Zlib)", "(MIT AND (ISC OR 0BSD)) OR Zlib", "MIT OR",
                 "(MIT", "MIT ISC", "", "SEE LICENSE IN LICENSE.txt", "LicenseRef-Mine"):
        try:
            got = generator.debian_licence(spdx)
        except ValueError:
            got = None
        check(got is None, f"the SPDX licence {spdx!r} is refused ({got})")
    notice = ("ISC License\n\nCopyright (c) for portions of Lucide are held by Cole Bemis "
              "2013-2022 as part of Feather (MIT). All other copyright (c) for Lucide are held "
              "by Lucide Contributors 2022.\n\nPermission to use ...\n")
    pkg = {"name": "lucide-react", "license": "ISC", "licenseText": notice}
    check(generator.package_licence(pkg) == ("ISC and Expat", ["Expat"]),
          "a notice that puts portions under MIT adds Expat to the package's ISC")
    check(generator.holders_of(notice) == ["2013-2022 Cole Bemis (the portions from Feather)",
                                          "2022 Lucide Contributors"],
          "the holders of such a notice", str(generator.holders_of(notice)))
    plain = {"name": "react", "license": "MIT",
             "licenseText": "MIT License\n\nCopyright (c) Facebook, Inc. and its affiliates.\n"}
    check(generator.package_licence(plain) == ("Expat", []), "a plain MIT package is Expat")
    check(generator.holders_of(plain["licenseText"]) == ["Facebook, Inc. and its affiliates"],
          "a holder's name keeps its abbreviations", str(generator.holders_of(plain["licenseText"])))


def check_piece_paragraphs(top):
    """The copyright file's generator on a small library of its own: a file
    the entry includes, by either form, that names another holder, or that
    the library's copyright file speaks of, gets a paragraph of its own with
    every holder once; a file nobody includes, and the packaging's own
    files, are left out."""
    generator = copyright_generator()
    root = top / "piece"
    files = {
        "include/lib/top.hpp": "// SPDX-FileCopyrightText: 2020 Main Author <main@example.org>\n"
                               "#include <lib/detail/a.hpp>\n#include \"b.hpp\"\n#include <vector>\n"
                               "#include \"quiet.hpp\"\n",
        "include/lib/detail/a.hpp": "// SPDX-FileCopyrightText: 2001 Ann Other <ann@example.org>\n"
                                    "// SPDX-FileCopyrightText: 2020 Main Author <https://main.example>\n"
                                    "// SPDX-License-Identifier: MIT\n#include \"../b.hpp\"\n",
        "include/lib/b.hpp": "#pragma once\n",
        "include/lib/quiet.hpp": "/* Copyright (c) 2010 Main Author */\n",
        "include/lib/c.hpp": "// SPDX-FileCopyrightText: 1990 Nobody Included\n",
    }
    for rel, text in files.items():
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_text(text)
    debian = ("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n\n"
              "Files: *\nCopyright: 2020 Main Author\nLicense: Expat\n\n"
              "Files: include/lib/detail/a.hpp\nCopyright: 2001 Ann Other <ann@example.org>\n"
              "License: Expat\n\n"
              "Files: include/lib/b.hpp\nCopyright: 1999 Bee Keeper\n 2000 Wasp Keeper\n"
              "License: BSD-3-clause\n\n"
              "Files: include/lib/c.hpp debian/*\nCopyright: 2024 A Packager\nLicense: Expat\n\n"
              "License: BSD-3-clause\n Redistribution and use ...\n")
    owned = {str(root / rel) for rel in files}
    try:
        got, texts = generator.piece_paragraphs("lib", root / "include/lib/top.hpp", owned, debian)
    except (AttributeError, ValueError, OSError) as e:
        got, texts = str(e), {}
    want = [("lib/*", ["2020 Main Author <main@example.org>"], "Expat"),
            ("lib/b.hpp", ["1999 Bee Keeper", "2000 Wasp Keeper"], "BSD-3-clause"),
            ("lib/detail/a.hpp", ["2001 Ann Other <ann@example.org>", "2020 Main Author"], "Expat")]
    check(got == want, "a piece's files that name holders of their own get paragraphs of their own",
          str(got))
    check(texts.get("BSD-3-clause") == "Redistribution and use ...",
          "a piece's licence texts come from its copyright file", str(texts))


def main(build, cpack):
    build = pathlib.Path(build).resolve()
    check_licence_forms()
    top = pathlib.Path(tempfile.mkdtemp(prefix="vontrel-package-"))
    env = dict(os.environ, HOME=str(top / "home"), TMPDIR=str(top))
    (top / "home").mkdir()
    try:
        check_piece_paragraphs(top)
        # The bundle's icon files: each size the picture of the 512 px one.
        icons = build / "icons"
        _, _, largest = png_rgba(icons / "icon.png")
        references = {size: scaled_down(largest, 512, size) for size in HICOLOR}
        pixels = {name: check_picture(icons / name, size, references, f"icons/{name}")
                  for name, size in BUNDLE_PNGS.items()}
        r = run(["icns2png", "--list", str(icons / "icon.icns")])
        check(r.returncode == 0 and all(f"{s}x{s}" in r.stdout for s in (32, 128, 256, 512)),
              "icons/icon.icns holds 32, 128, 256 and 512 px pictures", r.stdout + r.stderr)
        r = run(["icotool", "--list", str(icons / "icon.ico")])
        sizes = sorted(int(w.split("=")[1]) for w in r.stdout.split() if w.startswith("--width="))
        check(r.returncode == 0 and sizes == [16, 32, 48, 256],
              f"icons/icon.ico holds 16, 32, 48 and 256 px pictures ({sizes})")
        for size in (16, 32, 256):
            out = top / f"ico-{size}"
            out.mkdir()
            r = run(["icotool", "--extract", f"--width={size}", f"--output={out}",
                     str(icons / "icon.ico")])
            got = list(out.iterdir())
            check(r.returncode == 0 and len(got) == 1, f"icon.ico gives its {size} px picture")
            if len(got) == 1:
                check_png(got[0], size, f"icon.ico's {size} px picture")

        # The package.
        r = run([cpack, "--config", str(build / "CPackConfig.cmake"), "-B", str(top / "pkg")],
                env=env)
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        deb = top / "pkg" / f"vontrel_0.9.0_{arch}.deb"
        check(r.returncode == 0 and deb.exists(), f"cpack makes {deb.name}", r.stdout + r.stderr)
        if not deb.exists():
            return
        fields = {}
        for f in ("Package", "Version", "Architecture", "Depends", "Recommends", "Description"):
            fields[f] = run(["dpkg-deb", "--field", str(deb), f]).stdout.rstrip("\n")
        check(fields["Package"] == "vontrel" and fields["Version"] == "0.9.0" and
              fields["Architecture"] == arch, "the package's name, version and architecture",
              str(fields))
        check(fields["Description"].split("\n")[0] == SYNOPSIS,
              f"the synopsis is the English one ({fields['Description']!r})")
        depends = [d.strip() for d in fields["Depends"].split(",")]
        names = {d.split(" ")[0] for d in depends}
        for lib in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libnotify4", "libsecret-1-0",
                    "libcurl4", "libsodium23", "libdeflate0", "libtbb12"):
            check(lib in names, f"Depends names {lib}")
        check(any(d.startswith("libc6 (>= ") for d in depends),
              "the library dependencies carry dpkg-shlibdeps's versions")
        check({"lsof", "xdg-utils"} <= names, "Depends names the programs it runs")
        check("ca-certificates" in names,
              "Depends names the root certificates its HTTPS requests are verified against")
        listing = run(["dpkg-deb", "--contents", str(deb)]).stdout.splitlines()
        # A link's line ends with "NAME -> TARGET".
        files = sorted(line.split(" -> ")[0].split()[-1] for line in listing
                       if not line.startswith("d"))
        want = sorted(["./usr/bin/vontrel", "./usr/lib/vontrel/vontrel",
                       "./usr/lib/vontrel/managed-install",
                       f"./usr/share/applications/{APP_ID}.desktop",
                       f"./usr/share/metainfo/{APP_ID}.metainfo.xml",
                       f"./usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
                       "./usr/share/doc/vontrel/copyright", "./usr/share/doc/vontrel/changelog.gz",
                       "./usr/share/man/man1/vontrel.1.gz"] +
                      [f"./usr/share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png" for s in HICOLOR])
        check(files == want, "the package holds exactly its files", str(files))
        root = top / "deb-root"
        run(["dpkg-deb", "--extract", str(deb), str(root)])
        validate(root, "/usr", "package", references)
        check_documents(root)
        real = root / "usr/lib/vontrel/vontrel"
        check_hardening(real)
        check_lintian(deb)
        program = real.read_bytes() if real.is_file() else b""
        check(pixels["32x32.png"] in program,
              "the packaged program's window icon is the pixels of icons/32x32.png")
        for size, name in HICOLOR.items():
            icon = root / f"usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png"
            check(icon.is_file() and icon.read_bytes() == (icons / name).read_bytes(),
                  f"the {size} px hicolor icon is icons/{name}")
        marker = root / "usr/lib/vontrel/managed-install"
        check(marker.is_file() and not marker.is_symlink(),
              "the managed-install marker is a regular file beside the program")
        # What the installed program itself answers, started by its command
        # (the link), and where the watch's autostart entry says to find it.
        asked = ask_installed(root / "usr/bin/vontrel", top)
        info = asked.get("platformInfo", {}).get("ok") or {}
        check(info.get("managed") is True,
              "the installed program answers that its updates come with the package",
              str(asked.get("platformInfo")))
        check("Updates managed by your administrator" in str(asked.get("versionBox")),
              "its version box says that its updates are managed", str(asked.get("versionBox")))
        autostart = desktop_entry_text(asked.get("autostart") or "")
        starts = autostart.get("TryExec", "")
        check(starts != "" and os.path.exists(starts) and real.is_file() and
              os.path.samefile(starts, real) and
              autostart.get("Exec", "").startswith(starts + " "),
              "the autostart entry the watch writes starts the installed program",
              f"{asked.get('watch')}: {asked.get('autostart')}")

        # The install rules, into a staging root under another prefix.
        stage = top / "stage"
        cmake = str(pathlib.Path(cpack).with_name("cmake"))
        r = run([cmake, "--install", str(build), "--prefix", "/opt/vontrel"],
                env=dict(env, DESTDIR=str(stage)))
        check(r.returncode == 0, "cmake --install with DESTDIR", r.stdout + r.stderr)
        outside = [p for p in stage.iterdir() if p.name != "opt"]
        check(outside == [], f"nothing is installed outside the prefix ({outside})")
        validate(stage, "/opt/vontrel", "DESTDIR install", references)
        check(not (stage / "opt/vontrel/lib/vontrel/managed-install").exists(),
              "only the package ships the managed-install marker")
        asked = ask_installed(stage / "opt/vontrel/bin/vontrel", top)
        info = asked.get("platformInfo", {}).get("ok") or {}
        check(info.get("managed") is False,
              "a program installed from the sources answers that it is not managed",
              str(asked.get("platformInfo")))
        box = str(asked.get("versionBox") or "")
        check(box.startswith("Version 0.9.0") and "managed" not in box,
              "its version box does not say that its updates are managed", box)
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--ask-installed":
        asked_installed(pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3]))
        sys.exit(0)
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        sys.exit(2)
    main(sys.argv[1], sys.argv[2])
    print(f"package: {len(failures)} failed" if failures else "package: all checks passed")
    sys.exit(1 if failures else 0)
