"""The rides of the plugged device as the page holds them.

Listing the rides of a drive of a thousand rides takes the device a second, so the page never
lists them while it answers: the device lists them on its own thread, once it is plugged and
again after each action the page started or saw end, and the page shows the latest listing of
that plug meanwhile. A listing taken before the latest action began is no longer shown: the
action may have changed the rides."""

import base64
import datetime
import unicodedata

from orvoweb import actions
from orvoweb import device as device_identity
from orvoweb.i18n import UTF8

# What held() answers while the rides of the plugged device are being listed, and for a device
# that did not take the listing (one the program cannot use).
PENDING = "pending"
REFUSED = "refused"
# What the page says of a device whose list of rides cannot be read.
UNREADABLE = "The device's ride database cannot be read; no ride can be listed or deleted."


def _shown_name(name):
    """The name as the page can show it: a control character (a device may store NUL or BEL in
    a name) shows as the replacement character."""
    return "".join("\ufffd" if unicodedata.category(c) == "Cc" else c for c in UTF8(name))


def _moment(seconds):
    """The moment as date and time of this computer's zone; None for one the device does not
    know (negative) or that no calendar of this computer holds, such as a time the device gave
    in milliseconds."""
    if not isinstance(seconds, int) or seconds < 0:
        return None
    try:
        return datetime.datetime.fromtimestamp(seconds)
    except (OverflowError, OSError, ValueError):
        return None


class Ride:
    """One ride as the device lists it: what names it for a deletion, its name (or its name's
    picture), when it began and ended, and how far it went, each where the device knows it and
    the page can show it."""

    def __init__(self, entry):
        self.identity = UTF8(entry.get("identity"))
        self.name = _shown_name(entry.get("name"))
        self.picture = entry.get("picture") or b""
        self.start = entry.get("start", -1)
        self.end = entry.get("end", -1)
        self.distance = entry.get("distance", -1)

    def title(self):
        """The ride's name; a ride the device names only by a picture is named by its start."""
        return self.name or UTF8("Ride of %s") % (self.started() or UTF8("an unknown day"))

    def started(self):
        """The ride's start as date and time of this computer's zone; empty where unknown."""
        moment = _moment(self.start)
        return moment.strftime("%Y-%m-%d %H:%M") if moment else ""

    def duration(self):
        """How long the ride lasted, as hours, minutes and seconds; empty where its start or end
        is unknown."""
        if _moment(self.start) is None or _moment(self.end) is None or self.end < self.start:
            return ""
        minutes, seconds = divmod(self.end - self.start, 60)
        hours, minutes = divmod(minutes, 60)
        return "%d:%02d:%02d" % (hours, minutes, seconds)

    def kilometres(self):
        """The distance ridden, in kilometres; empty where unknown."""
        if self.distance is None or self.distance < 0:
            return ""
        return UTF8("%.1f km") % (self.distance / 1000.0)

    def picture_base64(self):
        return base64.b64encode(self.picture).decode("ascii") if self.picture else ""


class Listing:
    """The rides one listing gave (None: the device could not read its list), of which plug
    and of the device as it was after how many actions started or ended."""

    def __init__(self, plug, changes, rides):
        self.plug = plug
        self.changes = changes
        self.rides = rides


# The latest listing the page holds, and how many listings it took: a page made before the
# latest one is out of date.
_held = None
_taken = 0


def reset():
    """Lets go of the listing held, as at the program's start."""
    global _held, _taken
    _held = None
    _taken = 0


def taken():
    return _taken


def _current(client):
    return client.getPlug(), actions.changes()


def follow(client):
    """Starts a listing of the plugged device's rides when the page holds none of it as it is
    now, and the device is free; never waits for it."""
    if not client.isExist():
        return
    key = _current(client)
    if _held is not None and (_held.plug, _held.changes) == key:
        return
    if actions.listing() or actions.waiting() is not None or client.getState() != device_identity.STATE_IN_SERVICE:
        return
    if not actions.list_rides(client, lambda listed, result: _take(key, listed, result)):
        _hold(key, REFUSED)


def _take(key, client, result):
    unreadable = bool(client.getError())
    _hold(key, None if unreadable else [Ride(entry) for entry in result])


def _hold(key, rides):
    global _held, _taken
    _held = Listing(key[0], key[1], rides)
    _taken += 1


def held(client):
    """The rides the page holds of the plugged device as it is now: a list, None for a device
    that could not read its list of rides, PENDING while they are being listed, or REFUSED."""
    if _held is None or (_held.plug, _held.changes) != _current(client):
        return PENDING
    return _held.rides


def by_identity(client):
    """The rides held, by their identity; empty while none are held."""
    rides = held(client)
    return {ride.identity: ride for ride in rides} if isinstance(rides, list) else {}
