"""The user's export folder: every file the page asks the device to write or read lies in it.

Requests name files and folders relative to it; a name that is absolute or that leads out of it
(through "..", or through a link that points elsewhere) is refused, and so is one that the file
system cannot hold or that would show the user another name than it is (name_problem).

The program makes what it writes private to its user; what lands in the export folder is the
user's to take elsewhere, so it gets the modes the user's own umask gives instead, whichever
family wrote it. The export folder lies in the private data folder, so nobody else reaches it
before the user moves a file out."""

import os
import shutil
import tempfile
import unicodedata

import orvo

FOLDER_NAME = "export"
# The characters that turn the order in which text shows: a name holding one shows as another
# ("\u202egpx.exe" as "exe.xpg").
BIDI_CONTROLS = frozenset("\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069")
# The longest name of a file or folder and the longest path, in bytes, where the file system
# does not say.
NAME_MAX = 255
PATH_MAX = 4096


def _user_umask():
    return orvo.OrvoEnv().getUserUmask()


def _make_folders(path):
    """Makes the missing folders up to path, each with the mode the user's umask gives."""
    if os.path.isdir(path):
        return
    _make_folders(os.path.dirname(path))
    try:
        os.mkdir(path)
    except FileExistsError:
        return
    os.chmod(path, 0o777 & ~_user_umask())


def root():
    """The export folder below the user's data folder, made when it is missing."""
    path = os.path.join(orvo.OrvoEnv().getUserDataBaseFolder(), FOLDER_NAME)
    _make_folders(path)
    return os.path.realpath(path)


def make_folder(path):
    """Makes the export folder's folder path, and those between, when they are missing; answers
    whether it is there."""
    try:
        _make_folders(path)
    except OSError:
        return False
    return os.path.isdir(path)


def publish(paths):
    """Gives the files of paths that lie in the export folder the mode the user's umask gives;
    the program wrote them private. A link is left alone, and so is a path outside the folder."""
    base = root()
    mode = 0o666 & ~_user_umask()
    for path in paths:
        if not path or os.path.islink(path) or not os.path.isfile(path):
            continue
        if os.path.commonpath([base, os.path.realpath(path)]) != base:
            continue
        try:
            os.chmod(path, mode)
        except OSError:
            continue


def place(source, target, replace):
    """Copies the program's own file source to target, a file of the export folder, whole or
    not at all, with the modes the user's umask gives. A file at target is the user's: it is
    replaced only when replace says the user agreed, never when it came there meanwhile.
    Answers whether target holds the copy."""
    try:
        handle, temporary = tempfile.mkstemp(dir=os.path.dirname(target), prefix=".orvo-", suffix=".part")
    except OSError:
        return False
    try:
        with os.fdopen(handle, "wb") as copy, open(source, "rb") as original:
            shutil.copyfileobj(original, copy)
        os.chmod(temporary, 0o666 & ~_user_umask())
        if replace:
            os.replace(temporary, target)
        else:
            # A link fails where a file is: nothing there is replaced.
            os.link(temporary, target)
    except OSError:
        return False
    finally:
        if os.path.lexists(temporary):
            os.remove(temporary)
    return True


def _limit(path, name, default):
    """The file system's limit name (os.pathconf) at path; the default where it does not say."""
    try:
        return os.pathconf(path, name)
    except (OSError, ValueError):
        return default


def name_problem(name):
    """Why the export folder takes no file or folder of the relative name, or None: a part of it
    holds a control character (a line break, BEL, ESC, NUL), which the user's tools show as
    something else or act on, or a character that turns the order in which text shows; or a part
    is longer than the file system's names, or the path longer than its paths."""
    for c in name:
        if unicodedata.category(c) == "Cc":
            return "holds a control character (U+%04X)" % ord(c)
        if c in BIDI_CONTROLS:
            return "holds a character that turns the order in which text shows (U+%04X)" % ord(c)
    base = root()
    longest = _limit(base, "PC_NAME_MAX", NAME_MAX)
    for part in name.split("/"):
        if len(os.fsencode(part)) > longest:
            return "is too long: a part of it has %d bytes, and the file system takes at most %d in a name" % (
                len(os.fsencode(part)), longest)
    longest = _limit(base, "PC_PATH_MAX", PATH_MAX)
    if len(os.fsencode(os.path.join(base, name))) >= longest:
        return "is too long: the file system takes at most %d bytes in a path" % (longest - 1)
    return None


def resolve(name):
    """The real path of name inside the export folder, the folder itself for "."; None when
    the name is empty, absolute, holds a NUL or leads out of the folder."""
    if not name or "\0" in name or os.path.isabs(name):
        return None
    base = root()
    path = os.path.realpath(os.path.join(base, name))
    if os.path.commonpath([base, path]) != base:
        return None
    return path


def resolve_file(name, must_exist):
    """Like resolve, for a file: None also for the folder itself, for a folder, and (when
    must_exist) for a file that is not there. The file's folder is made for a file to come;
    None when it cannot be (a file of that name is in the way)."""
    path = resolve(name)
    if path is None or path == root() or os.path.isdir(path):
        return None
    if must_exist:
        return path if os.path.isfile(path) else None
    return path if make_folder(os.path.dirname(path)) else None
