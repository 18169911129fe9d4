#!/usr/bin/env python3
"""Fails when a module of a layered component includes a header of a module above it, or
when a product's own code includes a kit module it does not link.

Each rule below names a component folder, its include prefix and its modules from the
lowest up; modules joined by "+" share a rank and may include each other. A file belongs to
the module whose folder holds it under src/ or include/<prefix>/; an include names a module
when it starts with "<prefix>/<module>/" or, resolved against the including file's folder or
src/, lands in that module's folder.
"""
import os
import re
import sys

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
    ("kits/velt-pitch-kit", "velt-pitch-kit", ["view", "canvas"]),
    ("products/tessarynth", "tessarynth", ["plugin", "editor"]),
]

# (product folder, kit include prefix, kit modules refused, headers of those still allowed)
# The plug-in links velt-kit below desktop/ and none of the hosted windows but their input
# record, a header-only library of its own; products/tessarynth/CMakeLists.txt holds the
# module's link line to the same.
KIT_LIMITS = [
    ("products/tessarynth", "velt-kit", ["desktop", "hosted"], ["velt-kit/hosted/host_event.hpp"]),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def ranks(modules):
    out = {}
    for rank, group in enumerate(modules):
        for name in group.split("+"):
            out[name] = rank
    return out


def module_of(path, comp_root, prefix, rank_of):
    for base in (os.path.join(comp_root, "src"), os.path.join(comp_root, "include", prefix)):
        rel = os.path.relpath(path, base)
        if rel.startswith(".."):
            continue
        first = rel.split(os.sep)[0]
        if first in rank_of:
            return first
    return None


def check(comp, prefix, modules):
    comp_root = os.path.join(ROOT, comp)
    rank_of = ranks(modules)
    failures = []
    for folder in ("src", os.path.join("include", prefix)):
        for dirpath, _, files in os.walk(os.path.join(comp_root, folder)):
            for name in sorted(files):
                if not name.endswith((".hpp", ".cpp", ".h", ".inc")):
                    continue
                path = os.path.join(dirpath, name)
                own = module_of(path, comp_root, prefix, rank_of)
                if own is None:
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for inc in INCLUDE.findall(text):
                    target = None
                    if inc.startswith(prefix + "/"):
                        first = inc[len(prefix) + 1:].split("/")[0]
                        target = first if first in rank_of else None
                    else:
                        for base in (dirpath, os.path.join(comp_root, "src")):
                            cand = os.path.normpath(os.path.join(base, inc))
                            if os.path.exists(cand):
                                target = module_of(cand, comp_root, prefix, rank_of)
                                break
                    if target is not None and rank_of[target] > rank_of[own]:
                        failures.append(f"{os.path.relpath(path, ROOT)}: {own}/ includes "
                                        f"\"{inc}\" of {target}/, a higher module")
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
                for inc in INCLUDE.findall(text):
                    if not inc.startswith(prefix + "/") or inc in allowed:
                        continue
                    module = inc[len(prefix) + 1:].split("/")[0]
                    if module in refused:
                        failures.append(f"{os.path.relpath(path, ROOT)}: includes \"{inc}\" of {prefix}'s "
                                        f"{module}/, which {os.path.basename(product)} does not link")
    return failures


def main():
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
    for product, prefix, refused, allowed in KIT_LIMITS:
        failures += check_kit_limits(product, prefix, refused, allowed)
    for line in failures:
        print(line)
    if failures:
        print(f"check-layers: {len(failures)} upward include(s), refused kit include(s) or missing module(s)")
        return 1
    print(f"check-layers: {len(RULES)} layered components, every include runs downward")
    return 0


if __name__ == "__main__":
    sys.exit(main())
