"""Who may use the page: requests that name this server by a loopback name and its port, that
carry the token of the user the program runs for (in the address once, then in a cookie, or in
an Authorization header), and, for what changes the device or files, that no other site's page
made the browser send. The question who the program is (IDENTITY_PATH) is answered without the
token: the answer proves that the program holds its token and grants nothing."""

import hashlib
import hmac
import string
import urllib.parse

import orvo


def from_other_site(environ):
    """True for a request that a page of another site made the browser send. The program asks
    without browser headers, and the application's own pages are of the same origin."""
    fetch_site = environ.get("HTTP_SEC_FETCH_SITE")
    if fetch_site is not None and fetch_site != "same-origin":
        return True
    origin = environ.get("HTTP_ORIGIN")
    own = "http://%s" % environ.get("HTTP_HOST", "")
    return origin is not None and origin != own


LOOPBACK_NAMES = ("127.0.0.1", "localhost", "[::1]")


def for_this_server(environ):
    """True when the request names this server by a loopback name and its own port. A page of
    another site that has its own name answer with 127.0.0.1 sends that name as Host, and the
    browser counts the page's requests as same-origin: only the Host tells them apart."""
    host = environ.get("HTTP_HOST", "").lower()
    port = environ.get("SERVER_PORT", "")
    return host in ["%s:%s" % (name, port) for name in LOOPBACK_NAMES]


# The secret of the user the program runs for, from the file only that user can read. An empty
# token (it could not be written) lets nobody in.
TOKEN = orvo.OrvoEnv().getWebToken()


def _cookie_name(environ):
    # Cookies do not keep ports apart: the tray program's and the daemon's applications share
    # 127.0.0.1, each with its own token.
    return "orvo_token_%s" % environ.get("SERVER_PORT", "")


def query_token(environ):
    return urllib.parse.parse_qs(environ.get("QUERY_STRING", "")).get("token", [""])[0]


def _cookie_tokens(environ):
    """The values of this server's token cookie. The header is split here, not parsed whole, so
    that another site's cookie on 127.0.0.1, however it is written, cannot hide ours."""
    name = _cookie_name(environ)
    pairs = (pair.partition("=") for pair in environ.get("HTTP_COOKIE", "").split(";"))
    return [value.strip() for key, sep, value in pairs if sep and key.strip() == name]


def _presented_tokens(environ):
    """The tokens the request carries: in the address (once, when a page is opened), in the
    cookie that answer set, or in an Authorization header ("Token <token>") from a program."""
    tokens = [query_token(environ)] + _cookie_tokens(environ)
    scheme, _, value = environ.get("HTTP_AUTHORIZATION", "").partition(" ")
    tokens.append(value.strip() if scheme.lower() == "token" else "")
    return tokens


def has_token(environ):
    expected = TOKEN.encode("ascii")
    return bool(expected) and any(
        hmac.compare_digest(token.encode("utf-8", errors="replace"), expected) for token in _presented_tokens(environ))


def without_token(environ):
    """The request's path and query, less the token."""
    fields = [(name, value) for name, value in urllib.parse.parse_qsl(environ.get("QUERY_STRING", ""),
                                                                        keep_blank_values=True) if name != "token"]
    query = urllib.parse.urlencode(fields)
    return urllib.parse.quote(environ.get("PATH_INFO", "/")) + ("?" + query if query else "")


def token_cookie(environ):
    """The cookie that carries the token of a page opened with it in its address: no other
    site's page can make the browser send it."""
    return "%s=%s; Path=/; HttpOnly; SameSite=Strict" % (_cookie_name(environ), TOKEN)


# Where a program answers who it is, and the length of the challenge it is asked with (bytes).
IDENTITY_PATH = "/identity"
CHALLENGE_BYTES = 16


def identity_proof(token, port, challenge):
    """What the program that holds token answers at port to challenge: whoever reads the token
    can check it, and nobody else can make it. The port is part of it, so that a program at
    another port cannot pass on the answer of the one it asks."""
    text = "%s %s" % (port, challenge)
    return hmac.new(token.encode("ascii"), text.encode("ascii"), hashlib.sha256).hexdigest()


def identity_challenge(environ):
    """The challenge of a request of the question who the program is; None when it carries none
    of the right length."""
    challenge = urllib.parse.parse_qs(environ.get("QUERY_STRING", "")).get("challenge", [""])[0]
    hexdigits = len(challenge) == 2 * CHALLENGE_BYTES and all(c in string.hexdigits for c in challenge)
    return challenge if hexdigits else None


def announces_body(environ):
    """Whether the request's headers say that a body follows: a Content-Length other than zero,
    or a Transfer-Encoding."""
    length = environ.get("CONTENT_LENGTH", "").strip(" \t").lstrip("0")
    return bool(length) or "HTTP_TRANSFER_ENCODING" in environ


def refusal(environ):
    """Why the request is not served, judged from its request line and headers alone, before
    its body is awaited: (status, text), or None for a request that names this server and
    carries the token or asks who the program is without a body. So a connection without the
    token is answered and closed at once, and only the user's own connections can be slow to
    send a form: the question who the program is, which any local program may ask, takes no
    body that the server would wait for."""
    if not for_this_server(environ):
        return "403 Forbidden", "not a name of this server"
    if environ.get("PATH_INFO") == IDENTITY_PATH:
        if announces_body(environ):
            return "400 Bad Request", "the question who the program is takes no body"
        return None
    if not has_token(environ):
        return "403 Forbidden", "open the address with its token"
    return None
