#!/usr/bin/env python3
"""Writes the Debian package's copyright file from what the program carries.

usage: copyright.py OUT LICENSE BUNDLE_JSON [--piece NAME=FILE]...

The program's own licence (LICENSE), then every npm package whose code is in
the page's bundle (BUNDLE_JSON, written by the page's build), then every
piece of other people's C or C++ compiled into the program (--piece: a file
of it, whose Debian package's copyright file gives its holders and licence).
The result is in the machine-readable format, one paragraph per piece.
"""
import argparse
import json
import pathlib
import re
import subprocess
import sys

FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
# Licences Debian ships in /usr/share/common-licenses: named, never copied.
COMMON = {"Apache-2.0", "CC0-1.0", "GPL-2", "GPL-3", "LGPL-2.1", "LGPL-3", "MPL-2.0"}
# npm's SPDX names, in the copyright format's short names.
SHORT = {"MIT": "Expat"}


def indented(text):
    """A licence text as a field's continuation lines (blank lines become " .")."""
    lines = [line.rstrip() for line in text.strip("\n").splitlines()]
    return "\n".join(" " + line if line else " ." for line in lines)


def paragraphs(text):
    out, cur = [], []
    for line in text.splitlines():
        if line.strip():
            cur.append(line)
        elif cur:
            out.append(cur)
            cur = []
    if cur:
        out.append(cur)
    return out


def fields(paragraph):
    """The fields of one paragraph: name -> (first line, continuation lines)."""
    got, name = {}, None
    for line in paragraph:
        if line[:1] in (" ", "\t") and name:
            got[name][1].append(line)
        elif ":" in line:
            name, value = line.split(":", 1)
            got[name] = (value.strip(), [])
    return got


def debian_piece(name, file):
    """(copyright holders, licence name, {licence: text}) of a file's Debian package."""
    owner = subprocess.run(["dpkg-query", "-S", file], capture_output=True, text=True)
    if owner.returncode != 0:
        sys.exit(f"copyright: no Debian package holds {file} ({name})")
    package = owner.stdout.split(":", 1)[0].strip()
    text = pathlib.Path(f"/usr/share/doc/{package}/copyright").read_text()
    holders, licence, texts = None, None, {}
    for p in paragraphs(text):
        f = fields(p)
        if f.get("Files", ("",))[0] == "*" and holders is None:
            first, rest = f["Copyright"]
            holders = "\n".join([first] + [r.strip() for r in rest])
            licence = f["License"][0]
        elif "License" in f and "Files" not in f and "Format" not in f:
            first, rest = f["License"]
            texts[first] = "\n".join(r[1:] if r.startswith(" ") else r for r in rest)
    if holders is None:
        sys.exit(f"copyright: {package}'s copyright file has no Files: * paragraph")
    return package, holders, licence, texts


def main():
    ap = argparse.ArgumentParser(description="Writes the Debian package's copyright file.")
    ap.add_argument("out")
    ap.add_argument("licence", help="the program's own LICENSE")
    ap.add_argument("bundle", help="the npm packages of the page's bundle (JSON)")
    ap.add_argument("--piece", action="append", default=[], metavar="NAME=FILE",
                    help="other people's code compiled in, named by one of its files")
    args = ap.parse_args()
    own = pathlib.Path(args.licence).read_text()
    holder = re.search(r"^Copyright \(c\) (.+)$", own, re.M)
    parts = [f"Format: {FORMAT}\nUpstream-Name: Vontrel\n",
             f"Files: *\nCopyright: {holder.group(1) if holder else 'The Vontrel authors'}\n"
             "License: Expat\n"]
    # Licence name -> text, written once each after the files.
    # (its notice stays with its files; the licence paragraph is the terms).
    terms = own[holder.end():] if holder else own
    licences = {"Expat": terms}

    for pkg in json.loads(pathlib.Path(args.bundle).read_text()):
        name = SHORT.get(pkg["license"], pkg["license"])
        if not name:
            sys.exit(f"copyright: the bundled package {pkg['name']} names no licence")
        if not pkg["licenseText"] and name not in COMMON:
            sys.exit(f"copyright: the bundled package {pkg['name']} ships no licence text")
        holders = re.findall(r"^\s*Copyright (?:\(c\) |©\s*)?(.+)$", pkg["licenseText"], re.M)
        holders = [h.strip() for h in holders] or [pkg["author"] or pkg["name"]]
        # Each package's own notice goes with its files: two MIT packages
        # differ in their holders.
        parts.append(f"Files: ui/node_modules/{pkg['name']}/*\n"
                     f"Copyright: {holders[0]}" + "".join(f"\n {h}" for h in holders[1:]) +
                     f"\nLicense: {name}\n" +
                     (f"{indented(pkg['licenseText'])}\n" if name not in COMMON else "") +
                     f"Comment: {pkg['name']} {pkg['version']}, bundled into the page the"
                     " program embeds.\n")
        if name in COMMON:
            licences.setdefault(name, common_text(name))

    for piece in args.piece:
        name, _, file = piece.partition("=")
        package, holders, licence, texts = debian_piece(name, file)
        lines = holders.splitlines()
        parts.append(f"Files: {name}/*\nCopyright: {lines[0]}" +
                     "".join(f"\n {h}" for h in lines[1:]) + f"\nLicense: {licence}\n"
                     f"Comment: {name}, compiled into the program from Debian's {package}.\n")
        for one in re.split(r"\s+or\s+|\s+and\s+", licence):
            if one in COMMON:
                licences.setdefault(one, common_text(one))
            elif one in texts:
                licences.setdefault(one, texts[one])
            else:
                sys.exit(f"copyright: no text for {one}, the licence of {name}")

    for name, text in licences.items():
        parts.append(f"License: {name}\n{indented(text)}\n")
    pathlib.Path(args.out).write_text("\n".join(parts))


def common_text(name):
    return f"On Debian systems the full text is in /usr/share/common-licenses/{name}."


if __name__ == "__main__":
    main()
