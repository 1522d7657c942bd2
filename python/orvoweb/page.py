"""The page: the current device (model, id, versions and rides), what became of the latest
actions, and the forms of the actions the device's family runs, made from the templates.

The page shows what it holds of the device and never waits for one: the rides as the device
last listed them (orvoweb.rides), the versions and capability as they were read once for the
plug, and the actions as the page follows them."""

import json
import secrets

import orvo
from orvoweb import actions, exportdir, families, forms, formkeys, profile, rides, settings
from orvoweb import device as device_identity
from orvoweb.i18n import UTF8
from orvoweb.templates import Markup, escape, fill, join

TITLE = "Tarvex Orvo 2-My Device Manager"
# Milliseconds between the page's questions whether the device or its action changed: often
# enough that a step of a long action that lasts a second shows in its progress bar.
FOLLOW_MS = 500
# The version texts the page lists, by their label and the client's getter.
VERSIONS = (("Firmware", "getTotal"), ("Application", "getAP"), ("System", "getOS"), ("Launcher", "getLaunchsec"),
            ("Boot loader", "getBootloader"))
# What each form holds until the user changes it.
FORM_DEFAULTS = {"folder": "rides", "package": "", "file": "profile.xml", "update": "", "languages": "", "log": "log.zip"}

# What the page read of the plugged device once for its plug, and again after each action (an
# update changes them): the versions and the capability.
_overview = {}
# The items of the rides the page holds, made once for their listing: a thousand rides take the
# page longer to write than all the rest. The listing's list, whether each ride carries its
# choice, and the HTML.
_ride_items_made = (None, False, "")
# The details of the plugged device as a page showed them, with a stand-in for the form key:
# pages asked while nothing they show changed (fifty tabs at once) take them with a key of their
# own. What they show depended on, and the HTML.
_details_made = (None, "")
# Stands in for the form key in the details made: a random text no page holds otherwise.
_KEY_STAND_IN = secrets.token_hex(formkeys.KEY_BYTES)
# The attributes of the note that stands in for the list of rides: while they are listed, and
# when they cannot be.
_LISTING = Markup(' class="listing"')
_REFUSED = Markup(' class="refused" role="alert"')


def _no_device_html():
    """The tray program serves no device by design: its page leads to the daemon's."""
    if not settings.for_user():
        return UTF8("No device connected")
    return fill("no_device", text=UTF8("No device connected here: devices are served by orvo-daemon, on its own page"),
                address="http://127.0.0.1:%s/" % settings.daemon_port())


def _restarted_html():
    """What an open page says once its program answers that its token is no longer valid: the
    program was started anew, with a new token, and how to open the page again."""
    if settings.for_user():
        return UTF8("The program was restarted, so this page no longer works. Open it again from the address "
                    "the program printed at its start, with its new token.")
    said = "orvo-daemon was restarted, so this page no longer works. Open it again from the address the daemon " \
           "printed at its start, with its new token"
    port = settings.tray_page_port()
    if port is None:
        return UTF8(said + ".")
    return fill("reopen", text=UTF8(said + ", or through the tray program's page:"),
                address="http://127.0.0.1:%s/daemon" % port)


def _read_overview(client):
    versions = []
    for label, getter in VERSIONS:
        # Inquiry fields come padded, and a device without the field answers header bytes there.
        version = "".join(c for c in UTF8(getattr(client, getter)()) if c.isprintable()).strip()
        if version:
            versions.append(fill("version", label=UTF8(label), version=version))
    capability = UTF8(client.getCapability()).strip()
    if capability:
        capability = fill("capability", label=UTF8("Capability"), capability=capability)
    return join(versions), capability


def _overview_of(client):
    """The versions and the capability of the plugged device, read at the first page of its plug
    and after each action."""
    key = (device_identity.plugged(client), actions.changes())
    if key not in _overview:
        _overview.clear()
        _overview[key] = _read_overview(client)
    return _overview[key]


