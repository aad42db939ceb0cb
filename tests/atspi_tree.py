#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# What a screen reader finds of the running program on the accessibility bus (AT-SPI), driven as
# its user drives it: every control of the window with its role, its name and whether it is
# enabled; the port chosen from the keyboard (xdotool), then "Open Com", "Read Nixie" and "Close
# Com" pressed through the buttons' own accessible actions, with the states after each, and the
# clock's reply read from the log's text. Run by accessibility.sh on a session bus of its own.
#   atspi_tree.py CAPTION
import subprocess
import sys
import time

import pyatspi

caption = sys.argv[1]


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def wait_for(what, find, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = find()
        if found:
            return found
        time.sleep(0.1)
    fail("no " + what + " on the accessibility bus")


def window():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in filter(None, (desktop.getChildAtIndex(i) for i in range(desktop.childCount))):
        for top in filter(None, (app.getChildAtIndex(i) for i in range(app.childCount))):
            if top.name == caption:
                return top
    return None


def controls(top):
    return [top.getChildAtIndex(i) for i in range(top.childCount)]


def describe(acc):
    states = acc.getState()
    return "%s %r (%s)" % (acc.getRoleName(), acc.name,
                           "enabled" if states.contains(pyatspi.STATE_ENABLED) else "disabled")


# The window's controls, each as (role, name, enabled) in any order; the name "*" stands for a
# description of a picture: any text but none at all or a file name.
def expect(top, wanted, when):
    found = [describe(acc) for acc in controls(top)]
    unmatched = list(found)
    for role, name, enabled in wanted:
        state = "enabled" if enabled else "disabled"
        match = [f for f, acc in zip(found, controls(top)) if f in unmatched and
                 acc.getRoleName() == role and describe(acc).endswith("(%s)" % state) and
                 (acc.name == name if name != "*" else
                  acc.name.strip() and not acc.name.endswith((".jpg", ".png")))]
        if not match:
            fail("%s: no %s %r (%s) among\n  %s" % (when, role, name, state, "\n  ".join(found)))
        unmatched.remove(match[0])
    if unmatched:
        fail("%s: controls not looked for: %s" % (when, "; ".join(unmatched)))
    print("ok: " + when + ": " + "; ".join(found))


def control(top, role, name):
    for acc in controls(top):
        if acc.getRoleName() == role and acc.name == name:
            return acc
    fail("no %s %r" % (role, name))


def press(acc):
    actions = acc.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    if "Press" not in names:
        fail("%s offers no Press action: %s" % (describe(acc), names))
    actions.doAction(names.index("Press"))


def text_of(acc):
    return acc.queryText().getText(0, -1)


def settle(check, what):
    return wait_for(what, check, seconds=10)


top = wait_for("window %r" % caption, window)
# The window itself is announced as a window, named by its caption.
if top.getRoleName() != "frame":
    fail("the window's role is %r, not a frame" % top.getRoleName())
print("ok: the window: %s %r" % (top.getRoleName(), top.name))
expect(top, [("image", "*", True), ("text", "Log", True), ("push button", "Open Com", True),
             ("combo box", "Port", True), ("push button", "Sync Nixie", False),
             ("push button", "Read Nixie", False)], "at the start")
port = control(top, "combo box", "Port")
log = control(top, "text", "Log")
if not log.getState().contains(pyatspi.STATE_READ_ONLY):
    fail("the log is not read-only")

# The port's value is what the box shows: the prompt, then the entry chosen from the keyboard.
field = [port.getChildAtIndex(i) for i in range(port.childCount)]
field = [f for f in field if f.getRoleName() == "text"]
if not field:
    fail("the port choice has no edit field")

if text_of(field[0]) != "Select one":
    fail("the port choice shows %r at the start" % text_of(field[0]))
window_id = subprocess.run(["xdotool", "search", "--name", "^" + caption + "$"], check=True,
                           capture_output=True, text=True).stdout.split()[0]
subprocess.run(["xdotool", "windowfocus", "--sync", window_id], check=True)
port.queryComponent().grabFocus()
settle(lambda: field[0].getState().contains(pyatspi.STATE_FOCUSED), "focus on the port choice")
subprocess.run(["xdotool", "key", "ctrl+a", "type", "--delay", "20", "c"], check=True)
settle(lambda: text_of(field[0]) == "COM1", "COM1 in the port choice (it shows %r)" % text_of(field[0]))

press(control(top, "push button", "Open Com"))
settle(lambda: any(a.name == "Close Com" for a in controls(top)), "button \"Close Com\"")
expect(top, [("image", "*", True), ("text", "Log", True), ("push button", "Close Com", True),
             ("combo box", "Port", False), ("push button", "Sync Nixie", True),
             ("push button", "Read Nixie", True)], "with COM1 open")

press(control(top, "push button", "Read Nixie"))
reply = settle(lambda: text_of(log).strip(), "reply in the log")
print("ok: the log reads %r" % reply)

press(control(top, "push button", "Close Com"))
settle(lambda: any(a.name == "Open Com" for a in controls(top)), "button \"Open Com\"")
expect(top, [("image", "*", True), ("text", "Log", True), ("push button", "Open Com", True),
             ("combo box", "Port", True), ("push button", "Sync Nixie", False),
             ("push button", "Read Nixie", False)], "after closing")
if text_of(log).strip():
    fail("the log still reads %r after closing" % text_of(log))
