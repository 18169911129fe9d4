#!/usr/bin/env python3
"""Builds every benchmark of a tree that declares them without building them (the tests' tree)
with the bench preset's flags, and runs each once in its smoke mode.

Usage: check-benches.py BUILD_DIR [--jobs N] [--no-run] [--only NAME ...]

`make bench` builds the benchmarks in a release tree of their own (`-O3 -DNDEBUG`, warnings
are errors); `make test` does not build them. This check takes each benchmark's compile and
link commands from BUILD_DIR's build.ninja, compiles its sources with the release flags in
place of the tree's optimisation and debug flags (so what only `-O3` inlining or `NDEBUG`
shows, such as GCC 12's -Wrestrict or a variable only an assert reads, fails here as it does
there) and links them against the libraries the tree built, all in a folder of the run's own
under BUILD_DIR/bench-check, never through ninja, so the build's own logs are left alone while
other tests read them.
Then each program runs once with MERROW_BENCH_SMOKE=1, in which a long benchmark cuts its runs
to one and its takes to a few minutes (bench/bench_clock.hpp's `bench::smoke()`; its figures
mean nothing then), so one that stops on its way fails here, naming what it printed. A
benchmark that does not compile, link or run through fails the check, named with its first
errors.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

SMOKE_TIMEOUT = 900  # seconds for one benchmark's smoke pass: a generous deadline, not a measure


def cache_value(build, name):
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return None


def bench_targets(build):
    """The benchmarks' program names, from build.ninja's link statements under bench/."""
    names = []
    with open(os.path.join(build, "build.ninja")) as f:
        for line in f:
            m = re.match(r"build bench/([\w.+-]+): CXX_EXECUTABLE_LINKER__", line)
            if m:
                names.append(m.group(1))
    return sorted(names)


def commands(build, ninja, name):
    """(each compile of the benchmark's own objects, its link) as ninja would run them."""
    run = subprocess.run([ninja, "-C", build, "-t", "commands", f"bench/{name}"], capture_output=True, text=True)
    if run.returncode != 0:
        return None, None
    lines = run.stdout.splitlines()
    own = f"bench/CMakeFiles/{name}.dir/"
    compiles = [shlex.split(line) for line in lines if f" -o {own}" in line and " -c " in line]
    link = lines[-1] if lines else ""
    link = re.sub(r"^:\s*&&\s*", "", link)
    link = re.sub(r"\s*&&\s*:\s*$", "", link)
    return compiles, shlex.split(link)


def release_flags(build):
    """The bench preset's flags: the release build type's, warnings as errors."""
    return shlex.split(cache_value(build, "CMAKE_CXX_FLAGS_RELEASE") or "-O3 -DNDEBUG") + ["-Werror"]


def compile_command(cmd, out, flags):
    """`cmd` writing `out`, its optimisation, debug and dependency-file flags replaced by `flags`."""
    result, skip = [], False
    for i, a in enumerate(cmd):
        if skip:
            skip = False
        elif a in ("-MT", "-MF"):
            skip = True
        elif a == "-o":
            result += ["-o", out]
            skip = True
        elif a == "-MD" or re.match(r"-(O.*|g.*)$", a):
            continue
        else:
            result.append(a)
    return result + flags


def errors_of(text, count=8):
    lines = text.splitlines()
    picked = [line for line in lines if "error" in line or "undefined reference" in line][:count]
    return "\n  ".join(picked or lines[-count:])


def build_one(build, ninja, name, folder, flags):
    """The program built with the release flags under `folder`, or (None, the failure)."""
    compiles, link = commands(build, ninja, name)
    if not compiles or not link or "-o" not in link:
        return None, f"{name}: ninja names no compile or link of it"
    objects = {}
    for cmd in compiles:
        obj = cmd[cmd.index("-o") + 1]
        out = os.path.join(folder, os.path.basename(obj))
        run = subprocess.run(compile_command(cmd, out, flags), cwd=build, capture_output=True, text=True)
        if run.returncode != 0:
            source = cmd[-1]
            return None, f"{name}: {source} does not compile with {' '.join(flags)}:\n  {errors_of(run.stderr)}"
        objects[obj] = out
    program = os.path.join(folder, name)
    cmd = [objects.get(a, a) for a in link]
    cmd[cmd.index("-o") + 1] = program
    run = subprocess.run(cmd, cwd=build, capture_output=True, text=True)
    if run.returncode != 0:
        return None, f"{name} does not link:\n  {errors_of(run.stderr)}"
    return program, None


def smoke(name, program, folder):
    """None when the program's smoke pass runs through, else the failure."""
    env = dict(os.environ, MERROW_BENCH_SMOKE="1", TMPDIR=folder)
    try:
        run = subprocess.run([program], cwd=folder, env=env, capture_output=True, text=True, timeout=SMOKE_TIMEOUT)
    except subprocess.TimeoutExpired:
        return f"{name}: its smoke pass did not end within {SMOKE_TIMEOUT} s"
    if run.returncode != 0:
        said = (run.stderr.strip() or run.stdout.strip()).splitlines()[-6:]
        how = f"signal {-run.returncode}" if run.returncode < 0 else f"exit {run.returncode}"
        return f"{name} stops in its smoke pass ({how}):\n  " + "\n  ".join(said)
    return None


def check(build, ninja, name, scratch, flags, run_it):
    folder = os.path.join(scratch, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    program, failure = build_one(build, ninja, name, folder, flags)
    if not failure and run_it:
        failure = smoke(name, program, folder)
    if failure:
        print(failure, flush=True)
    else:
        shutil.rmtree(folder, ignore_errors=True)  # a program of some hundred MB each
    return failure


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    build, jobs, run_it, only = os.path.abspath(args[0]), os.cpu_count() or 2, True, []
    rest = args[1:]
    while rest:
        if rest[0] == "--jobs" and len(rest) > 1:
            jobs, rest = max(1, int(rest[1])), rest[2:]
        elif rest[0] == "--no-run":
            run_it, rest = False, rest[1:]
        elif rest[0] == "--only" and len(rest) > 1:
            only.append(rest[1])
            rest = rest[2:]
        else:
            print(__doc__)
            return 2
    ninja = cache_value(build, "CMAKE_MAKE_PROGRAM") or shutil.which("ninja")
    if not ninja or not os.path.exists(os.path.join(build, "build.ninja")):
        print(f"check-benches: {build} is no ninja build")
        return 2
    names = bench_targets(build)
    if only:
        missing = [n for n in only if n not in names]
        if missing:
            print(f"check-benches: no benchmark named {', '.join(missing)}")
            return 2
        names = only
    if not names:
        print(f"check-benches: no benchmark in {build}")
        return 2
    # A folder of this run's own: two runs side by side must not clear each other's programs.
    os.makedirs(os.path.join(build, "bench-check"), exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="run-", dir=os.path.join(build, "bench-check"))
    flags = release_flags(build)
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        failures = [f for f in pool.map(lambda n: check(build, ninja, n, scratch, flags, run_it), names) if f]
    if not failures:
        shutil.rmtree(scratch, ignore_errors=True)
    what = "build with " + " ".join(flags) + (" and run their smoke pass" if run_it else "")
    if failures:
        print(f"check-benches: {len(failures)} of {len(names)} benchmarks do not {what}")
        return 1
    print(f"check-benches: the {len(names)} benchmarks {what}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
