"""The program's settings the page uses: its listen port, where the daemon of the same user
listens and with which token, and whether the tray program of the same user answers at its
port, as the daemon last asked it away from every request."""

import configparser
import hmac
import http.client
import os
import secrets
import string

import gevent
import gevent.lock

import orvo
from orvoweb import access

PORT_FOR_USER = "18889"
PORT_FOR_OTHERS = "18888"
# The daemon's settings file beside the tray program's, and the group of both.
DAEMON_SETTINGS = "orvo.ini"
TRAY_SETTINGS = "orvouser.ini"
# The token files of the daemon and of the tray program beside their settings, and the length of
# a token (hexadecimal digits).
DAEMON_TOKEN_FILE = "orvo.token"
TRAY_TOKEN_FILE = "orvouser.token"
TOKEN_LENGTH = 64
SETTINGS_GROUP = "TarvexOrvo"
# How long the page waits for the tray program's answer: on this computer it answers at once, or
# refuses the connection.
PROBE_SECONDS = 0.5
# The longest answer the tray program gives to the question who it is.
IDENTITY_ANSWER_BYTES = 1024
# How often the daemon asks again whether the tray program answers: it starts after the daemon,
# at the user's login, and may stop or start again at any time.
TRAY_ASK_SECONDS = 10


def env():
    return orvo.OrvoEnv()


def for_user():
    """Whether the program is the tray program, which serves its own user and no device."""
    return env().getRole() == "user"


def log(text):
    """Appends one line to the program's log."""
    env().appendLog(text.rstrip("\n") + "\n")


def listen_port():
    default = PORT_FOR_USER if for_user() else PORT_FOR_OTHERS
    return int(env().getValue("listen_port", default))


def deadline(key, default):
    """A deadline of the server in seconds from the setting key; the default while the setting
    is not a positive number."""
    try:
        seconds = float(env().getValue(key, ""))
    except ValueError:
        return default
    return seconds if 0 < seconds < float("inf") else default


def _settings_port(file_name, default):
    """The listen port in the settings file of the same data folder, or the default."""
    parser = configparser.ConfigParser(interpolation=None, strict=False)
    try:
        parser.read(os.path.join(env().getUserDataBaseFolder(), file_name), encoding="utf-8")
    except (configparser.Error, UnicodeDecodeError):
        return default
    port = parser.get(SETTINGS_GROUP, "listen_port", fallback=default).strip()
    return port if port.isdigit() else default


def daemon_port():
    """The daemon's listen port, from the daemon's settings file in the same data folder."""
    return _settings_port(DAEMON_SETTINGS, PORT_FOR_OTHERS)


def tray_port():
    """The tray program's listen port, from its settings file in the same data folder."""
    return _settings_port(TRAY_SETTINGS, PORT_FOR_USER)


def _token(file_name):
    """The token a program of the same user wrote beside its settings, read afresh: each start
    makes a new one. Empty when there is none that looks like one."""
    try:
        with open(os.path.join(env().getUserDataBaseFolder(), file_name), "rb") as source:
            text = source.read(TOKEN_LENGTH + 2).strip().decode("ascii")
    except (OSError, UnicodeDecodeError):
        return ""
    return text if len(text) == TOKEN_LENGTH and all(c in string.hexdigits for c in text) else ""


def daemon_token():
    """The token the daemon of the same user wrote at its latest start."""
    return _token(DAEMON_TOKEN_FILE)


def _identity_answer(port, challenge):
    """What the program at the port answers to the question who it is, or None. The address is
    connected to as it is, with no name lookup: every page asks."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=PROBE_SECONDS)
    try:
        with gevent.Timeout(PROBE_SECONDS, False):
            connection.request("GET", "%s?challenge=%s" % (access.IDENTITY_PATH, challenge))
            response = connection.getresponse()
            return response.read(IDENTITY_ANSWER_BYTES) if response.status == 200 else None
    except (OSError, ValueError, OverflowError, http.client.HTTPException):
        pass
    finally:
        connection.close()
    return None


def is_tray_program(port):
    """Whether the tray program of this user and data folder answers at the port: it proves that
    it holds the token it wrote beside its settings, which only this user reads, for a challenge
    made for this question alone. Any other program there is no way back to the page."""
    token = _token(TRAY_TOKEN_FILE)
    if not token:
        return False
    port = int(port)
    challenge = secrets.token_hex(access.CHALLENGE_BYTES)
    answer = _identity_answer(port, challenge)
    expected = access.identity_proof(token, port, challenge).encode("ascii")
    return answer is not None and hmac.compare_digest(answer.strip(), expected)


# The port at which the tray program of this user proved itself when last asked, or None; one
# question at a time, so that the answer kept is that of the settings read last.
_tray_page_port = None
_asking_tray = gevent.lock.BoundedSemaphore()


def tray_page_port():
    """The port of the tray program's page, as the latest question found it; None while no tray
    program of this user and data folder answered. Asks nothing: a page that shows it waits for
    no program at the tray program's port, and tells none of them that a page was made."""
    return _tray_page_port


def ask_tray():
    """Asks once whether the tray program answers at the port its settings name, and keeps the
    answer for the pages."""
    global _tray_page_port
    with _asking_tray:
        port = tray_port()
        _tray_page_port = port if is_tray_program(port) else None


def follow_tray():
    """Asks whether the tray program answers now and every TRAY_ASK_SECONDS, in a greenlet of its
    own, away from every request; answers the greenlet, for the program's stop."""

    def follow():
        while True:
            ask_tray()
            gevent.sleep(TRAY_ASK_SECONDS)

    return gevent.spawn(follow)
