#!/usr/bin/env python3
"""Checks the messages the docs list against the strings the programs hold.

Each row of a message table (the "## Messages" sections of doc/*.md) and each
entry of a man page's MESSAGES or DIAGNOSTICS section (doc/*.1) is a template:
fixed text and placeholders (F, N, k, WHY, NAME, 0xXX, [####----]; numbers
too, which the programs mostly print from constants). Its fixed fragments of
4 characters or more (blanks and quotes at their ends trimmed) are looked
for in the string literals of src/, read from the sources (comments left
out, adjacent literals joined), so no build is needed and every platform's
strings are seen. A program joins literals and values (`+`, `<<`): a
fragment may be the end of one literal, whole ones, then the start of
another, and where a value meets it, it meets a literal's edge. All the
fragments of a message must come from one unit (a .h and its .cc, with the
headers it includes): "block" and " left" each exist, but no unit makes
"block n of m, P%, T left". Only beside a placeholder for text made
elsewhere (WHY, DETAIL, PROGRAM, an API's name: COMPOSITE below) may the
unit change.

The other way: every literal that starts an "Error: " or "Warning: "
sentence starts a documented message, and vorlane-send's usage lines are the
synopsis of doc/sending.md and of its man page.

Usage: doc_messages_test.py PROJECT_DIR
"""
import collections
import pathlib
import re
import sys

MIN_FRAGMENT = 4
# The names in capitals the docs give values (a word in capitals not named
# here is fixed text: MIDI, HEX, DAW).
PLACEHOLDER_NAMES = ["WHY", "DETAIL", "PROBLEM", "PROGRAM", "OTHER", "WAY", "WHAT", "NAME", "PORT",
                     "API", "KIND", "SECTION", "GROUP", "MS", "TT", "REASON", "LISTED"]
# Words a message quotes from elsewhere: the MIDI APIs' names, which their own
# units hold, and the system's words for an error (strerror).
QUOTED_WORDS = ["ALSA", "Jack", "Windows MultiMedia",
                "No such file or directory", "Permission denied", "Operation not permitted"]
# Placeholders as the docs write them: the progress bar, an ellipsis, a byte
# as 0xXX, a record type as 0T, a raw MIDI device, the names above, one
# capital letter (but an option's, as in -R or Ctrl-C), k, n, m; numbers,
# decimal or hex; and the quoted words.
NUMBER = r"0x[0-9A-F]+|\d+(?:\.\d+)?"
PLACEHOLDER = re.compile(
    r"\[#+-+\]|\.\.\.|0x[XY]{2}\b|\b0T\b|\bhw:C,D,S\b"
    r"|\b(?:" + "|".join(PLACEHOLDER_NAMES + QUOTED_WORDS) + r")\b"
    r"|(?<!-)\b[A-Z]\b|\b[knm]\b"
    r"|(?<![\w.])(?:" + NUMBER + r")(?!\w)")
# A value's text meets a literal's edge: the fixed text before it must end a
# literal (but for blanks and quotes), and the text after it start one. Not
# so for a number, which may be in the literal itself, nor an ellipsis,
# which stands for more of the same text.
LOOSE = re.compile(r"\.\.\.|" + NUMBER)
# Placeholders for text made in another unit than the words around them.
COMPOSITE = {"WHY", "DETAIL", "PROBLEM", "PROGRAM", "OTHER", "WAY", "WHAT", "...", *QUOTED_WORDS}
TRIMMED = " \t\"'"
VALUE_START = re.compile(r"[ \t\"']*(?:0x)?")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
ROW = re.compile(r"^\|\s*`([^`]+)`\s*\|")
SENTENCE_STARTS = ("Error: ", "Warning: ")
# Synopses checked against a usage text: (doc, man page, program's name).
SYNOPSES = [("doc/sending.md", "doc/vorlane-send.1", "vorlane-send")]

# Fixed text of a message, and whether a value comes right before or after it.
Fragment = collections.namedtuple("Fragment", "text after_value before_value")

CPP_TOKEN = re.compile(
    r"""(?P<comment>//[^\n]*|/\*.*?\*/)
      | (?P<directive>\#[^\n]*)
      | (?P<raw>(?:u8|[uUL])?R"(?P<delim>[^(\s]*)\((?P<rawbody>.*?)\)(?P=delim)")
      | (?P<string>(?:u8|[uUL])?"(?P<body>(?:[^"\\\n]|\\.)*)")
      | (?P<char>(?:u8|[uUL])?'(?:[^'\\\n]|\\.)+')
      | (?P<number>\.?\d(?:[\w.]|'(?=\w)|[eEpP][+-])*)
      | (?P<word>\w+)
      | (?P<space>\s+)
      | (?P<other>.)""",
    re.VERBOSE | re.DOTALL)
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'", "?": "?", "0": "\0"}


