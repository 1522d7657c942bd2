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
application sees them: a request line that is not a method of token characters, one space, a
target of visible ASCII characters, one space and HTTP/1.0 or HTTP/1.1; a header line that is no
name of token characters, a colon and a value of visible characters (a folded line, a space
before the colon, an empty name, a CR or NUL inside); a line that does not end with CR LF; a
Content-Length that is not digits alone between spaces or tabs. A Transfer-Encoding in any
spelling is answered 411, a request line of MAX_REQUEST_LINE bytes or more 414.

Refusals are counted, and only some of them logged (RefusalCount): what clients that may not use
the page make the server write to the user's log grows with time, not with their requests.

The server's admission (a function of the request's environment, as the application gets it,
without its body) judges each request once its headers are complete: a request it refuses is
answered and its connection closed before any body is awaited, so that connections that may not
use the page cannot hold the server waiting for their bodies.

At most max_connections() connections are open at once. A new one closes first a connection
older than a browser's before its request (BROWSER_SECONDS): one that has sent no whole request
line, then one whose headers or answer are furthest behind their deadline. Only when none is
that old does the oldest of the younger ones go, whatever it sent: so the user's connection,
whose request comes soon after it opened, outlasts every older one that holds a place without a
request. Then goes the one whose body is furthest behind, which only a request the server
admitted sends: one with the token, as the question who the program is takes no body. Connections whose request the application is answering are kept. The ages and deadlines that order them are read from the server's clock
(time.monotonic unless the server is given another).
"""

import errno
import io
import re
import resource
import time

import gevent
from gevent.pywsgi import MAX_REQUEST_LINE, Input, WSGIHandler, WSGIServer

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
# A browser sends its request at once on a connection it opened for one: a connection younger
# than this may be the user's, about to ask, and makes way only when no older one can.
BROWSER_SECONDS = 2
# Refusals are logged one by one at most this often; between, they are counted.
REFUSAL_LOG_SECONDS = 600

# What a connection does: waits for a request, has sent part of its request line, sends its
# headers, sends its body, has its request answered by the application, or is sent its answer.
WAITING, LINE, HEADERS, BODY, ANSWERING, SENDING = range(6)
# The order in which connections older than a browser's make way for a new one, by what they do;
# a body comes after every other, and ANSWERING never makes way.
EVICTION_RANK = {WAITING: 0, LINE: 0, HEADERS: 1, SENDING: 1, BODY: 2}
# The application takes what time it needs to answer.
ANSWERING_UNTIL = float("inf")

CONTENT_LENGTH = re.compile(r"[0-9]+")
# What a header's value may have around it.
OPTIONAL_WHITESPACE = " \t"
# A header line: a name of token characters, its colon, and a value of visible characters, spaces
# and tabs.
HEADER_LINE = re.compile(rb"[!#$%&'*+\-.^_`|~0-9A-Za-z]+:[\t\x20-\x7e\x80-\xff]*\r\n")
# A request line: a method of token characters, a target of visible ASCII characters and the
# version, one space between each.
REQUEST_LINE = re.compile(r"[!#$%&'*+\-.^_`|~0-9A-Za-z]+ [\x21-\x7e]+ HTTP/1\.[01]\r\n")
# The counts of refusals that are logged however close they come: 1, 10, 100, ...
LOGGED_COUNT = re.compile(r"10*")


def max_connections():
    soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft == resource.RLIM_INFINITY:
        return MAX_CONNECTIONS
    return max(1, min(MAX_CONNECTIONS, soft // OPEN_FILE_SHARE))


class Connections:
    """The open connections by the greenlet that serves each, with what it does, until when it
    may take to do it and when it opened."""

    def __init__(self, limit, idle_seconds, clock):
        self.limit = limit
        self._idle_seconds = idle_seconds
        self._clock = clock
        self._open = {}

    def admit(self, greenlet):
        """Makes room for greenlet's connection; False when every open one is being answered."""
        while len(self) >= self.limit:
            victim = self._first_to_go()
            if victim is None:
                return False
            del self._open[victim]
            victim.kill(block=False)
        now = self._clock()
        self._open[greenlet] = (WAITING, now + self._idle_seconds, now)
        return True

    def __len__(self):
        return len(self._open)

    def mark(self, greenlet, doing, deadline):
        if greenlet in self._open:
            self._open[greenlet] = (doing, deadline, self._open[greenlet][2])

    def leave(self, greenlet):
        self._open.pop(greenlet, None)

    def _first_to_go(self):
        """The connection that makes way first; of equals, the first opened."""
        now = self._clock()
        found = [(self._order(entry, now), greenlet) for greenlet, entry in self._open.items()
                 if entry[0] in EVICTION_RANK]
        return min(found, key=lambda found_one: found_one[0])[1] if found else None

    @staticmethod
    def _order(entry, now):
        """Older connections by what they do and their deadline, then younger ones by age, then
        those that send a body, which only a request the server admitted does."""
        doing, deadline, opened = entry
        if doing == BODY:
            return (2, deadline)
        if now - opened < BROWSER_SECONDS:
            return (1, opened)
        return (0, EVICTION_RANK[doing], deadline)


