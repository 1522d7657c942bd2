"""The page's routes: the home page, what its script follows, its files, and a route per form,
which starts the form's action on the device and sends the browser back to the home page; that
page shows the action as running until its result arrives. Every route answers only requests the
server admitted (orvoweb.access)."""

import json
import os
import traceback
import urllib.parse

import gevent
import orvo
from orvoweb import access, actions, exportdir, families, forms, formkeys, page, rides, settings
from orvoweb.forms import Confirm, Refusal
from orvoweb.i18n import UTF8

# How often the log export the tray program asks for looks whether the device's thread ended it.
EXPORT_FOLLOW_SECONDS = 0.05
# The connections whose log export follows a device action: the program's stop lets them answer
# once the action has ended (answer_followed).
_following = set()


def _respond(start_response, status, body, content_type="text/plain; charset=utf-8", headers=()):
    data = body.encode("utf-8")
    start_response(status, [("Content-Type", content_type), ("Content-Length", str(len(data)))] + list(headers))
    return [data]


def _page(start_response, status, refusal=None):
    return _respond(start_response, status, page.page(refusal), "text/html; charset=utf-8")


def home(environ, start_response):
    return _page(start_response, "200 OK")


def state(environ, start_response):
    """What the page follows without a reload: the device plugged (empty for none), whether an
    action runs, how often one started or ended, how many listings of the rides the page took,
    and the progress of the running action."""
    client = orvo.OrvoClient()
    rides.follow(client)
    device, working, changes, listed = page.followed(client)
    body = json.dumps({"device": device, "working": working, "changes": changes, "listed": listed,
                       "progress": actions.progress()})
    return _respond(start_response, "200 OK", body, "application/json", headers=[("Cache-Control", "no-store")])


def identity(environ, start_response):
    """Who the program is, for a page that would lead the user to it: the proof that it holds its
    token (access.identity_proof), for the challenge asked and the port it serves."""
    challenge = access.identity_challenge(environ)
    if not access.TOKEN:
        return _respond(start_response, "403 Forbidden", "no token to prove\n")
    if challenge is None:
        return _respond(start_response, "400 Bad Request", "ask with a challenge\n")
    proof = access.identity_proof(access.TOKEN, environ.get("SERVER_PORT", ""), challenge)
    return _respond(start_response, "200 OK", proof, headers=[("Cache-Control", "no-store")])


def daemon_page(environ, start_response):
    """The tray program's way to the daemon's page: the daemon's address with its token, as the
    daemon wrote it at its latest start, so that the link works for the user who started both."""
    address = "http://127.0.0.1:%s/" % settings.daemon_port()
    token = settings.daemon_token()
    if token:
        address += "?" + urllib.parse.urlencode({"token": token})
    return _respond(start_response, "303 See Other", "", headers=[("Location", address),
                                                                  ("Cache-Control", "no-store")])


# The files the page loads besides itself, by their address: the file below static/ and its type.
# Only these are served; no part of an address names a file.
STATIC_FILES = {
    "/static/page.js": ("page.js", "text/javascript; charset=utf-8"),
    "/static/page.css": ("page.css", "text/css; charset=utf-8"),
}
STATIC_FOLDER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "static")


def static_file(environ, start_response):
    name, content_type = STATIC_FILES[environ.get("PATH_INFO", "")]
    try:
        with open(os.path.join(STATIC_FOLDER, name), encoding="utf-8") as source:
            body = source.read()
    except (OSError, UnicodeDecodeError):
        settings.log("the page's file %s could not be read:\n%s" % (name, traceback.format_exc()))
        return _respond(start_response, "500 Internal Server Error", "internal error\n")
    return _respond(start_response, "200 OK", body, content_type,
                    headers=[("Cache-Control", "no-cache"), ("X-Content-Type-Options", "nosniff")])


def _token_to_cookie(environ, start_response):
    """A page opened with the token in its address: the token goes into a cookie, and the
    browser comes back without it in the address."""
    return _respond(start_response, "303 See Other", "", headers=[("Location", access.without_token(environ)),
                                                                  ("Set-Cookie", access.token_cookie(environ)),
                                                                  ("Cache-Control", "no-store")])


def export_log(environ, start_response):
    """Packs the logs into a new zip file named by the posted field "dest", in a folder that
    exists. A file already there is never replaced, so no request can remove a file by naming it.
    An export that wrote no zip file answers an error that says why."""
    if access.from_other_site(environ):
        return _respond(start_response, "403 Forbidden", "not from another site\n")
    form = forms.read(environ)
    if form is None:
        return _respond(start_response, "413 Payload Too Large", "form too long\n")
    dest = form.get("dest", "")
    folder = os.path.dirname(dest)
    if not os.path.isabs(dest) or "\0" in dest or not os.path.isdir(folder):
        return _respond(start_response, "400 Bad Request", "dest must be a new file in an existing folder\n")
    if os.path.lexists(dest):
        return _respond(start_response, "409 Conflict", "dest exists; the export replaces no file\n")
    problem = _pack_log(dest)
    if problem:
        return _respond(start_response, "500 Internal Server Error", problem + "\n")
    return _respond(start_response, "200 OK", "ok\n")