def unescape_cpp(body):
    return re.sub(r"\\(x[0-9A-Fa-f]+|.)",
                  lambda m: chr(int(m.group(1)[1:], 16)) if m.group(1)[0] == "x"
                  else ESCAPES.get(m.group(1), m.group(1)), body)


def cpp_literals(text):
    """The string literals of C++ source `text`, adjacent ones joined."""
    literals = []
    current = None
    for token in CPP_TOKEN.finditer(text):
        if token.group("comment") is not None or token.group("space") is not None:
            continue
        if token.group("raw") is not None:
            piece = token.group("rawbody")
        elif token.group("string") is not None:
            piece = unescape_cpp(token.group("body"))
        else:
            if current is not None:
                literals.append(current)
            current = None
            continue
        current = piece if current is None else current + piece
    if current is not None:
        literals.append(current)
    return literals


def source_units(root):
    """{unit: its literals and those of the headers it includes}: a unit is a
    .h and its .cc under src/; a message may use constants the headers of
    other units hold."""
    own, headers, includes = {}, {}, {}
    for path in sorted((root / "src").rglob("*")):
        if path.suffix in (".cc", ".h"):
            unit = str(path.relative_to(root / "src").with_suffix(""))
            text = path.read_text(encoding="utf-8")
            literals = cpp_literals(text)
            own.setdefault(unit, set()).update(literals)
            if path.suffix == ".h":
                headers[str(path.relative_to(root / "src"))] = set(literals)
            includes.setdefault(unit, set()).update(INCLUDE.findall(text))
    return {unit: literals.union(*(headers.get(header, set()) for header in includes[unit]))
            for unit, literals in own.items()}


def markdown_messages(path):
    """(line, message) for each row of the tables in its "## Messages" sections."""
    inside = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if line.startswith("#"):
            inside = line.strip() == "## Messages"
            continue
        match = ROW.match(line)
        if inside and match:
            yield number, match.group(1).rstrip()


GROFF_ESCAPES = [(r"\(dq", '"'), (r"\(aq", "'"), (r"\(mu", "×"), (r"\-", "-"), (r"\~", " "),
                 (r"\&", ""), (r"\:", ""), (r"\c", ""), (r"\fB", ""), (r"\fI", ""), (r"\fR", ""),
                 (r"\fP", ""), (r"\e", "\\")]


def groff_text(line):
    """The text a man page's line shows: a font macro's arguments (the
    alternating ones joined without blanks), escapes replaced."""
    if line.startswith("."):
        macro, _, arguments = line[1:].partition(" ")
        parts = re.findall(r'"((?:[^"]|"")*)"|(\S+)', arguments)
        words = [bare or quoted.replace('""', '"') for quoted, bare in parts]
        line = ("" if len(macro) == 2 else " ").join(words)
    for escape, text in GROFF_ESCAPES:
        line = line.replace(escape, text)
    if "\\" in line:
        raise ValueError(f"an escape this test does not know: {line}")
    return line


def man_sections(path, names):
    """(line number, line) of the sections of a man page named in `names`."""
    inside = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if line.startswith(".SH"):
            inside = line[3:].strip().strip('"') in names
            continue
        if inside:
            yield number, line


def man_messages(path):
    """(line, message) for each entry's tag in its MESSAGES or DIAGNOSTICS section."""
    after_tp = False
    for number, line in man_sections(path, ("MESSAGES", "DIAGNOSTICS")):
        if after_tp:
            yield number, groff_text(line).rstrip()
        after_tp = line.strip() == ".TP"


def split_message(message):
    """The message's segments (split at composite placeholders), each a list
    of the fixed fragments worth looking for. A message's closing full stop
    is left out: the caller that prints a sentence often adds it."""
    segments = [[]]
    start = 0
    before = None
    for placeholder in list(PLACEHOLDER.finditer(message)) + [None]:
        end = placeholder.start() if placeholder else len(message)
        text = message[start:end]
        if placeholder is None and text.endswith("."):
            text = text[:-1]
        text = text.strip(TRIMMED)
        if len(text) >= MIN_FRAGMENT:
            segments[-1].append(Fragment(text, anchors(before), anchors(placeholder)))
        if placeholder is None:
            break
        if placeholder.group() in COMPOSITE:
            segments.append([])
        start = placeholder.end()
        before = placeholder
    return [segment for segment in segments if segment]


def anchors(placeholder):
    """Whether the fixed text beside `placeholder` meets a literal's edge."""
    return placeholder is not None and not LOOSE.fullmatch(placeholder.group())


def edge_only(text):
    """Whether `text` holds only what a fragment's trimmed ends may have held."""
    return not text.strip(TRIMMED)


def value_start(text):
    """Whether `text`, after a fragment, is only blanks, quotes and the 0x
    that starts a hex value (an address A is "0x3E000")."""
    return bool(VALUE_START.fullmatch(text))


