#!/usr/bin/env python3
"""The one-unit check fails on sources that compile only apart, only in one order or only after
another file of their batch, and passes on sources that compile together either way and alone.

Builds a scratch build folder with one target of two batches (compile_commands.json and the
batch files, as CMake writes them) and runs scripts/check-one-unit.py on it once per case."""
import json
import os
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
        done = subprocess.run([sys.executable, CHECK, os.path.join(root, "build"), "--jobs", "2"],
                              capture_output=True, text=True, env=env)
        return done.returncode, done.stdout + done.stderr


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
    for f in failures:
        print(f)
    print(f"check-one-unit test: {len(CASES) - len(failures)} of {len(CASES)} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
