#!/usr/bin/env python3
"""Fails when a module of a layered component includes a header of a module above it, when a
part of a product includes a header of a part above it, when a product's own code includes a
kit module it does not link, or when GUI-free code includes or links a GUI library.

Each rule in RULES names a component folder, its include prefix and its modules from the
lowest up; modules joined by "+" share a rank and may include each other. A file belongs to
the module whose folder holds it under src/ or include/<prefix>/; an include names a module
when it starts with "<prefix>/<module>/" or, resolved against the including file's folder or
src/, lands in that module's folder.

PRODUCTS names a product's parts from the lowest up, each with the folders of its files and
its include prefix; an include names a part the same way (by its prefix, or resolved to a file
in one of its folders).

FLOORS orders the top-level rooms (cores below engines below kits below products): the
library code of a component (everything but its test, picture and install folders) includes
no header of a component on a higher floor, by its include prefix or by a relative path.
ROOMS orders the components of each floor: one includes another of its floor only where it
sits on it, directly or through the rooms beneath.

Includes of both forms ("..." and <...>) name a component by its prefix; a quoted one is also
resolved as a path.

NESTED names folders inside one module with an order of their own (the Tessarynth editor's
views); ENTRY_HEADERS names a component's entry headers, which nothing of the component includes
but the sources that implement them (include/<prefix>/X.hpp is implemented by src/X.cpp) and
the folders that sit above the library (a plug-in's exported symbols).

GUI_FREE_FOLDERS include nothing of GUI_COMPONENTS (by prefix or by path) nor a GUI library's
own header; GUI_FREE_TARGETS link no library declared in GUI_COMPONENTS, however deep, as the
CMakeLists declare the links (merrow_component and merrow_module DEPS, PRIVATE_DEPS and
MODULES, target_link_libraries; test-only links aside).
"""
import os
import re
import sys
from collections import deque

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# (component folder, include prefix, modules lowest first)
RULES = [
    ("cores/pitch-core", "pitch-core", ["contour", "notes", "correction", "synthesis", "voices+alignment"]),
    ("engines/merrow-engine", "merrow-engine",
     ["document", "domain", "context", "service", "infrastructure", "api"]),
    ("cores/fx-core", "fx-core", ["primitives", "formant", "units", "graph"]),
    ("kits/velt-kit", "velt-kit", ["texts", "catalog_language", "theme", "icons", "widgets", "about",
                                      "plugin_small", "settings_row+disclosure+confirm", "hosted", "child",
                                      "desktop"]),
    ("kits/velt-pitch-kit", "velt-pitch-kit", ["records", "view", "canvas"]),
    ("products/merrow/views", "merrow-views", ["shell", "inspector", "workspace"]),
    ("products/tessarynth", "tessarynth", ["plugin", "editor"]),
]

# (src folder, include folder, include prefix, modules lowest first): orders inside a module.
NESTED = [
    ("products/tessarynth/src/editor/views", "products/tessarynth/include/tessarynth/editor/views",
     "tessarynth/editor/views", ["screens", "panels", "rack", "shell"]),
]

# (component folder, the entry headers' includes, the folders above the entry): the entry sits
# above every other file of its component; only the sources that implement an entry header may
# include any of them.
ENTRY_HEADERS = [
    ("kits/velt-pitch-kit", ["velt-pitch-kit/canvas/pitch_canvas.hpp"], []),
    # The module's initialisation installs the view's constructor; the view the host holds
    # starts the editor thread, whose loop sees only the size rules and the module-wide state.
    ("products/tessarynth", ["tessarynth/editor/editor_entry.hpp", "tessarynth/editor/editor_view.hpp"],
     ["module"]),
]

