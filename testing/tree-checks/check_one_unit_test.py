#!/usr/bin/env python3
"""The one-unit check fails on sources that compile only apart, only in one order or only after
another file of their batch, and passes on sources that compile together either way and alone.

Builds a scratch build folder with one target of two batches (compile_commands.json and the
batch files, as CMake writes them) and runs scripts/check-one-unit.py on it once per case. Then,
for what `make test` runs (--changed), a small CMake project in a scratch git repository, with a
target of two batches and one of one batch, built with Ninja: after a full pass records its
commit, an include removed from a source of either target, or from a header a source reads, and
committed (or not), fails the check, and a change elsewhere compiles only its own batch; a
definition a build file drops counts the batches it reached, and a full pass over a build not
brought up to date records nothing."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.abspath(sys.argv[1]), "scripts", "check-one-unit.py")
COMPILER = shutil.which("c++") or shutil.which("g++")

# (name, batches: each a list of (file name, text), text the failure must name or None: must pass
# [, environment, text a pass must print]).
CLEAN_A = "namespace demo { namespace { int a_helper() { return 1; } } int a() { return a_helper(); } }\n"
CLEAN_B = "namespace demo { namespace { int b_helper() { return 2; } } int b() { return b_helper(); } }\n"
VECTOR_C = "#include <vector>\nnamespace demo { int c() { return std::vector<int>{3}[0]; } }\n"
CASES = [
    ("clean", [[("a.cpp", CLEAN_A)], [("b.cpp", CLEAN_B)]], None),
    ("one file-local name in both",
     [[("a.cpp", "namespace demo { namespace { int helper() { return 1; } } int a() { return helper(); } }\n")],
      [("b.cpp", "namespace demo { namespace { int helper() { return 2; } } int b() { return helper(); } }\n")]],
     "(2 sources, forward) does not compile as one unit"),
    ("a using that hides a later file's type",
     [[("a.cpp", "namespace other { struct Range { int a; }; }\n"
                 "namespace demo { namespace { using other::Range; } int a() { return Range{1}.a; } }\n")],
      [("b.cpp", "namespace demo { struct Range { int b; }; int b() { return Range{2}.b; } }\n")]],
     "does not compile as one unit"),
    ("a file that leans on the using of the one before it",
     [[("a.cpp", "#include <vector>\nnamespace demo { using std::vector; int a() { return 1; } }\n"),
       ("b.cpp", "namespace demo { int b() { vector<int> v{1}; return v[0]; } }\n")], [("c.cpp", VECTOR_C)]],
     "b.cpp does not compile alone"),
    ("a file that calls what the one before it declares",
     [[("a.cpp", "namespace demo { int twice(int x) { return 2 * x; } }\n"),
       ("b.cpp", "namespace demo { int b() { return twice(2); } }\n")], [("c.cpp", CLEAN_B.replace("b", "c"))]],
     "b.cpp does not compile alone"),
    ("three files that compile alone",
     [[("a.cpp", "#include <vector>\nnamespace demo { int a() { return std::vector<int>{1}[0]; } }\n"),
       ("b.cpp", "#include <vector>\nnamespace demo { int b() { return std::vector<int>{2}[0]; } }\n")],
      [("c.cpp", VECTOR_C)]], None),
    # The unit compiles (the first file brings in <vector>); only the middle file alone shows it
    # leans on the first.
    ("a middle file that leans on the include of the first",
     [[("a.cpp", "#include <vector>\nnamespace demo { int a() { return std::vector<int>{1}[0]; } }\n"),
       ("b.cpp", "namespace demo { int b() { return std::vector<int>{2}[0]; } }\n")], [("c.cpp", VECTOR_C)]],
     "b.cpp does not compile alone"),
    # The files that open with <vector> share it precompiled; the <map> the first file includes
    # after it must not reach the second.
    ("a lean hidden behind a shared opening include",
     [[("a.cpp", "#include <vector>\n#include <map>\nnamespace demo { int a() { return std::map<int, int>{{1, 1}}[1]; } }\n"),
       ("b.cpp", "#include <vector>\nnamespace demo { int b() { return std::map<int, int>{{2, 2}}[2]; } }\n"),
       ("c.cpp", VECTOR_C)],
      [("d.cpp", VECTOR_C.replace("c()", "d()")), ("e.cpp", VECTOR_C.replace("c()", "e()")),
       ("f.cpp", VECTOR_C.replace("c()", "f()"))]],
     "b.cpp does not compile alone"),
    ("files that share their opening includes and compile alone",
     [[("a.cpp", "#include <vector>\n#include <map>\nnamespace demo { int a() { return std::map<int, int>{{1, 1}}[1]; } }\n"),
       ("b.cpp", "#include <vector>\n#include <map>\nnamespace demo { int b() { return std::map<int, int>{{2, 2}}[2]; } }\n"),
       ("c.cpp", VECTOR_C)],
      [("d.cpp", VECTOR_C.replace("c()", "d()")), ("e.cpp", VECTOR_C.replace("c()", "e()")),
       ("f.cpp", VECTOR_C.replace("c()", "f()"))]], None,
     None, "4 of them opening with shared precompiled includes"),
    # Without the single sources the unit is compiled reversed too, which still finds this lean.
    ("without the single sources, a lean on the file before",
     [[("a.cpp", "#include <vector>\nnamespace demo { using std::vector; int a() { return 1; } }\n")],
      [("b.cpp", "namespace demo { int b() { vector<int> v{1}; return v[0]; } }\n")]],
     "(2 sources, reversed) does not compile as one unit", {"MERROW_ONE_UNIT_ALONE": "0"}),
]


def run_case(batches, env_extra=None):
    with tempfile.TemporaryDirectory(prefix="check-one-unit-test-") as root:
        src = os.path.join(root, "src")
        unity = os.path.join(root, "build", "CMakeFiles", "demo.dir", "Unity")
        os.makedirs(src)
        os.makedirs(unity)
        entries = []
        for i, files in enumerate(batches):
            for name, text in files:
                with open(os.path.join(src, name), "w") as f:
                    f.write(text)
            batch = os.path.join(unity, f"unity_{i}_cxx.cxx")
            with open(batch, "w") as f:
                f.write("/* generated by CMake */\n\n" + "".join(f'#include "{os.path.join(src, n)}"\n' for n, _ in files))
            entries.append({"directory": os.path.join(root, "build"), "file": batch,
                            "command": f"{COMPILER} -std=c++23 -Wall -Werror -o demo_{i}.o -c {batch}"})
        with open(os.path.join(root, "build", "compile_commands.json"), "w") as f:
            json.dump(entries, f)
        # A private cache: a unit remembered from an earlier run would pass unseen.
        env = dict(os.environ, XDG_CACHE_HOME=os.path.join(root, "cache"), **(env_extra or {}))
        done = subprocess.run([sys.executable, CHECK, os.path.join(root, "build"), "--jobs", "2", "--root", root],
                              capture_output=True, text=True, env=env)
        return done.returncode, done.stdout + done.stderr


# ---- what changed since the last full pass ----

PROJECT = {
    "CMakeLists.txt": "cmake_minimum_required(VERSION 3.25)\nproject(demo CXX)\nset(CMAKE_CXX_STANDARD 20)\n"
                      "set(CMAKE_EXPORT_COMPILE_COMMANDS ON)\nset(CMAKE_UNITY_BUILD ON)\n"
                      "set(CMAKE_UNITY_BUILD_BATCH_SIZE 2)\n"
                      "add_library(many STATIC src/many/a.cpp src/many/b.cpp src/many/c.cpp src/many/d.cpp)\n"
                      "file(GLOB one_sources CONFIGURE_DEPENDS src/one/*.cpp)\n"
                      "add_library(one STATIC ${one_sources})\n"
                      "target_compile_definitions(many PRIVATE DEMO_UTIL_MAP)\n",
    ".gitignore": "build/\n",
    # The project's own small headers stand for the library headers real sources lean on.
    "src/many/vec.hpp": "#pragma once\nnamespace demo { struct Vec { int x; }; }\n",
    "src/many/map.hpp": "#pragma once\nnamespace demo { struct Map { int y; }; }\n",
    "src/many/util.hpp": "#pragma once\n#ifdef DEMO_UTIL_MAP\n#include \"map.hpp\"\n#endif\n"
                         "namespace demo { inline int twice(int x) { return 2 * x; } }\n",
    "src/many/a.cpp": "#include \"vec.hpp\"\nnamespace demo { int a() { return Vec{1}.x; } }\n",
    "src/many/b.cpp": "#include \"vec.hpp\"\nnamespace demo { int b() { return Vec{2}.x; } }\n",
    "src/many/c.cpp": "#include \"map.hpp\"\n#include \"util.hpp\"\nnamespace demo { int c() { return twice(Map{1}.y); } }\n",
    "src/many/d.cpp": "#include \"util.hpp\"\nnamespace demo { int d() { return twice(Map{2}.y); } }\n",
    "src/one/text.hpp": "#pragma once\nnamespace demo { struct Text { int size; }; }\n",
    "src/one/a.cpp": "#include \"text.hpp\"\nnamespace demo { int e() { return Text{2}.size; } }\n",
    "src/one/b.cpp": "#include \"text.hpp\"\nnamespace demo { int f() { return Text{3}.size; } }\n",
}
RECORD = os.path.join("testing", "tree-checks", "last_full_alone_pass.txt")


class Project:
    """The scratch project: written, committed and built; `check` builds it again (as `make test`
    does before its checks) and runs the check on it."""

    def __init__(self, root):
        self.root, self.build = root, os.path.join(root, "build")
        for name, text in PROJECT.items():
            self.write(name, text)
        os.makedirs(os.path.join(root, os.path.dirname(RECORD)))
        self.git("init", "-q")
        self.commit("the project")
        subprocess.run(["cmake", "-S", root, "-B", self.build, "-G", "Ninja"], check=True, capture_output=True)
        self.env = dict(os.environ, XDG_CACHE_HOME=root + "-cache")

    def write(self, name, text):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def drop_include(self, name, include):
        with open(os.path.join(self.root, name)) as f:
            text = f.read()
        self.write(name, text.replace(f"#include {include}\n", ""))

    def git(self, *args):
        return subprocess.run(["git", "-C", self.root, "-c", "user.name=check", "-c", "user.email=check@localhost",
                               *args], check=True, capture_output=True, text=True).stdout.strip()

    def commit(self, message):
        self.git("add", "-A")
        self.git("commit", "-q", "--allow-empty", "-m", message)

    def make(self):
        return subprocess.run(["cmake", "--build", self.build], capture_output=True, text=True)

    def check(self, *args, build=True):
        built = self.make() if build else None
        if built is not None and built.returncode != 0:
            return built.returncode, "the build failed:\n" + built.stdout + built.stderr
        done = subprocess.run([sys.executable, CHECK, self.build, "--jobs", "2", "--root", self.root, *args],
                              capture_output=True, text=True, env=self.env)
        return done.returncode, done.stdout + done.stderr

    def recorded(self):
        with open(os.path.join(self.root, RECORD)) as f:
            return [line.strip() for line in f if not line.startswith("#")][0]


def changed_cases(p):
    """Runs the cases in turn on one project; yields (name, failure text or None)."""
    def expect(name, result, code, *shown):
        got, out = result
        missing = [s for s in shown if not re.search(s, out)]
        return name, None if got == code and not missing else f"expected exit {code} saying {shown}, exit {got}:\n{out}"

    result = p.check()
    head = p.git("rev-parse", "HEAD")
    yield expect("a full pass records its commit", result, 0, f"recorded {head[:12]} as the last full pass")
    if p.recorded() != head:
        yield "the record holds the commit", f"{p.recorded()} instead of {head}"
    p.commit("the record")
    yield expect("nothing changed", p.check("--changed"), 0, "nothing to compile", r"0 of 3 batches changed")

    p.drop_include("src/one/b.cpp", '"text.hpp"')
    p.commit("a lean in a target of one batch")
    yield expect("a committed lean in a target of one batch", p.check("--changed"), 1,
                 r"one: \S*src/one/b\.cpp does not compile alone", r"1 of 3 batches changed")
    p.git("reset", "-q", "--hard", "HEAD~1")

    p.drop_include("src/many/b.cpp", '"vec.hpp"')
    p.commit("a lean in a target of two batches")
    yield expect("a committed lean in a target of two batches", p.check("--changed"), 1,
                 r"many: \S*src/many/b\.cpp does not compile alone")
    p.git("reset", "-q", "--hard", "HEAD~1")

    p.drop_include("src/many/util.hpp", '"map.hpp"')
    yield expect("a header that no longer brings what a source of its batch uses, uncommitted",
                 p.check("--changed"), 1, r"many: \S*src/many/d\.cpp does not compile alone")
    p.git("checkout", "-q", "--", ".")

    # d.cpp gets Map through util.hpp only under a definition; c.cpp, first in its batch, brings
    # map.hpp itself, so the build goes on when the definition goes. Set for the target, the
    # definition reaches its two batches; set for the folder, every batch shares it.
    where = "target_compile_definitions(many PRIVATE DEMO_UTIL_MAP)\n"
    for name, lines, counted in (("for the target", "", r"2 of 3 batches changed"),
                                 ("for every target", "add_compile_definitions(DEMO_UTIL_MAP)\n",
                                  r"3 of 3 batches changed .*a flag every batch compiles with changed")):
        p.write("CMakeLists.txt", PROJECT["CMakeLists.txt"].replace(where, lines))
        if lines:
            p.commit("the definition for every target")
            yield expect("a full pass over the definition for every target", p.check(), 0, "recorded")
            p.commit("the record")
            p.write("CMakeLists.txt", PROJECT["CMakeLists.txt"].replace(where, ""))
        p.commit("the definition dropped")
        yield expect(f"a definition {name} that a build file drops", p.check("--changed"), 1,
                     r"many: \S*src/many/d\.cpp does not compile alone", counted)
        p.git("reset", "-q", "--hard", "HEAD~3" if lines else "HEAD~1")
    # A record of the commit alone (as written before the digests): the top build file counts
    # every batch.
    p.write(RECORD, p.recorded() + "\n")
    p.write("CMakeLists.txt", "# what the demo builds\n" + PROJECT["CMakeLists.txt"])
    yield expect("a comment in a build file after a record without digests", p.check("--changed"), 0,
                 r"0 of 3 batches changed")
    p.write("CMakeLists.txt", PROJECT["CMakeLists.txt"].replace(where, ""))
    p.commit("the definition dropped, the record without digests")
    yield expect("a definition dropped after a record without digests", p.check("--changed"), 1,
                 r"many: \S*src/many/d\.cpp does not compile alone", r"3 of 3 batches changed .*no batch digests")
    p.git("reset", "-q", "--hard", "HEAD~1")

    # A commit adds a source that leans on the one before it in its batch, named in the build
    # file or found in a globbed folder; the build is not brought up to date, so the full pass
    # reads the batches of before and passes.
    for name, source, text, cmake, why in (
            ("named in a build file", "src/many/g.cpp", "namespace demo { int g() { return twice(Map{3}.y); } }\n",
             PROJECT["CMakeLists.txt"].replace("src/many/c.cpp", "src/many/c.cpp src/many/g.cpp"), r"Re-running CMake"),
            ("in a globbed folder", "src/one/a2.cpp", "namespace demo { int h() { return Text{4}.size; } }\n",
             None, r"a globbed folder changed")):
        p.make()
        p.write(source, text)
        if cmake:
            p.write("CMakeLists.txt", cmake)
        p.commit("a source that leans on the one before it")
        recorded = p.recorded()
        yield expect(f"a full pass over a build not brought up to date, a leaning source {name}", p.check(build=False),
                     0, r"not recorded as the last full pass: the build is not up to date \(" + why)
        if p.recorded() != recorded:
            yield f"the stale build's pass leaves the record, {name}", f"{p.recorded()} instead of {recorded}"
        yield expect(f"the leaning source {name} then found", p.check("--changed"), 1,
                     r": \S*" + re.escape(source) + " does not compile alone")
        p.git("reset", "-q", "--hard", "HEAD~1")

    # The record says the batch with the lean compiled alone: only the changed batch is compiled.
    p.drop_include("src/many/b.cpp", '"vec.hpp"')
    p.commit("a lean the record covers")
    p.write(RECORD, p.git("rev-parse", "HEAD") + "\n")
    p.write("src/one/a.cpp", PROJECT["src/one/a.cpp"] + "// changed\n")
    yield expect("only the batches that changed are compiled", p.check("--changed"), 0,
                 r"1 of 3 batches changed", r"the 1 sources that do not open a batch compile alone")
    yield expect("a full pass on a changed tree records nothing", p.check(), 1, r"many: \S*src/many/b\.cpp")

    p.git("reset", "-q", "--hard", "HEAD~1")
    p.write(RECORD, "0123456789abcdef0123456789abcdef01234567\n")
    yield expect("a commit the clone does not hold", p.check("--changed"), 0,
                 r"0123456789ab, is not in this clone", r"forward and reversed")


def run_changed_cases():
    if not shutil.which("cmake") or not shutil.which("ninja") or not shutil.which("git"):
        return [], "cmake, ninja or git is missing: the cases of --changed did not run"
    with tempfile.TemporaryDirectory(prefix="check-one-unit-changed-") as scratch:
        return list(changed_cases(Project(os.path.join(scratch, "tree")))), None


def main():
    if COMPILER is None:
        print("check-one-unit test: no C++ compiler on the PATH")
        return 1
    failures = []
    for name, batches, expected, *more in CASES:
        env, shown = (more + [None, None])[:2]
        code, out = run_case(batches, env)
        if expected is None and (code != 0 or (shown and shown not in out)):
            failures.append(f"{name}: expected to pass{f' saying {shown!r}' if shown else ''}, exit {code}:\n{out}")
        elif expected is not None and (code == 0 or expected not in out):
            failures.append(f"{name}: expected a failure naming {expected!r}, exit {code}:\n{out}")
    changed, skipped = run_changed_cases()
    if skipped:
        failures.append(skipped)
    failures += [f"{name}: {failure}" for name, failure in changed if failure]
    for f in failures:
        print(f)
    count = len(CASES) + len(changed)
    print(f"check-one-unit test: {count - len(failures)} of {count} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
