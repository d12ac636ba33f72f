"""The web page's Content-Security-Policy: a <meta http-equiv> written at the
top of the one-file page, which lets nothing the page holds reach the network.
The page's own inline scripts and styles run because the policy names each by
the SHA-256 hash of its text, computed here from the page as written; no other
script or style runs, and no request leaves it: every kind of fetch falls back
to default-src 'none', images alone may come from data: URLs, which name no
address. The WebAssembly core compiles under 'wasm-unsafe-eval';
the workers the page makes from its inline scripts are blob: URLs, and they
inherit the same policy.
"""
import base64
import hashlib
from html.parser import HTMLParser

CHARSET = '  <meta charset="utf-8">\n'
# Script types the browser runs; any other (text/plain) is data, a worker's text.
RUN_TYPES = ("", "text/javascript", "module")

# What the page needs beyond its hashed inline parts: its icon is an empty
# data: image (a data: URL names no address; without an icon of its own, a
# browser asks the page's server for one). form-action and base-uri do not
# fall back to default-src, so they are closed by name.
OPENING_DIRECTIVES = (("default-src", "'none'"), ("img-src", "data:"))
CLOSING_DIRECTIVES = (("worker-src", "blob:"), ("base-uri", "'none'"), ("form-action", "'none'"))

NOTE = (
    "  <!-- The policy below lets this page send nothing anywhere: no request to\n"
    "       any address, from the page or from its workers. Only the scripts and\n"
    "       styles it names by their SHA-256 hash, all inline here, may run. -->\n"
)


class InlineParts(HTMLParser):
    """Collects the text of each <script> the browser runs and each <style>."""

    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.scripts, self.styles = [], []
        self._into = None

    def handle_starttag(self, tag, attrs):
        runs = tag == "script" and (dict(attrs).get("type") or "") in RUN_TYPES
        self._into = self.scripts if runs else self.styles if tag == "style" else None
        if self._into is not None:
            self._into.append("")

    def handle_data(self, data):
        if self._into is not None:
            self._into[-1] += data

    def handle_endtag(self, tag):
        self._into = None


def source_hash(text):
    digest = hashlib.sha256(text.encode("utf-8")).digest()
    return f"'sha256-{base64.b64encode(digest).decode('ascii')}'"


def policy(page):
    """The policy for `page`, a directive a line."""
    parts = InlineParts()
    parts.feed(page)
    parts.close()
    directives = [
        *OPENING_DIRECTIVES,
        ("script-src", " ".join([*map(source_hash, parts.scripts), "'wasm-unsafe-eval'"])),
        ("style-src", " ".join(map(source_hash, parts.styles)) or "'none'"),
        *CLOSING_DIRECTIVES,
    ]
    return ";\n    ".join(f"{name} {value}" for name, value in directives)


def seal(page):
    """`page` with its policy written right after its charset, before
    anything the policy governs."""
    if page.count(CHARSET) != 1:
        raise ValueError(f"the page must hold {CHARSET.strip()!r} once, first in its head")
    meta = f'  <meta http-equiv="Content-Security-Policy" content="\n    {policy(page)}">\n'
    return page.replace(CHARSET, CHARSET + NOTE + meta)
