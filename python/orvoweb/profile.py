"""The values of a profile file, checked against their fields before anything reaches a device.

A profile file is the XML the device's profile is read into and written from: a "settings"
element with one "property" element (name, value) per field. Every field the device formats
store has a type and a range here; a changed value that does not fit its field refuses the whole
write, so that a mistyped weight never reaches the device. Names no format stores pass as they
are: the device leaves them out."""

import datetime
import os
import tempfile
import xml.etree.ElementTree as ElementTree

from orvoweb.i18n import UTF8

BIRTHDAY_FORMAT = "%Y/%m/%d"
ZONE_FAMILIES = ("LTHR", "MHR", "MAP", "FTP")
ZONE_COUNT = 7


def _integer(low, high):
    def check(text):
        try:
            value = int(text, 10)
        except ValueError:
            return UTF8("a whole number from %d to %d") % (low, high)
        return None if low <= value <= high else UTF8("a whole number from %d to %d") % (low, high)

    return check


def _number(low, high):
    def check(text):
        try:
            value = float(text)
        except ValueError:
            return UTF8("a number from %g to %g") % (low, high)
        return None if low <= value <= high else UTF8("a number from %g to %g") % (low, high)

    return check


def _birthday(text):
    try:
        born = datetime.datetime.strptime(text, BIRTHDAY_FORMAT).date()
    except ValueError:
        return UTF8("a date written as 1980/05/31")
    if not datetime.date(1900, 1, 1) <= born <= datetime.date.today():
        return UTF8("a date from 1900/01/01 to today")
    return None


def _sex(text):
    return None if text in ("Male", "Female", "0", "1") else UTF8("Male or Female")


def _fields():
    fields = {
        "User Birthday": _birthday,
        "User Sex": _sex,
        "User Unit": _integer(0, 255),
        "User Lang": _integer(0, 255),
        "User Height.Metric": _number(50, 250),
        "User Height.Imperial": _number(20, 100),
        "User Weight.Metric": _number(20, 300),
        "User Weight.Imperial": _number(44, 660),
        "User MLSS": _integer(0, 255),
        "User First Use Page": _integer(0, 255),
        "First Use Page": _integer(0, 255),
        "Time zone": _number(-12, 14),
        "Day night saving": _integer(0, 1),
        "Date format": _integer(0, 255),
        "Time format": _integer(0, 255),
    }
    for family in ZONE_FAMILIES:
        top = 255 if family.endswith("HR") else 2000
        fields["User %s" % family] = _integer(0, top)
        for zone in range(1, ZONE_COUNT + 1):
            for bound in ("low", "high"):
                fields["User %s.zone%d.%s" % (family, zone, bound)] = _integer(0, top)
    return fields


FIELDS = _fields()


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


def refusal(values):
    """Why the values cannot be written, naming every field whose value does not fit; None when
    all fit. Only the values the user changed come here: the device's own empty fields and
    open-ended -1 bounds are not the user's to correct."""
    wrong = []
    for name, value in values:
        check = FIELDS.get(name)
        if check is None:
            continue
        wanted = check(value.strip())
        if wanted:
            wrong.append(UTF8('"%s" of the field "%s" is not %s') % (value, name, wanted))
    if not wrong:
        return None
    return UTF8("The value %s; nothing was written.") % UTF8("; the value ").join(wrong)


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
