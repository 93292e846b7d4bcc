#!/usr/bin/env python3
"""Holds the locale file and the code's use of it together: every line of the
locale file is a comment or one Key="Value", no key is defined twice, every
key the code asks for is defined, and every key defined is asked for.

    check-texts.py LOCALE_INI SRC_DIR  check a locale file against a tree
    check-texts.py --self-test         check the checker on small trees of its own

A key is asked for where a string literal is handed to module_text(...) or to
a file's own text(...) helper, and where a literal shaped like a key
("Area.Name") names an area of the locale file (a table of keys, a key picked
by a condition). A key is in use where the code holds it as a literal outside
comments.
"""
import os
import re
import sys
import tempfile

SOURCE_SUFFIXES = (".hpp", ".h", ".cpp", ".c")
LINE = re.compile(r'^([A-Za-z][A-Za-z0-9_.]*)="(.*)"$')
# The escapes the host's lookup and the module's built-in English both read.
ESCAPE = re.compile(r'\\(.?)')
KNOWN_ESCAPES = {"n", "t", "r", '"'}
KEY_SHAPE = re.compile(r'^[A-Z][A-Za-z0-9]*(\.[A-Z][A-Za-z0-9]*)+$')
CALL = re.compile(r'\b(?:module_text|text)\(\s*"((?:[^"\\\n]|\\.)*)"\s*\)')
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def read_locale(path):
    """([(line number, key)], [problems]) of a locale file."""
    keys = []
    problems = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\r\n")
            if not line.strip() or line.startswith("#"):
                continue
            m = LINE.match(line)
            if not m:
                problems.append(f"{path}:{number}: not a comment nor Key=\"Value\": {line}")
                continue
            key, value = m.group(1), m.group(2)
            for escape in ESCAPE.finditer(value):
                if escape.group(1) not in KNOWN_ESCAPES:
                    problems.append(f"{path}:{number}: {key}: the escape \\{escape.group(1)} reads differently "
                                    "in OBS and in the built-in English")
            if re.search(r'(?<!\\)"', value):
                problems.append(f"{path}:{number}: {key}: a quote inside the value without a backslash")
            keys.append((number, key))
    return keys, problems


def strip_comments(text):
    """The code without its comments; string and character literals stay."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = n if end < 0 else end + 2
            out.append(" ")
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delimiter = text[i + 2:open_paren]
            end = text.find(")" + delimiter + '"', open_paren)
            end = n if end < 0 else end + len(delimiter) + 2
            out.append(text[i:end])
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def read_code(src):
    """{file relative to src: its code without comments}."""
    code = {}
    for folder, _, names in os.walk(src):
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    code[os.path.relpath(path, src).replace(os.sep, "/")] = strip_comments(f.read())
    return code


def find_problems(locale, src):
    keys, problems = read_locale(locale)
    seen = {}
    for number, key in keys:
        if key in seen:
            problems.append(f"{locale}:{number}: {key} is defined twice (first on line {seen[key]})")
        else:
            seen[key] = number
    areas = {key.split(".", 1)[0] for key in seen}

    literals = set()
    asked = {}
    for rel, code in sorted(read_code(src).items()):
        for m in LITERAL.finditer(code):
            literal = m.group(1)
            literals.add(literal)
            if KEY_SHAPE.match(literal) and literal.split(".", 1)[0] in areas:
                asked.setdefault(literal, rel)
        for m in CALL.finditer(code):
            asked.setdefault(m.group(1), rel)

    for key, rel in sorted(asked.items()):
        if key not in seen:
            problems.append(f"{rel}: asks for {key}, which {os.path.basename(locale)} does not define")
    for key, number in sorted(seen.items(), key=lambda item: item[1]):
        if key not in literals:
            problems.append(f"{locale}:{number}: {key} is defined but no code asks for it")
    return problems, len(seen)


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def self_test():
    good_ini = ('# The dock\nDock.Add="+ Add"\nDock.AddTip="Add a scene (at most %1)"\n\n'
                'Title="Vertical — \\"Canvas\\""\nHotkey.Start="Start"\n')
    good_code = {
        "ui/dock.cpp": 'QString text(const char *key);\n'
                       'auto *b = make_button("Dock.Add", "Dock.AddTip");\n'
                       'setWindowTitle(text("Title"));\n',
        "control/keys.cpp": '// A name, not a text: "NimbrelVertical.Start"\n'
                            'const char *name = "NimbrelVertical.Start";\n'
                            'register(name, module_text("Hotkey.Start"));\n',
    }
    cases = [
        ("every key asked for and defined", good_ini, good_code, 0),
        ("a key asked for but missing", good_ini,
         dict(good_code, **{"ui/more.cpp": 'label(module_text("Dock.Gone"));\n'}), 1),
        ("a missing key of a known area in a table", good_ini,
         dict(good_code, **{"ui/more.cpp": 'const char *keys[] = {"Dock.Remove"};\n'}), 1),
        ("a key-shaped name of no area of ours", good_ini,
         dict(good_code, **{"ui/more.cpp": 'obs_get("Other.Thing");\n'}), 0),
        ("a key defined but never asked for", good_ini + 'Dock.Spare="Spare"\n', good_code, 1),
        ("a key asked for only in a comment", good_ini + 'Dock.Spare="Spare"\n',
         dict(good_code, **{"ui/more.cpp": '/* module_text("Dock.Spare") */ int x;\n// "Dock.Spare"\n'}), 1),
        ("a key defined twice", good_ini + 'Dock.Add="Add"\n', good_code, 1),
        ("a line that is no Key=\"Value\"", good_ini + 'Dock.Bare=unquoted\n', good_code, 1),
        ("an escape only one reader knows", good_ini.replace("(at most %1)", "(at most \\\\ %1)"), good_code, 1),
        ("a bare quote inside a value", good_ini.replace("(at most %1)", '(at "most" %1)'), good_code, 1),
    ]
    failed = 0
    for name, ini, files, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, dict(files, **{"data/en-US.ini": ini}))
            found, _ = find_problems(os.path.join(root, "data/en-US.ini"), root)
        if len(found) != expected:
            failed += 1
            print(f"FAIL {name}: expected {expected} problem(s), found {found}")
        else:
            print(f"ok   {name}")
    return 1 if failed else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 3:
        print(__doc__)
        return 2
    problems, count = find_problems(argv[1], argv[2])
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} problem(s) between the locale file and the code")
        return 1
    print(f"{count} keys, each defined once and asked for by the code; every key asked for is defined")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
