#!/usr/bin/env python3
"""Reads the running program through the accessibility bus (AT-SPI), as a
screen reader does, for the end-to-end scripts.

Usage: atspi_probe.py COMMAND [ARGS]
  state                 one line about the browser window "Karyawan":
                        focus=<name of the focused control>
                        sn=... nama=... jk=... tl=... (the four edit boxes)
                        buttons=<the navigator's ten enabled states, 0/1>
                        fields separated by a tab
  unnamed WINDOW...     lists every control of the named windows (and of
                        the dialogs they own) that has no name or no role;
                        exits 1 when there is one
  names WINDOW ROLE     prints the names of the controls of ROLE (an AT-SPI
                        role name such as "push button") in WINDOW, one a line
  tree WINDOW           prints the window's tree (for a failing script's log)
  value WINDOW NAME     prints the text of the control NAME in WINDOW
  labels WINDOW ROLE    prints, for each control of ROLE in WINDOW, the names
                        of the labels it is labelled by (its relation)
  keys WINDOW           prints "name=key" for every button in WINDOW whose
                        first action has a key binding
  press WINDOW NAME     presses the button NAME in WINDOW (its first action)

WINDOW is a window's title ("Karyawan", "Input Karyawan") or the role and
title of a dialog ("dialog:" and its title, "dialog:" alone for any dialog).
Waits up to ten seconds for the program and the window to appear.
"""
import signal
import sys
import time

import pyatspi

APP = "karyawan"
signal.signal(signal.SIGPIPE, signal.SIG_DFL)

# Roles that only hold or lay out other controls; they need no name of
# their own (a screen reader passes over them and reads their contents).
CONTAINERS = {
    pyatspi.ROLE_FILLER,
    pyatspi.ROLE_PANEL,
    pyatspi.ROLE_SCROLL_PANE,
    pyatspi.ROLE_VIEWPORT,
    pyatspi.ROLE_SPLIT_PANE,
    pyatspi.ROLE_SEPARATOR,
    pyatspi.ROLE_LAYERED_PANE,
}


def application(timeout=10.0):
    end = time.time() + timeout
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == APP:
                return app
        if time.time() > end:
            sys.exit(f"no application {APP!r} on the accessibility bus")
        time.sleep(0.2)


def children(acc):
    try:
        return [c for c in acc if c is not None]
    except Exception:
        return []


def matches(acc, wanted):
    if wanted.startswith("dialog:"):
        title = wanted[len("dialog:"):]
        return acc.getRole() == pyatspi.ROLE_DIALOG and (not title or acc.name == title)
    return acc.name == wanted and acc.getRole() != pyatspi.ROLE_DIALOG


def window(wanted, timeout=10.0):
    end = time.time() + timeout
    while True:
        app = application(timeout)
        for w in children(app):
            if matches(w, wanted) and w.getState().contains(pyatspi.STATE_SHOWING):
                return w
        if time.time() > end:
            sys.exit(f"no window {wanted!r} shown; windows: {[w.name for w in children(app)]}")
        time.sleep(0.2)


def walk(acc, depth=0):
    yield acc, depth
    for c in children(acc):
        yield from walk(c, depth + 1)


def showing(acc):
    try:
        return acc.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def text_of(acc):
    try:
        t = acc.queryText()
        return t.getText(0, -1)
    except NotImplementedError:
        return acc.name


def state():
    w = window("Karyawan")
    texts = {}
    focus = ""
    buttons = None
    for acc, _ in walk(w):
        role = acc.getRole()
        if acc.getState().contains(pyatspi.STATE_FOCUSED):
            focus = acc.name
        if role == pyatspi.ROLE_TEXT:
            texts[acc.name] = text_of(acc)
        # The navigator: the one container of ten buttons.
        kids = children(acc)
        if len(kids) == 10 and all(k.getRole() == pyatspi.ROLE_PUSH_BUTTON for k in kids):
            buttons = "".join("1" if k.getState().contains(pyatspi.STATE_SENSITIVE) else "0" for k in kids)
    fields = [
        f"focus={focus}",
        f"sn={texts.get('SN', '?')}",
        f"nama={texts.get('NAMA', '?')}",
        f"jk={texts.get('Jenis Kelamin', '?')}",
        f"tl={texts.get('Tempat Lahir', '?')}",
        f"buttons={buttons or '?'}",
    ]
    print("\t".join(fields))


def unnamed(wanted):
    faults = []
    for name in wanted:
        w = window(name)
        for acc, depth in walk(w):
            if not showing(acc):
                continue
            role = acc.getRole()
            if role in CONTAINERS:
                continue
            # Qt presents a plain QFrame inside a window as a frame, the
            # role of a window: a container too.
            if role == pyatspi.ROLE_FRAME and depth > 0:
                continue
            # An empty cell of a table (a folder's size) is data, not a
            # control; a reader speaks its column's header.
            if role == pyatspi.ROLE_TABLE_CELL:
                continue
            label = acc.name.strip()
            if role == pyatspi.ROLE_INVALID or role == pyatspi.ROLE_UNKNOWN:
                faults.append(f"{name}: a control without a role (named {label!r})")
            elif not label:
                parent = acc.parent.name if acc.parent is not None else ""
                faults.append(f"{name}: a {acc.getRoleName()} without a name (in {parent!r})")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


def names(wanted, role_name):
    w = window(wanted)
    for acc, _ in walk(w):
        if showing(acc) and acc.getRoleName() == role_name:
            print(acc.name)


def tree(wanted):
    w = window(wanted)
    for acc, depth in walk(w):
        try:
            print("  " * depth + f"[{acc.getRoleName()}] {acc.name!r} {acc.description!r}")
        except Exception as e:  # a control that went away meanwhile
            print("  " * depth + f"(gone: {e})")


def value(wanted, control):
    w = window(wanted)
    for acc, _ in walk(w):
        if acc.name == control and showing(acc):
            print(text_of(acc))
            return 0
    return 1


def labels(wanted, role_name):
    w = window(wanted)
    for acc, _ in walk(w):
        if showing(acc) and acc.getRoleName() == role_name:
            found = []
            for relation in acc.getRelationSet():
                if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                    found += [relation.getTarget(i).name for i in range(relation.getNTargets())]
            print(",".join(found))


def keys(wanted):
    w = window(wanted)
    for acc, _ in walk(w):
        if showing(acc) and acc.getRole() == pyatspi.ROLE_PUSH_BUTTON:
            try:
                action = acc.queryAction()
            except NotImplementedError:
                continue
            if action.nActions > 0 and action.getKeyBinding(0):
                print(f"{acc.name}={action.getKeyBinding(0)}")


def press(wanted, control):
    w = window(wanted)
    for acc, _ in walk(w):
        if acc.name == control and showing(acc) and acc.getRole() == pyatspi.ROLE_PUSH_BUTTON:
            acc.queryAction().doAction(0)
            return 0
    return 1


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    command, args = argv[1], argv[2:]
    if command == "state":
        state()
        return 0
    if command == "unnamed":
        return unnamed(args)
    if command == "names":
        names(args[0], args[1])
        return 0
    if command == "tree":
        tree(args[0])
        return 0
    if command == "value":
        return value(args[0], args[1])
    if command == "labels":
        labels(args[0], args[1])
        return 0
    if command == "keys":
        keys(args[0])
        return 0
    if command == "press":
        return press(args[0], args[1])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