def _pack_log(dest):
    """Packs the logs into dest away from the page's loop, which answers every other request
    meanwhile; answers why no zip file was written, or an empty text. A free device packs them on
    its own thread, reading its flash there, as the page's own export does, and the page shows it.
    Without one, or while one runs another action, whose flash is then left out, the packing
    reads the program's files alone, and one of gevent's threads waits for it instead of the
    loop."""
    client = orvo.OrvoClient()
    if client.isExist() and forms.busy_refusal(client) is None:
        action = actions.export_log(client, dest)
        _following.add(gevent.getcurrent())
        try:
            while not actions.ended(action):
                gevent.sleep(EXPORT_FOLLOW_SECONDS)
        finally:
            _following.discard(gevent.getcurrent())
        return "" if action.state == actions.DONE else " ".join(action.lines)
    env = settings.env()
    problem = gevent.get_hub().threadpool.apply(env.exportOrvoLog, (dest,))
    if not problem:
        exportdir.publish([dest])
    return problem


def answer_followed(seconds):
    """Lets the connections whose log export followed a device action answer, waiting at most
    seconds for them: the program calls it once every action has ended, as it stops, so that the
    tray program hears what became of its export instead of a cut connection."""
    gevent.joinall(list(_following), timeout=seconds)


def device_action(form_id, reader):
    """A route that starts one device action from a posted form and then sends the browser
    back to the home page. The action changes the device or files, so no other site's page may
    ask for it. It acts only on the device the page showed the form for, at most once for each
    form shown (its key), and only while that device is free; otherwise the page of the device
    plugged now comes back with the reason above it, its forms holding what the user typed. A
    form the page refuses (a name that is not a file or folder of the export folder, a profile
    value that does not fit its field) comes back beside the form with the values sent and the
    reason. Either way nothing reaches the device."""

    def route(environ, start_response):
        if access.from_other_site(environ):
            return _respond(start_response, "403 Forbidden", "not from another site\n")
        form = forms.read(environ)
        if form is None:
            too_long = UTF8("The form was too long to take; nothing was done.")
            return _page(start_response, "413 Payload Too Large", Refusal(forms.PAGE_NOTICE, too_long, {}))
        client = orvo.OrvoClient()
        refusal = forms.shown_device_refusal(client, form)
        if refusal is None:
            refusal = forms.form_key_refusal(form)
        if refusal is None:
            refusal = families.refusal(client, form_id)
        if refusal is None:
            refusal = forms.busy_refusal(client)
        if refusal is not None:
            return _page(start_response, "409 Conflict", Refusal(forms.PAGE_NOTICE, refusal, form))
        start, refusal = reader(client, form)
        if isinstance(refusal, Confirm):
            question = Refusal(form_id, refusal.text, form, True, environ.get("PATH_INFO", "/"), forms.fields(environ))
            return _page(start_response, "200 OK", question)
        if start is None:
            return _page(start_response, "400 Bad Request", Refusal(form_id, refusal, form))
        formkeys.use(form[forms.FORM_KEY_FIELD])
        start()
        return _respond(start_response, "303 See Other", "", headers=[("Location", "/")])

    return route


# The methods a route takes: a form's route takes its form alone; the page and what it loads and
# follows answer a form posted to them as they answer a GET.
FORM = ("POST",)
READ = ("GET", "HEAD", "POST")

ROUTES = {
    "/": (READ, home),
    "/export_log": (FORM, export_log),
    "/export": (FORM, device_action("export", forms.export)),
    "/upload": (FORM, device_action("upload", forms.upload)),
    "/import": (FORM, device_action("import", forms.import_share)),
    "/profile/read": (FORM, device_action("profile-read", forms.read_profile)),
    "/profile/write": (FORM, device_action("profile", forms.write_profile)),
    "/delete": (FORM, device_action("delete", forms.delete)),
    "/delete_history": (FORM, device_action("delete-history", forms.delete_history)),
    "/update": (FORM, device_action("update", forms.update)),
    "/languages": (FORM, device_action("languages", forms.languages)),
    "/eject": (FORM, device_action("eject", forms.eject)),
    "/log": (FORM, device_action("log", forms.export_log)),
    "/state": (READ, state),
}
ROUTES.update((path, (READ, static_file)) for path in STATIC_FILES)
if settings.for_user():
    ROUTES["/daemon"] = (READ, daemon_page)


def application(environ, start_response):
    """Every route answers only requests the server admitted (access.refusal): those that name
    this server and carry the token, and the question who the program is, which is answered
    before anything else, as it may come without the token."""
    if environ.get("PATH_INFO") == access.IDENTITY_PATH:
        return identity(environ, start_response)
    if access.query_token(environ) and environ.get("REQUEST_METHOD") == "GET":
        return _token_to_cookie(environ, start_response)
    methods, handler = ROUTES.get(environ.get("PATH_INFO", "/"), (None, None))
    if handler is None:
        return _respond(start_response, "404 Not Found", "not found\n")
    if environ.get("REQUEST_METHOD") not in methods:
        # Methods are told apart by case: "get" is not GET.
        return _respond(start_response, "405 Method Not Allowed", "use %s\n" % " or ".join(methods),
                        headers=[("Allow", ", ".join(methods))])
    try:
        return handler(environ, start_response)
    except Exception:
        settings.log("request %s failed:\n%s" % (environ.get("PATH_INFO"), traceback.format_exc()))
        return _respond(start_response, "500 Internal Server Error", "internal error\n")
