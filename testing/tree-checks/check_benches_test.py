#!/usr/bin/env python3
"""The benchmark check fails on a benchmark that compiles at the tests' flags but not at the
bench preset's, that does not link, or that stops in its smoke pass, and passes one that runs
through.

A small CMake project built with Ninja at the tests' build type (RelWithDebInfo, warnings as
errors), its benchmarks declared under bench/ and left out of the build, as the tree does; one
benchmark for each case, checked alone with scripts/check-benches.py --only."""
import os
import shutil
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.abspath(sys.argv[1]), "scripts", "check-benches.py")

LIBRARY = "int helper() { return 7; }\n"
# (benchmark, its source, a text the failure must show, or None: must pass).
CASES = [
    ("runs-bench",
     "#include <cstdlib>\nint helper();\n"
     "int main() { return std::getenv(\"MERROW_BENCH_SMOKE\") != nullptr && helper() == 7 ? 0 : 1; }\n", None),
    # GCC 12 sees overlapping copies in the inlined operator+ only at -O3.
    ("restrict-bench",
     "#include <string>\nstd::string quoted(const char* output) { return \"'\" + std::string(output) + \"'\"; }\n"
     "int main(int argc, char** argv) { return static_cast<int>(quoted(argc > 1 ? argv[1] : \"x\").size()) - 3; }\n",
     "restrict-bench: {src} does not compile with -O3 -DNDEBUG -Werror"),
    ("assert-bench", "#include <cassert>\nint main() { int seen = 1; assert(seen == 1); return 0; }\n",
     "assert-bench: {src} does not compile with -O3 -DNDEBUG -Werror"),
    ("link-bench", "int missing();\nint main() { return missing(); }\n", "link-bench does not link"),
    ("stops-bench", "#include <cstdio>\nint main() { std::fputs(\"the first pass failed\\n\", stderr); return 1; }\n",
     "stops-bench stops in its smoke pass (exit 1):\n  the first pass failed"),
]


def project(root):
    os.makedirs(os.path.join(root, "bench"))
    with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
        f.write("cmake_minimum_required(VERSION 3.25)\nproject(demo CXX)\nset(CMAKE_CXX_STANDARD 23)\n"
                "add_compile_options(-Wall -Wextra -Werror)\nadd_library(helper STATIC helper.cpp)\n"
                "add_subdirectory(bench EXCLUDE_FROM_ALL)\n")
    with open(os.path.join(root, "helper.cpp"), "w") as f:
        f.write(LIBRARY)
    lines = []
    for name, text, _ in CASES:
        source = name.replace("-", "_") + ".cpp"
        with open(os.path.join(root, "bench", source), "w") as f:
            f.write(text)
        lines.append(f"add_executable({name} {source})\ntarget_link_libraries({name} PRIVATE helper)\n")
    with open(os.path.join(root, "bench", "CMakeLists.txt"), "w") as f:
        f.writelines(lines)
    build = os.path.join(root, "build")
    for cmd in (["cmake", "-S", root, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                ["cmake", "--build", build]):
        subprocess.run(cmd, check=True, capture_output=True)
    return build


def main():
    if not shutil.which("cmake") or not shutil.which("ninja"):
        print("check-benches test: cmake or ninja is missing")
        return 1
    failures = []
    with tempfile.TemporaryDirectory(prefix="check-benches-test-") as root:
        build = project(root)
        for name, text, expected in CASES:
            done = subprocess.run([sys.executable, CHECK, build, "--jobs", "1", "--only", name],
                                  capture_output=True, text=True)
            out = done.stdout + done.stderr
            src = os.path.join(root, "bench", name.replace("-", "_") + ".cpp")
            if expected is None and done.returncode != 0:
                failures.append(f"{name}: expected to pass, exit {done.returncode}:\n{out}")
            elif expected is not None and (done.returncode == 0 or expected.format(src=src) not in out):
                failures.append(f"{name}: expected a failure saying {expected.format(src=src)!r}, "
                                f"exit {done.returncode}:\n{out}")
    for f in failures:
        print(f)
    print(f"check-benches test: {len(CASES) - len(failures)} of {len(CASES)} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
