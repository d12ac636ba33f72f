#!/usr/bin/env python3
"""Checks the code against the code map of doc/architecture.md.

The map's table names each folder of src/, the CMake targets built from it
and the folders it may include. Every folder has a row and every row a
folder; each #include of a project header stays within its folder's row; no
library may include a front end; no two units (a header and its source, taken
together) include each other, nor does any longer circle of units or of
folders exist; each source file CMake builds goes into one of its folder's
targets; a library is built as vorlane_ and its folder's name.

Usage: include_rules_test.py PROJECT_DIR
"""
import pathlib
import re
import sys

ROW = re.compile(r"^\|\s*`(\w+)/`\s*\|([^|]*)\|([^|]*)\|([^|]*)\|\s*$")
TICKED = re.compile(r"`([^`]+)`")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
CMAKE_CALL = re.compile(r"\b(add_library|add_executable|target_sources)\(\s*([\w-]+)([^)]*)\)", re.DOTALL)


def read_map(architecture):
    """{folder: (targets, kind, allowed folders)} from the map's table."""
    rows = {}
    for line in architecture.read_text(encoding="utf-8").splitlines():
        match = ROW.match(line)
        if not match:
            continue
        folder, targets, kind, allowed = match.groups()
        rows[folder] = (
            set(TICKED.findall(targets)),
            kind.strip(),
            {name.rstrip("/") for name in TICKED.findall(allowed)},
        )
    return rows


def find_circle(graph):
    """A circle in `graph` ({node: set of nodes}) as a list, or None."""
    state = {}

    def visit(node, path):
        state[node] = "open"
        path.append(node)
        for next_node in sorted(graph.get(node, ())):
            if state.get(next_node) == "open":
                return path[path.index(next_node):] + [next_node]
            if next_node not in state:
                circle = visit(next_node, path)
                if circle:
                    return circle
        path.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            circle = visit(node, [])
            if circle:
                return circle
    return None


def unit_of(name):
    """The unit a file belongs to: its path without .h or .cc."""
    return name.rsplit(".", 1)[0]


def unit_graph(files):
    """{unit: set of units it includes}, a header and its source one unit."""
    graph = {}
    for name, includes in files.items():
        unit = unit_of(name)
        graph.setdefault(unit, set()).update(
            unit_of(included) for included in includes & files.keys() if unit_of(included) != unit)
    return graph


def cmake_sources(project):
    """{source path relative to src/: set of targets} from the CMake files."""
    sources = {}
    for cmake_file in [project / "CMakeLists.txt", *sorted((project / "src").glob("*/CMakeLists.txt"))]:
        base = cmake_file.parent
        text = re.sub(r"#[^\n]*", "", cmake_file.read_text(encoding="utf-8"))
        for _, target, arguments in CMAKE_CALL.findall(text):
            for word in arguments.split():
                if not word.endswith(".cc"):
                    continue
                path = (base / word).resolve().relative_to((project / "src").resolve())
                sources.setdefault(str(path), set()).add(target)
    return sources


def main():
    project = pathlib.Path(sys.argv[1])
    src = project / "src"
    rows = read_map(project / "doc" / "architecture.md")
    faults = []
    folders = {path.name for path in src.iterdir() if path.is_dir()}
    for folder in sorted(folders - rows.keys()):
        faults.append(f"src/{folder}/ has no row in the code map")
    for folder in sorted(rows.keys() - folders):
        faults.append(f"the code map names src/{folder}/, which does not exist")
    front_ends = {folder for folder, (_, kind, _) in rows.items() if kind == "front end"}
    for folder, (targets, kind, _) in sorted(rows.items()):
        if kind == "library" and targets != {f"vorlane_{folder}"}:
            faults.append(f"the library {folder}/ is built as {', '.join(sorted(targets))}, "
                          f"not vorlane_{folder}")
    for folder, (_, kind, allowed) in sorted(rows.items()):
        for name in sorted(allowed & front_ends):
            if kind != "front end":
                faults.append(f"the code map lets the library {folder}/ include the front end {name}/")

    files = {}
    for path in sorted(src.rglob("*")):
        if path.suffix in (".h", ".cc"):
            name = str(path.relative_to(src))
            files[name] = set(INCLUDE.findall(path.read_text(encoding="utf-8")))
    for name, includes in files.items():
        folder = name.split("/")[0]
        allowed = rows.get(folder, (set(), "", set()))[2] | {folder}
        for included in sorted(includes):
            if included not in files:
                faults.append(f"src/{name} includes {included}, which is not in src/")
            elif included.split("/")[0] not in allowed:
                faults.append(f"src/{name} includes {included}: {folder}/ may not include "
                              f"{included.split('/')[0]}/")
    circle = find_circle(unit_graph(files))
    if circle:
        faults.append("units include each other: " + " -> ".join(circle))
    folder_graph = {}
    for name, includes in files.items():
        for included in includes & files.keys():
            if included.split("/")[0] != name.split("/")[0]:
                folder_graph.setdefault(name.split("/")[0], set()).add(included.split("/")[0])
    circle = find_circle(folder_graph)
    if circle:
        faults.append("folders include each other: " + " -> ".join(circle))

    for source, targets in sorted(cmake_sources(project).items()):
        folder = source.split("/")[0]
        expected = rows.get(folder, (set(), "", set()))[0]
        for target in sorted(targets - expected):
            faults.append(f"CMake builds src/{source} into {target}, not a target of {folder}/ "
                          f"in the code map")

    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
