"""The page's HTML: template files of the templates folder beside static/, each filled with
values. A template names a value as ${name}.

Every value goes into a template as text, escaped on its way in, unless it is Markup: HTML the
page made itself, as fill and join answer it or as a fixed fragment of the page's own code. A
text that a device or a form gave is never Markup, so that no call that forgot to escape it can
put it into the page as HTML."""

import functools
import html
import os
import string

FOLDER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "templates")


class Markup(str):
    """HTML the page made: a filled template, or a fragment the page's own code writes out. Made
    only from those, never from a text of a device or a form. Joined to anything else it stays
    Markup, with the other part escaped."""

    __slots__ = ()

    def __add__(self, other):
        return Markup(str.__add__(self, escape(other)))

    def __radd__(self, other):
        return Markup(str.__add__(escape(other), self))


# The control characters (C0, DEL, C1) that HTML holds neither as they are nor as references,
# each shown as the replacement character: all but the tab and the line ends.
_UNSHOWN_CONTROLS = {code: "\ufffd" for code in [*range(0x20), *range(0x7f, 0xa0)] if chr(code) not in "\t\n\r"}


def escape(value):
    """The value as HTML: Markup as it is, any other value as its text, with each control
    character HTML cannot hold (NUL, BEL, ESC, ...) shown as the replacement character."""
    if isinstance(value, Markup):
        return value
    return Markup(html.escape(str(value).translate(_UNSHOWN_CONTROLS)))


def join(parts):
    """The parts one after the other as HTML, each escaped unless it is Markup."""
    return Markup("".join(escape(part) for part in parts))


@functools.lru_cache(maxsize=None)
def _template(template):
    with open(os.path.join(FOLDER, template + ".html"), encoding="utf-8") as source:
        return string.Template(source.read())


def fill(template, **values):
    """The template's file with its values, each escaped unless it is Markup."""
    return Markup(_template(template).substitute({name: escape(value) for name, value in values.items()}))
