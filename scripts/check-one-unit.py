#!/usr/bin/env python3
"""Compiles every target that is built in several batches as one translation unit, its
sources in batch order and again reversed, and every batched source alone, syntax only.

A target's sources are compiled in batches of a few files, so a name one file declares at
namespace scope (a using, a file-local function, a type) and every header it includes are seen
by the files after it in its batch. Which files share a batch changes whenever a file is added.
The one unit in both orders finds files that clash with or hide a name of another; compiling
each source alone finds a file that leans on an include or a using of a file before it (which
the two orders miss when another file brings in the same header in the reversed order too).
Together they catch what a new split most often breaks; they prove no more than these three
orders.

Usage: check-one-unit.py BUILD_DIR [--jobs N] [--shard K/N] [--target NAME ...]
(a configured and built tree with batches on: each target's sources and compile command are
read from its batch files and compile_commands.json). A source that opens a batch is compiled
alone by the build itself and is not compiled again. --shard K/N checks the K-th of N parts
(targets dealt out by size, so the parts take about as long; `make test` runs the parts side by
side with the other tests). A unit that passed once is remembered by the hash of its
preprocessed text, its command and the compiler's version under $XDG_CACHE_HOME/merrow/one-unit,
so only changed units are compiled again; MERROW_ONE_UNIT_CACHE=0 compiles every unit, as a
clean machine does. MERROW_ONE_UNIT_ALONE=0 leaves the single sources out (the costly part on
a clean machine: about what building without batches costs).
"""
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

BATCH_FILE = re.compile(r"unity_\w+_cxx\.cxx$")
BATCH_INCLUDE = re.compile(r'^#include "([^"]+)"', re.M)


def batch_sort_key(name):
    m = re.match(r"unity_(\d+)_cxx\.cxx$", name)
    return (0, int(m.group(1)), "") if m else (1, 0, name)


def batched_targets(build):
    """{target: (its compile command entry, its sources in batch order, the sources that open a
    batch)} for every target built in batches."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    by_dir = {}
    for e in entries:
        path = e["file"]
        if os.path.basename(os.path.dirname(path)) != "Unity" or not BATCH_FILE.search(path):
            continue
        by_dir.setdefault(os.path.dirname(path), []).append(e)
    out = {}
    for unity_dir, batch_entries in by_dir.items():
        target = os.path.basename(os.path.dirname(unity_dir))[:-len(".dir")]
        batch_entries.sort(key=lambda e: batch_sort_key(os.path.basename(e["file"])))
        sources, openers = [], set()
        for e in batch_entries:
            with open(e["file"]) as f:
                batch = BATCH_INCLUDE.findall(f.read())
            sources += batch
            openers.update(batch[:1])
        out[target] = (batch_entries[0], sources, openers, len(batch_entries))
    return out


def syntax_command(entry, unit_path):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-c"):
            skip = True
            continue
        if a == entry["file"]:
            continue
        out.append(a)
    # The compiler launcher (ccache) has nothing to cache for a syntax-only run.
    while out and (os.path.basename(out[0]) in ("env", "ccache") or ("=" in out[0] and not out[0].startswith("-"))):
        out.pop(0)
    return out + ["-fsyntax-only", unit_path]


def stamp_folder():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "merrow", "one-unit")


_compiler_versions = {}


def compiler_version(compiler, cwd):
    """What the compiler says of its version: a unit that passed one compiler may fail the next."""
    if compiler not in _compiler_versions:
        run = subprocess.run([compiler, "--version"], cwd=cwd, capture_output=True)
        _compiler_versions[compiler] = run.stdout if run.returncode == 0 else b"unknown"
    return _compiler_versions[compiler]


def unit_key(cmd, cwd):
    """The hash of the unit as the compiler sees it (preprocessed, without line markers), of the
    command and of the compiler's version, or None when it does not preprocess."""
    pre = [a for a in cmd if a != "-fsyntax-only"]
    run = subprocess.run(pre[:-1] + ["-E", "-P", pre[-1]], cwd=cwd, capture_output=True)
    if run.returncode != 0:
        return None
    h = hashlib.sha256(run.stdout)
    h.update("\0".join(a for a in cmd[:-1]).encode())
    h.update(b"\0" + compiler_version(cmd[0], cwd))
    return h.hexdigest()


