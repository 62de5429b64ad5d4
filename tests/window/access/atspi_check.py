#!/usr/bin/python3
# The window as a screen reader meets it over AT-SPI: the program is started on
# an X server of its own with accessibility on, and its tree is read from the
# accessibility bus.
#     atspi_check.py PROGRAM CONFIG-DIR
# starts the X server, then runs the checks in a D-Bus session of its own that
# knows the display from its start: the accessibility bus and its registry are
# started by that session and live on the display (without one, the registry
# quits and is started again at every call, and the program may never be
# seen). Exits 0 when every check holds; otherwise says which failed.

import os
import subprocess
import sys
import time

TIMEOUT = 20.0


def poll(what, timeout=TIMEOUT):
    """Calls `what` until it returns something true, or fails after `timeout` seconds."""
    end = time.monotonic() + timeout
    while True:
        found = what()
        if found or time.monotonic() > end:
            return found
        time.sleep(0.05)


def start_x_server():
    """Xvfb on the first free display, which it chooses and reports itself."""
    read, write = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as pipe:
        display = pipe.readline().strip()
    if not display:
        server.kill()
        sys.exit("Xvfb did not start")
    return server, ":" + display


def walk(node):
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def labelled_by(node):
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return []


failures = []
checked = 0


def check(condition, message):
    global checked
    checked += 1
    if not condition:
        failures.append(message)


def main():
    if len(sys.argv) == 3:
        # Outside any session: the X server first, then this script again
        # inside a D-Bus session whose environment names the display.
        server, display = start_x_server()
        try:
            env = dict(os.environ, DISPLAY=display)
            env.pop("WAYLAND_DISPLAY", None)
            return subprocess.call(["dbus-run-session", "--", sys.executable, __file__,
                                    "--in-session"] + sys.argv[1:], env=env)
        finally:
            server.terminate()
            server.wait(10)
    program, config = sys.argv[2], sys.argv[3]
    global pyatspi
    import pyatspi
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               XDG_CONFIG_HOME=config)
    # A program that quits before it shows (seen once in a few dozen runs:
    # "could not connect to display" just after the server said it was
    # ready) is started once more; that it says so stays in the output.
    for attempt in (1, 2):
        app = subprocess.Popen([program], env=env)
        poll(lambda: app.poll() is not None or find_app(app))
        if app.poll() is None or attempt == 2:
            break
        print("note: the program quit with status %d before it showed; starting it again"
              % app.returncode)
    try:
        run_checks(app)
    finally:
        app.terminate()
        app.wait(10)
    for message in failures:
        print("FAIL:", message)
    print("%d of %d checks failed" % (len(failures), checked))
    return 1 if failures or checked == 0 else 0


def find_app(process):
    for candidate in pyatspi.Registry.getDesktop(0):
        if candidate is not None and candidate.get_process_id() == process.pid:
            # Its window, once mapped, with the controls in it.
            if candidate.childCount and candidate[0].childCount:
                return candidate
    return None


def run_checks(process):
    app = poll(lambda: find_app(process))
    check(app, "the program did not appear on the accessibility bus")
    if not app:
        return
    check(app.name == "Riduzo", "application named %r" % app.name)
    window = app[0]
    check(window.getRoleName() == "frame" and window.name == "Zivive Programmer V1.0",
          "window: %s %r" % (window.getRoleName(), window.name))

    nodes = list(walk(window))

    def one(role, name=None, description=None):
        hits = [n for n in nodes if n.getRoleName() == role and
                (name is None or n.name == name) and
                (description is None or n.description == description)]
        check(len(hits) == 1, "%d %s named %r" % (len(hits), role, name))
        return hits[0] if hits else None

    # The value boxes, each named as its label and labelled by it.
    for role, name, label in [("text", "APN Server", "APN Server:"),
                              ("text", "APN User Name", "APN User Name:"),
                              ("password text", "APN Password", "APN Password:")]:
        box = one(role, name)
        if box:
            check(labelled_by(box) == [label], "%s labelled by %r" % (name, labelled_by(box)))
            check(box.getState().contains(pyatspi.STATE_EDITABLE), name + " not editable")

    # The choosers: on Linux Qt names a combo box by its entry; the label and
    # the description tell what it chooses.
    for entry, label, words in [("Com1", "Com Port:", "serial port"),
                                ("Custom", "Operator:", "operator")]:
        chooser = one("combo box", entry)
        if chooser:
            check(labelled_by(chooser) == [label],
                  "%s labelled by %r" % (entry, labelled_by(chooser)))
            check(words in chooser.description, "%s described %r" % (entry, chooser.description))

    button = one("push button", "Update Zivive")
    one("progress bar", "Progress, step 0 of 4")
    status = one("label", "Status:")
    if status:
        check(status.description == "", "status described %r" % status.description)

    # Update pressed as a screen reader presses it: Com1 is on no device, so
    # the error box comes up, as an alert captioned with the application's name.
    if button:
        action = button.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        check("Press" in names, "button actions %r" % names)
        if "Press" in names:
            action.doAction(names.index("Press"))
            alert = poll(lambda: next((w for w in app if w is not None and
                                       w.getRoleName() == "alert"), None))
            check(alert is not None and alert.name == "Riduzo",
                  "error box: %r" % ((alert.getRoleName(), alert.name) if alert else None,))
            if alert:
                texts = [n.name for n in walk(alert)]
                check(any("Cannot open Com1" in t for t in texts), "error box says %r" % texts)


if __name__ == "__main__":
    sys.exit(main())
