#!/usr/bin/env python3
"""Fails when two sources of one target define the same file-local name (an unscoped
enumerator of the unnamed namespace included), when a source makes a using-declaration or
a using-directive at namespace scope (literal suffixes aside), when a header makes a
namespace-scope `using namespace` or a using-declaration (but in the facade headers the README
names), when a namespace of ours or a namespace alias takes the name of a library's
(`merrow::testing` hides GoogleTest's `testing`), when two files of a target make one alias
stand for different namespaces, when a file-local name has the name of a public one of its
namespace (declared in a header under include/: the copy shadows it), or when a source leaves a
macro it defines without its `#undef`. An inline namespace counts as the namespace it is: its
names are found from the enclosing one.

Targets compile their sources in batches (one translation unit of several .cpp files), so a
file-local name (anything in an unnamed namespace, a `static` or `const`/`constexpr` object or
function at namespace scope) is seen by the files after it in its batch. Two files that define
the same one compile only while the batch split keeps them apart; this check holds every pair
in a target, whatever the split. A `using` at namespace scope and an unfinished macro leak into
the next file the same way: a using brings its name into every later file of the batch, where it
clashes with or silently stands for a name of that file. Sources qualify the name, or bring it in
inside the function that uses it.

Usage: check-batch-names.py [--root TREE] BUILD_DIR   (a configured tree: each target's sources are read
from its batch files, CMakeFiles/<target>.dir/Unity/unity_*_cxx.cxx)
"""
import os
import re
import sys
from collections import defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_FOLDERS = ("cores", "engines", "kits", "products", "testing", "fuzz", "bench", "tools")
UNITY_INCLUDE = re.compile(r'^#include "([^"]+)"', re.M)
TOKEN = re.compile(r'[A-Za-z_][A-Za-z0-9_]*|::|->|\d[\w.\'+-]*|.', re.S)
# Namespaces of the libraries we use: one of ours by such a name hides the library's for every
# file after it in a batch ("testing::Message" then means ours).
LIBRARY_NAMESPACES = {"testing", "std", "fmt", "nlohmann", "tbb", "oneapi", "benchmark", "ImGui", "Ort"}
KEYWORDS = {"const", "constexpr", "static", "inline", "volatile", "unsigned", "signed", "long", "short", "int",
            "char", "float", "double", "bool", "void", "auto", "struct", "class", "enum", "union", "typename",
            "template", "noexcept", "operator", "thread_local", "mutable", "extern", "consteval", "constinit",
            "std", "final", "override", "return", "decltype", "alignas", "size_t"}


def strip(text):
    """The text with comments, string and character literals blanked (lines kept)."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            k = text.find("(", i + 2)
            delim = ")" + text[i + 2:k] + '"'
            j = text.find(delim, k)
            j = n if j < 0 else j + len(delim)
            out.append('""' + "\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            if c == "'" and i > 0 and text[i - 1].isalnum():  # a digit separator
                out.append(c)
                i += 1
                continue
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def preprocessor_lines(text):
    """The text with preprocessor lines (and their continuations) blanked, and those lines."""
    lines, kept, directives = text.split("\n"), [], []
    cont = False
    for line in lines:
        if cont or line.lstrip().startswith("#"):
            directives.append(line)
            cont = line.endswith("\\")
            kept.append("")
        else:
            kept.append(line)
    return "\n".join(kept), directives


class Scope:
    def __init__(self, kind, name=None):
        self.kind, self.name = kind, name  # kind: ns, inline, anon, extern


def without_attributes(toks):
    """The tokens with every attribute ("[[...]]", "alignas(...)") left out: they may stand
    before a declaration, after its class key or after its name."""
    out, i, n = [], 0, len(toks)
    while i < n:
        if toks[i] == "[" and i + 1 < n and toks[i + 1] == "[":
            depth, j = 0, i
            while j < n:
                if toks[j] == "[":
                    depth += 1
                elif toks[j] == "]":
                    depth -= 1
                    if depth == 0:
                        break
                j += 1
            i = j + 1
            continue
        if toks[i] == "alignas" and i + 1 < n and toks[i + 1] == "(":
            depth, j = 0, i + 1
            while j < n:
                if toks[j] == "(":
                    depth += 1
                elif toks[j] == ")":
                    depth -= 1
                    if depth == 0:
                        break
                j += 1
            i = j + 1
            continue
        out.append(toks[i])
        i += 1
    return out


def enumerators(body):
    """The names an enumeration's body (tokens between its braces) declares."""
    names, depth, expect = [], 0, True
    for t in body:
        if t.isspace():
            continue
        if t in "([{":
            depth += 1
        elif t in ")]}":
            depth -= 1
        elif depth == 0 and t == ",":
            expect = True
        elif depth == 0 and expect and re.match(r"[A-Za-z_]\w*$", t):
            names.append(t)
            expect = False
    return names


