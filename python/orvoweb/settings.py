"""The program's settings the page uses: its listen port, and where the daemon of the same user
listens and with which token."""

import configparser
import os
import string

import gevent.socket

import orvo

PORT_FOR_USER = "18889"
PORT_FOR_OTHERS = "18888"
# The daemon's settings file beside the tray program's, and the group of both.
DAEMON_SETTINGS = "orvo.ini"
TRAY_SETTINGS = "orvouser.ini"
# The daemon's token file beside its settings, and the length of a token (hexadecimal digits).
DAEMON_TOKEN_FILE = "orvo.token"
TOKEN_LENGTH = 64
SETTINGS_GROUP = "TarvexOrvo"
# How long the page waits for the tray program to take a connection: on this computer it takes
# one at once, or refuses it.
PROBE_SECONDS = 0.5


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


def daemon_token():
    """The token the daemon of the same user wrote beside its settings, read afresh: each start
    of the daemon makes a new one. Empty when there is none that looks like one."""
    try:
        with open(os.path.join(env().getUserDataBaseFolder(), DAEMON_TOKEN_FILE), "rb") as source:
            text = source.read(TOKEN_LENGTH + 2).strip().decode("ascii")
    except (OSError, UnicodeDecodeError):
        return ""
    return text if len(text) == TOKEN_LENGTH and all(c in string.hexdigits for c in text) else ""


def answers(port):
    """Whether a program (the tray program, at its port) takes connections on the port now. The
    address is connected to as it is, with no name lookup: every page asks."""
    probe = gevent.socket.socket(gevent.socket.AF_INET, gevent.socket.SOCK_STREAM)
    try:
        probe.settimeout(PROBE_SECONDS)
        probe.connect(("127.0.0.1", int(port)))
    except (OSError, ValueError, OverflowError):
        return False
    finally:
        probe.close()
    return True