class RefusalCount:
    """The server's refusals, counted; the line to log for one, or None for one only counted:
    the first, those whose count is a power of ten, and the first one after REFUSAL_LOG_SECONDS
    without a line are logged, each with the count."""

    def __init__(self, clock):
        self._clock = clock
        self._count = 0
        self._unlogged = 0
        self._logged_at = None

    def line(self, reason):
        self._count += 1
        now = self._clock()
        due = self._logged_at is None or now - self._logged_at >= REFUSAL_LOG_SECONDS
        if not due and not LOGGED_COUNT.fullmatch(str(self._count)):
            self._unlogged += 1
            return None
        unlogged, self._unlogged, self._logged_at = self._unlogged, 0, now
        if self._count == 1:
            return "refused: %s" % reason
        return "refused: %s (%d refusals so far, %d of them since the last line not logged)" % (
            reason, self._count, unlogged)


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
        if self.malformed is None and self.last not in (b"\r\n", b"") and not HEADER_LINE.fullmatch(self.last):
            self.malformed = self.last
        return self.last


class BoundedHandler(WSGIHandler):
    """Reads each request whole, within its deadline, before the application runs."""

    body = b""

    def handle_one_request(self):
        if self.rfile.closed:
            return None
        self._mark(WAITING, self.server.clock() + self.server.idle_seconds)
        if not self._request_begins():
            return None
        self.request_deadline = self.server.clock() + self.server.request_seconds
        self._mark(LINE, self.request_deadline)
        self.deadline = gevent.Timeout(self.server.request_seconds)
        self.deadline.start()
        try:
            result = super().handle_one_request()
        except gevent.Timeout as timeout:
            if timeout is not self.deadline:
                raise
            result = self._client_error(RequestRefused("408 Request Timeout", "the request took too long to arrive"))
        except RequestRefused as refusal:
            # A request line too long to read.
            result = self._client_error(refusal)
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
        # The method as far as the line tells, for the answer to a request refused with it.
        self.command = line.partition(" ")[0]
        if len(line) >= MAX_REQUEST_LINE:
            raise RequestRefused("414 URI Too Long", "a request line of %d bytes or more" % MAX_REQUEST_LINE)
        self._mark(HEADERS, self.request_deadline)
        return line

    def MessageClass(self, stream, *args):
        """The request's headers as gevent parses them, with a status that refuses the request
        when a line of them is not well formed or they did not end with their empty line."""
        lines = _LineReader(stream)
        headers = super().MessageClass(lines, *args)
        if lines.malformed is not None and not headers.status:
            headers.status = "a header line that is not a name, a colon, a value and CR LF: %r" % (
                lines.malformed[:80],)
        if lines.last != b"\r\n" and not headers.status:
            headers.status = "the request ends inside its headers"
        return headers

    def read_request(self, raw_requestline):
        if not REQUEST_LINE.fullmatch(raw_requestline):
            raise RequestRefused("400 Bad Request", "a request line that is not a method, a target and HTTP/1.0 or "
                                 "HTTP/1.1, one space between each, and CR LF")
        super().read_request(raw_requestline)
        if "Transfer-Encoding" in self.headers:
            raise RequestRefused("411 Length Required", "send the form with its Content-Length")
        lengths = set(value.strip(OPTIONAL_WHITESPACE) for value in self.headers.get_all("Content-Length", []))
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
        self._mark(SENDING, self.server.clock() + self.server.answer_seconds)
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
        line = self.server.refusals.line("%s%s" % (refusal, " (%.200r)" % (cause,) if cause else ""))
        if line is not None:
            self.log_error(line)
        return refusal.status, refusal


class BoundedServer(WSGIServer):
    """The server of the application, with its deadlines in seconds; admit(environ) answers None
    for a request the application may answer, else the (status, text) the server refuses it with.
    clock() answers the seconds that order the connections and space the refusals' lines."""

    handler_class = BoundedHandler

    def __init__(self, listener, application, admit, request_seconds=REQUEST_SECONDS, idle_seconds=IDLE_SECONDS,
                 answer_seconds=ANSWER_SECONDS, clock=time.monotonic, **kwargs):
        super().__init__(listener, application, **kwargs)
        self.admit = admit
        self.request_seconds = request_seconds
        self.idle_seconds = idle_seconds
        self.answer_seconds = answer_seconds
        self.clock = clock
        self.connections = Connections(max_connections(), idle_seconds, clock)
        self.refusals = RefusalCount(clock)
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