def declared_names(stmt):
    """Names a namespace-scope declaration statement (tokens, without its body) defines."""
    toks = without_attributes([t for t in stmt if not t.isspace()])
    if not toks:
        return [], None
    # template<...> prefix
    while toks and toks[0] == "template":
        depth, i = 0, 1
        while i < len(toks):
            if toks[i] == "<":
                depth += 1
            elif toks[i] == ">":
                depth -= 1
                if depth == 0:
                    break
            i += 1
        toks = toks[i + 1:]
    if not toks:
        return [], None
    if toks[0] in ("using",):
        if len(toks) > 2 and toks[2] == "=":
            return [toks[1]], "alias"
        return [], "using"
    if toks[0] in ("static_assert", "extern", "friend", "namespace"):
        return [], None
    for kw in ("struct", "class", "enum", "union"):
        if kw in toks[:3]:
            k = toks.index(kw)
            rest = toks[k + 1:]
            if rest and rest[0] in ("class", "struct"):
                rest = rest[1:]
            while rest and rest[0] in ("alignas",):
                rest = rest[1:]
            if rest and re.match(r"[A-Za-z_]", rest[0]) and rest[0] not in KEYWORDS:
                after = rest[1:2]
                if not after or after[0] in ("{", ":", ";", "final"):
                    return [rest[0]], "type"
    # Split top-level declarators by commas (outside () <> [] {}).
    names, depth, angle, i, first = [], 0, 0, 0, True
    decl = []
    parts, cur = [], []
    for t in toks:
        if t in "([{":
            depth += 1
        elif t in ")]}":
            depth -= 1
        elif t == "<" and depth == 0:
            angle += 1
        elif t == ">" and depth == 0 and angle > 0:
            angle -= 1
        if t == "," and depth == 0 and angle == 0:
            parts.append(cur)
            cur = []
            continue
        cur.append(t)
    parts.append(cur)
    kind = None
    for idx, part in enumerate(parts):
        # The declarator's name: the last identifier before "(", "=", "{", "[", ";" at depth 0.
        name, depth, prev = None, 0, None
        for j, t in enumerate(part):
            if depth == 0 and t in ("(", "=", "{", "[", ";", ":"):
                if t == ":" and prev != ")":
                    pass
                if prev and re.match(r"[A-Za-z_]\w*$", prev) and prev not in KEYWORDS:
                    name = prev
                    if t == "(" and idx == 0:
                        kind = "function"
                break
            if t in "([{":
                depth += 1
            elif t in ")]}":
                depth -= 1
            if depth == 0 and not t.isspace():
                if t == "::":
                    prev = None  # a qualified name defines a member elsewhere
                    qualified = True
                else:
                    prev = t if prev is not None or not (j > 0 and part[j - 1] == "::") else None
        else:
            if prev and re.match(r"[A-Za-z_]\w*$", prev) and prev not in KEYWORDS:
                name = prev
        if name and "operator" not in part and not (re.match(r"[A-Z][A-Z0-9_]*$", name) and "(" in part):
            names.append(name)
    return names, kind or "object"