def _ride_label(ride):
    """A ride by its name, or the picture of its name where the device keeps only that, then
    what the device lists of it: its start, how long it lasted and how far it went, so that
    rides of one name are told apart."""
    name = ride.title()
    if not ride.name and ride.picture:
        name = fill("ride_picture", picture=ride.picture_base64(), name=name)
    facts = [("ride-start", ride.started()), ("ride-duration", ride.duration()), ("ride-distance", ride.kilometres())]
    return fill("ride_label", name=name, facts=join(
        fill("ride_fact", kind=kind, text=text) for kind, text in facts if text))


def _rides_note(client, held):
    """What the page says instead of the list of rides; empty when it lists them."""
    if forms.busy(client):
        return fill("rides_note", kind="", text=UTF8("The device is busy; its rides are listed once it is free."))
    if held == rides.PENDING:
        return fill("rides_note", kind=_LISTING, text=UTF8("The rides are being read from the device."))
    if held == rides.REFUSED:
        return fill("rides_note", kind=_REFUSED, text=UTF8("The device did not list its rides: it cannot be used now."))
    if held is None:
        return fill("rides_note", kind=_REFUSED, text=UTF8(rides.UNREADABLE))
    if not held:
        return fill("rides_note", kind="", text=UTF8("No rides on the device."))
    return ""


def _rides_html(client, held, refusal, identity):
    """The rides, listed once: where the device deletes single rides, each with its choice,
    carrying its identity, so that rides of one name are told apart. The deletion of every ride
    comes first, so that it is at hand however many rides follow. A device whose rides cannot
    be listed is offered neither deletion."""
    note = _rides_note(client, held)
    every = ""
    if isinstance(held, list) or forms.busy(client):
        every = fill("delete_every_ride", identity=identity, button=UTF8("Delete every ride"),
                     refusal=_refusal_html(refusal, "delete-history"))
    if note:
        return every + note
    chosen = families.deletes_chosen_rides(client)
    items = _ride_items(held, chosen)
    if not chosen:
        return every + fill("rides", rides=items)
    return every + fill("delete_rides", identity=identity, rides=items, button=UTF8("Delete the chosen rides"),
                        refusal=_refusal_html(refusal, "delete"))


def _ride_items(held, chosen):
    """The items of the rides held, each with its choice, carrying its identity, where chosen
    says the device deletes single rides; made again only for another listing."""
    global _ride_items_made
    if _ride_items_made[0] is not held or _ride_items_made[1] != chosen:
        if chosen:
            items = join(fill("ride_choice", identity=ride.identity, label=_ride_label(ride)) for ride in held)
        else:
            items = join(fill("ride", label=_ride_label(ride)) for ride in held)
        _ride_items_made = (held, chosen, items)
    return _ride_items_made[2]


def _lines_html(lines):
    if not lines:
        return ""
    return fill("lines", lines=join(fill("line", text=line) for line in lines))


def _action_html(action):
    return fill("action", state=action.state, title=action.title, state_text=UTF8(action.state),
                lines=_lines_html(action.lines))


def _progress_html():
    """The running action's progress, as the client measures it (or the page, from what the
    action wrote so far); a bar without a value while none is known, which the page's script
    fills."""
    if actions.waiting() is None:
        return ""
    progress = actions.progress()
    if progress < 0:
        return fill("progress_unknown")
    return fill("progress", percent=int(round(min(progress, 1.0) * 100)))


def _status_html():
    """What became of the latest actions, newest first, under a heading that names the device of
    each run of them: those of a device plugged before are never shown as the plugged one's."""
    if not actions.history:
        return ""
    shown = []
    device = None
    for action in actions.history:
        if action.device != device:
            device = action.device
            shown.append(fill("action_device", device=UTF8("Results of the %s") % device))
        shown.append(_action_html(action))
    return fill("status", progress=_progress_html(), actions=join(shown))


def _profile_values(client, refusal):
    """The profile's fields to show, each as sent and as shown: those the user sent with a
    refused write, else those the device gave when this page last read its profile since it was
    plugged; none for a device whose profile this page has not read since. A file of the export
    folder may hold another device's profile, or one from before the program started."""
    given = profile.given(device_identity.plugged(client))
    if given and refusal is not None and refusal.form_id == "profile":
        sent = forms.form_fields(refusal.form, forms.PROFILE_FIELD)
        if sent:
            shown = dict(forms.form_fields(refusal.form, forms.SHOWN_FIELD))
            return [(name, value, shown.get(name, "")) for name, value in sent]
    return [(name, value, value) for name, value in given.items()]


