"""Device actions that the page starts, and what became of them.

A device client runs one action at a time on its own thread, and the program hands every
action's result list to the one callable it bound first. So the page always passes the same
function, on_result, and remembers the action it is waiting for; the result list alone does
not say which action it belongs to. Nothing here waits: the page shows an action as running
until its result arrives.

The client hands over with its error flag why the action failed, as the code that failed gave
it, and what an action that succeeded did otherwise than asked, both in the user's words. A
failed action shows its reason first, or that the device gave none.

An action whose device is unplugged goes on in its client, which still delivers its result: the
page shows the action's own end, not the unplug."""

import collections
import os

import orvo
from orvoweb import device as device_identity
from orvoweb import exportdir, profile
from orvoweb.i18n import UTF8

RUNNING = "running"
DONE = "done"
FAILED = "failed"
# A save whose device went silent after its last block: the device may hold what was written,
# which only its next plug tells.
UNKNOWN = "unknown"
UNKNOWN_LINE = "The result is unknown until the device is plugged in again: it went silent after the last " \
    "block was sent, and its next plug keeps what was written if it holds it whole, else puts back what it held " \
    "before."
# What the flash devices' recovery of cut saves reports, as the statuses show it: a title, and
# whether it is a good end. A save whose result was unknown is found whole, or never made, at the
# device's next plug.
FLASH_REPORTS = {
    "not opened": ("Device not opened", False),
    "written back": ("Cut save written back", True),
    "set aside": ("Recovery copy set aside", False),
    "save held": ("Unknown save found whole", True),
    "save not held": ("Unknown save found not made", False),
}

# The lines an action shows at most: an export of hundreds of rides names a few of its files and
# counts the rest.
MAX_LINES = 12
# What a failed action shows when the code that failed gave no reason.
NO_REASON = UTF8("The device answered that the action failed, without a reason.")
# The most an export's progress shows before the export ends.
EXPORT_GAUGE_TOP = 0.99
# updateDevice's answers.
UPDATE_STARTED = 0
UPDATE_NOT_STARTED = 1
UPDATE_BUSY = 11


class Action:
    """One action the page started or tried to start, as the page shows it."""

    def __init__(self, title, interpret, then=None, parent=None):
        self.title = title
        self.state = RUNNING
        self.lines = []
        # Turns (client, result list) into (succeeded, lines to show).
        self.interpret = interpret
        # Starts the action that follows a success, given the client and this action, or None.
        self.then = then
        # The action this one completes: it ends as this one ends.
        self.parent = parent
        # True for an action that delivers no result list: it ends when its device is free.
        self.polled = False
        # Answers the progress the page sees of the client's action from what it wrote so far,
        # or None; the client's own measure counts where it is further on.
        self.gauge = None
        # The device the action runs on, as the page names it; empty for an action of no device.
        self.device = ""

    def finish(self, succeeded, lines):
        """succeeded: True, False, or None when the result is unknown until the next plug."""
        self.lines = _bounded(lines)
        _changed()
        if succeeded is None:
            self.state = UNKNOWN
            if UTF8(UNKNOWN_LINE) not in self.lines:
                self.lines.append(UTF8(UNKNOWN_LINE))
            return
        self.state = DONE if succeeded else FAILED
        # A failure always says why.
        if not succeeded and not any(line for line in self.lines if line):
            self.lines.append(NO_REASON)


def _bounded(lines):
    lines = list(lines)
    if len(lines) <= MAX_LINES:
        return lines
    return lines[:MAX_LINES - 1] + [UTF8("and %d lines more") % (len(lines) - MAX_LINES + 1)]


# The action whose result is awaited, with the client handle it runs on.
_waiting = None
_client = None
# The taker of the result of the page's own listing of the rides while it runs, and the start of
# the action that waits for its end.
_listing = None
_held = None
# How many of the latest actions the page shows.
HISTORY_LENGTH = 5
# The actions started or refused, newest first.
history = collections.deque(maxlen=HISTORY_LENGTH)
# How often an action started or ended: what the device holds, and what the page shows of it, can
# have changed each time, whichever page started the action.
_changes = 0