def scan(path):
    """(file-local names with their namespace path and line, using faults, macro faults)."""
    with open(path, encoding="utf-8", errors="replace") as f:
        raw = f.read()
    text, directives = preprocessor_lines(strip(raw))
    macro_faults = []
    defined = []
    for d in directives:
        m = re.match(r"\s*#\s*define\s+([A-Za-z_]\w*)", d)
        if m:
            defined.append(m.group(1))
    undefined = set(re.findall(r"^\s*#\s*undef\s+([A-Za-z_]\w*)", "\n".join(directives), re.M))
    for name in dict.fromkeys(defined):
        if name not in undefined:
            macro_faults.append(name)

    names, usings, header_usings, library_namespaces = [], [], [], []
    declarations, aliases, header_declarations = [], [], []
    stack = []
    stmt, stmt_line = [], 1
    line = 1
    pending_ns = None
    tokens = TOKEN.findall(text)
    i = 0

    def at_namespace_scope():
        return all(s.kind in ("ns", "inline", "anon", "extern") for s in stack)

    def ns_path():
        # An inline namespace's names are found from the enclosing one, as the unnamed one's.
        return "::".join(s.name if s.kind == "ns" else "<anon>" for s in stack if s.kind != "extern")

    def in_anon():
        return any(s.kind == "anon" for s in stack)

    def flush(body_follows):
        nonlocal stmt
        toks = without_attributes([t for t in stmt if not t.isspace()])
        stmt = []
        if not toks or not at_namespace_scope():
            return
        if toks[0] == "using" and (len(toks) < 3 or toks[2] != "="):
            # A using at namespace scope reaches the files after this one in its batch, in
            # whatever namespace it stands (the unnamed one is shared by the whole batch). A
            # header's directive reaches every file that includes it.
            literals = toks[1] == "namespace" and "literals" in " ".join(toks)
            if literals:
                return  # literal suffixes are made to be brought in whole
            if toks[1] == "namespace":
                header_usings.append((stmt_line, " ".join(toks)))
            else:
                header_declarations.append((stmt_line, " ".join(toks)))
            usings.append((stmt_line, " ".join(toks)))
            return
        if toks[0] == "namespace" and len(toks) > 3 and toks[2] == "=":
            # A namespace alias is a name of the enclosing namespace: it hides a library's
            # namespace of that name, and two files may only repeat it for the same target.
            target = "".join(toks[3:]).rstrip(";")
            if toks[1] in LIBRARY_NAMESPACES:
                library_namespaces.append((stmt_line, f"alias {toks[1]} = {target}"))
            aliases.append((ns_path(), toks[1], target, stmt_line))
            return
        if toks[0] in ("extern",) or (len(toks) > 1 and toks[0] == "template" and toks[1] == "<" and False):
            return
        found, kind = declared_names(toks)
        if not found:
            return
        local = in_anon() or "static" in toks[:4]
        if not in_anon():
            declarations.extend((ns_path(), n, stmt_line) for n in found)
        if not local and kind == "object" and ("constexpr" in toks or "const" in toks[:3]) and "inline" not in toks \
                and "extern" not in toks:
            local = True
        if not local:
            return
        for n in found:
            names.append((ns_path(), n, stmt_line, kind))

    while i < len(tokens):
        t = tokens[i]
        if t == "\n":
            line += 1
            i += 1
            continue
        if t.isspace():
            i += 1
            continue
        if not stmt:
            stmt_line = line
        if t == "{":
            toks = [x for x in stmt if not x.isspace()]
            inline_ns = toks[:2] == ["inline", "namespace"]
            if inline_ns:
                toks = toks[1:]
            if at_namespace_scope() and toks[:1] == ["namespace"]:
                name = "::".join(x for x in toks[1:] if x != "::" and re.match(r"\w", x)) or None
                if name is not None:
                    path_parts = [p for sc in stack if sc.kind == "ns" for p in sc.name.split("::")]
                    for part in name.split("::"):
                        if path_parts and part in LIBRARY_NAMESPACES:
                            library_namespaces.append((stmt_line, "::".join(path_parts + [part])))
                        path_parts.append(part)
                stack.append(Scope("anon" if name is None else "inline" if inline_ns else "ns", name))
                stmt = []
            elif at_namespace_scope() and toks[:1] == ["extern"]:
                stack.append(Scope("extern"))  # extern "C" { ... } keeps the enclosing scope
                stmt = []
            else:
                is_type = at_namespace_scope() and any(k in toks for k in ("struct", "class", "enum", "union")) \
                    and "(" not in toks
                is_init = at_namespace_scope() and "=" in toks and "(" not in toks[:toks.index("=")]
                if at_namespace_scope() and not is_init:
                    plain = without_attributes(toks)
                    unscoped_enum = plain[:1] == ["enum"] and plain[1:2] not in (["class"], ["struct"])
                    head_line = stmt_line
                    flush(True)
                    stmt = []
                    # skip the body
                    depth = 1
                    i += 1
                    body_start = i
                    while i < len(tokens) and depth:
                        if tokens[i] == "{":
                            depth += 1
                        elif tokens[i] == "}":
                            depth -= 1
                        elif tokens[i] == "\n":
                            line += 1
                        i += 1
                    # An unscoped enumeration's enumerators are names of the enclosing
                    # namespace: file-local ones clash like any other.
                    if unscoped_enum and in_anon():
                        for n in enumerators(tokens[body_start:i - 1]):
                            names.append((ns_path(), n, head_line, "enumerator"))
                    # a type body may be followed by declarators: "struct X {...} x;"
                    continue
                else:
                    # a braced initialiser inside a statement
                    depth = 1
                    stmt.append("{")
                    i += 1
                    while i < len(tokens) and depth:
                        if tokens[i] == "{":
                            depth += 1
                        elif tokens[i] == "}":
                            depth -= 1
                        elif tokens[i] == "\n":
                            line += 1
                        i += 1
                    stmt.append("}")
                    continue
            i += 1
            continue
        if t == "}":
            if stack:
                stack.pop()
            stmt = []
            i += 1
            continue
        if t == ";":
            stmt.append(";")
            flush(False)
            i += 1
            continue
        stmt.append(t)
        i += 1
    return Scan(names, usings, macro_faults, header_usings, library_namespaces, declarations, aliases,
                header_declarations)