def _profile_input_html(name, value, shown, listed):
    """A field of the profile as the user changes it: a text, or where the device stores one of
    a closed set (listed, as (value, label) pairs), a choice of those values. A value the device
    gave that the set lacks stays first among the choices, so that the form sent as it came keeps
    it."""
    names = dict(name=name, field=forms.PROFILE_FIELD + name, shown_field=forms.SHOWN_FIELD + name, shown=shown)
    if listed is None:
        return fill("profile_field", value=value, **names)
    if value not in [choice for choice, _ in listed]:
        listed = [(value, value)] + listed
    options = join(fill("option_selected" if choice == value else "option", value=choice, label=label or choice)
                   for choice, label in listed)
    return fill("profile_choice", options=options, **names)


def _profile_write_html(client, refusal, identity):
    """The form that writes the fields the page showed; a device whose profile this page has not
    read since it was plugged gets none, only the way to read it."""
    values = _profile_values(client, refusal)
    if not values:
        return fill("profile_hint",
                    text=UTF8("The profile has not been read since the device was plugged in. Read the profile to "
                              "see and change its fields."),
                    refusal=_refusal_html(refusal, "profile"))
    choices = profile.choices(client)
    rows = join(_profile_input_html(name, value, shown, choices.get(name)) for name, value, shown in values)
    return fill("profile", identity=identity, legend=UTF8("The profile's fields"), fields=rows,
                button=UTF8("Write profile"), refusal=_refusal_html(refusal, "profile"))


def _notice_html(client):
    """What the user must know of the device beyond an action's result, such as a copy of its
    content the program kept on the computer."""
    notice = UTF8(client.getNotice())
    if not notice:
        return ""
    return fill("notice", label=UTF8("Notice"), notice=notice)


def _identity_html(client, form_key):
    """The hidden fields that tell the server which device the page showed the form for, and
    the key by which the form acts at most once."""
    model, uuid = device_identity.identity(client)
    fields = [("device_id", uuid), ("device_model", model), (forms.FORM_KEY_FIELD, form_key)]
    return join(fill("hidden", name=name, value=value) for name, value in fields)


def _update_html(client, refusal, identity):
    options = join(fill("option", value=component, label=UTF8(families.COMPONENTS[component][0]))
                   for component in families.updates(client))
    return fill("update", identity=identity, label=UTF8("Update"), options=options,
                package_label=UTF8("Package file"), package=_field(refusal, "update"),
                button=UTF8("Update the device"), refusal=_refusal_html(refusal, "update"))


def _languages_html(client, refusal, identity):
    if not families.writes_languages(client):
        return ""
    return fill("languages", identity=identity, label=UTF8("Languages (three-letter codes)"),
                languages=_field(refusal, "languages"), example=forms.language_example(),
                button=UTF8("Write the languages"),
                refusal=_refusal_html(refusal, "languages"))


def _eject_html(client, identity):
    if not families.ejects(client):
        return ""
    return fill("eject", identity=identity, button=UTF8("Eject"))


def _log_html(refusal, identity):
    return fill("log", identity=identity, label=UTF8("Log package"), log=_field(refusal, "log"),
                button=UTF8("Export the log"), refusal=_refusal_html(refusal, "log"))


def _export_html(held, refusal, identity):
    """The export of the rides; none for a device that cannot read its list of rides."""
    if held is None:
        return ""
    return fill("export", identity=identity, label=UTF8("Folder"), folder=_field(refusal, "folder"),
                button=UTF8("Export rides"), refusal=_refusal_html(refusal, "export"))


def _confirmation_html(refusal):
    """The question a form that erases something asks before it runs: it says what will be
    erased and sends the same form again once confirmed."""
    if refusal is None or not refusal.confirm:
        return ""
    fields = join(fill("hidden", name=name, value=value) for name, values in refusal.fields for value in values)
    return fill("confirm", question=refusal.text, path=refusal.path, fields=fields,
                yes=UTF8("Yes, erase it"), no=UTF8("Cancel"))


