"""The values of a profile file, checked against the device's fields before anything reaches
the device.

A profile file is the XML the device's profile is read into and written from: a "settings"
element with one "property" element (name, value) per field. The device's client knows what each
field takes (OrvoClient.getProfileChoices, getProfileRefusal): a number between bounds, a date,
or one of the values the device stores for it, such as its units or the languages it lists. A
changed value that does not fit its field refuses the whole write, so that a mistyped weight or
a unit the device does not store never reaches the device, and so does a name that is none of
the fields the device gave: a device that keeps its profile as text would keep it as a field of
its own."""

import os
import tempfile
import xml.etree.ElementTree as ElementTree

from orvoweb.i18n import UTF8


def read(path):
    """The (name, value) pairs of the profile file in their order; None for a file that is not a
    profile file."""
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError):
        return None
    if root.tag != "settings":
        return None
    return [(element.get("name", ""), element.get("value", "")) for element in root.iter("property")]


def refusal(client, values, fields):
    """Why the (name, value) pairs cannot be written to the client's profile, whose fields are
    those named in fields: naming every name that is none of them, else every field whose value
    does not fit and what it takes; None when all fit. Only the values the user changed come
    here: the device's own empty fields and open-ended -1 bounds are not the user's to correct."""
    unknown = [name for name, _ in values if name not in fields]
    if unknown:
        return UTF8("The device's profile has no field %s; nothing was written.") % UTF8(", ").join(
            UTF8('"%s"') % name for name in unknown)
    names = [name for name, _ in values]
    return UTF8(client.getProfileRefusal(names, [value for _, value in values])) or None


def choices(client):
    """The fields of the client's profile that take one of a closed set, as the device gave them
    at its latest profile read: name to a list of (value, label)."""
    return {UTF8(name): [(UTF8(value), UTF8(label)) for value, label in listed]
            for name, listed in client.getProfileChoices()}


def changes(sent, shown):
    """The (name, value) pairs of sent whose value differs from the one shown (name to value):
    what the user changed in the form."""
    return [(name, value) for name, value in sent if shown.get(name) != value]


def merged(current, changed):
    """The device's (name, value) pairs with the changed ones set, in the device's order; a
    changed name the device did not give comes last."""
    values = dict(current)
    values.update(changed)
    names = [name for name, _ in current]
    names += [name for name, _ in changed if name not in names]
    return [(name, values[name]) for name in names]


# What each device gave when this running page last read its profile or wrote it, by the device
# and its plug (orvoweb.device.plugged). The page shows a device only these values: a file of the
# export folder may since hold another device's profile, or one from before the program started,
# and a device plugged again may have been changed on its own while it was unplugged. The device
# may hold newer values even so, so a write takes from the form only what the user changed.
_given = {}


def remember(device, values):
    """Keeps the (name, value) pairs as what the device holds; None (no profile file) leaves the
    device with nothing to show."""
    if values is None:
        _given.pop(device, None)
        return
    _given[device] = dict(values)


def reset():
    """Forgets every profile read or written, as a new start of the program does."""
    _given.clear()


def given(device):
    """The values the device's profile had when this page last read or wrote it (name to value,
    in the file's order); empty for a device whose profile this page never read."""
    return _given.get(device, {})


def exchange():
    """A private folder of the program's own that a profile passes through on its way from or
    to the device; it goes when the returned object does (or its cleanup() is called)."""
    return tempfile.TemporaryDirectory(prefix="orvo-profile-")


def write(path, values):
    """Writes the (name, value) pairs as the profile file path, whole or not at all; answers
    whether it did."""
    root = ElementTree.Element("settings")
    for name, value in values:
        ElementTree.SubElement(root, "property", {"name": name, "value": value})
    folder = os.path.dirname(path)
    try:
        handle, temporary = tempfile.mkstemp(dir=folder, prefix=".profile-", suffix=".xml")
    except OSError:
        return False
    try:
        with os.fdopen(handle, "wb") as file:
            ElementTree.ElementTree(root).write(file, encoding="utf-8", xml_declaration=True)
        os.replace(temporary, path)
    except OSError:
        if os.path.exists(temporary):
            os.remove(temporary)
        return False
    return True