IDENTIFIER = re.compile(rb"[A-Za-z_][A-Za-z0-9_]*")
COMMENT = re.compile(rb"//[^\n]*|/\*.*?\*/", re.S)
_tokens, _hashes = {}, {}


def file_tokens(path):
    """The identifiers a file's text names (comments left out)."""
    if path not in _tokens:
        try:
            with open(path, "rb") as f:
                _tokens[path] = frozenset(IDENTIFIER.findall(COMMENT.sub(b" ", f.read())))
        except OSError:
            _tokens[path] = frozenset()
    return _tokens[path]


def file_hash(path):
    if path not in _hashes:
        try:
            with open(path, "rb") as f:
                _hashes[path] = hashlib.sha256(f.read()).hexdigest()
        except OSError:
            _hashes[path] = ""
    return _hashes[path]


def source_reach(cmd, cwd, src, stamps):
    """Every file the source reaches alone (itself and the headers it includes, directly or
    not), or None when it does not preprocess. Remembered beside the stamps with each file's
    hash, so an unchanged source with unchanged headers is not preprocessed again."""
    pre = [a for a in cmd if a != "-fsyntax-only"][:-1]
    memo = None
    if stamps:
        h = hashlib.sha256(file_hash(src).encode())
        h.update("\0".join(pre).encode())
        h.update(b"\0" + compiler_version(pre[0], cwd))
        memo = os.path.join(stamps, "reach-" + h.hexdigest())
        try:
            with open(memo) as f:
                known = json.load(f)
            if all(file_hash(p) == digest for p, digest in known):
                return {p for p, _ in known}
        except (OSError, ValueError):
            pass
    run = subprocess.run(pre + ["-M", src], cwd=cwd, capture_output=True, text=True)
    if run.returncode != 0:
        return None
    words = run.stdout.replace("\\\n", " ").split()
    reach = {os.path.normpath(os.path.join(cwd, w)) for w in words[1:]}
    reach.add(os.path.normpath(src))
    if memo:
        try:
            os.makedirs(stamps, exist_ok=True)
            with open(f"{memo}.{os.getpid()}.tmp", "w") as f:
                json.dump([[p, file_hash(p)] for p in sorted(reach)], f)
            os.replace(f"{memo}.{os.getpid()}.tmp", memo)
        except OSError:
            pass
    return reach


def may_lean(sources, reaches, target_sources):
    """The sources that name an identifier found in a header another source of the target
    reaches and in none they reach themselves: only those can lean on another file's include,
    and only those are compiled alone (a source whose names all come from its own headers, or
    from no header, compiles alone as it does in its batch). A source that does not preprocess
    alone is kept, so its compile shows why."""
    own = {s: file_tokens(s) for s in sources}
    wanted = set().union(*own.values()) if own else set()
    srcs = {os.path.normpath(s) for s in target_sources}
    headers = set().union(*(r for r in reaches.values() if r)) - srcs
    where = {}
    for h in headers:
        for t in file_tokens(h) & wanted:
            where.setdefault(t, []).append(h)
    out = []
    for s in sources:
        reach = reaches.get(s)
        if reach is None:
            out.append(s)
            continue
        for t in own[s]:
            found = where.get(t)
            if found and not any(h in reach for h in found):
                out.append(s)
                break
    return out


def shard(targets, k, n):
    """The targets of part k of n: the largest first, each to the part with the fewest sources
    so far, so every part takes about as long."""
    loads = [0] * n
    parts = [[] for _ in range(n)]
    for t in sorted(targets, key=lambda t: (-len(targets[t][1]), t)):
        i = loads.index(min(loads))
        parts[i].append(t)
        loads[i] += len(targets[t][1])
    return {t: targets[t] for t in parts[k - 1]}


