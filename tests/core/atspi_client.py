#!/usr/bin/python3
"""A screen reader's side of the accessibility round trip, as Orca's is:
pyatspi over the accessibility bus. Finds the chat program by its process
id, reads the message list and the composer, types a message into the
composer, presses "Send message" and waits until the new message is
announced in the list. Prints one "step: ..." line per step; exits 0 when
every step held, 1 with the reason on the last line otherwise.

Usage: atspi_client.py PID MESSAGE
"""

import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

import pyatspi  # noqa: E402


def step(text):
    print("step: " + text, flush=True)


def fail(text):
    print("failed: " + text, flush=True)
    sys.exit(1)


def retrying(what, call, timeout=20.0):
    """The program may be slow to answer on a loaded machine: a call that
    times out or finds nothing yet is asked again until `timeout`."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            value = call()
            if value is not None:
                return value
        except GLib.Error as error:
            last = error
        pump(0.2)
    fail("%s (last error: %s)" % (what, last))


def pump(seconds):
    """Delivers events for `seconds`."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not context.iteration(False):
            time.sleep(0.01)


def find_application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    desktop.clear_cache()
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def by_id(root, wanted):
    """The descendants of `root` whose accessible id is in `wanted`."""
    found = {}
    stack = [root]
    while stack:
        node = stack.pop()
        node_id = node.get_accessible_id()
        if node_id in wanted:
            found[node_id] = node
        stack.extend(node.getChildAtIndex(i) for i in range(node.childCount))
    return found if len(found) == len(wanted) else None


def main():
    pid = int(sys.argv[1])
    message = sys.argv[2]
    Atspi.set_timeout(5000, -1)

    app = retrying("the program is not on the accessibility bus", lambda: find_application(pid), timeout=40.0)
    step("found application %r" % app.name)
    frame = retrying("the application has no window", lambda: app.getChildAtIndex(0) if app.childCount else None)
    if frame.getRole() != pyatspi.ROLE_FRAME or frame.name != "Chat":
        fail("the window is %s %r" % (frame.getRoleName(), frame.name))

    nodes = retrying(
        "the window has no message list, composer or send button",
        lambda: by_id(frame, {"message-list", "chat.composer", "chat.send"}),
    )
    messages, composer, send = nodes["message-list"], nodes["chat.composer"], nodes["chat.send"]
    if messages.getRole() != pyatspi.ROLE_LIST or messages.name != "Messages":
        fail("the message list is %s %r" % (messages.getRoleName(), messages.name))
    before = [messages.getChildAtIndex(i).name for i in range(messages.childCount)]
    step("read %d message(s) in view" % len(before))
    if composer.getRole() != pyatspi.ROLE_ENTRY:
        fail("the composer is a %s" % composer.getRoleName())
    states = composer.getState()
    if not states.contains(pyatspi.STATE_EDITABLE) or not states.contains(pyatspi.STATE_FOCUSABLE):
        fail("the composer is not an editable, focusable entry")
    extents = composer.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if extents.width <= 0 or extents.height <= 0:
        fail("the composer has no extent on the screen: %s" % (extents,))
    step("composer %r at %d,%d %dx%d" % (composer.name, extents.x, extents.y, extents.width, extents.height))
    if send.getRole() != pyatspi.ROLE_PUSH_BUTTON or send.name != "Send message":
        fail("the send button is %s %r" % (send.getRoleName(), send.name))
    action = send.queryAction()
    if action.nActions != 1 or action.getName(0) != "click":
        fail("the send button's actions are %r" % [action.getName(i) for i in range(action.nActions)])

    heard = []

    def listen(event):
        heard.append((event.type, event.source, event.any_data))

    pyatspi.Registry.registerEventListener(listen, "object:children-changed", "object:text-changed")

    if not composer.queryEditableText().setTextContents(message):
        fail("the composer refused the text")
    typed = composer.queryText().getText(0, -1)
    if typed != message:
        fail("the composer reads back %r" % typed)
    step("typed into the composer")

    def announced(kind, source, check):
        deadline = time.monotonic() + 15.0
        while time.monotonic() < deadline:
            for event_type, event_source, data in heard:
                if event_type.startswith(kind) and event_source == source and check(data):
                    return True
            pump(0.1)
        return False

    if not announced("object:text-changed:insert", composer, lambda data: data == message):
        fail("no text-changed event for the typed text; heard %r" % [h[0] for h in heard])
    step("heard the composer's text change")

    if not action.doAction(0):
        fail("pressing send was refused")
    step("pressed %r" % send.name)

    suffix = ": " + message
    if not announced(
        "object:children-changed:add",
        messages,
        lambda data: data is not None and data.name.endswith(suffix),
    ):
        fail("the new message was not announced in the list; heard %r" % [h[0] for h in heard])
    after = [messages.getChildAtIndex(i).name for i in range(messages.childCount)]
    if not any(name.endswith(suffix) for name in after):
        fail("the list reads %r" % after)
    remaining = composer.queryText().getText(0, -1)
    if remaining != "":
        fail("the composer still holds %r after sending" % remaining)
    step("the list announced %r" % [name for name in after if name.endswith(suffix)][0])

    pyatspi.Registry.deregisterEventListener(listen, "object:children-changed", "object:text-changed")
    print("ok", flush=True)


if __name__ == "__main__":
    main()
