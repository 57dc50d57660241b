#!/usr/bin/env python3
"""Every translation keeps its message's %1 ... %9 and line breaks.

A translation that drops or adds a %N shows the wrong value or a stray "%2"
to the clerk; one that loses a line break runs two sentences together.
Unfinished messages (still empty) are listed but do not fail: they show in
English until someone translates them.

Usage: check_translations.py FILE.ts...
"""
import re
import sys
import xml.etree.ElementTree as ET

PLACEHOLDER = re.compile(r"%[1-9]")


def check(path):
    faults, unfinished = [], 0
    for context in ET.parse(path).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            source = message.findtext("source") or ""
            translation = message.find("translation")
            kind = translation.get("type", "")
            text = translation.text or ""
            if kind in ("vanished", "obsolete"):
                continue
            if kind == "unfinished" or not text:
                unfinished += 1
                continue
            if sorted(PLACEHOLDER.findall(source)) != sorted(PLACEHOLDER.findall(text)):
                faults.append(f"{name}: {source!r}: the translation's %N differ: {text!r}")
            if source.count("\n") != text.count("\n"):
                faults.append(f"{name}: {source!r}: the translation's line breaks differ: {text!r}")
    return faults, unfinished


def main():
    failed = False
    for path in sys.argv[1:]:
        faults, unfinished = check(path)
        for fault in faults:
            print(f"{path}: {fault}", file=sys.stderr)
        if unfinished:
            print(f"{path}: {unfinished} message(s) not translated yet")
        failed = failed or bool(faults)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