def target_units(build, target, entry, sources, openers, batches, stamps):
    """The units to compile for a target: all its sources in one unit, forward and reversed
    (when it has several batches), and alone each source that may lean on another's include
    (may_lean) but for those that open a batch, which the build itself compiles alone. Each is
    (target, what, source count, command, cwd)."""
    units = []
    if batches > 1:
        folder = os.path.join(build, "one-unit")
        os.makedirs(folder, exist_ok=True)
        for order, srcs in (("forward", sources), ("reversed", list(reversed(sources)))):
            unit = os.path.join(folder, f"{target}.{order}.cxx")
            with open(unit, "w") as f:
                f.write("/* every source of the target in one unit */\n")
                f.writelines(f'#include "{s}"\n' for s in srcs)
            units.append((target, order, len(srcs), syntax_command(entry, unit), entry["directory"]))
    if os.environ.get("MERROW_ONE_UNIT_ALONE", "1") == "0":
        return units
    rest = [src for src in sources if src not in openers]
    reaches = {src: source_reach(syntax_command(entry, src), entry["directory"], src, stamps) for src in sources}
    for src in may_lean(rest, reaches, sources):
        units.append((target, "alone", src, syntax_command(entry, src), entry["directory"]))
    return units


def check_unit(target, what, detail, cmd, cwd, stamps):
    """None when the unit compiles, else the failure's text."""
    # A unit that compiled before, byte for byte as the compiler sees it, compiles again:
    # the syntax pass is the slow part, the preprocessing is not.
    key = unit_key(cmd, cwd) if stamps else None
    stamp = os.path.join(stamps, key) if key else None
    if stamp and os.path.exists(stamp):
        return None
    run = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)
    if run.returncode == 0:
        if stamp:
            # The memory only saves time: a cache folder that cannot be written is no failure.
            try:
                os.makedirs(stamps, exist_ok=True)
                with open(f"{stamp}.{os.getpid()}.tmp", "w") as f:
                    f.write(f"{target} {what}\n")
                os.replace(f"{stamp}.{os.getpid()}.tmp", stamp)
            except OSError:
                pass
        return None
    errors = [line for line in run.stderr.splitlines() if "error" in line][:8]
    shown = "\n  ".join(errors or run.stderr.splitlines()[:8])
    if what == "alone":
        return f"{target}: {detail} does not compile alone (it leans on what another file of its batch brought " \
               f"in):\n  {shown}"
    return f"{target} ({detail} sources, {what}) does not compile as one unit:\n  {shown}"


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    build, jobs, only, part = os.path.abspath(args[0]), os.cpu_count() or 2, [], None
    rest = args[1:]
    while rest:
        if rest[0] == "--jobs" and len(rest) > 1:
            jobs, rest = max(1, int(rest[1])), rest[2:]
        elif rest[0] == "--shard" and len(rest) > 1 and re.match(r"^\d+/\d+$", rest[1]):
            part = tuple(int(x) for x in rest[1].split("/"))
            if not 1 <= part[0] <= part[1]:
                print(__doc__)
                return 2
            rest = rest[2:]
        elif rest[0] == "--target" and len(rest) > 1:
            only.append(rest[1])
            rest = rest[2:]
        else:
            print(__doc__)
            return 2
    if not os.path.exists(os.path.join(build, "compile_commands.json")):
        print(f"check-one-unit: no compile_commands.json in {build}")
        return 2
    targets = batched_targets(build)
    if only:
        missing = [t for t in only if t not in targets]
        if missing:
            print(f"check-one-unit: not a target built in batches: {', '.join(missing)}")
            return 2
        targets = {t: targets[t] for t in only}
    if not targets:
        print(f"check-one-unit: no target built in batches under {build}; configure with batches on")
        return 2
    if part:
        targets = shard(targets, *part)
        if not targets:
            print(f"check-one-unit: part {part[0]}/{part[1]} has no target")
            return 0
    stamps = stamp_folder() if os.environ.get("MERROW_ONE_UNIT_CACHE", "1") != "0" else None
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        per_target = list(pool.map(lambda t: target_units(build, t, *targets[t], stamps), sorted(targets)))
    units = [u for us in per_target for u in us]
    units.sort(key=lambda u: u[1] == "alone")  # the long whole units first, so the parts end together
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        results = list(pool.map(lambda u: check_unit(*u, stamps), units))
    failures = [r for r in results if r]
    for f in failures:
        print(f)
    if failures:
        print(f"check-one-unit: {len(failures)} of {len(units)} compiles failed")
        return 1
    whole = sum(1 for u in units if u[1] != "alone") // 2
    alone = sum(1 for u in units if u[1] == "alone")
    print(f"check-one-unit: {len(targets)} targets built in batches; {whole} of several batches compile as one "
          f"unit, forward and reversed, and the {alone} sources that may lean on another's include compile alone")
    return 0


if __name__ == "__main__":
    sys.exit(main())
