#!/usr/bin/env python3
"""Writes the Debian package's copyright file from what the program carries.

usage: copyright.py OUT LICENSE BUNDLE_JSON [--piece NAME=FILE]... [--depfile FILE]

The program's own licence (LICENSE), then every npm package whose code is in
the page's bundle (BUNDLE_JSON, written by the page's build), then every
piece of other people's C or C++ compiled into the program (--piece: the
file the program's sources include or compile, whose Debian package's
copyright file gives its holders and licence; a file it includes that names
holders of its own, in its notices or in a paragraph of that copyright file,
gets a paragraph of its own with all of them).
The result is in the machine-readable format, one paragraph per piece. An
npm package's licence is its SPDX expression in the Debian form, with the
licences its notice gives portions of it ("... as part of Feather (MIT)").
--depfile writes the files read, for the build to run this again when one
changes.
"""
import argparse
import fnmatch
import json
import os
import pathlib
import re
import subprocess
import sys
import unicodedata

FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
# Licences Debian ships in /usr/share/common-licenses: named, never copied.
COMMON = {"Apache-2.0", "CC0-1.0", "GPL-2", "GPL-3", "LGPL-2.1", "LGPL-3", "MPL-2.0"}
# SPDX identifiers whose short name in the copyright format differs.
SHORT = {"MIT": "Expat", "BSD-2-Clause": "BSD-2-clause", "BSD-3-Clause": "BSD-3-clause",
         "BSD-4-Clause": "BSD-4-clause", "0BSD": "0BSD",
         "GPL-2.0": "GPL-2", "GPL-2.0-only": "GPL-2", "GPL-2.0-or-later": "GPL-2+",
         "GPL-2.0+": "GPL-2+", "GPL-3.0": "GPL-3", "GPL-3.0-only": "GPL-3",
         "GPL-3.0-or-later": "GPL-3+", "GPL-3.0+": "GPL-3+",
         "LGPL-2.1": "LGPL-2.1", "LGPL-2.1-only": "LGPL-2.1", "LGPL-2.1-or-later": "LGPL-2.1+",
         "LGPL-2.1+": "LGPL-2.1+", "LGPL-3.0": "LGPL-3", "LGPL-3.0-only": "LGPL-3",
         "LGPL-3.0-or-later": "LGPL-3+", "LGPL-3.0+": "LGPL-3+"}
# SPDX identifiers a notice may name for portions of a package, beside SHORT's.
KNOWN = set(SHORT) | {"Apache-2.0", "ISC", "CC0-1.0", "MPL-2.0", "Zlib", "Unlicense",
                      "BlueOak-1.0.0", "Python-2.0", "Artistic-2.0", "CC-BY-4.0"}
# The files this run read, for --depfile.
READ = []


def read_text(path):
    READ.append(str(pathlib.Path(path).resolve()))
    return pathlib.Path(path).read_text()


def spdx_tree(expression):
    """An SPDX licence expression as a tree: ("or", [...]), ("and", [...]) or
    ("id", "MIT", exception or None). AND binds tighter than OR."""
    tokens = re.findall(r"\(|\)|[^\s()]+", expression)
    at = 0

    def peek():
        return tokens[at] if at < len(tokens) else None

    def take():
        nonlocal at
        at += 1
        return tokens[at - 1]

    def fail(why):
        raise ValueError(f"the licence expression {expression!r}: {why}")

    def any_of(op, inner):
        parts = [inner()]
        while peek() is not None and peek().upper() == op.upper():
            take()
            parts.append(inner())
        return parts[0] if len(parts) == 1 else (op, parts)

    def single():
        t = peek()
        if t is None:
            fail("it ends too soon")
        if t == "(":
            take()
            inner = any_of("or", lambda: any_of("and", single))
            if peek() != ")":
                fail("a bracket is not closed")
            take()
            return inner
        if t == ")" or t.upper() in ("AND", "OR", "WITH"):
            fail(f"{t} where a licence was expected")
        name = take()
        if not re.fullmatch(r"[A-Za-z0-9.+-]+", name) or name.startswith(("LicenseRef-", "DocumentRef-")):
            fail(f"{name} is not an SPDX licence")
        exception = None
        if peek() is not None and peek().upper() == "WITH":
            take()
            if peek() is None or peek() in ("(", ")"):
                fail("WITH names no exception")
            exception = take()
        return ("id", name, exception)

    if not tokens:
        fail("it is empty")
    tree = any_of("or", lambda: any_of("and", single))
    if peek() is not None:
        fail(f"{peek()} is left over")
    return tree