def changes():
    _show_flash_reports()
    return _changes


def reset():
    """Forgets every action shown or awaited, and the page's own listing with the action held
    for its end, as a new start of the program does."""
    global _waiting, _client, _listing, _held
    history.clear()
    _waiting = _client = _listing = _held = None
    _changed()


def _show_flash_reports():
    """Puts what the flash devices' recovery did at a plug or after a cut save among the
    statuses, under the heading of its device: a device held closed for a pending copy, a cut
    save written back, a copy set aside, or whether a save whose result was unknown reached the
    device. A device held closed is never shown otherwise."""
    reports = orvo.OrvoEnv().takeFlashReports()
    for what, device, text in zip(reports[0::3], reports[1::3], reports[2::3]):
        title, good = FLASH_REPORTS.get(UTF8(what), (UTF8(what), False))
        action = Action(UTF8(title), None)
        action.device = UTF8(device)
        history.appendleft(action)
        action.finish(good, [UTF8(text)])


def _changed():
    global _changes
    _changes += 1


def _show(action, client=None):
    """Puts the action at the top of the statuses, naming the device it runs on."""
    if client is not None:
        action.device = device_identity.text(client)
    history.appendleft(action)
    _changed()


def _log(text):
    orvo.OrvoEnv().appendLog(text.rstrip("\n") + "\n")


def _outcome(client, failed=False):
    """Whether the client's last action failed (its error flag, or failed when the answer alone
    says so), with the lines its device gives of it: why it failed (or that it gave no reason)
    first, then what it did otherwise than asked. Reading clears them with the error flag."""
    flagged, reason, notes = client.getOutcome()
    said = [UTF8(note) for note in notes]
    if flagged or failed:
        return True, [UTF8(reason) if flagged and reason else NO_REASON] + said
    return False, said


def _result(client, failed=False):
    """The client's last action as finish takes it, with its lines: True, False, or None when its
    result is unknown until the device's next plug, which then says it. Reading clears the flags."""
    if client.getResultUnknown():
        _outcome(client)
        return None, []
    failed, said = _outcome(client, failed)
    return not failed, said


def on_result(result):
    """The program's callable for every asynchronous result."""
    global _waiting, _listing
    if _listing is not None:
        take, _listing = _listing, None
        take(_client, list(result))
        _begin_held()
        return
    action, client = _waiting, _client
    if action is None:
        _log("result of an action the page did not start: %r" % (result,))
        return
    _waiting = None
    succeeded, lines = action.interpret(client, list(result))
    if succeeded and action.then is not None:
        # Not done yet: the following action decides.
        action.lines = list(lines)
        action.then(client, action)
        return
    action.finish(succeeded, lines)
    if action.parent is not None:
        action.parent.finish(succeeded, action.parent.lines + action.lines)


def _begin_held():
    """Begins the action held while the page's listing ran."""
    global _held
    begin, _held = _held, None
    # An action the page ended meanwhile (its client went) begins no more.
    if begin is not None and _waiting is not None:
        begin()


def _when_free(client, action, begin):
    """Shows the action and begins it: at once, or once the page's own listing of the rides,
    which holds the device a moment, has ended. Answers whether the action runs or waits to."""
    global _waiting, _client, _held
    _show(action, client)
    if _listing is None:
        return begin()
    _waiting, _client, _held = action, client, begin
    return True


def start(client, action, method, *arguments):
    """Starts client.<method>(*arguments, on_result) as the shown action; answers whether the
    device took it. A device that is busy or gone refuses, and the refusal is shown instead."""

    def begin():
        global _waiting, _client
        _waiting = None
        if not getattr(client, method)(*arguments, on_result):
            action.finish(False, [UTF8("The device did not take the action: it is busy or no longer connected.")])
            return False
        _waiting, _client = action, client
        return True

    return _when_free(client, action, begin)


