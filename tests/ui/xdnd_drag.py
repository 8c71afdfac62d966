#!/usr/bin/env python3
"""A small XDND drag source for the tests: drags file names onto an X window
as a file manager does and prints what the target answered.

    xdnd_drag.py WINDOW X Y ACTION FILE...

WINDOW is the target's X window id, X Y a point inside it (window
coordinates), ACTION copy or move (the action proposed; the source also lists
only that action). Prints one line, for example
    status=accepted status_action=copy finished=accepted finished_action=copy
or "status=refused" when the target does not take the drop (the source then
leaves, as it does when the button is released over such a window). Every wait
has a deadline: exit code 2 when the target does not answer in time.
"""
import select
import sys
import time
import urllib.parse

from Xlib import X, Xatom, display, protocol

XDND_VERSION = 5
TIMEOUT = 10.0


def main():
    target = int(sys.argv[1], 0)
    x, y = int(sys.argv[2]), int(sys.argv[3])
    action_name = sys.argv[4]
    files = sys.argv[5:]
    uri_list = b"".join(b"file://" + urllib.parse.quote_from_bytes(f.encode("utf-8", "surrogateescape"),
                                                                     safe=b"/").encode() + b"\r\n"
                        for f in files)

    d = display.Display()
    atom = lambda name: d.intern_atom(name)
    uri_atom = atom("text/uri-list")
    actions = {atom("XdndActionCopy"): "copy", atom("XdndActionMove"): "move", atom("XdndActionLink"): "link",
               atom("XdndActionPrivate"): "private", atom("XdndActionAsk"): "ask", 0: "none"}
    proposed = atom("XdndAction" + action_name.capitalize())

    root = d.screen().root
    source = root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
    source.change_property(atom("XdndActionList"), Xatom.ATOM, 32, [proposed])
    source.set_selection_owner(atom("XdndSelection"), X.CurrentTime)
    d.sync()

    aware = d.create_resource_object("window", target).get_full_property(atom("XdndAware"), Xatom.ATOM)
    if not aware or not aware.value or aware.value[0] < 2:
        print("target is not XdndAware")
        return 2
    version = min(XDND_VERSION, aware.value[0])
    at = root.translate_coords(d.create_resource_object("window", target), x, y)
    root_x, root_y = at.x, at.y

    def send(name, data):
        event = protocol.event.ClientMessage(window=target, client_type=atom(name), data=(32, data))
        d.create_resource_object("window", target).send_event(event, X.NoEventMask)
        d.flush()

    def answer_selection(e):
        # The target asks for the names: hand them over in the property it named.
        prop = e.property or e.target
        if e.target == uri_atom:
            e.requestor.change_property(prop, uri_atom, 8, uri_list)
        elif e.target == atom("TARGETS"):
            e.requestor.change_property(prop, Xatom.ATOM, 32, [uri_atom, atom("TARGETS")])
        else:
            prop = X.NONE
        notify = protocol.event.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection,
                                                target=e.target, property=prop)
        e.requestor.send_event(notify, X.NoEventMask)
        d.flush()

    def wait_for(message):
        deadline = time.monotonic() + TIMEOUT
        while True:
            while d.pending_events():
                e = d.next_event()
                if e.type == X.SelectionRequest:
                    answer_selection(e)
                elif e.type == X.ClientMessage and e.client_type == atom(message):
                    return e
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            select.select([d], [], [], left)

    now = X.CurrentTime
    send("XdndEnter", [source.id, version << 24, uri_atom, 0, 0])
    send("XdndPosition", [source.id, 0, (root_x << 16) | root_y, now, proposed])
    status = wait_for("XdndStatus")
    if status is None:
        print("no XdndStatus")
        return 2
    accepted = status.data[1][1] & 1
    status_action = actions.get(status.data[1][4], "other")
    if not accepted:
        send("XdndLeave", [source.id, 0, 0, 0, 0])
        print("status=refused")
        return 0
    started = time.monotonic()
    send("XdndDrop", [source.id, 0, now, 0, 0])
    finished = wait_for("XdndFinished")
    if finished is None:
        print("no XdndFinished")
        return 2
    print("status=accepted status_action=%s finished=%s finished_action=%s finished_after_ms=%d" % (
        status_action, "accepted" if finished.data[1][1] & 1 else "refused",
        actions.get(finished.data[1][2], "other"), (time.monotonic() - started) * 1000))
    return 0


if __name__ == "__main__":
    sys.exit(main())
