#!/usr/bin/env python3
"""Makes the web page one file from web/index.html: the styles, the core's
script (with its WebAssembly inside) and the workers' scripts put inline, and
the page's modules joined into one inline module, each in its own scope. Such
a page works opened from disk, where a browser refuses to load module files
and to start workers from files. Last, the page is sealed with its
Content-Security-Policy (content_policy.py), computed from the page itself.

Usage: single-page.py WEB_FOLDER CORE_SCRIPT OUTPUT_HTML
"""
import re
import sys
from pathlib import Path

from content_policy import seal

IMPORT = re.compile(r"^import \{([^}]*)\} from '\./([\w-]+\.js)';\n", re.MULTILINE)
EXPORT = re.compile(r"^export (?:async )?(?:function\*? |class |const |let )([\w$]+)", re.MULTILINE)
INLINE_SCRIPT = re.compile(r'<script id="([\w-]+)"( type="text/plain")? src="([\w.-]+)"></script>')
BUILD_NOTE = re.compile(r"[ \t]*<!-- scripts/build-web .*?-->\n", re.DOTALL)


def safe_inline(text, what):
    """Text that can stand inside a <script> or <style> element as it is."""
    lowered = text.lower()
    for sequence in ("</script", "<!--", "</style"):
        if sequence in lowered:
            sys.exit(f"single-page.py: {what} holds {sequence!r} and cannot be put inline")
    return text


def module_variable(file_name):
    return "module_" + re.sub(r"\W", "_", file_name[: -len(".js")])


def bundle(web, entry):
    """The module `entry` and the modules it imports, each in its own function
    scope, dependencies first."""
    parts, done = [], set()

    def add(file_name):
        if file_name in done:
            return
        done.add(file_name)
        source = (web / file_name).read_text(encoding="utf-8")
        for _, dependency in IMPORT.findall(source):
            add(dependency)
        exported = EXPORT.findall(source)
        body = IMPORT.sub(
            lambda m: f"const {{{m.group(1)}}} = {module_variable(m.group(2))};\n", source
        )
        body = re.sub(r"^export ", "", body, flags=re.MULTILINE)
        parts.append(
            f"// ---- {file_name} ----\n"
            f"const {module_variable(file_name)} = (() => {{\n{body}\n"
            f"return {{ {', '.join(exported)} }};\n}})();\n"
        )

    add(entry)
    return "".join(parts)


def main(web, core, output):
    web, core, output = Path(web), Path(core), Path(output)
    page = (web / "index.html").read_text(encoding="utf-8")
    page = BUILD_NOTE.sub("", page)
    style = safe_inline((web / "style.css").read_text(encoding="utf-8"), "style.css")
    page = page.replace('<link rel="stylesheet" href="style.css">', f"<style>\n{style}</style>")

    def inline_script(match):
        element_id, data_block, file_name = match.groups()
        path = core if file_name == core.name else web / file_name
        text = safe_inline(path.read_text(encoding="utf-8"), file_name)
        return f'<script id="{element_id}"{data_block or ""}>\n{text}</script>'

    page = INLINE_SCRIPT.sub(inline_script, page)
    modules = safe_inline(bundle(web, "main.js"), "the page's modules")
    page = page.replace(
        '<script type="module" src="main.js"></script>', f'<script type="module">\n{modules}</script>'
    )
    leftover = re.search(r'(?:src|href)="(?!data:|#)[^"]+"', page)
    if leftover:
        sys.exit(f"single-page.py: {leftover.group(0)} is still a file of its own")
    output.write_text(seal(page), encoding="utf-8")


if __name__ == "__main__":
    main(*sys.argv[1:])