def spans_literals(fragment, literals):
    """Whether `fragment` is part of one literal, or the end of one, whole
    ones, then the start of another, as a program that joins them shows it;
    where a value meets it, at a literal's edge."""
    text = fragment.text

    def fits_start(literal, at):
        return not fragment.after_value or edge_only(literal[:at])

    def fits_end(literal, at):
        return not fragment.before_value or value_start(literal[at:])

    for literal in literals:
        at = literal.find(text)
        while at >= 0:
            if fits_start(literal, at) and fits_end(literal, at + len(text)):
                return True
            at = literal.find(text, at + 1)
    reached = {size for literal in literals
               for size in range(1, min(len(literal), len(text) - 1) + 1)
               if text.startswith(literal[-size:]) and fits_start(literal, len(literal) - size)}
    todo = sorted(reached)
    while todo:
        rest = text[todo.pop():]
        for literal in literals:
            if literal.startswith(rest) and fits_end(literal, len(rest)):
                return True
            whole = len(text) - len(rest) + len(literal)
            if literal and rest.startswith(literal) and whole not in reached:
                reached.add(whole)
                todo.append(whole)
    return False


def check_message(where, message, units):
    """The faults of one documented message, as lines of text."""
    faults = []
    for segment in split_message(message):
        homes = {fragment.text: {unit for unit, literals in units.items()
                                 if spans_literals(fragment, literals)}
                 for fragment in segment}
        missing = [fragment for fragment, found in homes.items() if not found]
        for fragment in missing:
            faults.append(f"{where}: no program string holds «{fragment}»{capitals_hint(fragment)}"
                          f"\n    in: {message}")
        if missing:
            continue
        if not set.intersection(*homes.values()):
            found = "; ".join(f"«{fragment}» in {', '.join(sorted(found))}"
                              for fragment, found in homes.items())
            faults.append(f"{where}: no one source makes all of the message; its parts are found"
                          f" apart: {found}\n    in: {message}")
    return faults


def capitals_hint(fragment):
    """A hint for a fragment that holds a word in capitals, which may be a
    placeholder this test does not know."""
    words = [word for word in re.findall(r"\b[A-Z]{2,}\b", fragment) if word not in QUOTED_WORDS]
    if not words:
        return ""
    return (f" (is {' or '.join(words)} a placeholder? then add it to PLACEHOLDER_NAMES"
            f" in tests/doc_messages_test.py)")


def check_sentence_starts(units, documented):
    """Every literal that starts an error or warning sentence starts a documented message."""
    faults = []
    for unit, literals in sorted(units.items()):
        for literal in sorted(literals):
            start = literal.rstrip()
            if start.startswith(SENTENCE_STARTS) and \
                    not any(message.startswith(start) for message in documented):
                faults.append(f"src/{unit}: the sentence starting «{start}» is in no message table")
    return faults


def usage_lines(units, program):
    """The synopsis lines of `program`'s usage text."""
    for literals in units.values():
        for literal in literals:
            if literal.startswith(f"Usage: {program} "):
                return [line.split(":", 1)[-1].strip() if line.startswith("Usage:") else line.strip()
                        for line in literal.splitlines()
                        if line.startswith("Usage:") or line.strip().startswith(program + " ")]
    return []


def check_synopses(root, units):
    faults = []
    for doc, man_page, program in SYNOPSES:
        usage = usage_lines(units, program)
        if not usage:
            faults.append(f"no usage text of {program} found in src/")
            continue
        text = (root / doc).read_text(encoding="utf-8")
        block = re.search(r"^```\n(.*?)^```", text, re.DOTALL | re.MULTILINE)
        synopsis = block.group(1).splitlines() if block else []
        if synopsis != usage:
            faults.append(f"{doc}: the synopsis {synopsis} is not the usage text's {usage}")
        lines, words = [], []
        for _, line in man_sections(root / man_page, ("SYNOPSIS",)):
            if line.startswith(".br"):
                lines.append(" ".join(words))
                words = []
            elif not line.startswith(".\\\""):
                words.append(groff_text(line))
        lines.append(" ".join(words))
        if lines != usage:
            faults.append(f"{man_page}: the SYNOPSIS {lines} is not the usage text's {usage}")
    return faults


def main():
    root = pathlib.Path(sys.argv[1])
    units = source_units(root)
    documented = []
    faults = []
    for path in sorted((root / "doc").glob("*.md")) + sorted((root / "doc").glob("*.1")):
        entries = markdown_messages(path) if path.suffix == ".md" else man_messages(path)
        for number, message in entries:
            documented.append(message)
            faults += check_message(f"{path.relative_to(root)}:{number}", message, units)
    faults += check_sentence_starts(units, documented)
    faults += check_synopses(root, units)
    for fault in faults:
        print(fault)
    print(f"{len(documented)} documented messages checked against {len(units)} source units; "
          f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
