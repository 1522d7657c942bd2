"""The page's forms: reading what a form sent, and why the page refuses it.

Each form's reader answers the start of its action, or the reason the form is refused (a
Confirm for a form that erases, until the user confirmed it). The refusals that concern the
whole page come before any reader: a form acts only on the device the page showed it for, at
most once, and only while that device is free."""

import os
import urllib.parse

from orvoweb import actions, exportdir, families, formkeys, profile, rides, server, settings
from orvoweb import device as device_identity
from orvoweb.i18n import UTF8

# The hidden field of every form that holds the page's form key: a form acts at most once.
FORM_KEY_FIELD = "form_key"
# The refusals that concern no single form but the whole page: they are shown above the device.
PAGE_NOTICE = "page"
# The form field of a profile value is its name behind this prefix; the value the page showed
# for it travels in a hidden field behind the other, so that the write takes only what the user
# changed, whatever the device or another page did meanwhile.
PROFILE_FIELD = "field."
SHOWN_FIELD = "shown."
# The labels the page shows for the fields that name a file or folder of the export folder: a
# name the folder takes no such file or folder of is refused with its field's label.
NAME_FIELDS = {"folder": "Folder", "package": "Share package", "update": "Package file", "file": "Profile file",
               "log": "Log package"}
# The entry of a form read() read that names the fields whose value came as bytes that are not
# UTF-8 text; no form has a field of that name.
NOT_UTF8 = "not_utf8"
# The languages the language field's example names, by their English names: the language
# packages name their files by the codes the program's language map gives them.
EXAMPLE_LANGUAGES = ("English", "German")


def read(environ):
    """The posted form's fields, first value each; None for a body that is too long or whose
    length is not a number."""
    try:
        length = int(environ.get("CONTENT_LENGTH") or "0")
    except ValueError:
        return None
    if length < 0 or length > server.MAX_BODY_BYTES:
        return None
    body = environ["wsgi.input"].read(length) if length else b""
    fields = urllib.parse.parse_qs(body.decode("utf-8", errors="replace"), keep_blank_values=True)
    environ["orvo.fields"] = [(name, values) for name, values in fields.items() if name != "confirmed"]
    form = {name: values[0] for name, values in fields.items()}
    # The rides to delete are the one field that comes many times.
    form["ride"] = fields.get("ride", [])
    form[NOT_UTF8] = _not_utf8(body)
    return form


def _not_utf8(body):
    """The names of the fields of the form body whose value is bytes that are not UTF-8 text:
    read() gives each such byte as U+FFFD, which is no letter the user typed."""
    names = set()
    # Latin-1 keeps each byte, raw or %-escaped, as the letter of its number.
    for name, value in urllib.parse.parse_qsl(body.decode("latin-1"), keep_blank_values=True, encoding="latin-1"):
        try:
            value.encode("latin-1").decode("utf-8")
        except UnicodeDecodeError:
            names.add(name.encode("latin-1").decode("utf-8", errors="replace"))
    return names


def fields(environ):
    """Every field of the posted form with all its values, as read() read them."""
    return environ.get("orvo.fields", [])


class Refusal:
    """A form the page refused: which form, why, and the values the user sent. A confirmation
    is a refusal until the user confirms: it also carries the route and every value sent."""

    def __init__(self, form_id, text, form, confirm=False, path="", fields=()):
        self.form_id = form_id
        self.text = text
        self.form = form
        self.confirm = confirm
        self.path = path
        self.fields = fields


class Confirm:
    """A reader's answer for a form that erases: the question to ask first."""

    def __init__(self, text):
        self.text = text


def _file_refusal(name, must_exist):
    """Why the name gives no file of the export folder (exportdir.resolve_file answered None)."""
    path = exportdir.resolve(name)
    if not name:
        return UTF8("Give the name of a file in the export folder.")
    if path is None:
        return UTF8('"%s" is not a name inside the export folder.') % name
    if path == exportdir.root() or os.path.isdir(path):
        return UTF8('"%s" is a folder, not a file.') % name
    if must_exist:
        return UTF8('The file "%s" does not exist in the export folder.') % name
    return UTF8('The file "%s" cannot be made in the export folder.') % name


def _name(form, field):
    """The name the form's field gives in the export folder, and why the folder takes no file or
    folder of that name (None when it may): the reason names the field, not the name, which may
    show as another."""
    name = form.get(field, "").strip()
    problem = exportdir.name_problem(name)
    if problem is None:
        return name, None
    return name, UTF8('The name given as "%s" %s; nothing was done.') % (UTF8(NAME_FIELDS[field]), UTF8(problem))