def debian_licence(expression):
    """An SPDX licence expression in the copyright format's form: its short
    names, "and" and "or" in lower case, "with X exception"; an "or" inside
    an "and" goes first, closed by a comma ("A or B, and C"). The form has
    no brackets: an expression it cannot say is refused (ValueError)."""

    def refuse():
        raise ValueError(f"the licence expression {expression!r} cannot be written without "
                         "brackets in the copyright format")

    def say(node, within=None):
        kind = node[0]
        if kind == "id":
            name = SHORT.get(node[1], node[1])
            return name + (f" with {node[2]} exception" if node[2] else "")
        if kind == "or":
            if within == "and":
                refuse()
            return " or ".join(say(n, "or") for n in node[1])
        ors = [n for n in node[1] if n[0] == "or"]
        # "A or B, and C" only stands alone: within an "or" it would read
        # as "(A or B) and (C or ...)".
        if len(ors) > 1 or (ors and within is not None):
            refuse()
        rest = [say(n, "and") for n in node[1] if n[0] != "or"]
        if not ors:
            return " and ".join(rest)
        return " or ".join(say(n, "and") for n in ors[0][1]) + ", and " + " and ".join(rest)

    return say(spdx_tree(expression))


def licence_names(debian):
    """The licence names of a licence in the copyright format's form."""
    names = []
    for part in re.split(r",?\s+(?:and|or)\s+", debian):
        name = re.sub(r"\s+with\s+.*\s+exception$", "", part.strip())
        if name not in names:
            names.append(name)
    return names


def notices(text):
    """The copyright notices of a licence text: its lines that start with
    "Copyright", split into their sentences (a full stop, then a capital)."""
    found = []
    for line in text.splitlines():
        m = re.match(r"^\s*Copyright\s+(?:\(c\)\s*|©\s*)?(.+)$", line)
        if m:
            found += [s.strip() for s in re.split(r"(?<=[.;])\s+(?=[A-Z])", m.group(1).strip()) if s.strip()]
    return found


def holders_of(text):
    """The holders a licence text's notices name: "years holder" where a
    sentence says a holder "held by X years", else the sentence itself."""
    out = []
    for sentence in notices(text):
        held = re.search(r"held by (.+?),?\s+(\d{4}(?:\s*-\s*\d{4})?)\b", sentence)
        if held:
            part = re.search(r"as part of ([^(]+?)\s*\(", sentence)
            out.append(f"{held.group(2)} {held.group(1)}" +
                       (f" (the portions from {part.group(1)})" if part else ""))
        else:
            out.append(sentence.rstrip("."))
    return out


def portion_licences(text):
    """The SPDX licences a licence text's notices give portions of the code:
    a known identifier in brackets ("... as part of Feather (MIT)")."""
    out = []
    for sentence in notices(text):
        for name in re.findall(r"\(([A-Za-z0-9.+-]+)\)", sentence):
            if name in KNOWN and name not in out:
                out.append(name)
    return out


def package_licence(pkg):
    """An npm package's licence in the copyright format's form: its SPDX
    expression, and the licences its notices give portions of it; and those
    licences of portions, in the copyright format's names."""
    expression = (pkg.get("license") or "").strip()
    if not expression:
        sys.exit(f"copyright: the bundled package {pkg['name']} names no licence")
    own = spdx_tree(expression)
    extra = [n for n in portion_licences(pkg["licenseText"])
             if not (own[0] == "id" and own[1] == n)]
    if extra:
        expression = f"({expression})" + "".join(f" AND {n}" for n in extra)
    try:
        return debian_licence(expression), [SHORT.get(n, n) for n in extra]
    except ValueError as e:
        sys.exit(f"copyright: the bundled package {pkg['name']}: {e}")


def terms_of(text):
    """A licence text without its copyright notices."""
    lines = [line for line in text.splitlines() if not re.match(r"^\s*Copyright\s", line)]
    return re.sub(r"\n{3,}", "\n\n", "\n".join(lines)).strip("\n")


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


INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def compiled_files(entry, owned):
    """The files of a piece the compiler reads from its entry file: the file
    and, again and again, every file one of them includes that its package
    holds (`owned`), found beside the includer for quotes, else below one of
    the entry's folders (an include root) for either form. In the order found."""
    entry = pathlib.Path(entry)
    found, todo = [entry], [entry]
    while todo:
        includer = todo.pop(0)
        for quote, name in INCLUDE.findall(read_text(includer)):
            places = ([includer.parent] if quote == '"' else []) + list(entry.parents)
            for place in places:
                candidate = place / name
                if str(candidate) in owned and candidate.is_file():
                    if candidate not in found:
                        found.append(candidate)
                        todo.append(candidate)
                    break
    return found


