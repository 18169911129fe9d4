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
    ("a namespace alias named after a library's", "namespace demo { namespace helpers {} namespace testing = helpers; }\n",
     "alias testing = helpers"),
    ("a namespace alias at global scope named after a library's", "namespace helpers {}\nnamespace fmt = helpers;\n",
     "alias fmt = helpers"),
    ("a namespace alias of another name", "namespace fs = std::filesystem;\n", None),
    ("a namespace alias repeated for another namespace",
     "namespace fs = other::filesystem;\n", "namespace alias \"fs\"",
     ("unity_0_cxx.cxx", "unity_1_cxx.cxx"), "namespace fs = std::filesystem;\n"),
    ("a directive in an inline namespace", "namespace demo { inline namespace v1 { using namespace std; } }\n",
     '"using namespace std ;"'),
    ("a declaration in an inline namespace", "inline namespace v1 { using std::vector; }\n", '"using std :: vector ;"'),
    ("a file-local name in an inline namespace in both",
     "namespace demo { inline namespace v1 { namespace { int a_helper(int x) { return x; } } } }\n", '"a_helper"'),
    ("an inline namespace named after a library's", "namespace demo { inline namespace testing { int helper(); } }\n",
     "namespace demo::testing"),
    ("a using declaration in a header",
     {"demo.hpp": "#pragma once\n#include <vector>\nnamespace demo { using std::vector; }\n"},
     '"using std :: vector ;" at namespace scope in a header'),
    ("a using declaration in a facade header the README names",
     {"demo.hpp": "#pragma once\n#include <vector>\nnamespace demo { using std::vector; }\n",
      "../../../README.md": "# Demo\n\nFacade headers (they bring a lower component's names in on purpose):\n"
                            "`cores/demo-core/src/demo.hpp`.\n"}, None),
    ("a member using in a class in a header",
     {"demo.hpp": "#pragma once\nnamespace demo { struct B { int v; }; struct D : B { using B::v; }; }\n"}, None),
    ("a file-local function shadowing a public one of its namespace",
     {"../include/demo-core/demo.hpp": "#pragma once\nnamespace demo { int design_peak(double f); }\n",
      "b_file.cpp+": "namespace demo { namespace { int design_peak(double f) { return int(f); } } }\n"},
     'file-local "design_peak"'),
    ("a file-local function named as a public one of another namespace",
     {"../include/demo-core/demo.hpp": "#pragma once\nnamespace other { int design_peak(double f); }\n",
      "b_file.cpp+": "namespace demo { namespace { int design_peak(double f) { return int(f); } } }\n"}, None),
    ("a clash between batches grouped by folder", "namespace demo { namespace { int a_helper(int x) { return x; } } }\n",
     '"a_helper"', ("unity_src_cxx.cxx", "unity_util_cxx.cxx")),
]


def run_case(appended, batch_names=("unity_0_cxx.cxx", "unity_1_cxx.cxx"), a_appended=""):
    """`appended` is text added to b_file.cpp, or {file name: text} of files beside it (relative
    to the sources' folder; "b_file.cpp+" is text added to b_file.cpp); `a_appended` is text
    added to a.cpp."""
    with tempfile.TemporaryDirectory(prefix="check-batch-names-test-") as root:
        src = os.path.join(root, "cores", "demo-core", "src")
        os.makedirs(src)
        with open(os.path.join(src, "a.cpp"), "w") as f:
            f.write(CLEAN_A + a_appended)
        headers = dict(appended) if isinstance(appended, dict) else {}
        with open(os.path.join(src, "b_file.cpp"), "w") as f:
            f.write(CLEAN_B + headers.pop("b_file.cpp+", "") + ("" if isinstance(appended, dict) else appended))
        for name, text in headers.items():
            os.makedirs(os.path.dirname(os.path.join(src, name)), exist_ok=True)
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