def _refusal_html(refusal, form_id):
    """The reason a form was refused, shown beside that form only."""
    if refusal is None or refusal.confirm or refusal.form_id != form_id:
        return ""
    return fill("refusal", text=refusal.text)


def _field(refusal, name):
    """A form field's value: what the user sent with a refused form, else its default."""
    if refusal is not None and name in refusal.form:
        return refusal.form[name]
    return FORM_DEFAULTS[name]


def _shown_state(client):
    """What the details show depends on, besides the page's files and settings: the device as
    plugged, how often an action started or ended (the rides, versions, profile and statuses
    change only then), the listings taken, whether the device is busy, the running action's
    progress, and the device's notice."""
    return (device_identity.plugged(client), actions.changes(), rides.taken(), forms.busy(client), actions.progress(),
            UTF8(client.getNotice()))


def _details(client, refusal):
    """The details of the plugged device with a form key of their own; made anew whenever what
    they show may have changed, and for every refused form."""
    global _details_made
    form_key = formkeys.give()
    if refusal is not None:
        return _details_html(client, refusal, form_key)
    shown = _shown_state(client)
    if _details_made[0] != shown:
        _details_made = (shown, _details_html(client, None, _KEY_STAND_IN))
    return Markup(_details_made[1].replace(_KEY_STAND_IN, escape(form_key)))


def _details_html(client, refusal, form_key):
    held = rides.held(client)
    identity = _identity_html(client, form_key)
    versions, capability = _overview_of(client)
    return fill(
        "details",
        capability=capability,
        notice=_notice_html(client),
        confirmation=_confirmation_html(refusal),
        more_forms=_update_html(client, refusal, identity) + _languages_html(client, refusal, identity) +
        _eject_html(client, identity) + _log_html(refusal, identity),
        identity=identity,
        id_label=UTF8("Device id"),
        uuid=UTF8(client.getUUID()),
        versions_label=UTF8("Versions"),
        versions=versions,
        rides_label=UTF8("Rides"),
        rides=_rides_html(client, held, refusal, identity),
        status=_status_html(),
        actions_label=UTF8("Actions"),
        folder_text=UTF8("Files are written to and read from the export folder"),
        export_folder=exportdir.root(),
        upload_button=UTF8("Make upload package"),
        package_label=UTF8("Share package" if families.imports_routes(client) else "Share package (its workouts)"),
        import_button=UTF8("Import share package"),
        profile_label=UTF8("Profile file"),
        read_button=UTF8("Read profile"),
        export=_export_html(held, refusal, identity),
        package=_field(refusal, "package"),
        profile_file=_field(refusal, "file"),
        import_refusal=_refusal_html(refusal, "import"),
        profile_read_refusal=_refusal_html(refusal, "profile-read"),
        profile_write=_profile_write_html(client, refusal, identity),
    )


def followed(client):
    """What the page's script compares to tell that the page is out of date: the device plugged
    (empty for none), whether an action runs, how often an action started or ended (in this page
    or another), since each may have changed what the device holds, and how many listings of the
    rides the page took. The page carries it as it was when the page was made, so that a change
    before the script's first question is seen too."""
    present = client.isExist()
    device = device_identity.text(client) if present else ""
    working = present and forms.busy(client) or actions.waiting() is not None
    return [device, working, actions.changes(), rides.taken()]


def page(refusal=None):
    """The home page; a refused form is shown with the values sent and the reason beside it. A
    refusal of the whole page (the device is gone, another one or busy) is shown above the
    device; without a device the page still shows what became of the latest actions."""
    client = orvo.OrvoClient()
    rides.follow(client)
    present = client.isExist()
    return fill(
        "page",
        follow_ms=FOLLOW_MS,
        followed=json.dumps(followed(client)),
        title=UTF8(TITLE),
        silent=UTF8("The program does not answer: it stopped, or it is starting again."),
        restarted=_restarted_html(),
        version_label=UTF8("Version"),
        version=settings.env().getVersion(),
        device_label=UTF8("Device"),
        device=UTF8(client.getName()) if present else _no_device_html(),
        refusal=_refusal_html(refusal, forms.PAGE_NOTICE),
        details=_details(client, refusal) if present else _status_html(),
    )