# The top-level rooms, lowest first. testing/, bench/, fuzz/ and tools/ hold what only tests,
# benchmarks and generators link, and are not on a floor.
FLOORS = ["cores", "engines", "kits", "products"]
# The rooms of one floor and the rooms of the same floor each sits on (lowest first; a room
# may include what it sits on and what that sits on, nothing else of its floor). The audio and
# data cores and the GUI cores are two columns: no audio core reaches the GUI's. Engines and
# products never include each other. A room missing here fails the check until it is placed.
ROOMS = {
    "cores": {
        "sync-core": [], "vst3-abi": [], "portal-core": [],
        "pcm-core": ["sync-core"],
        "fft-core": ["pcm-core"], "harmony-core": ["pcm-core"], "midi-core": ["pcm-core"],
        "resample-core": ["pcm-core"], "project-core": ["pcm-core"], "audio-device-core": ["pcm-core"],
        "fx-core": ["fft-core"],
        "mix-core": ["fx-core"],
        "onnx-core": ["project-core"], "codec-core": ["project-core"], "update-core": ["project-core"],
        "vst3-host-core": ["project-core", "vst3-abi"],
        "pitch-core": ["mix-core", "harmony-core", "resample-core", "onnx-core"],
        "playback-core": ["audio-device-core", "mix-core", "resample-core"],
        "ui-core": ["sync-core"],
        "font-core": ["ui-core", "project-core"],
        "ui-sdl-shell": ["ui-core", "portal-core", "project-core"],
    },
    "engines": {"merrow-engine": [], "tessarynth-engine": []},
    "kits": {
        "raster-kit": [],
        "velt-kit": ["raster-kit"],
        "velt-pitch-kit": ["velt-kit"], "velt-studio-kit": ["velt-kit"], "update-kit": ["velt-kit"],
    },
    "products": {"merrow": [], "tessarynth": []},
}
# Folders of a component that are not its library code.
NON_LIBRARY_DIRS = {"tests", "display-tests", "picture-tests", "install-tests", "fuzz", "bench"}

# (product folder, [(part, its folders relative to the product, include prefix)], lowest first):
# merrow's application core below the desktop views below the program.
PRODUCTS = [
    ("products/merrow", [
        ("app", ["app/include/merrow-app", "app/src"], "merrow-app"),
        ("views", ["views/include/merrow-views", "views/src"], "merrow-views"),
        ("program", ["include/merrow", "src", "main"], "merrow"),
    ]),
]

# The GUI: the toolkit, its shell, fonts and renderer, the kits over them and their test
# harness. The canvas kit's records (GUI_EXEMPT) are not GUI.
GUI_COMPONENTS = ["cores/ui-core", "cores/ui-sdl-shell", "cores/font-core", "kits/raster-kit", "kits/velt-kit",
                  "kits/velt-studio-kit", "kits/velt-pitch-kit", "kits/update-kit", "testing/ui-harness"]
GUI_EXEMPT = ["kits/velt-pitch-kit/include/velt-pitch-kit/records", "kits/velt-pitch-kit/src/records"]
GUI_EXEMPT_TARGETS = {"velt-pitch-kit-records"}
# Headers of the GUI libraries beneath the toolkit.
GUI_LIBRARY_HEADER = re.compile(r"^(imgui|SDL|GL/|GLES|EGL/|X11/|xcb/|cairo)")
# Code that touches no GUI: the application core and the canvas's records.
GUI_FREE_FOLDERS = ["products/merrow/app/include", "products/merrow/app/src"] + GUI_EXEMPT
GUI_FREE_TARGETS = ["merrow-app", "velt-pitch-kit-records"]


# (product folder, kit include prefix, kit modules refused, headers of those still allowed)
# The plug-in links velt-kit below desktop/ and none of the hosted windows but their input
# record, a header-only library of its own; products/tessarynth/CMakeLists.txt holds the
# module's link line to the same.
KIT_LIMITS = [
    ("products/tessarynth", "velt-kit", ["desktop", "hosted"], ["velt-kit/hosted/host_event.hpp"]),
]

ANY_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)
INCLUDE_FORMS = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".inc")
SKIPPED_DIRS = {"build", ".deps", ".git", "node_modules"}


def includes(text):
    """(include, quoted) of every include of either form: our components are named by prefix
    in both; only a quoted include is also resolved as a path."""
    return [(inc, form == '"') for form, inc in INCLUDE_FORMS.findall(text)]


