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

Usage: check-one-unit.py BUILD_DIR [--jobs N] [--shard K/N] [--target NAME ...] [--changed]
                         [--root TREE]
(a configured and built tree with batches on: each target's sources and compile command are
read from its batch files and compile_commands.json). A source that opens a batch is compiled
alone by the build itself and is not compiled again. Sources that open with the same system
include share it as a precompiled header under BUILD_DIR/one-unit/prefix (it holds that one
line, so a source sees what it sees alone). --shard K/N checks the K-th of N parts (targets dealt out by size, so the
parts take about as long; `make test` runs the parts side by side with the other tests). A unit
that passed once is remembered by the hash of its preprocessed text, its command and the
compiler's version under $XDG_CACHE_HOME/merrow/one-unit, so only changed units are compiled
again; MERROW_ONE_UNIT_CACHE=0 compiles every unit, as a clean machine does.

The full pass (every target, no --shard, --target or --changed) that passes on a tree with
nothing uncommitted, over a build with nothing left to do whose every source is tracked (or
made by the build), writes its commit into TREE/testing/tree-checks/last_full_alone_pass.txt
with a digest of each batch's compile (its command, its sources and what it reads from the
build folder), to be committed with the tree. --changed (what `make test` runs) checks only
what changed since that commit: the batches whose sources or any file they read (as ninja's
dependency log has it) differ from it, committed or not, and those whose digest differs from
the recorded one (a build file that changed a definition, an include folder, the batch's
sources or a generated file). A flag every batch shares that changed in the record's
configuration counts every batch; so does a build file changed since a record without
digests. Their sources are compiled alone, and the targets they belong to as one unit;
everything else compiled as such at that commit. Where the commit is not in the clone (a
shallow clone), or there is no record, it falls back to the mode below and says so.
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
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

BATCH_FILE = re.compile(r"unity_\w+_cxx\.cxx$")
BATCH_INCLUDE = re.compile(r'^#include "([^"]+)"', re.M)
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RECORD = os.path.join("testing", "tree-checks", "last_full_alone_pass.txt")
RECORD_HEAD = """# The commit at which every batched source compiled alone and every target of several batches
# as one unit (scripts/check-one-unit.py BUILD_DIR, the full pass, writes it when it passes on a
# tree with nothing uncommitted, over a build with nothing left to do). `make test` checks only
# what changed since; commit this file after a full pass to keep that short. Below the commit:
# the configuration and the flags every batch shares, then each batch's digest (its flags, its
# sources and what it reads from the build folder), so a build change counts where it lands.
"""


def batch_sort_key(name):
    m = re.match(r"unity_(\d+)_cxx\.cxx$", name)
    return (0, int(m.group(1)), "") if m else (1, 0, name)