class Scan:
    """What one file declares at namespace scope: file-local names (namespace, name, line,
    kind), usings in it, macros left defined, using-directives, namespaces named after a
    library's, every declared name not in the unnamed namespace (namespace, name, line),
    namespace aliases (namespace, name, target, line) and using-declarations."""

    def __init__(self, names, usings, macros, directives, library_namespaces, declarations, aliases,
                 using_declarations):
        self.names, self.usings, self.macros, self.directives = names, usings, macros, directives
        self.library_namespaces, self.declarations = library_namespaces, declarations
        self.aliases, self.using_declarations = aliases, using_declarations


def namespace_key(ns):
    """The namespace a name is found in: the unnamed and inline namespaces add nothing."""
    return "::".join(part for part in ns.split("::") if part and part != "<anon>")


def facade_headers(root):
    """Headers the README names as facades (a header that brings a lower component's names into
    its own namespace on purpose): the backquoted header paths of its paragraph that opens
    "Facade headers"."""
    try:
        with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return set()
    out = set()
    for paragraph in re.split(r"\n\s*\n", text):
        if paragraph.lstrip().startswith("Facade headers"):
            out.update(os.path.normpath(p) for p in re.findall(r"`([^`\s]+\.(?:hpp|h))`", paragraph))
    return out


def targets(build_dir):
    out = defaultdict(set)
    for dirpath, dirnames, files in os.walk(build_dir):
        if os.path.basename(dirpath) != "Unity":
            continue
        target_dir = os.path.dirname(dirpath)
        if not target_dir.endswith(".dir"):
            continue
        target = os.path.basename(target_dir)[:-4]
        for name in files:
            # Numbered batches, and batches grouped by folder ("unity_bundle_cxx.cxx").
            if re.match(r"unity_\w+_cxx\.cxx$", name):
                with open(os.path.join(dirpath, name)) as f:
                    for inc in UNITY_INCLUDE.findall(f.read()):
                        out[target].add(os.path.normpath(inc))
    return out


def tree_sources(suffixes=(".cpp", ".cc")):
    out = []
    for top in SOURCE_FOLDERS:
        for dirpath, dirnames, files in os.walk(os.path.join(ROOT, top)):
            dirnames[:] = sorted(d for d in dirnames if d not in ("build", ".git", ".deps", "node_modules"))
            out += [os.path.relpath(os.path.join(dirpath, n), ROOT) for n in sorted(files) if n.endswith(suffixes)]
    return out


def relative(path):
    # Batch files name sources by the tree they were configured from.
    marker = None
    for top in ("cores/", "engines/", "kits/", "products/", "testing/", "bench/", "fuzz/", "tools/"):
        k = path.find("/" + top)
        if k >= 0 and (marker is None or k < marker):
            marker = k
    return path[marker + 1:] if marker is not None else path


