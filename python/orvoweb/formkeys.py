"""The keys that let each form the page shows act at most once.

Every page the program makes gives its forms a key, a random text. A form acts only with a key
the program gave and no form used yet, and the action it starts uses the key up: a second click
of the same button, or the form sent again from the browser's history, acts no more. A form that
is refused or asks first for a confirmation keeps its key, so that the confirmation can use it.
The keys live as long as the running program, as its pages do; the oldest are let go once
MAX_KEYS were given, so that a page left open long after many others says it is out of date."""

import collections
import secrets

# Every page a reload makes (each tab reloads at each change of the device) takes a key.
MAX_KEYS = 2048
KEY_BYTES = 16

FRESH = "fresh"
USED = "used"
UNKNOWN = "unknown"

# The keys given, oldest first, each with whether a form used it.
_given = collections.OrderedDict()


def give():
    key = secrets.token_hex(KEY_BYTES)
    _given[key] = False
    while len(_given) > MAX_KEYS:
        _given.popitem(last=False)
    return key


def state(key):
    """FRESH for a key given and not used, USED for one a form used, UNKNOWN for any other text."""
    if key not in _given:
        return UNKNOWN
    return USED if _given[key] else FRESH


def use(key):
    """Uses the key up; call right before the action starts, with no wait between."""
    _given[key] = True


def reset():
    """Forgets every key given, as a new start of the program does."""
    _given.clear()
