#!/usr/bin/env python3
"""Collects the messages of our own into translations/*.ts with lupdate.

lupdate takes a translate() call only when its arguments after the text are
string literals, and kar::translate takes its %1 ... %9 values as a third
argument. So the sources are copied into a scratch tree that mirrors the
repository, with those values blanked out (newlines kept, so every line
number stays), lupdate runs there, and the .ts files come back with their
locations relative to the real tree.

Usage: update.py REPO_ROOT LUPDATE
"""
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

FOLDERS = ("lib", "forms", "tools", "app")
# Not the .ui files: the windows' captions and texts are the program's own
# fixed texts and are shown as they are in every language.
SUFFIXES = {".cpp", ".h"}
# kar::translate, also called as plain translate inside namespace kar.
CALL = re.compile(r"(?<![\w.>])(?:kar::)?translate\s*\(")


def skip_literal(text, i):
    """Index past the string or character literal starting at text[i]."""
    quote = text[i]
    i += 1
    while i < len(text) and text[i] != quote:
        i += 2 if text[i] == "\\" else 1
    return i + 1


def skip_space(text, i):
    while i < len(text) and text[i].isspace():
        i += 1
    return i


def blank_values(text):
    """Blanks the third argument of every kar::translate call."""
    out = list(text)
    for call in CALL.finditer(text):
        i = call.end()
        literals = 0
        # The context and the text: each one or more adjacent literals.
        while literals < 2:
            i = skip_space(text, i)
            if i >= len(text) or text[i] != '"':
                break
            while i < len(text) and text[i] == '"':
                i = skip_space(text, skip_literal(text, i))
            literals += 1
            if literals == 1:
                if i >= len(text) or text[i] != ",":
                    break
                i += 1
        if literals < 2 or i >= len(text) or text[i] != ",":
            continue
        if text[skip_space(text, i + 1)] == '"':
            continue  # a disambiguation comment of Qt's translate: lupdate reads it
        start, depth = i, 0
        while i < len(text):
            c = text[i]
            if c in "\"'":
                i = skip_literal(text, i)
                continue
            if c in "([{":
                depth += 1
            elif c in ")]}":
                if depth == 0:
                    break
                depth -= 1
            i += 1
        for k in range(start, i):
            if out[k] != "\n":
                out[k] = " "
    return "".join(out)


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    lupdate = sys.argv[2]
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        for folder in FOLDERS:
            (scratch / folder).mkdir()
            for source in sorted((root / folder).rglob("*")):
                if source.suffix not in SUFFIXES or not source.is_file():
                    continue
                copy = scratch / source.relative_to(root)
                copy.parent.mkdir(parents=True, exist_ok=True)
                copy.write_text(blank_values(source.read_text(encoding="utf-8")), encoding="utf-8")
        (scratch / "translations").mkdir()
        # qt_*.ts hold Qt's own texts, not messages of ours.
        ts_files = sorted(p for p in (root / "translations").glob("*.ts") if not p.name.startswith("qt_"))
        for ts in ts_files:
            shutil.copy(ts, scratch / "translations" / ts.name)
        subprocess.run([lupdate, "-locations", "relative", *FOLDERS, "-ts",
                        *(f"translations/{ts.name}" for ts in ts_files)],
                       cwd=scratch, check=True)
        for ts in ts_files:
            shutil.copy(scratch / "translations" / ts.name, ts)


if __name__ == "__main__":
    main()
