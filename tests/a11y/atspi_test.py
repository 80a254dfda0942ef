#!/usr/bin/env python3
"""The GTK dialog as a screen reader meets it, through the accessibility bus (AT-SPI).

    atspi_test.py PROBE

Runs PROBE (a11y_probe: the dialog on a simulated hub that the test plugs in and out, whose first
update succeeds and whose second one fails) inside the D-Bus session this runs in (dbus-run-session), on the X display of
the environment, and reads it as a screen reader does: the roles, names and reading order of
what is on screen, the Update button's access key, and the events of a whole update from
detection to success and of a failed one, with Update pressed through its accessible action
once each time it is offered: a press that the dialog drops (Update taken back for a moment
after it was offered) fails the test.
The events of the dialog's first moments may go before the application's bridge has learnt of
this listener, so the hub is plugged in once the dialog is found showing Detecting, then out
once Connecting is heard, and in again once Detecting is heard and Update taken back: from then
on every status must be heard. The probe says "armed" on its standard output once its hub will fail the next update; the second
press waits for that line. Prints "N passed, N failed" and exits non-zero on any failure.
"""
import os
import subprocess
import sys
import threading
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
            elif event.type.startswith("object:state-changed:sensitive"):
                events.append(("sensitive", role, event.detail1))
        except Exception as error:  # the source went away meanwhile
            events.append(("error", "", str(error)))

    registry = pyatspi.Registry
    registry.registerEventListener(on_event, "object:announcement",
                                   "object:property-change:accessible-value",
                                   "object:property-change:accessible-name",
                                   "object:state-changed:sensitive")
    env = dict(os.environ, LANG="C.UTF-8", LANGUAGE="", LC_ALL="C.UTF-8", NO_AT_BRIDGE="0")
    proc = subprocess.Popen([probe], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
    said = []  # the probe's lines

    def listen():
        for line in proc.stdout:
            said.append(line.strip())

    threading.Thread(target=listen, daemon=True).start()
    start = time.monotonic()
    state = {"step": "find", "frame": None, "clicks": 0}

    def announced(since_remove=False):
        start = 0
        if since_remove:
            marks = [i for i, (kind, _, v) in enumerate(events) if kind == "tell" and v == "remove"]
            start = marks[-1] if marks else len(events)
        return [v for kind, _, v in events[start:] if kind == "announce"]

    def tell(command):
        events.append(("tell", "", command))
        proc.stdin.write(command + "\n")
        proc.stdin.flush()

    def button(frame):
        for child in showing_children(controls_of(frame)):
            if child.getRoleName() == "push button":
                return child
        return None

    def press_update(frame):
        action = button(frame).queryAction()
        for i in range(action.nActions):
            if action.getName(i) == "click":
                events.append(("press", "", state["clicks"]))
                action.doAction(i)
                state["clicks"] += 1
                return
        check(False, "Update has a click action")

    def enabled(obj):
        return obj is not None and obj.getState().contains(pyatspi.STATE_SENSITIVE)

    def offered(frame):
        # Pressed only once its event has been heard too: a press is then recorded after the
        # offer it answers, and the event of the press's own "taken back" after it.
        heard = [v for kind, role, v in events if kind == "sensitive" and role == "push button"]
        return bool(heard) and heard[-1] == 1 and enabled(button(frame))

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
                state["step"] = "plug in"
        elif state["step"] == "plug in":
            if any(c.name == DETECTING for c in showing_children(controls_of(frame))):
                tell("attach")
                state["step"] = "unplug"
        elif state["step"] == "unplug":
            if CONNECTING in announced():
                tell("remove")
                state["step"] = "replug"
        elif state["step"] == "replug":
            if DETECTING in announced(since_remove=True) and not offered(frame):
                tell("attach")
                state["step"] = "connect"
        elif state["step"] == "connect":
            if CONNECTING in announced(since_remove=True) and offered(frame):
                check_structure(frame)
                press_update(frame)
                state["step"] = "succeed"
        elif state["step"] == "succeed":
            if SUCCESS in announced() and "armed" in said and offered(frame):
                press_update(frame)
                state["step"] = "fail"
        elif state["step"] == "fail":
            if FAILED in announced():
                check_bar(frame)
                check_offers_held()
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

    def check_offers_held():
        # Once offered, Update stays offered until it is pressed: a screen reader's user hears
        # no "dimmed" in between, and no press falls into a gap.
        on_offer = False
        taken_back = 0
        for kind, role, value in events:
            if kind == "sensitive" and role == "push button":
                taken_back += 1 if value == 0 and on_offer else 0
                on_offer = value == 1
            elif kind == "press" or (kind == "tell" and value == "remove"):
                on_offer = False
        check(taken_back == 0,
              "Update, once offered, is not taken back before it is pressed (%d times)" %
              taken_back)

    def check_bar(frame):
        heard = [v for v in announced() if v in STATUSES]
        print("heard: %r" % heard, flush=True)
        expected = [CONNECTING, DETECTING, CONNECTING, PROGMODE, UPDATING, SUCCESS, PROGMODE,
                    UPDATING, FAILED]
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