def export(client, form):
    name, refusal = _name(form, "folder")
    if refusal:
        return None, refusal
    folder = exportdir.resolve(name)
    if folder is None:
        return None, UTF8('"%s" is not a folder name inside the export folder.') % name
    held = rides.held(client)
    if held is None:
        return None, UTF8(rides.UNREADABLE)
    count = len(held) if isinstance(held, list) else 0
    return lambda: actions.export_rides(client, folder, count), None


def upload(client, form):
    return lambda: actions.make_upload_package(client), None


def _file(form, field, must_exist):
    """The file the form's field names in the export folder, or the reason there is none."""
    name, refusal = _name(form, field)
    if refusal:
        return None, refusal
    path = exportdir.resolve_file(name, must_exist=must_exist)
    return (path, None) if path else (None, _file_refusal(name, must_exist))


def import_share(client, form):
    package, refusal = _file(form, "package", must_exist=True)
    if refusal:
        return None, refusal
    if not families.imports_routes(client) and not families.holds_workouts(package):
        return None, UTF8('This device takes only the workouts of a share package, and "%s" holds none; '
                          'its routes cannot be imported here.') % form.get("package", "")
    if families.imports_whole(client):
        return lambda: actions.import_share_whole(client, package), None
    return lambda: actions.import_share(client, package), None


def delete(client, form):
    identities = form.get("ride", [])
    if not identities:
        return None, UTF8("Choose the rides to delete.")
    return lambda: actions.delete_rides(client, identities, _chosen_names(client, identities)), None


def _chosen_names(client, identities):
    """The rides the identities name, as the page lists them; a note for each the page does not
    hold as the device's now."""
    listed = rides.by_identity(client)
    gone = UTF8("A ride the page showed that the device no longer holds")
    return [" ".join(filter(None, (listed[identity].title(), listed[identity].started())))
            if identity in listed else gone for identity in identities]


def _confirmed(form):
    return form.get("confirmed") == "yes"


def delete_history(client, form):
    held = rides.held(client)
    if held is None:
        return None, UTF8(rides.UNREADABLE)
    if not _confirmed(form):
        if not isinstance(held, list):
            return None, Confirm(UTF8("This erases every ride on the device; they cannot be restored."))
        return None, Confirm(UTF8("This erases every ride on the device (%d rides); they cannot be restored.") %
                             len(held))
    return lambda: actions.delete_every_ride(client), None


def update(client, form):
    component = form.get("component", "")
    if component not in families.updates(client):
        return None, UTF8("This device takes no update of that kind.")
    package, refusal = _file(form, "update", must_exist=True)
    if refusal:
        return None, refusal
    label, erased = families.COMPONENTS[component]
    if not _confirmed(form):
        return None, Confirm(
            UTF8('Updating the %s from "%s" erases %s and writes the package in its place. The device restarts; '
                 'do not unplug it until the update is done.') % (label, form.get("update", ""), erased))
    return lambda: actions.update(client, component, label, package), None


def language_example():
    """Codes of the language field that the language packages use, as the field's example."""
    return ",".join(UTF8(settings.env().languageCode(name)) for name in EXAMPLE_LANGUAGES)


def languages(client, form):
    codes = [code.strip() for code in form.get("languages", "").split(",") if code.strip()]
    if not codes or not families.writes_languages(client):
        return None, UTF8("Give the languages as three-letter codes, such as %s.") % language_example()
    wrong = [code for code in codes if len(code) != 3 or not code.isascii() or not code.isalpha()]
    if wrong:
        return None, UTF8('"%s" is not a three-letter language code.') % wrong[0]
    # A code given twice is one language of the set.
    codes = list(dict.fromkeys(codes))
    if not _confirmed(form):
        return None, Confirm(UTF8("Writing the languages %s replaces every language on the device with these; "
                                  "a language left out is gone from the device.") % ", ".join(codes))
    return lambda: actions.write_languages(client, codes), None


def eject(client, form):
    return lambda: actions.eject(client), None


def export_log(client, form):
    """Packs the program's logs into a new file of the export folder; a file there is never
    replaced."""
    path, refusal = _file(form, "log", must_exist=False)
    if refusal:
        return None, refusal
    if os.path.lexists(path):
        return None, UTF8('The file "%s" exists already; give the name of a new file.') % form.get("log", "")
    return lambda: actions.export_log(client, path), None


def read_profile(client, form):
    """Reads the profile into the named file of the export folder; a file there is the user's,
    replaced only once the user confirmed it."""
    target, refusal = _file(form, "file", must_exist=False)
    if refusal:
        return None, refusal
    replace = os.path.lexists(target)
    if replace and not _confirmed(form):
        return None, Confirm(UTF8('The file "%s" is in the export folder already; reading the profile replaces it '
                                 'with the profile.') % form.get("file", ""))
    return lambda: actions.read_profile(client, target, replace), None