def main():
    global ROOT
    args = sys.argv[1:]
    # --root DIR checks another tree (the check's own test plants faults in one).
    if len(args) == 3 and args[0] == "--root":
        ROOT, args = os.path.abspath(args[1]), args[2:]
    if len(args) != 1:
        print(__doc__)
        return 2
    build = args[0]
    by_target = targets(build)
    if not by_target:
        print(f"check-batch-names: no batch files under {build}; configure with batches on")
        return 2
    cache, failures = {}, []
    headers = tree_sources((".hpp", ".h", ".inc"))
    for rel in headers:
        cache[os.path.join(ROOT, rel)] = scan(os.path.join(ROOT, rel))
    # The names components publish: a file-local name of the same namespace shadows one of
    # them in its file (a call there reaches the copy, which may do something else) and
    # clashes with it in any batch that includes the header.
    public = defaultdict(list)
    for rel in headers:
        if "/include/" in "/" + rel:
            for ns, name, line in cache[os.path.join(ROOT, rel)].declarations:
                public[(namespace_key(ns), name)].append(f"{rel}:{line}")
    for target in sorted(by_target):
        seen, aliases = defaultdict(list), defaultdict(set)
        for src in sorted(by_target[target]):
            if src.startswith(os.path.abspath(build) + os.sep):
                continue  # generated: tables and embedded files
            rel = relative(src)
            path = os.path.join(ROOT, rel)
            if not os.path.exists(path):
                path = src
            if not os.path.exists(path):
                continue
            if path not in cache:
                cache[path] = scan(path)
            for ns, name, line, kind in cache[path].names:
                # The unnamed namespace's names are found from its enclosing one as well, so a
                # name there and one beside it clash in lookups just the same.
                seen[(namespace_key(ns), name)].append((rel, line))
            for ns, name, alias_target, line in cache[path].aliases:
                aliases[(namespace_key(ns), name)].add((alias_target, rel, line))
        for (ns, name), places in sorted(seen.items()):
            files = sorted({p for p, _ in places})
            if len(files) > 1:
                where = ", ".join(f"{p}:{l}" for p, l in places)
                failures.append(f"{target}: \"{name}\" (in {ns or 'the global namespace'}) is file-local in "
                                f"{len(files)} sources: {where}")
            if (ns, name) in public and ns:
                where = ", ".join(f"{p}:{l}" for p, l in places)
                failures.append(f"{target}: file-local \"{name}\" ({where}) shadows the public {ns}::{name} "
                                f"({public[(ns, name)][0]}): rename the local one")
        for (ns, name), uses in sorted(aliases.items()):
            if len({t for t, _, _ in uses}) > 1:
                where = ", ".join(f"{p}:{l} ({t})" for t, p, l in sorted(uses))
                failures.append(f"{target}: namespace alias \"{name}\" (in {ns or 'the global namespace'}) "
                                f"stands for different namespaces: {where}")
    # The macro and using rules hold for every source of the tree: a program of one source
    # today is a batch of several once a file is added. A body included into sources counts
    # as a source.
    for rel in tree_sources((".cpp", ".cc", ".inc")):
        path = os.path.join(ROOT, rel)
        if path not in cache:
            cache[path] = scan(path)
        for line, text in cache[path].usings:
            failures.append(f"{rel}:{line}: \"{text}\" at namespace scope in a source reaches the files after "
                            "it in its batch: qualify the name, or bring it in inside the function")
        for m in cache[path].macros:
            failures.append(f"{rel}: defines the macro {m} and never #undef's it")
    source_count = len(cache) - len(headers)
    facades = facade_headers(ROOT)
    for rel in headers:
        found = cache[os.path.join(ROOT, rel)]
        for line, text in found.directives:
            failures.append(f"{rel}:{line}: \"{text}\" at namespace scope in a header reaches every file that "
                            "includes it")
        if os.path.normpath(rel) not in facades:
            for line, text in found.using_declarations:
                failures.append(f"{rel}:{line}: \"{text}\" at namespace scope in a header brings the name into "
                                "every file that includes it: qualify it (or name the header among the README's "
                                "facade headers)")
    for path in sorted(cache):
        for line, ns in cache[path].library_namespaces:
            failures.append(f"{os.path.relpath(path, ROOT)}:{line}: namespace {ns} takes the name of a library's "
                            "namespace and hides it from the files after it")
    for f in failures:
        print(f)
    if failures:
        print(f"check-batch-names: {len(failures)} clash(es), namespace-scope using(s) or unfinished macro(s)")
        return 1
    print(f"check-batch-names: {len(by_target)} targets, {source_count} sources and {len(headers)} headers, no "
          "file-local name twice in a target, no namespace-scope using, every macro undone")
    return 0


if __name__ == "__main__":
    sys.exit(main())
