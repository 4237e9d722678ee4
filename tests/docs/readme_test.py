#!/usr/bin/env python3
"""The README's data folder against the manual page's.

usage: readme_test.py SOURCE

Every file and folder that the manual page (packaging/vontrel.1) names in
the data folder is named, in backquotes, in the README's entry for that
folder under "Where it keeps its data".
"""
import os
import re
import sys

DATA_FOLDER = "com.vontrel.desktop/"


def manual_names(text):
    """The names of the manual page's FILES entry for the data folder."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(".I ") and line.endswith(DATA_FOLDER))
    names = []
    for line in lines[start + 1:]:
        if line.startswith(".TP"):
            break
        m = re.match(r"\.I (\S+)$", line)
        if m:
            names.append(m.group(1).replace("\\-", "-"))
    return names


def readme_names(text):
    """The names in backquotes of the README's entry for the data folder."""
    section = text.split("## Where it keeps its data", 1)[1].split("\n## ", 1)[0]
    entry = next(e for e in section.split("\n- ") if e.lstrip("- ").startswith(f"`~/.local/share/{DATA_FOLDER}`"))
    return set(re.findall(r"`([^`]+)`", entry))


def main():
    source = sys.argv[1]
    with open(os.path.join(source, "packaging", "vontrel.1")) as f:
        manual = manual_names(f.read())
    with open(os.path.join(source, "README.md")) as f:
        readme = readme_names(f.read())
    missing = [name for name in manual if name not in readme]
    print(f"the manual page names {len(manual)} files of the data folder: {', '.join(manual)}")
    if len(manual) < 5 or missing:
        print(f"FAIL the README does not name {', '.join(missing) or 'them'}")
        return 1
    print("ok   the README names them all")
    return 0


if __name__ == "__main__":
    sys.exit(main())
