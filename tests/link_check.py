#!/usr/bin/env python3
"""Checks the links of README.md and doc/*.md: every relative link names a
file or folder that exists, and every #anchor a heading of the file it points
at, with the anchors GitHub gives headings (lower case, punctuation dropped,
spaces made hyphens, a repeated heading numbered -1, -2, ...). Links to web
addresses are not followed. Usage: link_check.py SOURCE_DIR
"""
import re
import sys
from pathlib import Path

FENCE = re.compile(r"^\s*(```|~~~)")
INLINE_CODE = re.compile(r"(`+).*?\1")
# [text](target) and ![alt](target), the target up to a blank or ')'.
INLINE_LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE_LINK = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s|$)")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
EXTERNAL = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def prose_lines(path):
    """(line number, text) of each line outside fenced code blocks."""
    inside = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if FENCE.match(line):
            inside = not inside
            continue
        if not inside:
            yield number, line


def anchor_of(heading):
    """The anchor GitHub gives a heading's text."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link's text stays
    text = re.sub(r"<[^>]+>", "", text).replace("`", "").lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    """Every anchor of a Markdown file's headings."""
    found, seen = set(), {}
    for _, line in prose_lines(path):
        match = HEADING.match(line)
        if not match:
            continue
        base = anchor_of(match.group(2))
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else f"{base}-{count}")
    return found


def links(path):
    """(line number, target) of each link in a Markdown file's prose."""
    for number, line in prose_lines(path):
        reference = REFERENCE_LINK.match(line)
        if reference:
            yield number, reference.group(1)
            continue
        for match in INLINE_LINK.finditer(INLINE_CODE.sub("", line)):
            yield number, match.group(1)


def problem(source, target, root):
    """What is wrong with the link `target` in the file `source`, or None."""
    if EXTERNAL.match(target):
        return None
    file_part, _, anchor = target.partition("#")
    linked = (source.parent / file_part).resolve() if file_part else source
    if not linked.exists():
        return "no such file"
    if root not in linked.parents and linked != root:
        return "outside the source tree"
    if anchor:
        if linked.suffix != ".md" or linked.is_dir():
            return "an anchor into a file that is not Markdown"
        if anchor not in anchors(linked):
            return f"no heading with the anchor #{anchor} in {linked.relative_to(root)}"
    return None


def main(root):
    root = Path(root).resolve()
    pages = [root / "README.md", *sorted((root / "doc").glob("*.md"))]
    checked, broken = 0, 0
    for page in pages:
        for number, target in links(page):
            checked += 1
            why = problem(page, target, root)
            if why:
                broken += 1
                print(f"{page.relative_to(root)}:{number}: broken link {target}: {why}")
    print(f"{checked} links checked in {len(pages)} files, {broken} broken")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
