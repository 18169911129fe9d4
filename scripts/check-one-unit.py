#!/usr/bin/env python3
"""Compiles every target that is built in several batches as one translation unit, in batch
order, and every batched source alone, syntax only.

A target's sources are compiled in batches of a few files, so a name one file declares at
namespace scope (a using, a file-local function, a type) and every header it includes are seen
by the files after it in its batch. Which files share a batch changes whenever a file is added,
but not their order. The one unit finds files that clash with or hide a name of a file before
them, whichever batch either falls in; compiling each source alone finds a file that leans on
an include, a using or a declaration of a file before it. Together they catch what a new split
(which keeps the order) most often breaks; they prove no more than that the whole unit and each
file alone compile.

Usage: check-one-unit.py BUILD_DIR [--jobs N] [--shard K/N] [--target NAME ...]
(a configured and built tree with batches on: each target's sources and compile command are
read from its batch files and compile_commands.json). A source that opens a batch is compiled
alone by the build itself and is not compiled again. Sources that open with the same system
include share it as a precompiled header under BUILD_DIR/one-unit/prefix (it holds that one
line, so a source sees what it sees alone). --shard K/N checks the K-th of N parts (targets dealt out by size, so the
parts take about as long; `make test` runs the parts side by side with the other tests). A unit
that passed once is remembered by the hash of its preprocessed text, its command and the
compiler's version under $XDG_CACHE_HOME/merrow/one-unit, so only changed units are compiled
again; MERROW_ONE_UNIT_CACHE=0 compiles every unit, as a clean machine does.
MERROW_ONE_UNIT_ALONE=0 leaves the single sources out (the costly part on a clean machine) and
compiles the unit reversed as well, which finds a lean only where no later file brings the same
header.
"""
import fcntl
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import time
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


def target_units(build, target, entry, sources, openers, batches):
    """The units to compile for a target: all its sources in one unit (when it has several
    batches), and each source alone but those that open a batch, which the build itself
    compiles alone. Without the single sources (MERROW_ONE_UNIT_ALONE=0) the unit is compiled
    reversed too, the cheaper stand-in for them: a file that leans on an include of a file
    before it fails there unless a file after it brings the same header. Each is
    (target, what, source count or source, command, cwd)."""
    alone = os.environ.get("MERROW_ONE_UNIT_ALONE", "1") != "0"
    units = []
    if batches > 1:
        folder = os.path.join(build, "one-unit")
        os.makedirs(folder, exist_ok=True)
        orders = [("forward", sources)] if alone else [("forward", sources), ("reversed", sources[::-1])]
        for order, srcs in orders:
            unit = os.path.join(folder, f"{target}.{order}.cxx")
            with open(unit, "w") as f:
                f.write("/* every source of the target in one unit */\n")
                f.writelines(f'#include "{s}"\n' for s in srcs)
            units.append((target, order, len(srcs), syntax_command(entry, unit), entry["directory"]))
    if alone:
        for src in sources:
            if src not in openers:
                units.append((target, "alone", src, syntax_command(entry, src), entry["directory"]))
    return units


# A source compiled alone spends most of its time in the system header it opens with (GoogleTest
# is most of a test file's). Sources that open with the same <...> include share it as a
# precompiled header: the header holds exactly that line, so the source sees the same text in
# the same order as it does alone, and nothing it lacks is brought in.
FIRST_INCLUDE = re.compile(r'#\s*include\s*<([^>]+)>\s*(?://.*)?$')
SHARED_PREFIX_MIN = 4


def first_system_include(src, cmd):
    """The <...> header a source opens with (comments and blank lines aside), or None when it
    opens otherwise or the header is found in a -I folder of the command (where the tree's own
    headers are), so the same line means the same file for every target."""
    in_comment = False
    try:
        with open(src) as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    for line in lines:
        line = line.strip()
        if in_comment:
            in_comment = "*/" not in line
            continue
        if not line or line.startswith("//"):
            continue
        if line.startswith("/*"):
            in_comment = "*/" not in line
            continue
        m = FIRST_INCLUDE.match(line)
        if not m:
            return None
        own_dirs = [a[2:] for a in cmd if a.startswith("-I") and len(a) > 2]
        return None if any(os.path.exists(os.path.join(d, m.group(1))) for d in own_dirs) else m.group(1)
    return None


def prefix_flags(cmd):
    """The command without its include folders, its source and the syntax-only switch: what a
    precompiled system header must be built with to be taken."""
    return [a for a in cmd[:-1] if a != "-fsyntax-only" and not (a.startswith("-I") and len(a) > 2)]


def shared_prefixes(units):
    """{unit index: (flags, header)} for the single sources whose first include SHARED_PREFIX_MIN
    or more open with under the same flags."""
    firsts = {}
    for i, (_, what, detail, cmd, cwd) in enumerate(units):
        if what == "alone":
            first = first_system_include(detail, cmd)
            if first:
                firsts[i] = (tuple(prefix_flags(cmd)), first, cwd)
    counts = {}
    for flags, first, _ in firsts.values():
        counts[(flags, first)] = counts.get((flags, first), 0) + 1
    return {i: v for i, v in firsts.items() if counts[v[:2]] >= SHARED_PREFIX_MIN}