def ranks(modules):
    out = {}
    for rank, group in enumerate(modules):
        for name in group.split("+"):
            out[name] = rank
    return out


def check(comp, prefix, modules):
    comp_root = os.path.join(ROOT, comp)
    return check_bases(os.path.join(comp_root, "src"), os.path.join(comp_root, "include", prefix), prefix,
                       modules)


def check_bases(src_root, include_root, prefix, modules):
    """Modules are the folders of src_root and include_root; an include names one by
    "<prefix>/<module>/" or by a path that resolves into it."""
    rank_of = ranks(modules)
    failures = []

    def module_in(path):
        for base in (src_root, include_root):
            rel = os.path.relpath(path, base)
            if rel.startswith(".."):
                continue
            first = rel.split(os.sep)[0]
            if first in rank_of:
                return first
        return None

    for folder in (src_root, include_root):
        for dirpath, _, files in os.walk(folder):
            for name in sorted(files):
                if not name.endswith((".hpp", ".cpp", ".h", ".inc")):
                    continue
                path = os.path.join(dirpath, name)
                own = module_in(path)
                if own is None:
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for inc, quoted in includes(text):
                    target = None
                    if inc.startswith(prefix + "/"):
                        first = inc[len(prefix) + 1:].split("/")[0]
                        target = first if first in rank_of else None
                    elif quoted:
                        for base in (dirpath, src_root, os.path.dirname(src_root)):
                            cand = os.path.normpath(os.path.join(base, inc))
                            if os.path.exists(cand):
                                target = module_in(cand)
                                break
                    if target is not None and rank_of[target] > rank_of[own]:
                        failures.append(f"{os.path.relpath(path, ROOT)}: {own}/ includes "
                                        f"\"{inc}\" of {target}/, a higher module")
    return failures


def components():
    """(floor rank, component folder) of every component on a floor."""
    out = []
    for rank, floor in enumerate(FLOORS):
        base = os.path.join(ROOT, floor)
        if not os.path.isdir(base):
            continue
        out += [(rank, os.path.join(floor, name)) for name in sorted(os.listdir(base))
                if os.path.isdir(os.path.join(base, name))]
    return out


def library_files(comp_root):
    for dirpath, dirnames, files in os.walk(comp_root):
        dirnames[:] = sorted(d for d in dirnames if d not in NON_LIBRARY_DIRS and d not in SKIPPED_DIRS)
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield dirpath, os.path.join(dirpath, name)


def check_floors():
    comps = components()
    floor_of_prefix = {}
    for rank, comp in comps:
        # Every include/ folder of the component's library code (a product keeps one per part).
        for dirpath, dirnames, _ in os.walk(os.path.join(ROOT, comp)):
            dirnames[:] = sorted(d for d in dirnames if d not in NON_LIBRARY_DIRS and d not in SKIPPED_DIRS)
            if os.path.basename(dirpath) != "include":
                continue
            for name in dirnames:
                floor_of_prefix[name] = (rank, comp)
            dirnames[:] = []

    def floor_of_path(path):
        for rank, comp in comps:
            if inside(path, os.path.join(ROOT, comp)):
                return rank, comp
        return None

    failures = []
    below = {}
    for floor, rooms in ROOMS.items():
        for room in rooms:
            seen, stack = set(), list(rooms[room])
            while stack:
                r = stack.pop()
                if r not in seen:
                    seen.add(r)
                    stack += rooms.get(r, [])
            below[(floor, room)] = seen
    for rank, comp in comps:
        floor, room = comp.split("/", 1)
        if room not in ROOMS.get(floor, {}):
            first = next((p for _, p in library_files(os.path.join(ROOT, comp))), os.path.join(ROOT, comp))
            failures.append(f"{os.path.relpath(first, ROOT)}: {comp} is a room of {floor}/ with no place in the "
                            "room order (ROOMS in scripts/check-layers.py)")
        for dirpath, path in library_files(os.path.join(ROOT, comp)):
            for inc, quoted in includes(read(path)):
                target = floor_of_prefix.get(inc.split("/")[0]) if "/" in inc else None
                if target is None and quoted:
                    cand = os.path.normpath(os.path.join(dirpath, inc))
                    target = floor_of_path(cand) if os.path.exists(cand) else None
                if target is None:
                    continue
                if target[0] > rank:
                    failures.append(f"{os.path.relpath(path, ROOT)}: {FLOORS[rank]}/ includes \"{inc}\" of "
                                    f"{target[1]}, a higher floor ({FLOORS[target[0]]}/)")
                elif target[0] == rank and target[1] != comp:
                    other = target[1].split("/", 1)[1]
                    if other not in below.get((floor, room), set()):
                        failures.append(f"{os.path.relpath(path, ROOT)}: {room} includes \"{inc}\" of {other}, "
                                        f"a room of {floor}/ it does not sit on")
    return failures


