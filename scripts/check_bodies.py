#!/usr/bin/env python3
"""Checks that every function a header under src/ declares has its body where the header's name
says: in <stem>.cpp or <stem>_posix.cpp, <stem>_linux.cpp or <stem>_win.cpp beside it. So a
reader who opens a header knows which files hold what it promises.

The check reads the sources as text, which the project's style keeps simple enough: it follows
braces to tell namespaces, classes and function bodies apart, and names a function by its
namespaces, its class and its name. Declarations whose body is nowhere under src/ (templates,
inline functions, what a test defines) are not its business; functions of unnamed namespaces
and static ones are private to their file and never match a header's.

A header whose one interface has alternative bodies, of which each build compiles exactly one
(CMakeLists.txt says which, by a build option rather than by platform), names them in
ALTERNATIVE_BODIES below; that table is the only exception, so each entry is a choice made on
purpose, and an entry whose body is gone is a finding too.

Usage: scripts/check_bodies.py [ROOT]   (ROOT defaults to the checkout; prints each finding,
exits 1 when there is one)
"""

import os
import re
import sys
from collections import defaultdict

PLATFORMS = ("", "_posix", "_linux", "_win")
# header (relative to ROOT) -> the bodies beside it, one of which a build compiles.
ALTERNATIVE_BODIES = {
    # libcrypto looked up at its first use (the Linux default), or linked in (the Windows
    # builds, and Linux with SUMRIX_LINK_CRYPTO).
    "src/hash/digest/crypto_api.h": ("crypto_api_lazy.cpp", "crypto_api_linked.cpp"),
}
KEYWORDS_BEFORE_PAREN = {
    "decltype", "alignas", "alignof", "sizeof", "noexcept", "__attribute__", "__declspec",
    "throw", "static_assert", "if", "for", "while", "switch", "return", "requires",
}


def strip(text):
    """The text with comments, literals and preprocessor lines blanked, line breaks kept."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == "#":
            # A directive, with its continuation lines.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append("\n")
                    i += 2
                    continue
                i += 1
            continue
        if c == "/" and text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if c == "/" and text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
            continue
        if c == "R" and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                close = ")" + m[1] + '"'
                end = text.find(close, i + m.end())
                end = n if end < 0 else end + len(close)
                out.append('""' + "\n" * text.count("\n", i, end))
                i = end
                continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
            continue
        if c == "\n":
            at_line_start = True
        elif not c.isspace():
            at_line_start = False
        out.append(c)
        i += 1
    return "".join(out)


def function_name(statement):
    """The (possibly qualified) name a declaration or definition statement gives a function, or
    None when the statement declares no function."""
    depth = 0
    for m in re.finditer(r"[()<>]", statement):
        ch = m.group()
        if ch == "(":
            head = statement[: m.start()].rstrip()
            op = re.search(r"((?:[A-Za-z_]\w*\s*::\s*)*operator\s*(?:\(\s*\)|[^\s\w(]+|\s+\w[\w\s:*&<>]*))$", head)
            if op and depth == 0:
                return re.sub(r"\s+", "", op[1])
            ident = re.search(r"((?:[A-Za-z_]\w*\s*::\s*)*~?[A-Za-z_]\w*)$", head)
            # "type (*name)(...)" declares a pointer to a function: a variable.
            if re.match(r"\s*[*&]", statement[m.end():]):
                return None
            if depth == 0 and ident and ident[1].split("::")[-1].strip() not in KEYWORDS_BEFORE_PAREN:
                return re.sub(r"\s+", "", ident[1])
            return None
        if ch == "<":
            depth += 1
        elif ch == ">" and depth > 0:
            depth -= 1
    return None


def scan(path):
    """(declarations, definitions) of one file: lists of (full name, line)."""
    text = strip(open(path, encoding="utf-8", errors="replace").read())
    scopes = []  # each: ("ns", name) | ("class", name) | ("skip", None)
    declarations, definitions = [], []
    statement_start = 0
    i, n = 0, len(text)

    def names():
        parts = []
        for kind, name in scopes:
            if kind in ("ns", "class") and name:
                parts.append(name)
        return parts

    def in_code_scope():
        return all(kind in ("ns", "class") for kind, _ in scopes)

    def anonymous():
        return any(kind == "ns" and name == "" for kind, name in scopes)

    while i < n:
        c = text[i]
        if c in ";{}":
            statement = text[statement_start:i].strip()
            lead = len(text[statement_start:i]) - len(text[statement_start:i].lstrip())
            line = text.count("\n", 0, statement_start + lead) + 1
            statement = re.sub(r"^((public|private|protected)\s*:\s*)+", "", statement)
            if c == "{":
                m_ns = re.fullmatch(r"(?:inline\s+)?namespace\s*([\w:]*)", statement)
                m_cls = re.fullmatch(r"(?:template\s*<.*>\s*)?(class|struct|union)\s+(?:\[\[.*?\]\]\s*)?(?:alignas\s*\(.*?\)\s*)?(\w+)(?:\s+final)?\s*(?::[^{]*)?", statement, re.S)
                if m_ns is not None or statement == 'extern ""':
                    name = m_ns[1] if m_ns else None
                    scopes.append(("ns", name))
                elif m_cls and in_code_scope() and not statement.startswith("template"):
                    scopes.append(("class", m_cls[2]))
                else:
                    # A body at namespace scope defines a function (one of an unnamed namespace, a
                    # static one or a template is the file's own); in a class, an inline one.
                    at_namespace = all(kind == "ns" for kind, _ in scopes)
                    if (at_namespace and not anonymous() and "(" in statement
                            and not re.match(r"(template|static|enum)\b", statement)
                            and not statement.endswith("=")):
                        name = function_name(statement)
                        if name:
                            definitions.append(("::".join(names() + [name]), line))
                    scopes.append(("skip", None))
                if scopes[-1][0] == "skip":
                    # Jump to the matching brace.
                    depth = 1
                    j = i + 1
                    while j < n and depth:
                        if text[j] == "{":
                            depth += 1
                        elif text[j] == "}":
                            depth -= 1
                        j += 1
                    scopes.pop()
                    i = j
                    statement_start = i
                    continue
            elif c == "}":
                if scopes:
                    scopes.pop()
            elif c == ";" and in_code_scope() and "(" in statement:
                if not re.match(r"(typedef|using|friend|static_assert|template|return)\b", statement) and not re.search(r"=\s*(0|default|delete)\s*$", statement) and not re.search(r"\)\s*=", statement) and not anonymous():
                    name = function_name(statement)
                    if name and "=" not in statement.split("(", 1)[0]:
                        declarations.append(("::".join(names() + [name]), line))
            statement_start = i + 1
        i += 1
    return declarations, definitions


def platform_of(path):
    """The platform a file's name gives it: "win", "posix" (also for "linux"), or None."""
    stem = os.path.basename(path).rsplit(".", 1)[0]
    if stem.endswith("_win"):
        return "win"
    if stem.endswith("_posix") or stem.endswith("_linux"):
        return "posix"
    return None


