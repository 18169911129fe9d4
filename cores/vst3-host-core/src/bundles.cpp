/*
 * Finds VST3 plug-ins on a Linux system and collects the classes they offer. A scan walks each
 * root folder for bundles and loose plug-in files, hands each distinct path to a caller-supplied
 * probe and merges the results into one list sorted by name. The order of the roots matters,
 * because the first class found with a given uid is the one kept. Other functions work on a single
 * bundle, locating its binary or reading its metadata, or derive the companion bundle's path from
 * the running executable.
 */
#include "vst3-host-core/bundles.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <unordered_set>
#include <utility>

#include "project-core/files/regular_file.hpp"
#include "project-core/json/json_read.hpp"
#include "vst3-host-core/ascii.hpp"
#include "vst3-abi/text.hpp"

namespace vst3_host_core {

namespace fs = std::filesystem;

namespace {

// The maker's metadata in Contents/Resources/build.json; other keys are the maker's own.
struct BuildInfo {
  // Must equal kBuildInfoSchema, or the product is ignored.
  std::string schema;
  std::string product;
};
constexpr std::string_view kBuildInfoSchema = "ostrel.vst3-bundle.v1";
constexpr project_core::JsonField kBuildInfoFields[] = {
    project_core::json_field<&BuildInfo::schema>("schema"),
    project_core::json_field<&BuildInfo::product>("product"),
};
constexpr project_core::JsonRecord kBuildInfoRecord{"struct BuildInfo", kBuildInfoFields,
                                                    project_core::JsonUnknownKeys::Skip,
                                                    project_core::JsonRecordForms::ObjectOnly};
constexpr project_core::JsonValueReader kBuildInfoReader = project_core::json_record_reader(kBuildInfoRecord);

// ext is given without its dot and compared without regard to ASCII case, so "Synth.VST3" matches
// "vst3". The size test comes first and keeps substr(1) from throwing on a path without an
// extension.
bool has_extension(const fs::path& p, std::string_view ext) {
  std::string e = p.extension().string();
  return e.size() == ext.size() + 1 && ascii_iequal(std::string_view(e).substr(1), ext);
}

std::optional<fs::path> own_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

// Lower-cased by the Unicode case tables of the C.UTF-8 locale (ASCII only without it);
// names are compared bytewise after that.
std::string lower_for_sort(const std::string& s) {
  // Created once and kept for the life of the process; null when the system lacks this locale.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const vst3_abi::Utf8Step step = vst3_abi::next_utf8(s, i);
    if (!step.valid) {  // not UTF-8: keep the byte
      out += s[i];
      ++i;
      continue;
    }
    char32_t cp = step.code_point;
    if (utf8 != static_cast<locale_t>(nullptr)) {
      cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
    } else if (cp >= 'A' && cp <= 'Z') {
      cp += 32;
    }
    // Encoded anew because the lower-case letter may take a different number of bytes; the input
    // advances by the original length.
    vst3_abi::append_utf8(out, cp);
    i += step.length;
  }
  return out;
}

}  // namespace

// The user's own folder comes first, so its copy of a class wins over a system-wide one in
// scan_plugin_roots_with. Roots need not exist; the walk skips missing ones.
std::vector<fs::path> plugin_scan_roots() {
  std::vector<fs::path> roots;
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') roots.push_back(fs::path(home) / ".vst3");
  roots.emplace_back("/usr/local/lib/vst3");
  roots.emplace_back("/usr/lib/vst3");
  if (auto exe = own_executable()) roots.push_back(exe->parent_path() / "plugins");
  return roots;
}

// Goes from the executable's folder to its sibling lib: /opt/app/bin/host gives
// /opt/app/lib/<product_id>/plugins/<name>.vst3. The path is not checked for existence.
std::optional<fs::path> companion_bundle_path(const std::string& product_id,
                                              const std::string& name) {
  auto exe = own_executable();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  fs::path dir = exe->parent_path();
  // The root directory is its own parent, so an executable placed directly in it has no sibling
  // lib.
  if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
  return dir.parent_path() / "lib" / product_id / "plugins" / (name + ".vst3");
}

