"""The page's HTML: template files of the templates folder beside static/, each filled with
values the page escaped before. A template names a value as ${name}."""

import functools
import os
import string

FOLDER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "templates")


@functools.lru_cache(maxsize=None)
def _template(template):
    with open(os.path.join(FOLDER, template + ".html"), encoding="utf-8") as source:
        return string.Template(source.read())


def fill(template, **values):
    """The template's file with its values, each already HTML."""
    return _template(template).substitute(values)
