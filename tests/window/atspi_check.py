"""Reads the running window through AT-SPI, as a screen reader does, while driving it with
xdotool: the list's selection and states, what it tells after each change, and the entry that
gets the focus. Prints every event it hears from the program. Usage: atspi_check.py PAGES-FOLDER"""
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

APP = "Tarnwick 2002"
pages = sys.argv[1]
heard = []
heard_before = []  # what was heard up to the last description told


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def states(obj):
    return {pyatspi.stateToString(s) for s in obj.getState().getStates()}


def pump(condition, seconds=10):
    """Handles events until the condition holds; False after the time is up."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        if condition():
            return True
        time.sleep(0.02)
    return False


def on_event(event):
    try:
        if event.host_application.name != APP:
            return
        source = event.source
        # The list and its entries, and where the focus goes; not the open dialog's own lists.
        if not event.type.startswith("focus") and the_list not in (source, source.parent):
            return
        line = "%s %d %r" % (event.type, event.detail1, source.name)
    except Exception:  # an entry already gone
        return
    print("heard:", line, flush=True)
    heard.append((event.type, event.detail1, source))


def xdo(*words):
    subprocess.run(["xdotool"] + list(words), check=True)


def key(*names):
    for name in names:
        xdo("key", name)


desktop = pyatspi.Registry.getDesktop(0)
app = None
if not pump(lambda: any(a is not None and a.name == APP for a in desktop), 20):
    fail("the program is not on the accessibility bus")
app = next(a for a in desktop if a is not None and a.name == APP)
pyatspi.Registry.registerEventListener(
    on_event, "object:property-change:accessible-description", "object:state-changed:selected",
    "focus:")
the_list = pyatspi.findDescendant(app, lambda o: o.name == "Pages to merge")
if the_list is None:
    fail("no list named \"Pages to merge\"")


# Qt 6.4 gives AT-SPI no Selection interface: the selection is read as the table's selected rows.
print("list:", sorted(states(the_list)), pyatspi.listInterfaces(the_list), flush=True)
if "multiselectable" not in states(the_list) or "Table" not in pyatspi.listInterfaces(the_list):
    fail("the list does not say that several entries can be selected")


# The buttons' letters are told as their key bindings; the arrows have none.
keys = {}
for name in ("Add pages", "Merge the pages", "Remove selected pages", "Move up", "Move down",
             "Sort the list", "Clear the list"):
    button = pyatspi.findDescendant(app, lambda o: o.name == name)
    keys[name] = button.queryAction().getKeyBinding(0)
print("keys:", keys, flush=True)
if keys != {"Add pages": "Alt+A", "Merge the pages": "Alt+M", "Remove selected pages": "Alt+R",
            "Move up": "", "Move down": "", "Sort the list": "Alt+S", "Clear the list": "Alt+C"}:
    fail("the buttons' keys are not told")


def told(text):
    """Waits until the list has told this as its description, after a change event."""
    def done():
        return any(t.endswith("accessible-description") and s == the_list for t, _, s in heard) \
            and the_list.description == text
    ok = pump(done)
    print("list says:", repr(the_list.description), flush=True)
    if not ok:
        fail("the list did not tell %r" % text)
    heard_before[:] = heard
    heard.clear()


def selected_rows():
    return sorted(the_list.queryTable().getSelectedRows())


# Add, through its mnemonic and the open dialog, which takes typed paths.
key("alt+a")
time.sleep(1)
xdo("type", "--delay", "10", pages + "/")
key("Return")
xdo("type", "--delay", "10", '"one.htm" "two.html" "three.htm" "four.htm"')
key("Return")
told("4 pages added, 4 in the list")

# Entering the list names the entry with the focus mark, after the list itself.
key("Tab", "shift+Tab")
if not pump(lambda: heard and heard[-1][0].startswith("focus") and heard[-1][2].name.endswith(
        "/one.htm")):
    fail("entering the list did not name its first entry: %s" % heard[-1:])
heard.clear()

# Ctrl+A selects every entry, each of which is told.
key("ctrl+a")
entries = [the_list.getChildAtIndex(i) for i in range(the_list.childCount)]
if not pump(lambda: {s for t, d, s in heard if t.endswith("selected") and d == 1} >= set(entries)):
    fail("not every entry was told selected: %s" % heard)
if selected_rows() != [0, 1, 2, 3] or not all("selected" in states(e) for e in entries):
    fail("the selection reads %s" % selected_rows())
heard.clear()

# Down moves the focus mark and keeps only that entry: the others are told unselected.
key("Down")
if not pump(lambda: {s.name for t, d, s in heard if t.endswith("selected") and d == 0} >=
            {entries[i].name for i in (0, 2, 3)}):
    fail("the entries left were not told: %s" % heard)
if selected_rows() != [1]:
    fail("after Down the selection reads %s" % selected_rows())
heard.clear()

# "v" moves two.html down; the list tells where it went.
main = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Weavelot$"],
                      capture_output=True, text=True, check=True).stdout.split()[0]
xdo("mousemove", "--window", main, "8", "110", "click", "1")
told("two.html moved to place 3 of 4")

# Ctrl+Space selects the entry with the focus mark; Delete removes it, and the entry that takes
# the mark is named.
key("ctrl+space", "Delete")
told("1 page removed, 3 in the list")
focused = [s for t, _, s in heard_before if t.startswith("focus")]
marked = [the_list.getChildAtIndex(i).name for i in range(the_list.childCount)
          if "focused" in states(the_list.getChildAtIndex(i))]
if not focused or [focused[-1].name] != marked:
    fail("after Delete the focus was told on %s" % [s.name for s in focused])
print("at-spi: all checks passed", flush=True)