def check_entry(comp, headers, above):
    comp_root = os.path.join(ROOT, comp)
    failures = []
    header_paths = {}
    implementers = set()
    for header in headers:
        prefix, _, rest = header.partition("/")
        header_paths[os.path.normpath(os.path.join(comp_root, "include", header))] = (header, prefix)
        implementers.add(os.path.normpath(os.path.join("src", os.path.splitext(rest)[0] + ".cpp")))
    failures += [f"{comp}: entry header {header} not found" for path, (header, _) in header_paths.items()
                 if not os.path.exists(path)]
    if failures:
        return failures
    for dirpath, path in library_files(comp_root):
        rel = os.path.relpath(path, comp_root)
        if rel in implementers or rel.split(os.sep)[0] in above:
            continue
        for inc, quoted in includes(read(path)):
            for header_path, (header, prefix) in header_paths.items():
                if header_path == path:
                    continue
                hit = inc == header
                if not hit and quoted and not inc.startswith(prefix + "/"):
                    hit = os.path.normpath(os.path.join(dirpath, inc)) == header_path
                if hit:
                    failures.append(f"{os.path.relpath(path, ROOT)}: includes the entry header \"{header}\", "
                                    "which sits above it")
    return failures


def check_kit_limits(product, prefix, refused, allowed):
    failures = []
    for folder in ("src", "include", "module"):
        for dirpath, _, files in os.walk(os.path.join(ROOT, product, folder)):
            for name in sorted(files):
                if not name.endswith((".hpp", ".cpp", ".h", ".inc")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for inc, _ in includes(text):
                    if not inc.startswith(prefix + "/") or inc in allowed:
                        continue
                    module = inc[len(prefix) + 1:].split("/")[0]
                    if module in refused:
                        failures.append(f"{os.path.relpath(path, ROOT)}: includes \"{inc}\" of {prefix}'s "
                                        f"{module}/, which {os.path.basename(product)} does not link")
    return failures


def inside(path, folder):
    rel = os.path.relpath(path, folder)
    return rel != ".." and not rel.startswith(".." + os.sep)


def source_files(folder):
    for dirpath, _, files in os.walk(folder):
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield dirpath, os.path.join(dirpath, name)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def check_product(product, parts):
    root = os.path.join(ROOT, product)
    rank_of = {name: rank for rank, (name, _, _) in enumerate(parts)}
    folders = [(name, os.path.join(root, f)) for name, fs, _ in parts for f in fs]
    failures = [f"{product}: part folder {os.path.relpath(f, root)}/ not found"
                for _, f in folders if not os.path.isdir(f)]

    def part_of(path):
        for name, folder in folders:
            if inside(path, folder):
                return name
        return None

    for own, folder in folders:
        for dirpath, path in source_files(folder):
            for inc, quoted in includes(read(path)):
                target = next((name for name, _, prefix in parts if inc.startswith(prefix + "/")), None)
                if target is None and quoted:
                    cand = os.path.normpath(os.path.join(dirpath, inc))
                    target = part_of(cand) if os.path.exists(cand) else None
                if target is not None and rank_of[target] > rank_of[own]:
                    failures.append(f"{os.path.relpath(path, ROOT)}: {own} includes \"{inc}\" of {target}, "
                                    "a higher part")
    return failures


def gui_prefixes():
    out = []
    for comp in GUI_COMPONENTS:
        inc = os.path.join(ROOT, comp, "include")
        if os.path.isdir(inc):
            out += [name + "/" for name in sorted(os.listdir(inc)) if os.path.isdir(os.path.join(inc, name))]
    return out


def exempt_prefixes():
    out = []
    for folder in GUI_EXEMPT:
        parts = folder.split("/include/", 1)
        if len(parts) == 2:
            out.append(parts[1] + "/")
    return out


def is_gui_path(path):
    if any(inside(path, os.path.join(ROOT, f)) for f in GUI_EXEMPT):
        return False
    return any(inside(path, os.path.join(ROOT, c)) for c in GUI_COMPONENTS)


def check_gui_free_includes():
    prefixes, exempt = gui_prefixes(), exempt_prefixes()
    failures = []
    for folder in GUI_FREE_FOLDERS:
        full = os.path.join(ROOT, folder)
        if not os.path.isdir(full):
            failures.append(f"{folder}: GUI-free folder not found")
            continue
        for dirpath, path in source_files(full):
            for inc in ANY_INCLUDE.findall(read(path)):
                gui = GUI_LIBRARY_HEADER.match(inc) is not None
                if any(inc.startswith(p) for p in prefixes) and not any(inc.startswith(p) for p in exempt):
                    gui = True
                cand = os.path.normpath(os.path.join(dirpath, inc))
                if not gui and os.path.exists(cand) and is_gui_path(cand):
                    gui = True
                if gui:
                    failures.append(f"{os.path.relpath(path, ROOT)}: GUI-free code includes the GUI header \"{inc}\"")
    return failures


# ---- the CMake link graph ----

COMMAND = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)\s*\(")
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE", "LINK_INTERFACE_LIBRARIES"}
GENEX_NAME = re.compile(r"[A-Za-z0-9_.+-]+(?:::[A-Za-z0-9_.+-]+)*")


def skip_comment(text, i):
    j = text.find("\n", i)
    return len(text) if j < 0 else j


def read_arguments(text, i):
    """The arguments of a command whose "(" ends before `i`, and the index past its ")"."""
    args, cur, depth, n = [], None, 1, len(text)
    while i < n:
        c = text[i]
        if c == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            cur = (cur or "") + text[i + 1:j]
            i = j + 1
            continue
        if c == "#":
            i = skip_comment(text, i)
            continue
        if c == "(":
            depth += 1
            cur = (cur or "") + c
        elif c == ")":
            depth -= 1
            if depth == 0:
                if cur is not None:
                    args.append(cur)
                return args, i + 1
            cur = (cur or "") + c
        elif c.isspace():
            if cur is not None:
                args.append(cur)
                cur = None
        else:
            cur = (cur or "") + c
        i += 1
    return args, i


def cmake_commands(text):
    """(lower-case name, arguments) of every command call, comments left out."""
    out, i, n = [], 0, len(text)
    while i < n:
        if text[i] == "#":
            i = skip_comment(text, i)
            continue
        m = COMMAND.match(text, i)
        if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            args, i = read_arguments(text, m.end())
            out.append((m.group(1).lower(), args))
            continue
        i += 1
    return out


def keyword_values(args, take, keywords):
    out, current = [], None
    for a in args:
        if a in keywords:
            current = a
        elif current in take:
            out.append(a)
    return out


def link_items(values):
    out = set()
    for v in values:
        if v in LINK_KEYWORDS or "${" in v:
            continue
        if "$<" in v:
            out.update(GENEX_NAME.findall(v.replace("$<", " ")))  # the names a generator expression may give
        else:
            out.add(v)
    return out


def link_graph():
    defined, links = {}, {}
    for dirpath, dirnames, files in os.walk(ROOT):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED_DIRS)
        if "CMakeLists.txt" not in files:
            continue
        folder = os.path.relpath(dirpath, ROOT)
        for name, args in cmake_commands(read(os.path.join(dirpath, "CMakeLists.txt"))):
            if not args:
                continue
            target = args[0]
            if name in ("add_library", "add_executable"):
                defined.setdefault(target, folder)
            elif name == "merrow_component":
                defined.setdefault(target, folder)
                values = keyword_values(args[1:], {"DEPS", "PRIVATE_DEPS", "MODULES"},
                                        {"DEPS", "PRIVATE_DEPS", "TEST_DEPS", "MODULES"})
                links.setdefault(target, set()).update(link_items(values))
            elif name == "merrow_module" and len(args) >= 2:
                defined.setdefault(target, folder)
                values = keyword_values(args[2:], {"DEPS", "PRIVATE_DEPS"},
                                        {"DEPS", "PRIVATE_DEPS", "MATCH", "EXCLUDE"})
                links.setdefault(target, set()).update(link_items(values))
            elif name == "target_link_libraries":
                links.setdefault(target, set()).update(link_items(args[1:]))
    return defined, links


