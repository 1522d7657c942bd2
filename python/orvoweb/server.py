"""The web application's HTTP server: gevent's, bounded so that clients that are slow, idle, many
or that never read their answers cannot take the program's open files or its time and shut the
user out of the page.

A request arrives whole (request line, headers and its body) within the request deadline
(REQUEST_SECONDS unless the server is given another) of its first byte, or it is answered 408 and
its connection closed; a connection waits at most the idle deadline (IDLE_SECONDS) for a request;
each part of an answer is taken by the client within the answer deadline (ANSWER_SECONDS), or the
connection is closed. A request answered with an error (one without the token among them) has
its connection closed after the answer, so that a client cannot keep the server busy with
refusals on one connection. Requests that are not plain HTTP/1.x are answered 400 before the
application sees them: a version other than 1.0 or 1.1, a header line that is no name of token
characters, a colon and a value of visible characters (a folded line, a space before the colon,
an empty name, a CR or NUL inside), or a Transfer-Encoding in any spelling.

The server's admission (a function of the request's environment, as the application gets it,
without its body) judges each request once its headers are complete: a request it refuses is
answered and its connection closed before any body is awaited, so that connections that may not
use the page cannot hold the server waiting for their bodies.

At most max_connections() connections are open at once: a new one closes first a connection
that has sent no whole request line, then one whose headers or answer are furthest behind their
deadline, then one whose body is furthest behind; connections whose request the application is
answering are kept.
"""

import errno
import io
import re
import resource
import time

import gevent
from gevent.pywsgi import Input, WSGIHandler, WSGIServer

REQUEST_SECONDS = 5
IDLE_SECONDS = 15
ANSWER_SECONDS = 5
# The page's forms are small; a longer body is not given to the application. Up to
# DISCARDED_BODY_BYTES it is read and dropped, so that the browser gets the application's answer
# (the page with its reason) instead of a reset connection; a longer one is refused unread.
MAX_BODY_BYTES = 16 * 1024
DISCARDED_BODY_BYTES = 1024 * 1024
DISCARD_CHUNK_BYTES = 64 * 1024
# The connections take at most this share of the open-file limit: the rest is the program's
# logs, databases, devices and libraries.
OPEN_FILE_SHARE = 4
MAX_CONNECTIONS = 512
# Connections accepted in one turn of the loop: those they close make way before more come in.
ACCEPT_BATCH = 16

# What a connection does: waits for a request, has sent part of its request line, sends its
# headers, sends its body, has its request answered by the application, or is sent its answer.
WAITING, LINE, HEADERS, BODY, ANSWERING, SENDING = range(6)
# The order in which connections make way for a new one, by what they do; ANSWERING never does.
EVICTION_RANK = {WAITING: 0, LINE: 0, HEADERS: 1, SENDING: 1, BODY: 2}
# The application takes what time it needs to answer.
ANSWERING_UNTIL = float("inf")

CONTENT_LENGTH = re.compile(r"[0-9]+")
# A header line: a name of token characters, its colon, and a value of visible characters, spaces
# and tabs.
HEADER_LINE = re.compile(rb"[!#$%&'*+\-.^_`|~0-9A-Za-z]+:[\t\x20-\x7e\x80-\xff]*\r?\n")
HTTP_VERSION = re.compile(r"HTTP/1\.[01]")
# Bytes that no request line holds: control characters other than the line's end.
CONTROL_CHARACTERS = re.compile(r"[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]")