def build_prefix(folder, flags, include, cwd):
    """The precompiled header of one include line under these flags, built once for every part
    running at the same time and kept while the compiler, the flags and every file it reads
    stay the same; None when it does not build (its sources are then compiled without it)."""
    flags = list(flags)
    text = f"#include <{include}>\n"
    deps = subprocess.run(flags + ["-x", "c++", "-M", "-"], input=text, cwd=cwd, capture_output=True, text=True)
    if deps.returncode != 0:
        return None
    h = hashlib.sha256("\0".join(flags + [text]).encode())
    h.update(compiler_version(flags[0], cwd))
    for path in sorted(deps.stdout.replace("\\\n", " ").split()[1:]):
        try:
            with open(os.path.join(cwd, path), "rb") as f:
                h.update(path.encode() + b"\0" + hashlib.sha256(f.read()).digest())
        except OSError:
            return None
    header = os.path.join(folder, h.hexdigest()[:32] + ".hpp")
    os.makedirs(folder, exist_ok=True)
    with open(header + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(header + ".gch"):
            os.utime(header + ".gch")  # in use: kept by forget_prefixes
        else:
            with open(header, "w") as f:
                f.write(text)
            tmp = f"{header}.{os.getpid()}.gch"
            run = subprocess.run(flags + ["-x", "c++-header", header, "-o", tmp], cwd=cwd, capture_output=True)
            if run.returncode != 0:
                return None
            os.replace(tmp, header + ".gch")
    return header


def forget_prefixes(folder, days=3):
    """Removes the precompiled headers no run has taken for some days (the system headers or the
    flags they were built from have changed): each is some 90 MB."""
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        path = os.path.join(folder, name)
        try:
            if name.endswith(".gch") and time.time() - os.path.getmtime(path) > days * 86400:
                os.remove(path)
        except OSError:
            pass


def with_prefix(cmd, header):
    return cmd[:-2] + ["-include", header] + cmd[-2:]


def unit_done(cmd, cwd, stamps):
    """The stamp a unit that compiles leaves (None without a cache), and whether it is there."""
    key = unit_key(cmd, cwd) if stamps else None
    stamp = os.path.join(stamps, key) if key else None
    return stamp, bool(stamp and os.path.exists(stamp))


def check_unit(target, what, detail, cmd, cwd, stamp, run_cmd=None):
    """None when the unit compiles, else the failure's text. A unit that compiled before, byte
    for byte as the compiler sees it, compiles again (its stamp is there): the syntax pass is
    the slow part, the preprocessing is not."""
    run = subprocess.run(run_cmd or cmd, cwd=cwd, capture_output=True, text=True)
    if run.returncode == 0:
        if stamp:
            # The memory only saves time: a cache folder that cannot be written is no failure.
            try:
                os.makedirs(os.path.dirname(stamp), exist_ok=True)
                with open(f"{stamp}.{os.getpid()}.tmp", "w") as f:
                    f.write(f"{target} {what}\n")
                os.replace(f"{stamp}.{os.getpid()}.tmp", stamp)
            except OSError:
                pass
        return None
    errors = [line for line in run.stderr.splitlines() if "error" in line][:8]
    shown = "\n  ".join(errors or run.stderr.splitlines()[:8])
    if what == "alone":
        text = f"{target}: {detail} does not compile alone (it leans on what another file of its batch brought " \
               f"in):\n  {shown}"
    else:
        text = f"{target} ({detail} sources, {what}) does not compile as one unit:\n  {shown}"
    print(text, flush=True)  # as it is found: a whole run takes a while
    return text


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
        per_target = list(pool.map(lambda t: target_units(build, t, *targets[t]), sorted(targets)))
        units = [u for us in per_target for u in us]
        units.sort(key=lambda u: u[1] == "alone")  # the long whole units first, so the parts end together
        done = list(pool.map(lambda u: unit_done(u[3], u[4], stamps), units))
        todo = [i for i, (_, passed) in enumerate(done) if not passed]
        pending = [units[i] for i in todo]
        chosen = shared_prefixes(pending)
        wanted = sorted(set(chosen.values()))
        prefixes = os.path.join(build, "one-unit", "prefix")
        forget_prefixes(prefixes)
        built = dict(zip(wanted, pool.map(lambda w: build_prefix(prefixes, *w), wanted)))
        runs = []
        for j, (target, what, detail, cmd, cwd) in enumerate(pending):
            header = built.get(chosen.get(j))
            run_cmd = with_prefix(cmd, header) if header else None
            runs.append((target, what, detail, cmd, cwd, done[todo[j]][0], run_cmd))
        results = list(pool.map(lambda r: check_unit(*r), runs))
        shared = sum(1 for r in runs if r[-1])
    failures = [r for r in results if r]
    if failures:
        print(f"check-one-unit: {len(failures)} of {len(units)} compiles failed")
        return 1
    whole = sum(1 for u in units if u[1] == "forward")
    alone = sum(1 for u in units if u[1] == "alone")
    if os.environ.get("MERROW_ONE_UNIT_ALONE", "1") == "0":
        print(f"check-one-unit: {len(targets)} targets built in batches; {whole} of several batches compile as one "
              f"unit, forward and reversed (the single sources left out)")
    else:
        print(f"check-one-unit: {len(targets)} targets built in batches; {whole} of several batches compile as one "
              f"unit, and the {alone} sources that do not open a batch compile alone ({shared} of them opening with "
              f"shared precompiled includes; {len(units) - len(todo)} of {len(units)} compiles remembered)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
