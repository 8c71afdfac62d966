#!/usr/bin/env python3
"""Walks the program's accessible tree on the AT-SPI bus as a screen reader
sees it and checks each control's role, name and states and the colour items.

    atspi_walk.py [--dump] [--loaded ITEM | --box MESSAGE]

The program must be running on this session bus. By default the window is
checked as it starts (nothing loaded, the colour list disabled, the browse
button focused); with --loaded, after a picture was loaded and ITEM clicked;
with --box, the error box open on MESSAGE.

Exit code 0 when every check passes, 1 with the failures listed otherwise.
"""
import sys
import time

import pyatspi

TITLE = "Zanquil专用图片处理器"
BOX_TITLE = "Zanquil图片处理器"
INSTRUCTIONS = "使用说明：1.导入图片(支持拖放) 2.单击颜色 3.保存"
S = pyatspi  # the state constants live on the module


def find_app(deadline, title=TITLE):
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is None:
                continue
            try:
                for child in app:
                    if child is not None and child.name == title:
                        return child
            except Exception:
                pass
        time.sleep(0.2)
    return None


def states(acc):
    return set(acc.getState().getStates())


def walk(acc, depth=0, out=None):
    out = [] if out is None else out
    out.append((depth, acc))
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1, out)
    return out


def describe(acc):
    names = sorted(pyatspi.stateToString(s) for s in states(acc))
    return "%s %r [%s]" % (acc.getRoleName(), acc.name, " ".join(names))


def check_box(message):
    """The open error box: one focused object (OK), nothing hidden, the icon
    named by its kind, the message as the box's description."""
    box = find_app(time.monotonic() + 20, BOX_TITLE)
    if box is None:
        print("FAIL: the error box is not on the accessibility bus")
        return 1
    tree = walk(box)
    if "--dump" in sys.argv:
        for depth, acc in tree:
            print("  " * depth + describe(acc))
    failures = []
    if box.description != message:
        failures.append("box description %r" % box.description)
    focused = [acc for _, acc in tree if S.STATE_FOCUSED in states(acc)]
    if [a.name for a in focused] != ["OK"]:
        failures.append("focused: %s" % [describe(a) for a in focused])
    for _, acc in tree:
        if S.STATE_SHOWING not in states(acc) and S.STATE_VISIBLE not in states(acc):
            failures.append("hidden but exposed: " + describe(acc))
    icons = [acc.name for _, acc in tree if acc.getRole() in (pyatspi.ROLE_IMAGE, pyatspi.ROLE_ICON)]
    if icons != ["Error"]:
        failures.append("icons: %s" % icons)
    for f in failures:
        print("FAIL: " + f)
    print("error box: %d objects, %d failures" % (len(tree), len(failures)))
    return 1 if failures else 0


def main():
    if "--box" in sys.argv:
        return check_box(sys.argv[sys.argv.index("--box") + 1])
    window = find_app(time.monotonic() + 20)
    if window is None:
        print("FAIL: the window is not on the accessibility bus")
        return 1
    tree = walk(window)
    if "--dump" in sys.argv:
        for depth, acc in tree[:40]:
            print("  " * depth + describe(acc))
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)

    check(window.getRole() in (pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW), "window role: " + describe(window))
    check(window.name == TITLE, "window name: " + describe(window))
    check(window.description == INSTRUCTIONS, "window description: %r" % window.description)

    by_name = {}
    for _, acc in tree:
        by_name.setdefault(acc.name, acc)

    loaded = sys.argv[sys.argv.index("--loaded") + 1] if "--loaded" in sys.argv else None
    usable = {S.STATE_ENABLED, S.STATE_SENSITIVE}
    expected = [  # name, roles, states that must be there, states that must not
        ("浏览(0)", {pyatspi.ROLE_PUSH_BUTTON}, usable | ({S.STATE_FOCUSED} if not loaded else set()), set()),
        ("保存(S)", {pyatspi.ROLE_PUSH_BUTTON}, usable if loaded else set(),
         {S.STATE_FOCUSED} | (set() if loaded else usable)),
        ("图片路径", {pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY}, {S.STATE_READ_ONLY, S.STATE_ENABLED},
         {S.STATE_EDITABLE}),
        ("预览", {pyatspi.ROLE_IMAGE}, {S.STATE_VISIBLE, S.STATE_SHOWING}, set()),
        ("颜色", {pyatspi.ROLE_LIST}, usable if loaded else set(), {S.STATE_FOCUSED} | (set() if loaded else usable)),
    ]
    for name, roles, must, must_not in expected:
        acc = by_name.get(name)
        if acc is None:
            failures.append("no control named %r" % name)
            continue
        check(acc.getRole() in roles, "role of %s" % describe(acc))
        st = states(acc)
        check(must <= st, "%s lacks %s" % (describe(acc), [pyatspi.stateToString(s) for s in must - st]))
        check(not (must_not & st), "%s has %s" % (describe(acc), [pyatspi.stateToString(s) for s in must_not & st]))

    # Exactly one object has the focus: the browse button, or the clicked colour.
    focused = [acc for _, acc in tree if S.STATE_FOCUSED in states(acc)]
    check(len(focused) == 1 and focused[0].name == (loaded or "浏览(0)"),
          "focused: %s" % [describe(a) for a in focused])

    # Nothing unshown is exposed: every object below the window is showing or
    # a list item scrolled out of view.
    for _, acc in tree:
        if acc.getRole() == pyatspi.ROLE_LIST_ITEM:
            continue
        check(S.STATE_SHOWING in states(acc) or S.STATE_VISIBLE in states(acc), "hidden but exposed: " + describe(acc))
        check(acc.name != "" or acc.getRole() in (pyatspi.ROLE_PANEL, pyatspi.ROLE_FILLER, pyatspi.ROLE_SCROLL_BAR),
              "unnamed: " + describe(acc))

    # The colour items: 50 of them, named, with their RGB, disabled like their list.
    colours = by_name.get("颜色")
    if colours is not None:
        items = [colours.getChildAtIndex(i) for i in range(colours.childCount)]
        items = [i for i in items if i is not None and i.getRole() == pyatspi.ROLE_LIST_ITEM]
        check(len(items) == 50, "%d colour items" % len(items))
        if len(items) == 50:
            for index, name, rgb in ((0, "clBlack", "RGB(0, 0, 0)"), (13, "clFuchsia", "RGB(255, 0, 255)"),
                                     (15, "clWhite", "RGB(255, 255, 255)")):
                check(items[index].name == name, "item %d: %s" % (index, describe(items[index])))
                check(items[index].description == rgb, "item %d description %r" % (index, items[index].description))
            selected = [i.name for i in items if S.STATE_SELECTED in states(i)]
            check(selected == [loaded or "clFuchsia"], "selected items: %s" % selected)
            for item in items:
                st = states(item)
                if loaded:
                    check(usable <= st, "item of the enabled list: " + describe(item))
                else:
                    check(not ((usable | {S.STATE_FOCUSED}) & st), "item of the disabled list: " + describe(item))

    for f in failures:
        print("FAIL: " + f)
    print("accessible tree: %d objects, %d failures" % (len(tree), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