// A plain file is its own binary. In a bundle folder the library named after the bundle is
// preferred, then the first .so met, in whatever order the directory lists them.
std::expected<fs::path, HostError> bundle_binary_path(const fs::path& bundle) {
  std::error_code ec;
  if (fs::is_regular_file(bundle, ec)) return bundle;
  if (fs::is_directory(bundle, ec)) {
    fs::path arch = bundle / "Contents" / "x86_64-linux";
    if (fs::is_directory(arch, ec)) {
      std::string stem = bundle.stem().string();
      if (!stem.empty()) {
        fs::path named = arch / (stem + ".so");
        if (fs::is_regular_file(named, ec)) return named;
      }
      fs::directory_iterator it(arch, ec), end;
      for (; !ec && it != end; it.increment(ec)) {
        // A separate error code, so one unreadable entry does not end the loop.
        std::error_code fec;
        if (it->is_regular_file(fec) && has_extension(it->path(), "so")) return it->path();
      }
    }
  }
  return std::unexpected(HostError::bundle_not_found(bundle.string()));
}

std::optional<std::string> read_bundle_build_info(const fs::path& bundle) {
  // Non-blocking and capped: a scanned folder is anyone's, and a FIFO or a huge file named
  // build.json must not hold or fill the scan.
  auto text = project_core::read_regular_file(bundle / "Contents" / "Resources" / "build.json", kMaxBuildInfoBytes);
  if (!text) return std::nullopt;
  BuildInfo info;
  if (!project_core::read_json_text(*text, kBuildInfoReader, &info)) return std::nullopt;
  if (info.schema != kBuildInfoSchema) return std::nullopt;
  return std::move(info.product);
}

// is_directory follows symbolic links, so a link to a bundle folder counts too.
bool is_vst3_bundle_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) && has_extension(path, "vst3");
}

bool is_plugin_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && (has_extension(path, "so") || has_extension(path, "vst3"));
}

void walk_plugin_dir(const fs::path& dir, int depth, std::vector<fs::path>& out,
                     const sync_core::CancelToken& cancel) {
  // The root is depth 0 and folders down to depth 4 are read. The limit also ends recursion
  // through links that lead back to a parent.
  if (depth > 4) return;
  std::error_code ec;
  (void)fs::status(dir, ec);
  if (ec) return;
  if (is_vst3_bundle_dir(dir) || is_plugin_file(dir)) {
    out.push_back(dir);
    return;
  }
  if (!fs::is_directory(dir, ec)) return;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (sync_core::is_cancelled(cancel)) return;
    const fs::path& entry = it->path();
    // Bundles are not descended into, so the libraries inside are not listed separately.
    if (is_vst3_bundle_dir(entry)) {
      out.push_back(entry);
    } else if (std::error_code dec; fs::is_directory(entry, dec)) {
      walk_plugin_dir(entry, depth + 1, out, cancel);
    } else if (depth == 0 && is_plugin_file(entry)) {
      // Loose files count only directly in the root, not in its subfolders.
      out.push_back(entry);
    }
  }
}

ScanReport scan_plugin_roots_with(const std::vector<fs::path>& roots,
                                  const sync_core::CancelToken& cancel, const BundleProbe& probe) {
  ScanReport report;
  std::vector<fs::path> paths;
  for (const auto& root : roots) {
    if (sync_core::is_cancelled(cancel)) return report;
    std::size_t first = paths.size();
    walk_plugin_dir(root, 0, paths, cancel);
    if (sync_core::is_cancelled(cancel)) return report;
    // Sorts only this root's paths: the result no longer depends on directory order, while the
    // roots keep their precedence.
    std::sort(paths.begin() + static_cast<std::ptrdiff_t>(first), paths.end());
  }
  std::set<std::string> seen_paths;
  std::unordered_set<std::string> seen_uids;
  for (const auto& path : paths) {
    // Cancelling here keeps and sorts the classes found so far; cancelling during the walk returns
    // an empty report.
    if (sync_core::is_cancelled(cancel)) break;
    std::error_code ec;
    // Links to one bundle resolve to the same path and are probed once. If resolving fails, the
    // path itself serves as the key.
    fs::path canonical = fs::canonical(path, ec);
    if (ec) canonical = path;
    if (!seen_paths.insert(canonical.string()).second) continue;
    auto classes = probe(path);
    if (!classes) {
      report.failures.push_back(path.string() + ": " + classes.error());
      continue;
    }
    for (auto& c : *classes) {
      if (seen_uids.insert(c.uid).second) report.classes.push_back(std::move(c));
    }
  }
  // Stable, so classes with equal lower-cased names stay in scan order.
  std::stable_sort(report.classes.begin(), report.classes.end(),
                   [](const DiscoveredClass& a, const DiscoveredClass& b) {
                     return lower_for_sort(a.name) < lower_for_sort(b.name);
                   });
  return report;
}

}  // namespace vst3_host_core
