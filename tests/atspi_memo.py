#!/usr/bin/python3
"""Reads the text view of process PID over AT-SPI, as a screen reader would, and prints JSON.

With "caret N" after the PID it listens instead: it prints "ready" once listening, then for each
of the next N caret moves the offset and the line a screen reader reads there.
"""
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
import warnings  # noqa: E402

warnings.simplefilter("ignore", DeprecationWarning)


def find_text(node, depth=0):
    if node is None or depth > 12:
        return None
    if node.get_role() == Atspi.Role.TEXT:
        return node
    for i in range(node.get_child_count()):
        found = find_text(node.get_child_at_index(i), depth + 1)
        if found is not None:
            return found
    return None


def find_app(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def listen_for_caret(text, count):
    T = Atspi.Text
    moves = []
    loop = GLib.MainLoop()

    def on_caret(event):
        if len(moves) >= count:
            return
        line = T.get_text_at_offset(event.source, event.detail1, Atspi.TextBoundaryType.LINE_START)
        moves.append([event.detail1, line.content, event.source.get_name()])
        if len(moves) == count:
            loop.quit()

    listener = Atspi.EventListener.new(on_caret)
    listener.register("object:text-caret-moved")
    # A call into the program after registering: it has heard of the listener when this returns.
    T.get_caret_offset(text)
    print("ready", flush=True)
    GLib.timeout_add_seconds(30, loop.quit)
    loop.run()
    listener.deregister("object:text-caret-moved")
    print(json.dumps({"moves": moves}, ensure_ascii=False))
    return 0 if len(moves) == count else 1


def main():
    pid = int(sys.argv[1])
    text = None
    deadline = time.monotonic() + 15
    while text is None and time.monotonic() < deadline:
        app = find_app(pid)
        text = find_text(app) if app is not None else None
        if text is None:
            time.sleep(0.2)
    if text is None:
        print(json.dumps({"error": "no text object in process %d" % pid}))
        return 1
    if len(sys.argv) > 3 and sys.argv[2] == "caret":
        return listen_for_caret(text, int(sys.argv[3]))
    T = Atspi.Text
    states = text.get_state_set()
    count = T.get_character_count(text)
    # The toolkit answers the boundary form of the call, which Orca falls back on.
    line = T.get_text_at_offset(text, 0, Atspi.TextBoundaryType.LINE_START)
    word = T.get_text_at_offset(text, 4, Atspi.TextBoundaryType.WORD_START)
    T.add_selection(text, 1, 3)
    selection = T.get_selection(text, 0)
    T.set_caret_offset(text, 5)
    out = {
        "role": text.get_role_name(),
        "readOnly": states.contains(Atspi.StateType.READ_ONLY),
        "editable": states.contains(Atspi.StateType.EDITABLE),
        "multiLine": states.contains(Atspi.StateType.MULTI_LINE),
        "count": count,
        "text": T.get_text(text, 0, count),
        "line": [line.content, line.start_offset, line.end_offset],
        "word": [word.content, word.start_offset, word.end_offset],
        "selection": [selection.start_offset, selection.end_offset],
        "caret": T.get_caret_offset(text),
    }
    print(json.dumps(out, ensure_ascii=False))
    return 0


sys.exit(main())
