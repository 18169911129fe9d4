#!/usr/bin/env python3
"""The batch-name check fails on each planted fault and passes on clean sources.

Builds a scratch tree of two sources of one target, with a batch file naming both, and runs
scripts/check-batch-names.py on it once per case."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.abspath(sys.argv[1]), "scripts", "check-batch-names.py")

CLEAN_A = """#include <vector>
namespace demo {
namespace {
constexpr int kAOnly = 1;
int a_helper(int x) { return x + kAOnly; }
struct AType { int v = 0; };
enum Shade { kDark, kLight };
}  // namespace
int a(int x) { return a_helper(x); }
}  // namespace demo
"""
CLEAN_B = """namespace demo {
namespace {
struct BOnly { int v = 0; };
}  // namespace
int b() { return BOnly{}.v; }
}  // namespace demo
"""

# (name, text appended to b.cpp, text the failure must name; None: must pass)
CASES = [
    ("clean", "", None),
    ("an unnamed-namespace function in both", "namespace demo { namespace { int a_helper(int x) { return x; } } }\n",
     '"a_helper"'),
    ("a constant at namespace scope in both", "namespace demo { constexpr int kAOnly = 2; }\n", '"kAOnly"'),
    ("a static function in both", "namespace demo { static int a_helper(int y) { return y; } }\n", '"a_helper"'),
    ("a type in both", "namespace demo { namespace { struct AType {}; } }\n", '"AType"'),
    ("a type with an attribute in both", "namespace demo { namespace { struct [[nodiscard]] AType {}; } }\n",
     '"AType"'),
    ("a static function with an attribute in both",
     "namespace demo { [[maybe_unused]] static int a_helper(int y) { return y; } }\n", '"a_helper"'),
    ("an unscoped enumerator in both", "namespace demo { namespace { enum Tone { kLight = 3 }; } }\n", '"kLight"'),
    ("a scoped enumerator of the same name", "namespace demo { namespace { enum class Tone { kLight }; } }\n",
     None),
    ("types of other names", "namespace demo { namespace { struct BOnly2 {}; enum Tone2 { kSoft }; } }\n", None),
    ("a namespace named after a library's", "namespace demo::testing { int helper(); }\n",
     "namespace demo::testing"),
    ("a nested namespace named after a library's", "namespace demo { namespace fmt { int helper(); } }\n",
     "namespace demo::fmt"),
    ("the same name in other namespaces", "namespace other { namespace { int a_helper(int x) { return x; } } }\n", None),
    ("a using directive", "namespace demo { using namespace std; }\n", '"using namespace std ;"'),
    ("a using directive in the unnamed namespace", "namespace demo { namespace { using namespace std; } }\n",
     '"using namespace std ;"'),
    ("a using directive in the file's own namespace", "namespace b_file { using namespace std; }\n",
     '"using namespace std ;"'),
    ("a using directive at global scope", "using namespace std;\n", '"using namespace std ;"'),
    ("a using declaration into a shared namespace", "namespace demo { using std::vector; }\n", '"using std :: vector ;"'),
    ("a using declaration in the unnamed namespace", "namespace demo { namespace { using std::vector; } }\n",
     '"using std :: vector ;"'),
    ("a using declaration of several names", "namespace { using std::vector, std::size_t; }\n",
     '"using std :: vector , std :: size_t ;"'),
    ("a using declaration at global scope", "#include <vector>\nusing std::vector;\n", '"using std :: vector ;"'),
    ("a using declaration inside a function",
     "namespace demo { int c() { using std::size_t; size_t n = 0; return int(n); } }\n", None),
    ("a directive inside a function", "namespace demo { int d() { using namespace std; return 0; } }\n", None),
    ("a member using in a class", "namespace demo { struct E : BOnly { using BOnly::v; }; }\n", None),
    ("a type alias", "namespace demo { namespace { using Count = int; } }\n", None),
    ("literal suffixes", "namespace demo { using namespace std::chrono_literals; }\n", None),
    ("a macro left defined", "#define B_MACRO 1\n", "B_MACRO"),
    ("a macro undone", "#define B_DONE 1\n#undef B_DONE\n", None),
    ("a directive in a header", {"demo.hpp": "#pragma once\nnamespace demo { using namespace std; }\n"},
     '"using namespace std ;" at namespace scope in a header'),
    ("a directive inside a function in a header",
     {"demo.hpp": "#pragma once\nnamespace demo { inline int f() { using namespace std; return 0; } }\n"}, None),
    ("a clash between batches grouped by folder", "namespace demo { namespace { int a_helper(int x) { return x; } } }\n",
     '"a_helper"', ("unity_src_cxx.cxx", "unity_util_cxx.cxx")),
]


def run_case(appended, batch_names=("unity_0_cxx.cxx", "unity_1_cxx.cxx")):
    """`appended` is text added to b_file.cpp, or {header name: text} of headers beside it."""
    with tempfile.TemporaryDirectory(prefix="check-batch-names-test-") as root:
        src = os.path.join(root, "cores", "demo-core", "src")
        os.makedirs(src)
        with open(os.path.join(src, "a.cpp"), "w") as f:
            f.write(CLEAN_A)
        headers = appended if isinstance(appended, dict) else {}
        with open(os.path.join(src, "b_file.cpp"), "w") as f:
            f.write(CLEAN_B + ("" if headers else appended))
        for name, text in headers.items():
            with open(os.path.join(src, name), "w") as f:
                f.write(text)
        unity = os.path.join(root, "build", "cores", "demo-core", "CMakeFiles", "demo-core.dir", "Unity")
        os.makedirs(unity)
        # Each in its own batch: the check must not depend on the split.
        for batch, name in zip(batch_names, ("a.cpp", "b_file.cpp")):
            with open(os.path.join(unity, batch), "w") as f:
                f.write(f'/* generated by CMake */\n\n#include "{os.path.join(src, name)}"\n')
        done = subprocess.run([sys.executable, CHECK, "--root", root, os.path.join(root, "build")],
                              capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


def main():
    failures = []
    for name, appended, expected, *batches in CASES:
        code, out = run_case(appended, *batches)
        if expected is None and code != 0:
            failures.append(f"{name}: expected to pass, exit {code}:\n{out}")
        elif expected is not None and (code == 0 or expected not in out):
            failures.append(f"{name}: expected a failure naming {expected}, exit {code}:\n{out}")
    for f in failures:
        print(f)
    print(f"check-batch-names test: {len(CASES) - len(failures)} of {len(CASES)} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