def list_rides(client, take):
    """Lists the device's rides on its own thread, as no action the page shows: take(client,
    result) gets the result list. False when an action or a listing runs, or the device did not
    take it."""
    global _listing, _client
    if _listing is not None or _waiting is not None or not client.asyncListRides(on_result):
        return False
    _listing, _client = take, client
    return True


def listing():
    """Whether the page's own listing of the rides runs; one whose client is gone ends here, as
    it delivers no result."""
    global _listing
    if _listing is not None and not _client.isLive():
        _listing = None
        _begin_held()
    return _listing is not None


def _polled_end():
    """Ends the awaited update once its device is in service again, by the device's error flag:
    an update that goes on across a restart of the device delivers no result list."""
    global _waiting
    if _waiting is not None and _waiting.polled and _client.getState() == device_identity.STATE_IN_SERVICE:
        failed, said = _outcome(_client)
        _waiting.finish(not failed, said + _waiting.lines)
        _waiting = None


def _ends_with_its_device(action):
    """Whether the action ends when its device is no longer connected: one the page runs in turns
    itself, or an update, which the device runs while it is plugged. Any other action goes on in
    its client, and ends by the result the client delivers."""
    return action.interpret is None or action.polled


def waiting():
    """The action whose result is awaited. It ends as failed when its device went away and it
    ends with its device, or when its client is gone and so delivers no result. A client still
    there that gave up its device (an update whose device did not come back from its restart)
    says why; otherwise the line says that the device went."""
    global _waiting
    _polled_end()
    if _waiting is not None and (not _client.isLive() or (_ends_with_its_device(_waiting) and not _client.isExist())):
        gone = [UTF8("The device was disconnected.")]
        flagged, reason, notes = _client.getOutcome() if _client.isLive() else (False, "", [])
        if flagged and reason:
            gone = [UTF8(reason)] + [UTF8(note) for note in notes]
        _waiting.finish(False, gone)
        if _waiting.parent is not None:
            _waiting.parent.finish(False, _waiting.parent.lines + gone)
        _waiting = None
    return _waiting


def awaited_device_gone():
    """Whether the awaited action runs on in the client of a device no longer connected."""
    return waiting() is not None and not _client.isExist()


def progress():
    """The running action's progress from 0 to 1; -1 when none runs or none is known."""
    action = waiting()
    if action is None:
        return -1.0
    measured = _client.getProgress()
    seen = action.gauge() if action.gauge is not None else None
    return measured if seen is None else max(measured, seen)


def _plain(client, result):
    return _result(client)


def _plain_with(lines):
    """An action's end by its outcome, showing the lines either way."""

    def interpret(client, result):
        succeeded, said = _result(client)
        return succeeded, said + list(lines)

    return interpret


def _folder_files(folder):
    """The files of the folder and below it, by path, each with its size and change time."""
    files = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            try:
                status = os.lstat(path)
            except OSError:
                continue
            files[path] = (status.st_size, status.st_mtime_ns)
    return files


def _exported(folder, before):
    """The export's result: each file written, and each file that was in the folder already and
    is left as it was (a device writes no ride whose file is there the same)."""

    def interpret(client, result):
        files = [UTF8(path) for path in result]
        exportdir.publish(files)
        failed, said = _outcome(client)
        after = _folder_files(folder)
        # A device names the files of its rides that were there the same too.
        kept = sorted(path for path, status in before.items() if after.get(path) == status)
        unchanged = set(kept)
        files = [path for path in files if path not in unchanged]
        lines = said + [UTF8("%d files written to %s, %d files there already kept as they were") %
                        (len(files), folder, len(kept))]
        lines += [UTF8("written: %s") % os.path.relpath(path, folder) for path in files]
        lines += [UTF8("kept: %s") % os.path.relpath(path, folder) for path in kept]
        return not failed, lines

    return interpret


def _uploaded(client, result):
    path = UTF8(result[0]) if result else ""
    failed, said = _outcome(client)
    if not path:
        return False, said
    return True, [path] + said


