/*
 * Finds a fallback font by trying a list of files in order. A search plan gathers the places to
 * look from the environment and the process, the plan is expanded into single candidates, and each
 * must pass ownership checks, reading and a glyph test before its bytes are taken. The winner's
 * bytes move into storage that is never freed, and the outcome is cached for all later callers.
 */
#include "font-core/cjk_font.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>

#include "ui-core/utf8.hpp"

namespace font_core {
namespace {

// Counts the starting folder itself, so at most five parents are visited.
constexpr int kUpwardFolders = 6;
constexpr std::string_view kFontFolders[] = {"share/ostrel-software/fonts", "Resources/fonts", "resources/fonts",
                                             "fonts"};
constexpr std::string_view kCompressedName = "NotoSansCJKsc-Regular.otf.br";
constexpr std::string_view kPlainName = "NotoSansCJKsc-Regular.otf";

struct Candidate {
  std::filesystem::path file;
  // The folders from `trusted_from` down to the file's folder must pass the ownership check;
  // none for the file the user named.
  std::optional<std::filesystem::path> trusted_from;
};

// Either write bit is enough to refuse: mode 0644 passes, 0664 and 0646 do not.
bool trusted_owner_and_mode(const struct stat& st, uid_t user) {
  return (st.st_uid == 0 || st.st_uid == user) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// stat follows symbolic links, so a link is judged by the folder it leads to. A missing folder
// fails as well.
bool trusted_folder(const std::filesystem::path& dir, uid_t user) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && trusted_owner_and_mode(st, user);
}

// Every folder from `top` down to the file's own folder.
bool trusted_chain(const std::filesystem::path& top, const std::filesystem::path& file, uid_t user) {
  const std::filesystem::path folder = file.parent_path();
  // For top /opt/app and a file in /opt/app/share/fonts this is "share/fonts", so /opt/app,
  // /opt/app/share and /opt/app/share/fonts are checked in turn.
  const std::filesystem::path rel = folder.lexically_relative(top);
  // Here top is not above the file, so there is no chain to walk and only the file's own folder is
  // checked.
  if (rel.empty() || *rel.begin() == "..") return trusted_folder(folder, user);
  std::filesystem::path at = top;
  if (!trusted_folder(at, user)) return false;
  for (const auto& part : rel) {
    // A file lying directly in top gives ".", and top has already been checked.
    if (part == ".") continue;
    at /= part;
    if (!trusted_folder(at, user)) return false;
  }
  return true;
}

// Each failure gives none without a reason, so the search simply goes on to the next candidate.
std::optional<FoundFont> try_candidate(const Candidate& c, const CjkSearchPlan& plan) {
  if (c.trusted_from && !trusted_chain(*c.trusted_from, c.file, plan.user)) return std::nullopt;
  auto bytes = read_font_file(c.file, plan.limits);
  if (!bytes) return std::nullopt;
  if (c.trusted_from) {
    // The file itself, checked after reading through the same path (the folders above are
    // trusted, so nobody else can swap it in between).
    struct stat st {};
    if (::stat(c.file.c_str(), &st) != 0 || !trusted_owner_and_mode(st, plan.user)) return std::nullopt;
  }
  if (!font_maps_han(*bytes)) return std::nullopt;
  return FoundFont{c.file, std::move(*bytes)};
}

std::vector<Candidate> candidates(const CjkSearchPlan& plan) {
  std::vector<Candidate> out;
  // Without a starting folder both ownership checks are skipped for this file.
  if (plan.named_file) out.push_back({*plan.named_file, std::nullopt});
  for (const std::filesystem::path& base : plan.bases) {
    std::filesystem::path dir = base;
    for (int level = 0; level < kUpwardFolders; ++level) {
      // Each level adds 4 folders times 2 names, 8 candidates, and a nearer folder comes before
      // its parents.
      for (const std::string_view folder : kFontFolders)
        for (const std::string_view name : {kCompressedName, kPlainName})
          out.push_back({dir / folder / name, dir});
      const std::filesystem::path parent = dir.parent_path();
      // The root is its own parent, and a relative path runs out into an empty one; both end the
      // climb.
      if (parent == dir || parent.empty()) break;
      dir = parent;
    }
  }
  if (plan.assets_dir)
    for (const std::string_view name : {kCompressedName, kPlainName})
      out.push_back({*plan.assets_dir / name, *plan.assets_dir});
  for (const std::filesystem::path& f : plan.system_files) out.push_back({f, f.parent_path()});
  return out;
}

// Fonts added to a text system borrow these bytes, so they are never freed. A moved vector
// keeps its buffer, so growing the list moves no font.
std::span<const unsigned char> keep_for_process(std::vector<unsigned char> bytes) {
  static std::mutex mutex;
  // Held through a pointer that is never deleted, so no destructor frees the fonts at exit while
  // something may still use them.
  static auto* blocks = new std::vector<std::vector<unsigned char>>();
  const std::lock_guard lock(mutex);
  blocks->push_back(std::move(bytes));
  return blocks->back();
}

// Resolves links, so one folder reached by two routes compares equal in cjk_search_bases. If that
// fails, the path is only tidied as text.
std::filesystem::path absolute_folder(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : abs;
}

}  // namespace

std::vector<std::filesystem::path> cjk_search_bases(const std::optional<std::filesystem::path>& module,
                                                    const std::optional<std::filesystem::path>& executable) {
  std::vector<std::filesystem::path> out;
  for (const auto& base : {module, executable}) {
    if (!base) continue;
    const std::filesystem::path b = absolute_folder(*base);
    bool listed = false;
    for (const auto& o : out) listed = listed || o == b;
    if (!listed) out.push_back(b);
  }
  return out;
}

CjkSearchPlan default_cjk_search_plan() {
  CjkSearchPlan plan;
  // A value that is not valid UTF-8 is treated as if the variable were unset.
  if (const char* named = std::getenv("OSTREL_CJK_FONT_PATH"); named != nullptr && ui_core::utf8_is_valid(named))
    plan.named_file = std::filesystem::path(named);
  plan.bases = cjk_search_bases(module_dir(), executable_dir());
#ifdef FONT_CORE_ASSETS_DIR
  plan.assets_dir = std::filesystem::path(FONT_CORE_ASSETS_DIR);
#endif
  plan.system_files = {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
                       "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc"};
  // The effective user is the one whose rights apply when files are opened.
  plan.user = ::geteuid();
  return plan;
}

std::optional<FoundFont> search_cjk_font(const CjkSearchPlan& plan) {
  for (const Candidate& c : candidates(plan))
    if (auto found = try_candidate(c, plan)) return found;
  return std::nullopt;
}

// Each call searches again and keeps another copy, so repeated use should go through
// cjk_font_bytes.
std::span<const unsigned char> find_cjk_font() {
  auto found = search_cjk_font(default_cjk_search_plan());
  if (!found) return {};
  return keep_for_process(std::move(found->bytes));
}

std::span<const unsigned char> cjk_font_bytes() {
  static std::once_flag once;
  static std::span<const unsigned char> bytes;
  // An empty result is kept too, so a font installed later is not noticed until the process
  // restarts.
  std::call_once(once, [] { bytes = find_cjk_font(); });
  return bytes;
}

std::optional<std::filesystem::path> module_dir() {
  Dl_info info{};
  // Looking up this function's own address names the shared library when the code is linked into
  // one, not the host program.
  if (::dladdr(reinterpret_cast<const void*>(&module_dir), &info) == 0 || info.dli_fname == nullptr ||
      *info.dli_fname == '\0')
    return std::nullopt;
  if (!ui_core::utf8_is_valid(info.dli_fname)) return std::nullopt;
  // The file path is resolved before its parent is taken, so a linked library leads to the folder
  // of the real file.
  const std::filesystem::path parent = absolute_folder(info.dli_fname).parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty() || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace font_core