def max_connections():
    soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft == resource.RLIM_INFINITY:
        return MAX_CONNECTIONS
    return max(1, min(MAX_CONNECTIONS, soft // OPEN_FILE_SHARE))


class Connections:
    """The open connections by the greenlet that serves each, with what it does and until when
    it may take to do it."""

    def __init__(self, limit, idle_seconds):
        self.limit = limit
        self._idle_seconds = idle_seconds
        self._open = {}

    def admit(self, greenlet):
        """Makes room for greenlet's connection; False when every open one is being answered."""
        while len(self._open) >= self.limit:
            victim = self._first_to_go()
            if victim is None:
                return False
            del self._open[victim]
            victim.kill(block=False)
        self._open[greenlet] = (WAITING, time.monotonic() + self._idle_seconds)
        return True

    def mark(self, greenlet, doing, deadline):
        if greenlet in self._open:
            self._open[greenlet] = (doing, deadline)

    def leave(self, greenlet):
        self._open.pop(greenlet, None)

    def _first_to_go(self):
        found = [(EVICTION_RANK[doing], deadline, greenlet) for greenlet, (doing, deadline) in self._open.items()
                 if doing in EVICTION_RANK]
        return min(found, key=lambda entry: entry[:2])[2] if found else None


class RequestRefused(ValueError):
    """A request the server answers itself, before the application sees it."""

    def __init__(self, status, text):
        super().__init__(text)
        self.body = (text + "\n").encode("ascii")
        self.status = status.split()[0]
        self.head = (b"HTTP/1.1 %s\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\n"
                     b"Content-Length: %d\r\n\r\n") % (status.encode("ascii"), len(self.body))

    def response(self, command):
        """The answer; to HEAD the headers alone, with the length the body would have."""
        return self.head if command == "HEAD" else self.head + self.body


class _LineReader:
    """The request's stream for the header parser, which takes an early end for the headers'
    end and passes lines it should refuse: this remembers the last line read, so that a request
    cut inside its headers is seen, and the first header line that is not well formed."""

    def __init__(self, stream):
        self._stream = stream
        self.last = b""
        self.malformed = None

    def readline(self, limit=-1):
        self.last = self._stream.readline(limit)
        if self.malformed is None and self.last not in (b"\r\n", b"\n", b"") and not HEADER_LINE.fullmatch(self.last):
            self.malformed = self.last
        return self.last


class BoundedHandler(WSGIHandler):
    """Reads each request whole, within its deadline, before the application runs."""

    body = b""

    def handle_one_request(self):
        if self.rfile.closed:
            return None
        self._mark(WAITING, time.monotonic() + self.server.idle_seconds)
        if not self._request_begins():
            return None
        self.request_deadline = time.monotonic() + self.server.request_seconds
        self._mark(LINE, self.request_deadline)
        self.deadline = gevent.Timeout(self.server.request_seconds)
        self.deadline.start()
        try:
            result = super().handle_one_request()
        except gevent.Timeout as timeout:
            if timeout is not self.deadline:
                raise
            result = self._client_error(RequestRefused("408 Request Timeout", "the request took too long to arrive"))
        finally:
            self.deadline.close()
        if isinstance(result, tuple):
            # A refusal; the connection ends after it.
            self._send_refusal(result[1].response(getattr(self, "command", None)))
            return None
        return result

    def _mark(self, doing, deadline):
        self.server.connections.mark(gevent.getcurrent(), doing, deadline)

    def _request_begins(self):
        """True once the request's first byte is there; false when the client closed or waited too long."""
        first = b""
        try:
            with gevent.Timeout(self.server.idle_seconds, False):
                first = self.rfile.peek(1)
        except (OSError, ValueError):
            return False
        return bool(first)

    def read_requestline(self):
        line = super().read_requestline()
        self._mark(HEADERS, self.request_deadline)
        return line

    def MessageClass(self, stream, *args):
        """The request's headers as gevent parses them, with a status that refuses the request
        when they did not end with their empty line."""
        lines = _LineReader(stream)
        headers = super().MessageClass(lines, *args)
        if lines.last not in (b"\r\n", b"\n") and not headers.status:
            headers.status = "the request ends inside its headers"
        if lines.malformed is not None and not headers.status:
            headers.status = "a header line that is not a name, a colon and a value: %r" % (lines.malformed[:80],)
        return headers

    def read_request(self, raw_requestline):
        if CONTROL_CHARACTERS.search(raw_requestline.rstrip("\r\n")):
            raise RequestRefused("400 Bad Request", "control characters in the request line")
        super().read_request(raw_requestline)
        if not HTTP_VERSION.fullmatch(self.request_version or ""):
            raise RequestRefused("400 Bad Request", "HTTP/1.0 or HTTP/1.1 only")
        if "Transfer-Encoding" in self.headers:
            raise RequestRefused("411 Length Required", "send the form with its Content-Length")
        lengths = set(value.strip() for value in self.headers.get_all("Content-Length", []))
        if len(lengths) > 1 or not all(CONTENT_LENGTH.fullmatch(value) for value in lengths):
            raise RequestRefused("400 Bad Request", "one Content-Length of digits only")
        refusal = self.server.admit(WSGIHandler.get_environ(self))
        if refusal is not None:
            raise RequestRefused(*refusal)
        length = self.content_length or 0
        if length > DISCARDED_BODY_BYTES:
            raise RequestRefused("413 Payload Too Large", "form too long")
        self._mark(BODY, self.request_deadline)
        if length and self.headers.get("Expect", "").lower() == "100-continue":
            self.socket.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
        self.body = self._read_body(length)
        self.deadline.cancel()
        self._mark(ANSWERING, ANSWERING_UNTIL)
        return True

    def _read_body(self, length):
        """The body; an empty one for a body too long for the application, which reads the
        length it was sent and refuses the form with its page. That body is read and dropped, and
        the connection ends after the answer."""
        if length <= MAX_BODY_BYTES:
            body = self.rfile.read(length) if length else b""
            if len(body) < length:
                raise RequestRefused("400 Bad Request", "the body is shorter than its Content-Length")
            return body
        self.close_connection = True
        while length > 0:
            chunk = self.rfile.read(min(length, DISCARD_CHUNK_BYTES))
            if not chunk:
                raise RequestRefused("400 Bad Request", "the body is shorter than its Content-Length")
            length -= len(chunk)
        return b""

    def get_environ(self):
        environ = super().get_environ()
        self.wsgi_input = Input(io.BytesIO(self.body), len(self.body))
        environ["wsgi.input"] = self.wsgi_input
        return environ

    def start_response(self, status, headers, exc_info=None):
        # A refused request ends its connection: the next one has to connect again.
        if int(status.split(" ", 1)[0]) >= 400 and not any(name.lower() == "connection" for name, _ in headers):
            headers = list(headers) + [("Connection", "close")]
        return super().start_response(status, headers, exc_info)

    def _write(self, data):
        # The answer to HEAD is the headers alone, with the length the body would have.
        if self.command != "HEAD":
            super()._write(data)

    def finalize_headers(self):
        super().finalize_headers()
        if self.command == "HEAD":
            self.response_use_chunked = False

    def _sendall(self, data):
        """Sends part of an answer; a client that does not take it within the answer deadline has
        its connection closed, as one that went away would."""
        if not self._send_within_deadline(data, super()._sendall):
            self.close_connection = True
            self.log_error("closed: the client did not take its answer within %s s", self.server.answer_seconds)
            raise OSError(errno.EPIPE, "the client did not read its answer")

    def _send_within_deadline(self, data, send):
        self._mark(SENDING, time.monotonic() + self.server.answer_seconds)
        deadline = gevent.Timeout(self.server.answer_seconds)
        deadline.start()
        try:
            send(data)
            return True
        except gevent.Timeout as timeout:
            if timeout is not deadline:
                raise
            return False
        finally:
            deadline.close()
            self._mark(ANSWERING, ANSWERING_UNTIL)

    def _send_refusal(self, response):
        try:
            self._send_within_deadline(response, self.socket.sendall)
        except OSError:
            pass

    def _handle_client_error(self, ex):
        """A request that is not one the server takes: answered with its reason in the log, never
        a traceback; a client that went away is not answered."""
        if isinstance(ex, OSError):
            return None
        if isinstance(ex, RequestRefused):
            return self._client_error(ex)
        return self._client_error(RequestRefused("400 Bad Request", "malformed request"), ex)

    def _client_error(self, refusal, cause=None):
        self.log_error("refused: %s%s", refusal, " (%r)" % (cause,) if cause else "")
        return refusal.status, refusal


class BoundedServer(WSGIServer):
    """The server of the application, with its deadlines in seconds; admit(environ) answers None
    for a request the application may answer, else the (status, text) the server refuses it with."""

    handler_class = BoundedHandler

    def __init__(self, listener, application, admit, request_seconds=REQUEST_SECONDS, idle_seconds=IDLE_SECONDS,
                 answer_seconds=ANSWER_SECONDS, **kwargs):
        super().__init__(listener, application, **kwargs)
        self.admit = admit
        self.request_seconds = request_seconds
        self.idle_seconds = idle_seconds
        self.answer_seconds = answer_seconds
        self.connections = Connections(max_connections(), idle_seconds)
        self.max_accept = ACCEPT_BATCH

    def handle(self, sock, address):
        greenlet = gevent.getcurrent()
        if not self.connections.admit(greenlet):
            sock.close()
            return
        try:
            super().handle(sock, address)
        finally:
            self.connections.leave(greenlet)
