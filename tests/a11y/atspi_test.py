#!/usr/bin/env python3
"""The GTK dialog as a screen reader meets it, through the accessibility bus (AT-SPI).

    atspi_test.py PROBE

Runs PROBE (a11y_probe: the dialog on a simulated hub whose first update succeeds and whose
second one fails) inside the D-Bus session this runs in (dbus-run-session), on the X display of
the environment, and reads it as a screen reader does: the roles, names and reading order of
what is on screen, the Update button's access key, and the events of a whole update from
detection to success and of a failed one, with Update pressed through its accessible action.
Prints "N passed, N failed" and exits non-zero on any failure.
"""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

TITLE = "RAR Iraviv - v01.1"
DETECTING = "Detecting\u2026"
CONNECTING = "Connecting device\u2026"
PROGMODE = "Device is updating\u2026"
UPDATING = "Updating\u2026..please do NOT remove device"
SUCCESS = "Update successful"
FAILED = "Update failed, please execute again?"
STATUSES = {DETECTING, CONNECTING, PROGMODE, UPDATING, SUCCESS, FAILED}
BOUND_S = 120

results = []


def check(ok, what):
    results.append(ok)
    print(("ok      " if ok else "FAILED  ") + what, flush=True)


def showing_children(obj):
    out = []
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None and child.getState().contains(pyatspi.STATE_SHOWING):
            out.append(child)
    return out


def find_dialog(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        try:
            if app.get_process_id() != pid:
                continue
        except Exception:
            continue
        for frame in app:
            if frame is not None and frame.name == TITLE:
                return frame
    return None


def controls_of(frame):
    # The window holds one container (the fixed layout) with the controls.
    node = frame
    while node.childCount == 1:
        node = node.getChildAtIndex(0)
    return node


def main():
    probe = sys.argv[1]
    events = []  # (kind, role, value)

    def on_event(event):
        try:
            role = event.source.getRoleName()
            if event.type.startswith("object:announcement"):
                events.append(("announce", role, str(event.any_data)))
            elif event.type.startswith("object:property-change:accessible-value"):
                events.append(("value", role, event.source.queryValue().currentValue))
            elif event.type.startswith("object:property-change:accessible-name"):
                events.append(("name", role, event.source.name))
        except Exception as error:  # the source went away meanwhile
            events.append(("error", "", str(error)))

    registry = pyatspi.Registry
    registry.registerEventListener(on_event, "object:announcement",
                                   "object:property-change:accessible-value",
                                   "object:property-change:accessible-name")
    env = dict(os.environ, LANG="C.UTF-8", LANGUAGE="", LC_ALL="C.UTF-8", NO_AT_BRIDGE="0")
    proc = subprocess.Popen([probe], env=env)
    start = time.monotonic()
    state = {"step": "find", "frame": None, "clicks": 0, "pressed": 0.0}

    def announced():
        return [v for kind, _, v in events if kind == "announce"]

    def button(frame):
        for child in showing_children(controls_of(frame)):
            if child.getRoleName() == "push button":
                return child
        return None

    def press_update(frame):
        action = button(frame).queryAction()
        for i in range(action.nActions):
            if action.getName(i) == "click":
                action.doAction(i)
                state["clicks"] += 1
                state["pressed"] = time.monotonic()
                return
        check(False, "Update has a click action")

    def enabled(obj):
        return obj is not None and obj.getState().contains(pyatspi.STATE_SENSITIVE)

    def step():
        if time.monotonic() - start > BOUND_S:
            check(False, "the update went through in %d s (step %s; heard %r)" %
                  (BOUND_S, state["step"], announced()))
            registry.stop()
            return False
        if proc.poll() is not None:
            check(False, "the probe is still running (exit %s)" % proc.returncode)
            registry.stop()
            return False
        frame = state["frame"]
        if state["step"] == "find":
            state["frame"] = find_dialog(proc.pid)
            if state["frame"] is not None:
                state["step"] = "connect"
        elif state["step"] == "connect":
            if CONNECTING in announced() and enabled(button(frame)):
                check_structure(frame)
                press_update(frame)
                state["step"] = "succeed"
        elif state["step"] == "succeed":
            if SUCCESS in announced() and enabled(button(frame)):
                press_update(frame)
                state["step"] = "fail"
            elif PROGMODE not in announced() and enabled(button(frame)) and \
                    time.monotonic() - state["pressed"] > 2:
                # Right after it connects the engine takes Update back for a moment while it
                # refreshes; a press then is dropped, as it is for a user, who presses again.
                press_update(frame)
        elif state["step"] == "fail":
            if announced().count(PROGMODE) < 2 and enabled(button(frame)) and \
                    time.monotonic() - state["pressed"] > 2:
                press_update(frame)
            if FAILED in announced():
                check_bar(frame)
                registry.stop()
                return False
        return True

    def check_structure(frame):
        controls = showing_children(controls_of(frame))
        seen = [(c.getRoleName(), c.name) for c in controls]
        print("reading order: %r" % seen, flush=True)
        roles = [r for r, _ in seen]
        check(roles == ["label", "label", "label", "push button", "progress bar", "label"],
              "roles in reading order: model, version, status, Update, bar, notice")
        if len(seen) == 6:
            check(seen[0][1] == "Android AOA/OTG HUB", "the model line is read first")
            check(seen[1][1].startswith("Firmware version V"),
                  "the version is labelled as the firmware version: %r" % seen[1][1])
            check(seen[2][1] == CONNECTING, "the status text is a label read by its text")
            check(seen[3][1] == "Update", "the button is named Update")
            check(seen[4][1] == CONNECTING, "the progress bar is named by the status")
        update = button(frame)
        binding = update.queryAction().getKeyBinding(0) if update else ""
        check("<alt>u" in binding.lower(), "Update has the access key Alt+U: %r" % binding)

    def check_bar(frame):
        heard = [v for v in announced() if v in STATUSES]
        print("heard: %r" % heard, flush=True)
        expected = [DETECTING, CONNECTING, PROGMODE, UPDATING, SUCCESS, PROGMODE, UPDATING, FAILED]
        it = iter(heard)
        check(all(any(v == e for v in it) for e in expected),
              "every status of the two updates announced, in order")
        # Value changes of the bar during the first update: at most one per visible percent.
        first, last = None, None
        for i, (kind, _, value) in enumerate(events):
            if kind == "announce" and value == UPDATING and first is None:
                first = i
            if kind == "announce" and value == SUCCESS and first is not None and last is None:
                last = i
        values = [v for kind, role, v in events[first:last] if kind == "value"]
        print("progress value changes in the first update: %d" % len(values), flush=True)
        check(0 < len(values) <= 101, "the bar's value changes no more often than its percent")
        bars = [c for c in showing_children(controls_of(frame))
                if c.getRoleName() == "progress bar"]
        check(len(bars) == 1 and bars[0].name == FAILED, "the bar is named by the last status")

    GLib.timeout_add(100, step)
    registry.start()
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
    if state["clicks"] == 0:
        check(False, "the dialog was found on the accessibility bus and Update pressed")
    passed = sum(1 for r in results if r)
    print("%d passed, %d failed" % (passed, len(results) - passed))
    return 0 if results and all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