# The file a profile passes through in the program's own folder on its way from the device.
PROFILE_FILE = "profile.xml"
# The file the changed profile goes to the device from.
CHANGED_PROFILE_FILE = "changed.xml"


def _profile_read(device, exchange, target, replace):
    """The read's result: the profile the device wrote into the program's own folder goes into
    the user's file target, which it replaces only when replace says the user agreed."""

    def interpret(client, result):
        failed, said = _outcome(client, not (result and result[0]))
        source = os.path.join(exchange.name, PROFILE_FILE)
        if failed:
            exchange.cleanup()
            return False, said + [target]
        values = profile.read(source)
        placed = exportdir.place(source, target, replace)
        exchange.cleanup()
        if not placed:
            return False, [target, UTF8("The profile was read, but the file %s could not be written; a file that "
                                        "came there meanwhile is kept as it was.") % target]
        profile.remember(device, values)
        return True, [target] + said

    return interpret


def read_profile(client, target, replace):
    """Reads the device's profile into the file target of the export folder, replacing a file
    there only when replace says the user agreed."""
    exchange = profile.exchange()
    return start(client, Action(UTF8("Read profile"), _profile_read(device_identity.plugged(client), exchange, target,
                                                                     replace)),
                 "asyncReadDeviceProfile", os.path.join(exchange.name, PROFILE_FILE))


def _read_before_write(client, result):
    failed, said = _outcome(client, not (result and result[0]))
    if not failed:
        return True, said
    return False, said + [UTF8("The device's profile could not be read before the write; nothing was written.")]


def _profile_written(device, exchange, values, changed):
    def interpret(client, result):
        failed, said = _outcome(client, not (result and result[0]))
        exchange.cleanup()
        if not failed:
            profile.remember(device, values)
        return not failed, said + [UTF8("%s: %s") % (name, value) for name, value in changed]

    return interpret


def _write_changes(device, exchange, changed):
    """Sets the changed fields in the profile the device gave just now and writes that back,
    once the device is still the one the write began on."""

    def then(client, reading):
        reading.finish(True, reading.lines)
        current = profile.read(os.path.join(exchange.name, PROFILE_FILE))
        target = os.path.join(exchange.name, CHANGED_PROFILE_FILE)
        reason = None
        if not client.isExist() or device_identity.plugged(client) != device:
            reason = UTF8("The device is no longer the one the write began on; nothing was written.")
        elif current is None:
            reason = UTF8("The device gave no profile; nothing was written.")
        if reason is None:
            values = profile.merged(current, changed)
            if profile.write(target, values):
                start(client, Action(UTF8("Write profile"), _profile_written(device, exchange, values, changed),
                                     _finalize_on_flash(client)), "asyncWriteDeviceProfile", target)
                return
            reason = UTF8("The changed profile could not be prepared; nothing was written.")
        exchange.cleanup()
        refused = Action(UTF8("Write profile"), None)
        # Named as the read before it: the device may no longer answer as it did.
        refused.device = reading.device
        _show(refused)
        refused.finish(False, [reason])

    return then


def write_profile(client, changed):
    """Writes the changed (name, value) pairs onto the device's profile as the device holds it
    right before the write: read first, changed in the program's own folder, written from
    there; a flash device then writes its image back (finalize)."""
    exchange = profile.exchange()
    device = device_identity.plugged(client)
    reading = Action(UTF8("Read the profile before the write"), _read_before_write,
                     _write_changes(device, exchange, changed))
    return start(client, reading, "asyncReadDeviceProfile", os.path.join(exchange.name, PROFILE_FILE))


def _files_written(folder, before, rides):
    """The share of the rides whose files the export wrote so far: each ride's file is new or
    changed in the folder. Short of 1 until the export ends, as a ride may have more files."""

    def gauge():
        if not rides:
            return None
        written = sum(1 for path, status in _folder_files(folder).items() if before.get(path) != status)
        return min(written / rides, EXPORT_GAUGE_TOP)

    return gauge


