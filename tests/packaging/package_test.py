#!/usr/bin/env python3
"""The Debian package and the install rules, on a built tree.

usage: package_test.py BUILD_DIR CPACK

Builds the package with CPack into a folder of its own and checks its fields
and its files, installs the tree into a DESTDIR staging root with
`cmake --install`, validates the installed desktop entry and metainfo with
desktop-file-validate and appstreamcli, and checks every icon file: its
size, its transparent corners and that the program carries the 32 px
picture as its window icon.
"""
import gzip
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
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
# Each hicolor size with the bundle file it is a copy of.
HICOLOR = {32: "32x32.png", 128: "128x128.png", 256: "128x128@2x.png", 512: "icon.png"}
BUNDLE_PNGS = {"32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256, "icon.png": 512}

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


def desktop_entry(path):
    keys = {}
    for line in pathlib.Path(path).read_text().splitlines():
        if "=" in line and not line.startswith("#"):
            k, v = line.split("=", 1)
            keys[k] = v
    return keys


def validate(root, prefix, what):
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
    check(keys.get("Exec") == program, f"{what}: Exec names {program} ({keys.get('Exec')})")
    check(os.access(root / program.lstrip("/"), os.X_OK), f"{what}: {program} is installed")
    check(keys.get("Icon") == APP_ID and keys.get("StartupWMClass") == "Vontrel",
          f"{what}: Icon and StartupWMClass ({keys.get('Icon')}, {keys.get('StartupWMClass')})")
    for size in HICOLOR:
        icon = share / "icons/hicolor" / f"{size}x{size}" / "apps" / f"{APP_ID}.png"
        check(icon.exists(), f"{what}: the hicolor {size} px icon")
        if icon.exists():
            check_png(icon, size, f"{what}: the hicolor {size} px icon")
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


def check_licence_forms():
    """The copyright file's generator: an npm package's SPDX expression in
    the copyright format's form, or refused when that form cannot say it, and
    the licences a notice gives portions of a package."""
    sys.path.insert(0, str(SOURCE / "packaging"))
    sys.dont_write_bytecode = True
    import copyright as generator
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


def main(build, cpack):
    build = pathlib.Path(build).resolve()
    check_licence_forms()
    top = pathlib.Path(tempfile.mkdtemp(prefix="vontrel-package-"))
    env = dict(os.environ, HOME=str(top / "home"), TMPDIR=str(top))
    (top / "home").mkdir()
    try:
        # The bundle's icon files.
        icons = build / "icons"
        pixels = {name: check_png(icons / name, size, f"icons/{name}")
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
        listing = run(["dpkg-deb", "--contents", str(deb)]).stdout.splitlines()
        files = sorted(line.split()[-1] for line in listing if not line.startswith("d"))
        want = sorted(["./usr/bin/vontrel", f"./usr/share/applications/{APP_ID}.desktop",
                       f"./usr/share/metainfo/{APP_ID}.metainfo.xml",
                       f"./usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
                       "./usr/share/doc/vontrel/copyright", "./usr/share/doc/vontrel/changelog.gz",
                       "./usr/share/man/man1/vontrel.1.gz"] +
                      [f"./usr/share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png" for s in HICOLOR])
        check(files == want, "the package holds exactly its files", str(files))
        root = top / "deb-root"
        run(["dpkg-deb", "--extract", str(deb), str(root)])
        validate(root, "/usr", "package")
        check_documents(root)
        check_hardening(root / "usr/bin/vontrel")
        check_lintian(deb)
        program = (root / "usr/bin/vontrel").read_bytes()
        check(pixels["32x32.png"] in program,
              "the packaged program's window icon is the pixels of icons/32x32.png")
        for size, name in HICOLOR.items():
            icon = root / f"usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png"
            check(icon.read_bytes() == (icons / name).read_bytes(),
                  f"the {size} px hicolor icon is icons/{name}")

        # The install rules, into a staging root under another prefix.
        stage = top / "stage"
        cmake = str(pathlib.Path(cpack).with_name("cmake"))
        r = run([cmake, "--install", str(build), "--prefix", "/opt/vontrel"],
                env=dict(env, DESTDIR=str(stage)))
        check(r.returncode == 0, "cmake --install with DESTDIR", r.stdout + r.stderr)
        outside = [p for p in stage.iterdir() if p.name != "opt"]
        check(outside == [], f"nothing is installed outside the prefix ({outside})")
        validate(stage, "/opt/vontrel", "DESTDIR install")
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        sys.exit(2)
    main(sys.argv[1], sys.argv[2])
    print(f"package: {len(failures)} failed" if failures else "package: all checks passed")
    sys.exit(1 if failures else 0)
