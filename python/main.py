"""The device manager's web application.

The program imports this module once it has started Python. Importing it starts the HTTP server
on 127.0.0.1 and the setting "listen_port"; the server runs in gevent greenlets while the
program drives gevent's loop, so the import itself never blocks. The settings "request_seconds",
"idle_seconds" and "answer_seconds" may set the server's deadlines (orvoweb.server).

The home page shows the current device (model, id, versions and rides) and offers its actions
as plain forms (orvoweb.page, made from the templates beside static/); each form posts to a route
that starts the action on the device (orvoweb.routes, orvoweb.forms). The server judges who may
ask once a request's headers are in (orvoweb.access).

The program calls stop() when it ends, before it lets go of what the connections reach.
"""

import gevent.pool

from orvoweb import access, routes, settings
from orvoweb.server import ANSWER_SECONDS, IDLE_SECONDS, REQUEST_SECONDS, BoundedServer

# The greenlets of the connections, so that stop() can end them all.
connections = gevent.pool.Pool()
# How long the stop lets a connection whose export followed a device action answer, once that
# action ended: far more than writing the answer takes.
ANSWER_FOLLOWED_SECONDS = 5
server = BoundedServer(("127.0.0.1", settings.listen_port()), routes.application, access.refusal, log=None,
                      spawn=connections,
                      request_seconds=settings.deadline("request_seconds", REQUEST_SECONDS),
                      idle_seconds=settings.deadline("idle_seconds", IDLE_SECONDS),
                      answer_seconds=settings.deadline("answer_seconds", ANSWER_SECONDS))
server.start()
# The daemon's pages lead to the tray program's once the daemon is started again; whether one
# runs is asked in the background, so that no page waits for what listens at its port.
tray_follower = None if settings.for_user() else settings.follow_tray()


def stop():
    """Closes the port and ends every connection's greenlet, whatever its request had come to,
    and the one that asks after the tray program: none runs on while the program ends. Those
    whose log export followed a device action, which the program ended before, answer first."""
    routes.answer_followed(ANSWER_FOLLOWED_SECONDS)
    server.stop(timeout=0)
    if tray_follower is not None:
        tray_follower.kill()