def export_rides(client, folder, rides):
    """Exports the device's rides, of which the page holds rides (0 while it holds none), into
    the folder."""
    # Made here, so that the folder has the user's modes whichever family writes into it.
    exportdir.make_folder(folder)
    before = _folder_files(folder)
    action = Action(UTF8("Export rides"), _exported(folder, before))
    action.gauge = _files_written(folder, before, rides)
    return start(client, action, "asyncExportTrack", folder)


def make_upload_package(client):
    return start(client, Action(UTF8("Upload package"), _uploaded), "asyncPrepareUploadData")


def _finalize(client, parent):
    if not start(client, Action(UTF8("Finalize the device"), _plain, parent=parent), "asyncFinalize"):
        parent.finish(False, parent.lines + history[0].lines)


def _finalize_on_flash(client):
    """A flash device changes its image in memory; only a finalize writes it to the device, so
    an action there is done only once the finalize is."""
    return _finalize if client.getServiceType() == device_identity.SERVICE_SCSI else None


def import_share(client, package):
    """Imports the share package; a flash device then writes its image back (finalize)."""
    return start(client, Action(UTF8("Share import"), _plain, _finalize_on_flash(client)), "asyncImportDownloadZip",
                 package)


def import_share_whole(client, package):
    """The PSF 1.5 flash family's share import, which writes the device's image as it ends."""
    return start(client, Action(UTF8("Share import"), _plain_with([package])), "asyncNewSetShareData", package)


def delete_rides(client, identities, names):
    """Deletes the rides of the identities the page showed, which it names by names; the device
    refuses them all when one is no longer there."""
    return start(client, Action(UTF8("Delete rides"), _plain_with(names)), "asyncDeleteHistory", identities)


def delete_every_ride(client):
    """Deletes every ride the device holds, on the device's own thread with its progress."""
    return start(client, Action(UTF8("Delete every ride"), _plain), "asyncDeleteEveryRide")


def eject(client):
    return start(client, Action(UTF8("Eject"), _plain), "asyncEjectDevice")


def _log_exported(path):
    """The log export's end: done only when the export says it wrote the file. A file that is
    there otherwise may be one someone else put there meanwhile."""

    def interpret(client, result):
        succeeded, said = _result(client)
        if succeeded:
            exportdir.publish([path])
        return succeeded, said + [path]

    return interpret


def export_log(client, path):
    """Packs the program's logs, with the device's flash where it keeps one, into a new file at
    path, on the device's own thread. Answers the action shown, which ends as the export does."""
    action = Action(UTF8("Export log"), _log_exported(path))
    start(client, action, "asyncExportLog", path)
    return action


def ended(action):
    """Whether the action is over, its client's end seen too: one whose client went delivers no
    result, and ends as the page's statuses end it."""
    waiting()
    return action.state != RUNNING


def write_languages(client, codes):
    return start(client, Action(UTF8("Write languages"), _plain_with([", ".join(codes)])), "asyncMakelanfile", codes)


def update(client, component, label, path):
    """Starts the update of one component from the package file on the device's own thread; it
    runs until the device is in service again, or until its result arrives."""
    action = Action(UTF8("Update %s") % label, _plain_with([path]))
    action.lines = [path]
    action.polled = True

    def begin():
        global _waiting, _client
        _waiting = None
        # No language is named: the device keeps the languages it holds.
        code = client.updateDevice(component, path, "")
        if code == UPDATE_STARTED:
            _waiting, _client = action, client
            return True
        reasons = {
            UPDATE_NOT_STARTED: UTF8("The device did not start the update: it does not take this package."),
            UPDATE_BUSY: UTF8("The device is busy with another action."),
        }
        # A busy device's outcome is that of the action it runs.
        flagged, said = _outcome(client) if code != UPDATE_BUSY else (False, [])
        if not flagged:
            said = [reasons.get(code, UTF8("The device is no longer connected."))]
        action.finish(False, said + [path])
        return False

    return _when_free(client, action, begin)
