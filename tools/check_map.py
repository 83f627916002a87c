#!/usr/bin/env python3
"""Checks the map: every function and type that the "Where to look first" table of
docs/architecture.md names is defined in the file the table names for it.

In the table's second column each backticked name belongs to the next backticked file after it in
the same cell ("`KeyRules::decide`, `src/keys/key_rules.h`"; several names may share one file). A
file is a path from the repository's root, or the end of exactly one such path below src/ or
tools/ ("`hook_win.cpp`", "`webkitgtk/webkitgtk_view_linux.cpp`"). A name is defined there when
the file holds its body (a function, a constructor or destructor, an inline member in the class's
body, a pure virtual member of an interface) or the body of a class or struct of that name.
"A::b" is looked for as "A::b(...) {" and as "b" inside the body of class A or namespace A.

Exit status 1, with one line per fault, when a name is not defined in its file, a file does not
exist, a name has no file after it, or the table is missing.
"""
import argparse
import pathlib
import re
import subprocess
import sys

TABLE_HEADING = "## Where to look first"
FILE_SUFFIXES = (".cpp", ".h", ".inc", ".py", ".cmake", ".json", ".md", ".txt", ".in")
IDENTIFIER = re.compile(r"^[A-Za-z_~][A-Za-z0-9_]*(::[A-Za-z_~][A-Za-z0-9_]*)*$")


def table_cells(text):
    """The second column of the table below the heading, one text per row."""
    start = text.find(TABLE_HEADING)
    if start < 0:
        return None
    cells = []
    for line in text[start:].splitlines()[1:]:
        if line.startswith("## "):
            break
        if not line.startswith("|"):
            continue
        columns = [column.strip() for column in line.strip().strip("|").split("|")]
        if len(columns) < 2 or set(columns[1]) <= set("-: ") or columns[1] == "file and function":
            continue
        cells.append((columns[0], columns[1]))
    return cells


def is_file(token):
    return "/" in token or token.endswith(FILE_SUFFIXES)


def pairs_of(cell):
    """(names, file) for each file of the cell, and the names left without a file."""
    pairs, pending = [], []
    for token in re.findall(r"`([^`]+)`", cell):
        if is_file(token):
            pairs.append((pending, token))
            pending = []
        elif IDENTIFIER.match(token):
            pending.append(token)
    return pairs, pending


def resolve(root, known_files, name):
    if (root / name).is_file():
        return root / name
    matches = [path for path in known_files if path == name or path.endswith("/" + name)]
    matches = [path for path in matches if path.startswith(("src/", "tools/"))]
    return root / matches[0] if len(matches) == 1 else None


def without_comments_and_texts(source):
    """The source with comments and the contents of string and character literals blanked, so
    a name in a comment or a text neither counts nor hides a brace."""
    pattern = re.compile(
        r'//[^\n]*|/\*.*?\*/|R"([^(]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
        re.S)
    return pattern.sub(lambda match: re.sub(r"[^\n]", " ", match.group(0)), source)


def matching(source, open_at, opening, closing):
    """The index just past the bracket that closes the one at open_at; -1 when there is none."""
    depth = 0
    for index in range(open_at, len(source)):
        if source[index] == opening:
            depth += 1
        elif source[index] == closing:
            depth -= 1
            if depth == 0:
                return index + 1
    return -1


def has_body_after(source, position):
    """Whether what follows a parameter list ending at position is a body: qualifiers, a
    trailing return type or an initialiser list, then "{"; or "= 0" (a pure virtual member)."""
    tail = source[position:position + 400]
    qualifiers = re.match(
        r"\s*((const|noexcept|override|final|volatile|&|&&|->\s*[\w:<>,\s*&]+|"
        r"\[\[[^\]]*\]\])\s*)*", tail)
    rest = tail[qualifiers.end():]
    return rest.startswith("{") or rest.startswith(":") or re.match(r"=\s*0\s*;", rest) is not None


def function_defined(source, name, within=(0, None)):
    begin, end = within
    end = len(source) if end is None else end
    for match in re.finditer(r"(?<![\w:.>])" + re.escape(name) + r"\s*\(", source[begin:end]):
        opening = begin + match.end() - 1
        closing = matching(source, opening, "(", ")")
        if closing > 0 and has_body_after(source, closing):
            return True
    return False


def bodies_of(source, kind_pattern, name):
    """(begin, end) of each body of a class, struct or namespace of that name."""
    bodies = []
    for match in re.finditer(r"\b(" + kind_pattern + r")\s+(?:[\w:]+::)?" + re.escape(name) +
                             r"\b[^;{()]*\{", source):
        opening = match.end() - 1
        bodies.append((opening, matching(source, opening, "{", "}")))
    return bodies


def defined(source, qualified):
    parts = qualified.split("::")
    name = parts[-1]
    if bodies_of(source, "class|struct", name) or re.search(
            r"\busing\s+" + re.escape(name) + r"\s*=", source):
        return True
    if len(parts) == 1:
        return function_defined(source, name)
    owner = parts[-2]
    if re.search(re.escape(owner) + r"\s*::\s*" + re.escape(name) + r"\s*\(", source) and \
            function_defined(source, owner + "::" + name):
        return True
    return any(function_defined(source, name, body)
               for body in bodies_of(source, "class|struct|namespace", owner))


def check(root, map_path):
    text = map_path.read_text(encoding="utf-8")
    cells = table_cells(text)
    if not cells:
        return ["%s: no table below %r" % (map_path, TABLE_HEADING)]
    listed = subprocess.run(["git", "-C", str(root), "ls-files"], capture_output=True, text=True)
    known_files = listed.stdout.split() if listed.returncode == 0 else [
        str(path.relative_to(root)) for path in root.rglob("*") if path.is_file()]
    faults = []
    for question, cell in cells:
        pairs, left = pairs_of(cell)
        for name in left:
            faults.append("%s: `%s` names no file after it" % (question, name))
        for names, file_name in pairs:
            path = resolve(root, known_files, file_name)
            if path is None:
                faults.append("%s: `%s` is no file (or not one alone) of the repository" %
                              (question, file_name))
                continue
            source = without_comments_and_texts(path.read_text(encoding="utf-8"))
            for name in names:
                if not defined(source, name):
                    faults.append("%s: `%s` is not defined in %s" %
                                  (question, name, path.relative_to(root)))
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parent.parent)
    parser.add_argument("--map", type=pathlib.Path, help="default: ROOT/docs/architecture.md")
    arguments = parser.parse_args()
    root = arguments.root.resolve()
    faults = check(root, arguments.map or root / "docs" / "architecture.md")
    for fault in faults:
        print(fault)
    print("map: %s" % ("%d faults" % len(faults) if faults else "every name where it is said"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