def write_profile(client, form):
    """Writes the fields the user changed from those the page showed onto the device's profile
    as it is then; only a device whose profile this page showed, and only changed values,
    which are checked against their fields."""
    shown = form_fields(form, SHOWN_FIELD)
    given = profile.given(device_identity.plugged(client))
    if not given:
        return None, _unshown_profile_refusal(form, shown)
    if not shown:
        return None, UTF8("The form did not say which values it showed; nothing was written. "
                          "Send it again from the page below.")
    changed = profile.changes(form_fields(form, PROFILE_FIELD), dict(shown))
    if not changed:
        return None, UTF8("No field differs from what the page showed; nothing was written.")
    refusal = _not_utf8_refusal(form, changed) or profile.refusal(client, changed, given)
    return (None, refusal) if refusal else (lambda: actions.write_profile(client, changed), None)


def _not_utf8_refusal(form, changed):
    """Why the changed (name, value) pairs cannot be written: naming each field whose value came
    as bytes that are not UTF-8 text, which would reach the device as U+FFFD in place of the
    letters meant; None when every one came as UTF-8."""
    garbled = [name for name, _ in changed if PROFILE_FIELD + name in form.get(NOT_UTF8, ())]
    if not garbled:
        return None
    return UTF8("The value of the field %s came as bytes that are not UTF-8 text; nothing was written. "
                "Send it again from a page in UTF-8.") % UTF8(", ").join(UTF8('"%s"') % name for name in garbled)


def _unshown_profile_refusal(form, shown):
    """Why a profile form does not write a device whose profile this page has not read since it
    was plugged: the form was made for the device as it was plugged before, or for another. The
    page below shows no field of it, so the refusal names what the user typed into the form."""
    refused = UTF8("This page has not shown the profile of this device; nothing was written. Read the profile first")
    typed = profile.changes(form_fields(form, PROFILE_FIELD), dict(shown))
    if not typed:
        return refused + UTF8(".")
    return refused + UTF8(", then set again what you typed: %s.") % UTF8(", ").join(
        UTF8('"%s" to "%s"') % (name, value) for name, value in typed)


def shown_device_refusal(client, form):
    """Why the form may not act on the plugged device: there is none, or it is not the device
    the page showed the form for. None when it is. A refusal names the device the form was for:
    the page that comes back shows the forms of another device, or none."""
    shown = (form.get("device_model", ""), form.get("device_id", ""))
    if not client.isExist():
        if not any(shown):
            return UTF8("No device is connected any more; nothing was done.")
        return UTF8("No device is connected any more: the form was for the %s (id %s); nothing was done.") % shown
    plugged = device_identity.identity(client)
    if shown == plugged:
        return None
    if not any(shown):
        return UTF8("The form did not say which device it was shown for; nothing was done. "
                    "Send it again from the page below.")
    return UTF8('The page showed the %s (id %s), but the %s (id %s) is connected now; nothing was done. '
                'Check the page below and send the form again.') % (shown + plugged)


def form_key_refusal(form):
    """Why the form acts no more: its key was used by an action already, or is none this
    program gave (the page is older than the program or than many pages made since). None for a
    key that is fresh."""
    found = formkeys.state(form.get(FORM_KEY_FIELD, ""))
    if found == formkeys.FRESH:
        return None
    if found == formkeys.USED:
        return UTF8("This form was sent already, and a form acts once; nothing was done again. "
                    "What became of it is shown below.")
    return UTF8("This form is from an out-of-date page; nothing was done. Send it again from the page below.")


def busy_refusal(client):
    """Why the device takes no action now: one runs on it. None when it is free."""
    running = actions.waiting()
    if running is not None and actions.awaited_device_gone():
        return UTF8('The %s was unplugged during "%s", which its connection still finishes; nothing was done. '
                    'Send the form again once that is over.') % (running.device, running.title)
    if running is not None:
        return UTF8('The device is busy with "%s"; nothing was done. Send the form again once that is over.') % (
            running.title)
    if busy(client):
        return UTF8("The device is busy; nothing was done. Send the form again once it is free.")
    return None


def form_fields(form, prefix):
    """The (name, value) pairs of the form's fields whose names start with prefix, less it."""
    return [(name[len(prefix):], value) for name, value in form.items() if name.startswith(prefix)]


def busy(client):
    """Whether an action runs on the device, the page's own listing of its rides aside."""
    idle = client.getState() == device_identity.STATE_IN_SERVICE
    return actions.waiting() is not None or (not idle and not actions.listing())