def file_notices(text):
    """The holders a source file names itself (its SPDX-FileCopyrightText
    tags and its comments' "Copyright (c) YEAR holder" lines), and its
    SPDX-License-Identifier or None."""
    holders = re.findall(r"SPDX-FileCopyrightText:\s*(.+?)\s*(?:\*/)?$", text, re.M)
    holders += re.findall(r"^\s*(?://+|/?\*+|#)\s*(?:@copyright\s+)?Copyright\s+(?:\(c\)\s*|©\s*)?"
                          r"(\d{4}.+?)\s*(?:\*/)?$", text, re.M | re.I)
    licence = re.search(r"SPDX-License-Identifier:\s*(.+?)\s*(?:\*/)?$", text, re.M)
    return holders, licence.group(1) if licence else None


def holder_keys(holder):
    """What tells one holder from another: the address in angle brackets when
    there is one, and the name without its years, in lower case and without
    accents. Two spellings that share either are one holder."""
    keys = set()
    mail = re.search(r"<([^<>@\s]+@[^<>\s]+)>", holder)
    if mail:
        keys.add(("mail", mail.group(1).lower()))
    name = re.sub(r"<[^<>]*>", "", holder)
    name = re.sub(r"^[\s\d,\-–]+", "", name).strip().lower()
    keys.add(("name", "".join(c for c in unicodedata.normalize("NFKD", name)
                              if not unicodedata.combining(c))))
    return keys


def merged_holders(*lists):
    """The holders of several lists, each once (the first spelling kept), a
    web address in angle brackets left out."""
    out, seen = [], set()
    for holders in lists:
        for holder in holders:
            holder = re.sub(r"\s*<https?://[^<>]*>", "", holder).strip().rstrip(".")
            if holder and not holder_keys(holder) & seen:
                seen |= holder_keys(holder)
                out.append(holder)
    return out


def matches(pattern, path):
    """Whether a Files pattern of a Debian copyright file, a path of the
    package's sources, names an installed file: the pattern matches the end
    of its path, whole components."""
    parts = pathlib.PurePosixPath(path).parts
    return any(fnmatch.fnmatchcase("/".join(parts[i:]), pattern) for i in range(1, len(parts)))


def piece_paragraphs(name, entry, owned, copyright_text):
    """The paragraphs of a piece of other people's code compiled in, from
    its entry file, the files its Debian package holds (`owned`) and that
    package's copyright file: first "NAME/*" with the holders and licence of
    the package's "Files: *" and those the entry names itself; then one for
    each compiled file that names a holder the first does not, or that a
    paragraph of the copyright file gives holders of its own, with all its
    holders: the later paragraph is the one that holds for its file. Answers
    ([(files, holders, licence)], {licence name: text of the copyright file})."""
    main, special, texts = None, [], {}
    for p in paragraphs(copyright_text):
        f = fields(p)
        if "Files" in f:
            first, rest = f["Copyright"] if "Copyright" in f else ("", [])
            holders = [h.strip() for h in [first] + rest if h.strip()]
            patterns = " ".join([f["Files"][0]] + [r.strip() for r in f["Files"][1]]).split()
            if patterns == ["*"] and main is None:
                main = (holders, f["License"][0])
            else:
                special.append((patterns, holders, f["License"][0]))
        elif "License" in f and "Format" not in f:
            first, rest = f["License"]
            texts[first] = "\n".join(r[1:] if r.startswith(" ") else r for r in rest)
    if main is None:
        raise ValueError("its copyright file has no Files: * paragraph")
    files = compiled_files(entry, owned)
    common_root = pathlib.Path(os.path.commonpath([str(f.parent) for f in files]))
    own_holders, _ = file_notices(read_text(entry))
    main_holders = merged_holders(own_holders, main[0])
    out = [(f"{name}/*", main_holders, main[1])]
    known = set().union(*(holder_keys(h) for h in main_holders))
    for file in sorted(files, key=lambda f: f.relative_to(common_root).as_posix()):
        holders, spdx = file_notices(read_text(file))
        debian = [s for s in special if any(matches(pat, str(file)) for pat in s[0])]
        all_holders = merged_holders(holders, *[s[1] for s in debian])
        if not all_holders or not debian and all(holder_keys(h) & known for h in all_holders):
            continue
        licence = debian_licence(spdx) if spdx else debian[-1][2] if debian else main[1]
        out.append((f"{name}/{file.relative_to(common_root).as_posix()}", all_holders, licence))
    return out, texts


