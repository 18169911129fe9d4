// The CJK fallback font: found on disk once per process and kept for the rest of it.
//
// Candidates, first accepted wins: the file named by OSTREL_CJK_FONT_PATH; then, from the
// folder of the loaded module and of the executable, each folder and its parents (six
// folders at most) with "share/ostrel-software/fonts", "Resources/fonts", "resources/fonts"
// and "fonts", each "NotoSansCJKsc-Regular.otf.br" then "NotoSansCJKsc-Regular.otf"; the
// source tree's "assets" folder in development builds; then Debian's Noto Sans CJK
// collection. A candidate counts only when `read_font_file` accepts it and FreeType opens it
// and maps U+4E2D.
//
// The upward search can climb into shared folders (an AppImage runs from /tmp/.mount_*), so
// apart from the explicitly named file every candidate must lie in folders, and be a file,
// owned by root or the user and writable by neither group nor others; anything else is
// passed over as if absent.
//
// Threads: `cjk_font_bytes` may be called from any thread; concurrent first callers wait for
// the one search. The rest is safe on any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "font-core/font_file.hpp"

namespace font_core {

// Where to look, in order; made from the process by `default_cjk_search_plan`.
struct CjkSearchPlan {
  std::optional<std::filesystem::path> named_file;  // from OSTREL_CJK_FONT_PATH
  std::vector<std::filesystem::path> bases;         // searched upward
  std::optional<std::filesystem::path> assets_dir;  // development builds only
  std::vector<std::filesystem::path> system_files;
  uid_t user = 0;  // the owner trusted beside root
  ReadLimits limits;
};

struct FoundFont {
  std::filesystem::path path;
  std::vector<unsigned char> bytes;
};

// The plan of this process: the environment, `module_dir` and the executable's folder.
CjkSearchPlan default_cjk_search_plan();
// Bases in order, a folder listed once (a module beside its executable is searched once).
std::vector<std::filesystem::path> cjk_search_bases(const std::optional<std::filesystem::path>& module,
                                                    const std::optional<std::filesystem::path>& executable);
// Runs the search; none when no candidate is accepted.
std::optional<FoundFont> search_cjk_font(const CjkSearchPlan& plan);

// `search_cjk_font` of the default plan, the bytes kept for the rest of the process; empty
// when nothing was found.
std::span<const unsigned char> find_cjk_font();
// The once-per-process result of `find_cjk_font`.
std::span<const unsigned char> cjk_font_bytes();

// The folder of the file (executable or shared object) holding this code; none when the
// loader names no file, the name is not UTF-8, or it has no parent.
std::optional<std::filesystem::path> module_dir();
// The folder of the running executable (/proc/self/exe).
std::optional<std::filesystem::path> executable_dir();

}  // namespace font_core
