"""Serves one page of the size given, and nothing else, through the web application's own HTTP
server: the floor the bench measures the page against.

usage: static_page.py <port> <bytes>"""

import sys

from orvoweb.server import BoundedServer


def main():
    port, size = int(sys.argv[1]), int(sys.argv[2])
    body = b"x" * size

    def page(environ, start_response):
        start_response("200 OK", [("Content-Type", "text/html; charset=utf-8"), ("Content-Length", str(size))])
        return [body]

    BoundedServer(("127.0.0.1", port), page, lambda environ: None, log=None).serve_forever()


main()