def debian_piece(name, file):
    """(package, paragraphs, {licence: text}) of a piece named by one of its
    files, from its Debian package: see piece_paragraphs."""
    owner = subprocess.run(["dpkg-query", "-S", file], capture_output=True, text=True)
    if owner.returncode != 0:
        sys.exit(f"copyright: no Debian package holds {file} ({name})")
    package = owner.stdout.split(":", 1)[0].strip()
    listed = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True)
    owned = set(listed.stdout.splitlines())
    try:
        found, texts = piece_paragraphs(name, pathlib.Path(file), owned,
                                        read_text(f"/usr/share/doc/{package}/copyright"))
    except ValueError as e:
        sys.exit(f"copyright: {package}: {e}")
    return package, found, texts


def main():
    ap = argparse.ArgumentParser(description="Writes the Debian package's copyright file.")
    ap.add_argument("out")
    ap.add_argument("licence", help="the program's own LICENSE")
    ap.add_argument("bundle", help="the npm packages of the page's bundle (JSON)")
    ap.add_argument("--piece", action="append", default=[], metavar="NAME=FILE",
                    help="other people's code compiled in, named by one of its files")
    ap.add_argument("--depfile", help="where to write the files read, as a make rule")
    args = ap.parse_args()
    own = read_text(args.licence)
    holder = re.search(r"^Copyright \(c\) (.+)$", own, re.M)
    parts = [f"Format: {FORMAT}\nUpstream-Name: Vontrel\n",
             f"Files: *\nCopyright: {holder.group(1) if holder else 'The Vontrel authors'}\n"
             "License: Expat\n"]
    # Licence name -> text, written once each after the files.
    # (its notice stays with its files; the licence paragraph is the terms).
    terms = own[holder.end():] if holder else own
    licences = {"Expat": terms}

    for pkg in json.loads(read_text(args.bundle)):
        name, portions = package_licence(pkg)
        names = licence_names(name)
        text = pkg["licenseText"]
        if not text and not all(common(n) for n in names):
            sys.exit(f"copyright: the bundled package {pkg['name']} ships no licence text")
        holders = holders_of(text) or [pkg["author"] or pkg["name"]]
        # Each package's own notice goes with its files: two MIT packages
        # differ in their holders. A licence of several names gives each its
        # own paragraph.
        single = len(names) == 1 and not common(name)
        parts.append(f"Files: ui/node_modules/{pkg['name']}/*\n"
                     f"Copyright: {holders[0]}" + "".join(f"\n {h}" for h in holders[1:]) +
                     f"\nLicense: {name}\n" + (f"{indented(text)}\n" if single else "") +
                     f"Comment: {pkg['name']} {pkg['version']}, bundled into the page the"
                     " program embeds." +
                     (f" Its notice puts portions of it under {' and '.join(portions)}."
                      if portions else "") + "\n")
        if single:
            continue
        for one in names:
            if common(one):
                licences.setdefault(one, common_text(one.rstrip("+")))
        # The package's text is that of the one name no other text covers.
        missing = [one for one in names if one not in licences]
        if len(missing) > 1 or (missing and not text):
            sys.exit(f"copyright: no text for {', '.join(missing)}, of {pkg['name']}")
        if missing:
            licences[missing[0]] = terms_of(text)

    for piece in args.piece:
        name, _, file = piece.partition("=")
        package, found, texts = debian_piece(name, file)
        for files, holders, licence in found:
            parts.append(f"Files: {files}\nCopyright: {holders[0]}" +
                         "".join(f"\n {h}" for h in holders[1:]) + f"\nLicense: {licence}\n"
                         f"Comment: {name}, compiled into the program from Debian's {package}.\n")
            for one in licence_names(licence):
                if common(one):
                    licences.setdefault(one, common_text(one.rstrip("+")))
                elif one in texts:
                    licences.setdefault(one, texts[one])
                elif one not in licences:
                    sys.exit(f"copyright: no text for {one}, the licence of {files}")

    for name, text in licences.items():
        parts.append(f"License: {name}\n{indented(text)}\n")
    pathlib.Path(args.out).write_text("\n".join(parts))
    if args.depfile:
        escape = lambda p: p.replace("\\", "\\\\").replace(" ", "\\ ").replace("$", "$$")
        pathlib.Path(args.depfile).write_text(
            f"{escape(str(pathlib.Path(args.out).resolve()))}: " +
            " ".join(escape(p) for p in dict.fromkeys(READ)) + "\n")


def common(name):
    """Whether Debian ships the licence's text (a later version's "+" too)."""
    return name.rstrip("+") in COMMON


def common_text(name):
    return f"On Debian systems the full text is in /usr/share/common-licenses/{name}."


if __name__ == "__main__":
    main()