def same_build(header, body):
    """False when the two files are never built together: a declaration of a Windows header and
    a body of a POSIX one, or the other way round, name different functions."""
    h, b = platform_of(header), platform_of(body)
    return h is None or b is None or h == b


def allowed_bodies(header, root):
    folder, base = os.path.split(header)
    stem = base[:-2]
    alternatives = ALTERNATIVE_BODIES.get(os.path.relpath(header, root).replace(os.sep, "/"), ())
    return ({os.path.join(folder, stem + p + ".cpp") for p in PLATFORMS}
            | {os.path.join(folder, name) for name in alternatives})


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    src = os.path.join(root, "src")
    headers, bodies = [], []
    for folder, _, files in os.walk(src):
        for f in files:
            (headers if f.endswith(".h") else bodies if f.endswith(".cpp") else []).append(os.path.join(folder, f))
    defined = defaultdict(set)  # full name -> files
    for body in bodies:
        for name, _ in scan(body)[1]:
            defined[name].add(body)
    findings = 0
    for header, alternatives in sorted(ALTERNATIVE_BODIES.items()):
        for name in alternatives:
            body = os.path.join(os.path.dirname(os.path.join(root, header)), name)
            if not os.path.isfile(body):
                findings += 1
                print(f"{header}: its alternative body {name} is gone (ALTERNATIVE_BODIES of "
                      "scripts/check_bodies.py)")
    for header in sorted(headers):
        allowed = allowed_bodies(header, root)
        for name, line in scan(header)[0]:
            bodies = {body for body in defined.get(name, set()) if same_build(header, body)}
            elsewhere = sorted(bodies - allowed)
            if elsewhere:
                findings += 1
                where = ", ".join(os.path.relpath(p, root) for p in elsewhere)
                print(f"{os.path.relpath(header, root)}:{line}: {name} has its body in {where}, "
                      f"not in {os.path.basename(header)[:-2]}.cpp or a platform body of it")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