def entry_arguments(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def entry_output(entry):
    """The object a compile command writes, as the build names it (relative to its folder)."""
    args = entry_arguments(entry)
    return args[args.index("-o") + 1] if "-o" in args[:-1] else None


def batched_targets(build):
    """{target: (its compile command entry, its sources in batch order, the sources that open a
    batch, its batch count, each batch as (its object, its sources, its compile command entry))}
    for every target built in batches."""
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
        sources, openers, batches = [], set(), []
        for e in batch_entries:
            with open(e["file"]) as f:
                batch = BATCH_INCLUDE.findall(f.read())
            sources += batch
            openers.update(batch[:1])
            batches.append((entry_output(e), batch, e))
        out[target] = (batch_entries[0], sources, openers, len(batch_entries), batches)
    return out


def syntax_command(entry, unit_path):
    args = entry_arguments(entry)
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


def shard(targets, k, n, weight=None):
    """The targets of part k of n: the heaviest first (by `weight`, their source count unless
    given), each to the part with the least so far, so every part takes about as long."""
    weight = weight or (lambda t: len(targets[t][1]))
    loads = [0] * n
    parts = [[] for _ in range(n)]
    for t in sorted(targets, key=lambda t: (-weight(t), t)):
        i = loads.index(min(loads))
        parts[i].append(t)
        loads[i] += weight(t)
    return {t: targets[t] for t in parts[k - 1]}


def target_units(build, target, entry, sources, openers, orders, alone):
    """The units to compile for a target: all its sources in one unit in each of `orders`
    ("forward", "reversed"; none for a target of one batch), and each source of `alone` but
    those that open a batch, which the build itself compiles alone. Without the single sources
    the unit is compiled reversed too, the cheaper stand-in for them: a file that leans on an
    include of a file before it fails there unless a file after it brings the same header. Each
    is (target, what, source count or source, command, cwd)."""
    units = []
    if orders:
        folder = os.path.join(build, "one-unit")
        os.makedirs(folder, exist_ok=True)
        for order in orders:
            srcs = sources if order == "forward" else sources[::-1]
            unit = os.path.join(folder, f"{target}.{order}.cxx")
            with open(unit, "w") as f:
                f.write("/* every source of the target in one unit */\n")
                f.writelines(f'#include "{s}"\n' for s in srcs)
            units.append((target, order, len(srcs), syntax_command(entry, unit), entry["directory"]))
    for src in sources:
        if src in alone and src not in openers:
            units.append((target, "alone", src, syntax_command(entry, src), entry["directory"]))
    return units


# ---- what changed since the last full pass ----

def git(root, *args):
    try:
        return subprocess.run(["git", "-C", root, *args], capture_output=True, text=True)
    except OSError:
        return None


def record_path(root):
    return os.path.join(root, RECORD)


def read_record(root):
    """(the commit of the last full pass, its compiles: (configuration, shared flags' digest,
    {batch: digest}) or None for a record without them), or (None, None)."""
    try:
        with open(record_path(root)) as f:
            lines = [line.split() for line in f if line.strip() and not line.startswith("#")]
    except OSError:
        return None, None
    if not lines or len(lines[0]) != 1 or not re.fullmatch(r"[0-9a-f]{40}", lines[0][0]):
        return None, None
    if len(lines) < 2 or len(lines[1]) != 3 or lines[1][0] != "configuration":
        return lines[0][0], None
    digests = {f"{w[0]} {w[1]}": w[2] for w in lines[2:] if len(w) == 3}
    return lines[0][0], (lines[1][1], lines[1][2], digests)


def changed_since(root, commit):
    """The real paths of the files that differ from `commit` (committed, staged, in the working
    tree or untracked), or None with the reason when git cannot tell."""
    if commit is None:
        return None, f"{RECORD} holds no commit"
    top = git(root, "rev-parse", "--show-toplevel")
    if top is None or top.returncode != 0:
        said = top.stderr.strip().splitlines()[:1] if top is not None else []
        return None, f"git cannot read the tree ({said[0] if said else 'no git'})"
    top = top.stdout.strip()
    known = git(root, "cat-file", "-e", commit + "^{commit}")
    if known.returncode != 0:
        return None, f"the commit of the last full pass, {commit[:12]}, is not in this clone (a shallow clone?)"
    diff = git(root, "diff", "--name-only", "--no-renames", "-z", commit, "--")
    others = git(root, "ls-files", "--others", "--exclude-standard", "-z")
    if diff.returncode != 0 or others.returncode != 0:
        return None, f"git could not list the changes since {commit[:12]}: {diff.stderr.strip()}"
    names = [n for n in (diff.stdout + others.stdout).split("\0") if n]
    return {os.path.realpath(os.path.join(top, n)) for n in names}, None


def cache_value(build, name):
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return None


def read_files(build):
    """{object, relative to the build: the real paths of every file its compile read} from
    ninja's dependency log; objects it holds nothing valid for are absent."""
    ninja = cache_value(build, "CMAKE_MAKE_PROGRAM") or shutil.which("ninja")
    if not ninja or "ninja" not in os.path.basename(ninja):
        return {}
    run = subprocess.run([ninja, "-C", build, "-t", "deps"], capture_output=True, text=True)
    if run.returncode != 0:
        return {}
    deps, current = {}, None
    for line in run.stdout.splitlines():
        if not line.strip():
            current = None
        elif not line[0].isspace():
            name, _, state = line.partition(": #deps")
            current = deps.setdefault(name, set()) if state.rstrip().endswith("(VALID)") else None
        elif current is not None:
            current.add(os.path.realpath(os.path.join(build, line.strip())))
    return deps


def preprocessor_reads(entry):
    """The real paths of every file a batch's compile reads, as the preprocessor lists them (for
    a batch the build does not make, so ninja holds nothing of it); None when it fails."""
    cmd = syntax_command(entry, entry["file"])
    run = subprocess.run(cmd[:-2] + ["-M", cmd[-1]], cwd=entry["directory"], capture_output=True, text=True)
    if run.returncode != 0:
        return None
    names = run.stdout.replace("\\\n", " ").split()[1:]
    return {os.path.realpath(os.path.join(entry["directory"], n)) for n in names}


# ---- what a batch's compile is made of ----

# Flags that decide how a source is optimised, what it warns of and where its object and its
# dependency list go, not what it sees: configurations and the test programs differ in them.
IGNORED_FLAG = re.compile(r"-(O.*|g.*|W.*|MD|MMD)$")
FLAG_WITH_VALUE = ("-MF", "-MT", "-MQ")


def batch_key(target, entry):
    return f"{target} {os.path.basename(entry['file'])}"


def batch_flags(entry):
    """The flags of a batch's compile that decide what its sources see, compiler aside."""
    out, skip = [], False
    for a in syntax_command(entry, "")[1:-2]:
        if skip:
            skip = False
        elif a in FLAG_WITH_VALUE:
            skip = True
        elif not IGNORED_FLAG.match(a):
            out.append(a)
    return out


def path_forms(build, root):
    """(text, placeholder) pairs that make a path or a text independent of where the tree and its
    build are: the build first, as it may lie inside the tree."""
    pairs = []
    for path, name in ((build, "<build>"), (root, "<tree>")):
        for form in {os.path.realpath(path), os.path.abspath(path)}:
            pairs.append((form, name))
    return pairs


def placed(text, pairs):
    for form, name in pairs:
        text = text.replace(form, name)
    return text


def batch_reads(build, read, obj, entry):
    """The real paths of every file the batch's compile reads, from ninja's log or else the
    preprocessor (a target the build leaves out, EXCLUDE_FROM_ALL); None when neither tells."""
    files = read.get(obj)
    return files if files is not None else preprocessor_reads(entry)


def under(path, folder):
    return path.startswith(os.path.realpath(folder) + os.sep)


def all_reads(build, targets):
    """{batch object: batch_reads} for every batch of `targets`."""
    read = read_files(build)
    return {obj: batch_reads(build, read, obj, entry) for _, (_, _, _, _, batches) in targets.items()
            for obj, _, entry in batches}


def batch_digests(build, root, targets, reads):
    """(the digest of the flags every batch shares, {batch: digest of its other flags, its sources
    and the text of each file it reads from the build folder but its batch file}): a build file
    that changes what a batch compiles changes its digest. Paths are written relative to the tree
    and the build, so a clone elsewhere has the same digests."""
    pairs = path_forms(build, root)
    items = {}
    for target, (_, _, _, _, batches) in targets.items():
        for obj, srcs, entry in batches:
            made = []
            own = os.path.realpath(entry["file"])
            for path in sorted(f for f in reads.get(obj) or () if under(f, build) and f != own):
                try:
                    with open(path, "rb") as f:
                        text = f.read().decode(errors="replace")
                except OSError:
                    text = "<unreadable>"
                made.append([placed(path, pairs), hashlib.sha256(placed(text, pairs).encode()).hexdigest()])
            items[batch_key(target, entry)] = ([placed(a, pairs) for a in batch_flags(entry)],
                                               [placed(os.path.realpath(s), pairs) for s in srcs], made)
    if not items:
        return "", {}
    shared = set.intersection(*(set(flags) for flags, _, _ in items.values()))
    first = next(iter(items.values()))[0]

    def digest(value):
        return hashlib.sha256(json.dumps(value).encode()).hexdigest()[:20]

    return digest([a for a in first if a in shared]), {
        key: digest([[a for a in flags if a not in shared], srcs, made]) for key, (flags, srcs, made) in items.items()}


def configuration(build):
    """What a preset sets for every compile: the build type, the compiler, the sanitizers."""
    values = [cache_value(build, n) or "" for n in ("CMAKE_BUILD_TYPE", "CMAKE_CXX_COMPILER", "MERROW_SANITIZE")]
    values[1] = os.path.basename(values[1])
    return hashlib.sha256("\0".join(values).encode()).hexdigest()[:20]


BUILD_FILE = re.compile(r"(^|/)(CMakeLists\.txt|[^/]+\.cmake|CMake(User)?Presets\.json)$")


def build_files(build, root):
    """The real paths of the tree's files a configure reads (ninja's inputs of build.ninja: the
    CMakeLists.txt files, cmake/, configured templates and what they read) and the presets."""
    out = {os.path.realpath(os.path.join(root, n)) for n in ("CMakePresets.json", "CMakeUserPresets.json")}
    ninja = cache_value(build, "CMAKE_MAKE_PROGRAM") or shutil.which("ninja")
    run = subprocess.run([ninja, "-C", build, "-t", "query", "build.ninja"], capture_output=True, text=True) \
        if ninja else None
    if run is not None and run.returncode == 0:
        for line in run.stdout.splitlines()[2:]:
            words = line.split()
            if line.startswith("  output"):
                break
            if words and words[-1] not in ("|", "||"):
                path = os.path.realpath(os.path.join(build, words[-1]))
                if under(path, root) and not under(path, build):
                    out.add(path)
    return out


def cmake_code(text):
    """A CMake file's text without its comments and blank lines (a `#` outside a quoted string
    opens a comment to the end of the line)."""
    lines = []
    for line in text.splitlines():
        quoted, cut = False, len(line)
        for i, c in enumerate(line):
            if c == '"' and (i == 0 or line[i - 1] != "\\"):
                quoted = not quoted
            elif c == "#" and not quoted:
                cut = i
                break
        if line[:cut].strip():
            lines.append(line[:cut].strip())
    return lines


def only_comments_changed(root, commit, path):
    """Whether a CMake file differs from `commit` in its comments alone."""
    if not path.endswith(("CMakeLists.txt", ".cmake")):
        return False
    before = git(root, "show", f"{commit}:{os.path.relpath(path, os.path.realpath(root))}")
    try:
        with open(path) as f:
            now = f.read()
    except OSError:
        return False
    return before is not None and before.returncode == 0 and cmake_code(before.stdout) == cmake_code(now)


def changed_plans(build, root, targets, changed, record, every, since):
    """{target: (orders, sources to compile alone)} for the targets with a batch that changed: one
    whose sources or read files are among `changed` (or whose read files nothing tells), or whose
    digest differs from the record's. `every` holds all batched targets (the shared flags are
    theirs). Also the count of changed batches and of all batches, and what counted every batch
    (or None)."""
    reads = all_reads(build, every)
    shared, digests = batch_digests(build, root, every, reads)
    whole, edited_folders = None, []
    if record is None:
        # Without digests a build file counts the batches of the targets in its folder and
        # below; one at the top or under cmake/ (or the presets) counts every batch.
        for path in sorted((build_files(build, root) & changed) | {p for p in changed if BUILD_FILE.search(p)}):
            if only_comments_changed(root, since, path):
                continue
            folder = os.path.dirname(path)
            if folder == os.path.realpath(root) or under(path, os.path.join(root, "cmake")):
                whole = f"{os.path.relpath(path, root)} changed and the record holds no batch digests"
            edited_folders.append(folder)
    elif record[0] == configuration(build) and record[1] != shared:
        whole = "a flag every batch compiles with changed"
    plans, changed_batches, all_batches = {}, 0, 0
    for target, (_, _, _, count, batches) in targets.items():
        alone = set()
        for obj, srcs, entry in batches:
            all_batches += 1
            files = reads[obj]
            made_in = os.path.realpath(os.path.join(root, (obj or "").split("CMakeFiles/")[0]))
            key = batch_key(target, entry)
            if whole or files is None or files & changed or any(os.path.realpath(s) in changed for s in srcs) \
                    or any(made_in == f or under(made_in, f) for f in edited_folders) \
                    or (record is not None and record[2].get(key) != digests[key]):
                changed_batches += 1
                alone.update(srcs)
        if alone:
            plans[target] = (["forward"] if count > 1 else [], alone)
    return plans, changed_batches, all_batches, whole


def tree_state(root):
    """(HEAD, the files that differ from it but the record) of a git checkout, or None."""
    head = git(root, "rev-parse", "HEAD")
    status = git(root, "status", "--porcelain", "--untracked-files=normal", "-z")
    if head is None or head.returncode != 0 or status.returncode != 0:
        return None
    dirty = [e[3:] for e in status.stdout.split("\0") if len(e) > 3 and e[3:] != RECORD]
    return head.stdout.strip(), dirty


def work_left(build):
    """What a build of `build` would still do (its first step), or None when it has nothing left:
    the pass read its batches and compile commands, which a stale build does not bring up to
    date. The globbed folders are checked as the build checks them, without marking anything;
    build.ninja is then asked for the rest without that check, which a dry run always counts."""
    ninja = cache_value(build, "CMAKE_MAKE_PROGRAM") or shutil.which("ninja")
    if not ninja or "ninja" not in os.path.basename(ninja):
        return "no ninja build to ask"
    build = os.path.abspath(build)
    folder = os.path.join(build, "one-unit")
    os.makedirs(folder, exist_ok=True)
    globs = os.path.join(build, "CMakeFiles", "VerifyGlobs.cmake")
    stamp = r"(?:[^\s$]|\$.)*CMakeFiles/cmake\.verify_globs"
    if os.path.exists(globs):
        with open(globs) as f:
            text = re.sub(r"file\(TOUCH_NOCREATE [^)]*\)", 'message("one-unit: a globbed folder changed")', f.read())
        with open(os.path.join(folder, "verify-globs.cmake"), "w") as f:
            f.write(text)
        cmake = cache_value(build, "CMAKE_COMMAND") or "cmake"
        run = subprocess.run([cmake, "-P", os.path.join(folder, "verify-globs.cmake")], capture_output=True, text=True)
        if run.returncode != 0 or "one-unit: a globbed folder changed" in run.stdout + run.stderr:
            return "a globbed folder changed since it was configured"
    with open(os.path.join(build, "build.ninja")) as f:
        manifest = re.sub(r"^(build build\.ninja: RERUN_CMAKE) " + stamp, r"\1", f.read(), flags=re.M)
    with open(os.path.join(folder, "manifest.ninja"), "w") as f:
        f.write(manifest)
    run = subprocess.run([ninja, "-C", build, "-f", os.path.join(folder, "manifest.ninja"), "-n", "build.ninja", "all"],
                         capture_output=True, text=True)
    if run.returncode != 0:
        return (run.stderr.strip().splitlines() or ["ninja failed"])[0]
    steps = [line for line in run.stdout.splitlines() if line.startswith("[")]
    return steps[0].split("] ", 1)[-1] if steps else None


def untracked_source(build, root, targets):
    """A batched source that is neither tracked by git nor made by the build, or None."""
    run = git(root, "ls-files", "-z")
    tracked = {os.path.realpath(os.path.join(root, n)) for n in run.stdout.split("\0") if n} if run else set()
    for _, (_, sources, _, _, _) in sorted(targets.items()):
        for src in sources:
            path = os.path.realpath(src)
            if path not in tracked and not under(path, build):
                return src
    return None


def renew_record(root, before, build, targets):
    """Writes the commit the pass began on as the last full pass, with its batches' digests, when
    nothing but the record differed from it then and now, the build had nothing left to do and
    every batched source is tracked or made by the build; says what it did."""
    after = tree_state(root)
    if before is None or after is None:
        return "not recorded: the tree is not a git checkout"
    commit, dirty = before
    if dirty or after[1]:
        first = (dirty or after[1])[0]
        return f"not recorded as the last full pass: files differ from HEAD ({first} ...)"
    if after[0] != commit:
        return f"not recorded as the last full pass: HEAD moved from {commit[:12]} while it ran"
    left = work_left(build)
    if left:
        return f"not recorded as the last full pass: the build is not up to date ({left}); build it and run again"
    stray = untracked_source(build, root, targets)
    if stray:
        return f"not recorded as the last full pass: {stray} is not tracked at {commit[:12]}"
    shared, digests = batch_digests(build, root, targets, all_reads(build, targets))
    text = RECORD_HEAD + commit + "\n" + f"configuration {configuration(build)} {shared}\n" + \
        "".join(f"{key} {digests[key]}\n" for key in sorted(digests))
    try:
        with open(record_path(root)) as f:
            if f.read() == text:
                return f"{RECORD} already holds {commit[:12]}"
    except OSError:
        pass
    with open(record_path(root) + ".tmp", "w") as f:
        f.write(text)
    os.replace(record_path(root) + ".tmp", record_path(root))
    return f"recorded {commit[:12]} as the last full pass in {RECORD}: commit it"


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


def compile_units(build, units, pool):
    """Compiles the units not remembered as passed, side by side; (failure texts, how many were
    remembered, how many took a shared precompiled include)."""
    stamps = stamp_folder() if os.environ.get("MERROW_ONE_UNIT_CACHE", "1") != "0" else None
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
    return [r for r in results if r], len(units) - len(todo), sum(1 for r in runs if r[-1])


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    build, jobs, only, part = os.path.abspath(args[0]), os.cpu_count() or 2, [], None
    root, changed_only = ROOT, False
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
        elif rest[0] == "--root" and len(rest) > 1:
            root, rest = os.path.abspath(rest[1]), rest[2:]
        elif rest[0] == "--changed":
            changed_only, rest = True, rest[1:]
        else:
            print(__doc__)
            return 2
    if not os.path.exists(os.path.join(build, "compile_commands.json")):
        print(f"check-one-unit: no compile_commands.json in {build}")
        return 2
    targets = every = batched_targets(build)
    if only:
        missing = [t for t in only if t not in targets]
        if missing:
            print(f"check-one-unit: not a target built in batches: {', '.join(missing)}")
            return 2
        targets = {t: targets[t] for t in only}
    if not targets:
        print(f"check-one-unit: no target built in batches under {build}; configure with batches on")
        return 2
    mode = "alone" if os.environ.get("MERROW_ONE_UNIT_ALONE", "1") != "0" else "reversed"
    before = tree_state(root)  # what a full pass that passes may record
    plans, note, since = {}, "", None
    if changed_only and mode == "alone":
        since, record = read_record(root)
        changed, why = changed_since(root, since)
        if changed is None:
            # Without the commit nothing says which sources compiled alone: the cheaper stand-in.
            mode = "reversed"
            note = f" ({why}: the single sources left out; a full pass, or a clone with its history, checks them)"
        else:
            plans, changed_batches, all_batches, whole = changed_plans(build, root, targets, changed, record, every,
                                                                       since)
            mode = "changed"
            note = f"; {changed_batches} of {all_batches} batches changed since {since[:12]}, the last full pass" + \
                (f" ({whole})" if whole else "")
            targets = {t: targets[t] for t in plans}
    for t, (_, sources, _, count, _) in targets.items():
        if mode == "alone":
            plans[t] = (["forward"] if count > 1 else [], set(sources))
        elif mode == "reversed":
            plans[t] = (["forward", "reversed"] if count > 1 else [], set())
    if part:
        targets = shard(targets, *part, weight=lambda t: len(targets[t][1]) * len(plans[t][0]) + len(plans[t][1]))
    if not targets:
        print(f"check-one-unit: nothing to compile{f' in part {part[0]}/{part[1]}' if part else ''}{note}")
        return 0
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        per_target = list(pool.map(lambda t: target_units(build, t, *targets[t][:3], *plans[t]), sorted(targets)))
        units = [u for us in per_target for u in us]
        failures, remembered, shared = compile_units(build, units, pool)
    if failures:
        print(f"check-one-unit: {len(failures)} of {len(units)} compiles failed{note}")
        return 1
    whole = sum(1 for u in units if u[1] == "forward")
    alone = sum(1 for u in units if u[1] == "alone")
    if mode == "reversed":
        print(f"check-one-unit: {len(targets)} targets built in batches; {whole} of several batches compile as one "
              f"unit, forward and reversed (the single sources left out){note}")
        return 0
    print(f"check-one-unit: {len(targets)} targets built in batches; {whole} of several batches compile as one "
          f"unit, and the {alone} sources that do not open a batch compile alone ({shared} of them opening with "
          f"shared precompiled includes; {remembered} of {len(units)} compiles remembered){note}")
    if mode == "alone" and not only and not part:
        configured = cache_value(build, "CMAKE_HOME_DIRECTORY")
        if configured and os.path.realpath(configured) == os.path.realpath(root):
            print(f"check-one-unit: {renew_record(root, before, build, targets)}")
        else:
            print(f"check-one-unit: not recorded as the last full pass: {build} is not a build of {root}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