def check_gui_free_links():
    defined, links = link_graph()

    def is_gui(target):
        folder = defined.get(target)
        return (folder is not None and target not in GUI_EXEMPT_TARGETS
                and any(inside(os.path.join(ROOT, folder), os.path.join(ROOT, c)) for c in GUI_COMPONENTS))

    failures = []
    for start in GUI_FREE_TARGETS:
        if start not in defined:
            failures.append(f"{start}: GUI-free target not found in any CMakeLists.txt")
            continue
        came_from, queue = {start: None}, deque([start])
        while queue:
            t = queue.popleft()
            for dep in sorted(links.get(t, ())):
                if dep in came_from or dep not in defined:
                    continue
                came_from[dep] = t
                if is_gui(dep):
                    chain, at = [], dep
                    while at is not None:
                        chain.append(at)
                        at = came_from[at]
                    failures.append(f"{start}: links the GUI library {dep} ({' -> '.join(reversed(chain))}, "
                                    f"declared in {defined[dep]})")
                    continue
                queue.append(dep)
    return failures


def main():
    global ROOT
    # --root DIR checks another copy of the tree (the check's own test plants faults in one).
    if len(sys.argv) == 3 and sys.argv[1] == "--root":
        ROOT = os.path.abspath(sys.argv[2])
    failures = []
    for comp, prefix, modules in RULES:
        if not os.path.isdir(os.path.join(ROOT, comp)):
            failures.append(f"{comp}: no such component folder")
            continue
        missing = [m for g in modules for m in g.split("+")
                   if not os.path.isdir(os.path.join(ROOT, comp, "src", m))
                   and not os.path.isdir(os.path.join(ROOT, comp, "include", prefix, m))]
        failures += [f"{comp}: module folder {m}/ not found" for m in missing]
        failures += check(comp, prefix, modules)
    for src_root, include_root, prefix, modules in NESTED:
        failures += check_bases(os.path.join(ROOT, src_root), os.path.join(ROOT, include_root), prefix, modules)
    for comp, headers, above in ENTRY_HEADERS:
        failures += check_entry(comp, headers, above)
    failures += check_floors()
    for product, prefix, refused, allowed in KIT_LIMITS:
        failures += check_kit_limits(product, prefix, refused, allowed)
    for product, parts in PRODUCTS:
        failures += check_product(product, parts)
    failures += check_gui_free_includes()
    failures += check_gui_free_links()
    for line in failures:
        print(line)
    if failures:
        print(f"check-layers: {len(failures)} upward include(s), refused kit include(s), GUI include(s) or "
              f"link(s), or missing folder(s)")
        return 1
    print(f"check-layers: {len(FLOORS)} floors of {sum(len(r) for r in ROOMS.values())} ordered rooms, {len(RULES)} layered components, {len(NESTED)} nested order(s), "
          f"{sum(len(h) for _, h, _ in ENTRY_HEADERS)} entry header(s) and {len(PRODUCTS)} product(s), every include runs downward; {', '.join(GUI_FREE_TARGETS)} include and link no GUI")
    return 0


if __name__ == "__main__":
    sys.exit(main())
