#!/usr/bin/env python3
"""The layer check fails on each planted upward include and passes on the tree as it is.

Copies the sources and build files of the layered folders into a scratch folder, plants one
include at a time, and runs scripts/check-layers.py on the copy."""
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.abspath(sys.argv[1])
CHECK = os.path.join(SOURCE, "scripts", "check-layers.py")
FOLDERS = ["cores", "engines", "kits", "products"]
KEEP = (".hpp", ".cpp", ".h", ".inc", "CMakeLists.txt")

# (file to plant in, include line, text the failure must name)
PLANTED = [
    ("kits/velt-kit/src/widgets/planted.cpp", '#include "merrow-app/analysis_pipeline.hpp"', "higher floor (products/)"),
    ("kits/raster-kit/src/planted.cpp", '#include "tessarynth/plugin/preset_bank.hpp"', "higher floor (products/)"),
    ("cores/pcm-core/src/planted.cpp", '#include "merrow-engine/api/acceptance.hpp"', "higher floor (engines/)"),
    ("cores/ui-core/include/ui-core/planted.hpp", '#include "velt-kit/theme/theme.hpp"', "higher floor (kits/)"),
    ("engines/tessarynth-engine/src/planted.cpp", '#include "velt-kit/theme/theme.hpp"', "higher floor (kits/)"),
    ("cores/fx-core/src/planted.cpp", '#include "../../../engines/merrow-engine/include/merrow-engine/api/acceptance.hpp"',
     "higher floor (engines/)"),
    ("products/tessarynth/src/editor/views/panels/planted.cpp",
     '#include "tessarynth/editor/views/rack/card_frame.hpp"', "panels/ includes"),
    ("products/tessarynth/src/editor/views/screens/planted.cpp",
     '#include "tessarynth/editor/views/shell/editor_shell.hpp"', "screens/ includes"),
    ("products/tessarynth/src/plugin/planted.cpp", '#include "tessarynth/editor/editor_app.hpp"', "plugin/ includes"),
    ("kits/velt-pitch-kit/include/velt-pitch-kit/canvas/planted.hpp",
     '#include "velt-pitch-kit/canvas/pitch_canvas.hpp"', "the entry header"),
    ("kits/velt-pitch-kit/src/records/planted.cpp", '#include "velt-pitch-kit/canvas/grid.hpp"', "records/ includes"),
    ("products/tessarynth/include/tessarynth/editor/planted.hpp", '#include "tessarynth/editor/editor_view.hpp"',
     "the entry header"),
    # Only the sources of the entry reach it: no other editor source, by prefix or by path.
    ("products/tessarynth/src/editor/planted.cpp", '#include "tessarynth/editor/editor_view.hpp"', "the entry header"),
    ("products/tessarynth/src/editor/views/shell/planted.cpp", "#include <tessarynth/editor/editor_entry.hpp>",
     "the entry header"),
    ("products/tessarynth/src/editor/planted.cpp", '#include "../../include/tessarynth/editor/editor_entry.hpp"',
     "the entry header"),
    ("products/merrow/app/src/planted.cpp", '#include "merrow-views/shell/app_frame.hpp"', "app includes"),
    ("products/merrow/app/src/planted.cpp", "#include <imgui.h>", "GUI-free code"),
    # Both include forms name our components.
    ("kits/velt-pitch-kit/src/view/planted.cpp", "#include <velt-pitch-kit/canvas/pitch_canvas.hpp>",
     "the entry header"),
    ("cores/pcm-core/src/planted.cpp", "#include <merrow-engine/api/acceptance.hpp>", "higher floor (engines/)"),
    # Rooms of one floor: an audio core never reaches the GUI cores, a core only what it sits on,
    # engines and products never each other.
    ("cores/pitch-core/src/contour/planted.cpp", '#include "ui-core/context.hpp"',
     "pitch-core includes \"ui-core/context.hpp\" of ui-core"),
    ("cores/pcm-core/src/planted.cpp", '#include "fx-core/units/saturation.hpp"', "pcm-core includes"),
    ("engines/merrow-engine/src/planted.cpp", '#include "tessarynth-engine/domain/rack_state.hpp"',
     "merrow-engine includes"),
    ("engines/tessarynth-engine/src/planted.cpp", "#include <merrow-engine/api/acceptance.hpp>",
     "tessarynth-engine includes"),
    ("products/tessarynth/src/plugin/planted.cpp", '#include "merrow-app/analysis_pipeline.hpp"',
     "tessarynth includes"),
    ("kits/raster-kit/src/planted.cpp", '#include "velt-kit/theme/theme.hpp"', "raster-kit includes"),
    # A new room must be placed before it may include anything.
    ("cores/planted-core/src/planted.cpp", '#include "pcm-core/audio_buffer.hpp"', "no place in the room order"),
]


def copy_tree(dest):
    for folder in FOLDERS + ["scripts"]:
        for dirpath, dirnames, files in os.walk(os.path.join(SOURCE, folder)):
            dirnames[:] = [d for d in dirnames if d not in ("build", ".git", ".deps")]
            rel = os.path.relpath(dirpath, SOURCE)
            for name in files:
                if folder == "scripts" or name.endswith(KEEP):
                    os.makedirs(os.path.join(dest, rel), exist_ok=True)
                    shutil.copy2(os.path.join(dirpath, name), os.path.join(dest, rel, name))


def run(root):
    done = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="check-layers-test-") as root:
        copy_tree(root)
        code, out = run(root)
        if code != 0:
            failures.append(f"the unplanted copy fails:\n{out}")
        for rel, line, expected in PLANTED:
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(line + "\n")
            code, out = run(root)
            os.remove(path)
            if code == 0 or rel not in out or expected not in out:
                failures.append(f"{rel} with {line}: exit {code}, expected a failure naming \"{expected}\":\n{out}")
    for f in failures:
        print(f)
    print(f"check-layers test: {len(PLANTED) - len(failures)} of {len(PLANTED)} planted includes caught")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
