#!/usr/bin/env python3
"""Compiles every target that is built in several batches as one translation unit, its
sources in batch order and again reversed, syntax only.

A target's sources are compiled in batches of a few files, so a name one file declares at
namespace scope (a using, a file-local function, a type) is seen by the files after it in
its batch. Which files share a batch changes whenever a file is added. A target whose sources
compile together in both orders compiles under any split: nothing of one file clashes with or
hides a name of another, and no file leans on what an earlier one brought in.

Usage: check-one-unit.py BUILD_DIR [--jobs N] [--shard K/N] [--target NAME ...]
(a configured and built tree with batches on: each target's sources and compile command are
read from its batch files and compile_commands.json). --shard K/N checks the K-th of N parts
(targets dealt out by size, so the parts take about as long; `make test` runs the parts side by
side with the other tests). A unit that passed once is remembered by the hash of its
preprocessed text and command under $XDG_CACHE_HOME/merrow/one-unit, so only changed units are
compiled again; MERROW_ONE_UNIT_CACHE=0 compiles every unit, as a clean machine does.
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


def multi_batch_targets(build):
    """{target: (its compile command entry, its sources in batch order)} for every target with
    more than one batch file."""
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
        if len(batch_entries) < 2:
            continue
        target = os.path.basename(os.path.dirname(unity_dir))[:-len(".dir")]
        batch_entries.sort(key=lambda e: batch_sort_key(os.path.basename(e["file"])))
        sources = []
        for e in batch_entries:
            with open(e["file"]) as f:
                sources += BATCH_INCLUDE.findall(f.read())
        out[target] = (batch_entries[0], sources)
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


def unit_key(cmd, cwd):
    """The hash of the unit as the compiler sees it (preprocessed, without line markers) and of
    the command, or None when it does not preprocess."""
    pre = [a for a in cmd if a != "-fsyntax-only"]
    run = subprocess.run(pre[:-1] + ["-E", "-P", pre[-1]], cwd=cwd, capture_output=True)
    if run.returncode != 0:
        return None
    h = hashlib.sha256(run.stdout)
    h.update("\0".join(a for a in cmd[:-1]).encode())
    return h.hexdigest()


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


def check_target(build, target, entry, sources):
    folder = os.path.join(build, "one-unit")
    os.makedirs(folder, exist_ok=True)
    stamps = stamp_folder() if os.environ.get("MERROW_ONE_UNIT_CACHE", "1") != "0" else None
    failures = []
    for order, srcs in (("forward", sources), ("reversed", list(reversed(sources)))):
        unit = os.path.join(folder, f"{target}.{order}.cxx")
        with open(unit, "w") as f:
            f.write("/* every source of the target in one unit */\n")
            f.writelines(f'#include "{s}"\n' for s in srcs)
        cmd = syntax_command(entry, unit)
        # A unit that compiled before, byte for byte as the compiler sees it, compiles again:
        # the syntax pass is the slow part, the preprocessing is not.
        key = unit_key(cmd, entry["directory"]) if stamps else None
        stamp = os.path.join(stamps, key) if key else None
        if stamp and os.path.exists(stamp):
            continue
        run = subprocess.run(cmd, cwd=entry["directory"], capture_output=True, text=True)
        if run.returncode == 0 and stamp:
            # The memory only saves time: a cache folder that cannot be written is no failure.
            try:
                os.makedirs(stamps, exist_ok=True)
                with open(f"{stamp}.{os.getpid()}.tmp", "w") as f:
                    f.write(f"{target} {order}\n")
                os.replace(f"{stamp}.{os.getpid()}.tmp", stamp)
            except OSError:
                pass
        if run.returncode != 0:
            errors = [line for line in run.stderr.splitlines() if "error" in line][:8]
            failures.append(f"{target} ({len(srcs)} sources, {order}) does not compile as one unit:\n  "
                            + "\n  ".join(errors or run.stderr.splitlines()[:8]))
    return failures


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
    targets = multi_batch_targets(build)
    if only:
        missing = [t for t in only if t not in targets]
        if missing:
            print(f"check-one-unit: not a target of several batches: {', '.join(missing)}")
            return 2
        targets = {t: targets[t] for t in only}
    if not targets:
        print(f"check-one-unit: no target of several batches under {build}; configure with batches on")
        return 2
    if part:
        targets = shard(targets, *part)
        if not targets:
            print(f"check-one-unit: part {part[0]}/{part[1]} has no target")
            return 0
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        results = list(pool.map(lambda t: check_target(build, t, *targets[t]), sorted(targets)))
    failures = [f for r in results for f in r]
    for f in failures:
        print(f)
    if failures:
        print(f"check-one-unit: {len(failures)} of {2 * len(targets)} one-unit compiles failed")
        return 1
    sources = sum(len(s) for _, s in targets.values())
    print(f"check-one-unit: {len(targets)} targets of several batches ({sources} sources) compile as one unit, "
          "forward and reversed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
