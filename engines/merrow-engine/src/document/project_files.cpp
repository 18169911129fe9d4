#include "merrow-engine/document/project_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "merrow-engine/document/guides_reference.hpp"
#include "merrow-engine/document/project_files_lock.hpp"
#include "merrow-engine/document/project_files_sources.hpp"
#include "project-core/files/sha256.hpp"
#include "project_files_io.hpp"

namespace merrow_engine {

namespace {

std::string analysis_entry_name(const AssetId& id) { return "analysis/" + uuid_text(id.uuid) + ".json"; }

bool is_merrow_extension(const std::filesystem::path& name) {
  std::string ext = name.extension().string();
  if (!ext.empty()) ext.erase(0, 1);  // the dot
  constexpr std::string_view kExt = "merrow";
  return std::equal(ext.begin(), ext.end(), kExt.begin(), kExt.end(), [](char a, char b) {
    const char lower = (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
    return lower == b;
  });
}

// The schema version of the header the bundle layer already checked.
std::optional<std::uint64_t> header_schema(const nlohmann::json& document) {
  if (!document.is_object()) return std::nullopt;
  const auto it = document.find("schemaVersion");
  if (it == document.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::expected<Document, ProjectError> read_document(const nlohmann::json& value) {
  switch (header_schema(value).value_or(0)) {
    case kLegacySchemaVersion: {
      auto legacy = legacy_document_from_value(value);
      if (!legacy) return std::unexpected(ProjectError::from(std::move(legacy.error())));
      return convert_legacy_document(std::move(*legacy));
    }
    case kDocumentSchemaVersion: {
      auto document = document_from_value(value);
      if (!document) return std::unexpected(ProjectError::from(std::move(document.error())));
      return std::move(*document);
    }
    default:
      return std::unexpected(ProjectError::invalid("unsupported project schema"));
  }
}

// Removes the staged archive unless it was published.
class StagedFile {
 public:
  explicit StagedFile(std::filesystem::path path) : path_(std::move(path)) {}
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile() {
    if (!published_) ::unlink(path_.c_str());
  }
  const std::filesystem::path& path() const noexcept { return path_; }
  void published() noexcept { published_ = true; }

 private:
  std::filesystem::path path_;
  bool published_ = false;
};

// Where a save to `target` stages its archive; the name is fixed per destination.
std::filesystem::path staged_save_path(const std::filesystem::path& target) {
  const std::string digest = project_core::sha256_hex(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(target.native().data()), target.native().size()));
  return target.parent_path() / (".merrow-" + digest + ".saving.merrow");
}

// What saves of `target` killed mid-way left: the atomic writer's temporaries (only those
// no live writer holds) and a staged archive that never got its rename. The staged archive
// goes only while no save runs, that is under the save lock; `lock_held` says the caller
// already has it. Nothing here is an error: a leftover that cannot go stays.
void remove_save_leftovers(const std::filesystem::path& target, bool lock_held) {
  const std::filesystem::path staged = staged_save_path(target);
  (void)project_core::remove_abandoned_outputs(staged);
  (void)project_core::remove_abandoned_outputs(target);
  if (lock_held) return;  // the save replaces or removes its staged archive itself
  struct stat st {};
  // Only a folder a save ran in has a staged archive (and the lock file), so the lock file
  // is never created just for this.
  if (::lstat(staged.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
  auto lock = lock_save_destination(target);
  if (lock) ::unlink(staged.c_str());
}

std::expected<void, ProjectError> sync_directory(const std::filesystem::path& dir) {
  int raw;
  do {
    raw = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(files::io_from_errno(errno));
  project_core::UniqueFd fd(raw);
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return std::unexpected(files::io_from_errno(errno));
  return {};
}

// The destination check of a save (under the lock): refuses what is not a regular file and
// a file that is not the opened one, unchanged.
std::expected<void, ProjectError> check_destination(const std::filesystem::path& target,
                                                    const std::optional<SavedFile>& opened,
                                                    bool skip_change_check) {
  const bool is_opened_file = opened && opened->path == target;
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::unexpected(files::io_from_errno(errno));
    // The opened file was removed: saving would silently recreate it elsewhere in history.
    if (is_opened_file && !skip_change_check) return std::unexpected(ProjectError::file_changed(target));
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(ProjectError::invalid("project destination must be a regular file"));
  }
  if (skip_change_check) return {};
  if (!is_opened_file) return std::unexpected(ProjectError::file_changed(target));
  auto current = fingerprint_source_file(target, kProjectFileLimit, sync_core::cancel_token_new());
  if (!current) return std::unexpected(std::move(current.error()));
  if (current->sha256 != opened->sha256) return std::unexpected(ProjectError::file_changed(target));
  return {};
}

std::expected<void, ProjectError> project_files_check_not_an_original(const Project& project,
                                                        const std::filesystem::path& target) {
  for (const AudioAsset& asset : project.assets) {
    if (asset.path == target) {
      return std::unexpected(ProjectError::invalid("project output would replace an original audio asset"));
    }
  }
  for (const Track& track : project.tracks) {
    for (const Clip& clip : track.clips) {
      if (!clip.reference) continue;
      const auto* midi = std::get_if<MidiReference>(&clip.reference->source);
      if (midi != nullptr && midi->path == target) {
        return std::unexpected(
            ProjectError::invalid("project output would replace an original MIDI reference"));
      }
    }
  }
  return {};
}

}  // namespace

std::expected<std::vector<project_core::AssetInput>, ProjectError> analysis_entries(
    const std::map<AssetId, std::shared_ptr<const AnalysisResult>>& analyses) {
  std::vector<project_core::AssetInput> inputs;
  inputs.reserve(analyses.size());
  for (const auto& [id, analysis] : analyses) {
    if (!analysis) return std::unexpected(ProjectError::missing(debug_string(id)));
    auto text = analysis_result_to_json(*analysis);
    if (!text) return std::unexpected(ProjectError::from(std::move(text.error())));
    const std::string id_text = uuid_text(id.uuid);
    inputs.push_back(project_core::new_memory_entry(std::vector<std::uint8_t>(text->begin(), text->end()),
                                                    "analysis/" + id_text + ".json",
                                                    "analysis-" + id_text + ".json", "application/json"));
  }
  return inputs;
}

namespace {

// One read of the project at `canonical`, and whether its bytes changed while it was read
// (a save of another program renamed a new file over it): then any failure on the way
// may be that change's doing, and the read is worth another try.
struct ProjectRead {
  std::expected<OpenedProject, ProjectError> result;
  bool changed = false;
};

ProjectRead read_project_once(const std::filesystem::path& canonical, const ProjectRules& rules) {
  const sync_core::CancelToken never = sync_core::cancel_token_new();
  auto first = fingerprint_source_file(canonical, kProjectFileLimit, never);
  if (!first) return {std::unexpected(std::move(first.error())), false};
  const auto changed_since_first = [&] {
    auto now = fingerprint_source_file(canonical, kProjectFileLimit, never);
    return !now || now->encoded_bytes != first->encoded_bytes || now->sha256 != first->sha256;
  };
  const auto failed = [&](ProjectError error) { return ProjectRead{std::unexpected(std::move(error)), changed_since_first()}; };

  auto bundle = project_core::open_project_bundle(project_core::project_bundle_profile(), canonical);
  if (!bundle) return failed(ProjectError::from(std::move(bundle.error())));

  auto document = read_document(bundle->document);
  if (!document) return failed(std::move(document.error()));
  // The parsed tree is no longer needed; give its memory back before the analyses load.
  bundle->document = nlohmann::json();

  auto project = std::make_shared<const Project>(std::move(document->project));
  DocumentState state{project, {}};

  const std::set<AssetId> ids(document->analyses.begin(), document->analyses.end());
  if (ids.size() != document->analyses.size() || ids.size() != bundle->manifest.assets.size()) {
    return failed(ProjectError::invalid("project analysis list disagrees with its manifest"));
  }
  for (const AssetId& id : ids) {
    auto bytes = project_core::read_declared_asset(*bundle, analysis_entry_name(id));
    if (!bytes) return failed(ProjectError::from(std::move(bytes.error())));
    auto analysis = analysis_result_from_json(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!analysis) return failed(ProjectError::from(std::move(analysis.error())));
    const auto asset = std::find_if(project->assets.begin(), project->assets.end(),
                                    [&](const AudioAsset& a) { return a.id == id; });
    if (asset == project->assets.end()) return failed(ProjectError::missing(uuid_text(id.uuid)));
    if (auto valid = validate_analysis_for_asset(*analysis, *asset); !valid) {
      return failed(std::move(valid.error()));
    }
    state.analyses.emplace(id, std::make_shared<const AnalysisResult>(std::move(*analysis)));
  }

  if (auto valid = validate_project_with(rules, *project); !valid) {
    return failed(std::move(valid.error()));
  }

  if (changed_since_first()) return {std::unexpected(ProjectError::file_changed(canonical)), true};
  return {OpenedProject{SavedFile{canonical, document->revision, std::move(first->sha256)},
                        std::move(document->recovery), std::move(state)},
          false};
}

}  // namespace

std::expected<OpenedProject, ProjectError> open_project_document(const std::filesystem::path& path,
                                                                 const ProjectRules& rules) {
  auto canonical = files::canonical_path(path);
  if (!canonical) return std::unexpected(files::io_from_code(canonical.error()));
  remove_save_leftovers(*canonical, false);
  // A save of another program replaces the file in one rename: read again, a little later
  // each time, before saying the file will not hold still.
  for (std::size_t attempt = 0; attempt < kOpenReadAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kOpenRetryPause * attempt);
    ProjectRead read = read_project_once(*canonical, rules);
    if (!read.changed) return std::move(read.result);
  }
  return std::unexpected(ProjectError::file_busy(*canonical));
}

std::expected<SavedFile, ProjectError> write_project_bundle(const DocumentState& state,
                                                            std::uint64_t revision,
                                                            const std::filesystem::path& destination,
                                                            const std::optional<SavedFile>& opened,
                                                            bool skip_change_check,
                                                            std::uint64_t file_limit) {
  const std::filesystem::path name = destination.filename();
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(ProjectError::invalid("project destination needs a file name"));
  }
  std::filesystem::path parent = destination.parent_path();
  if (parent.empty()) parent = ".";
  auto directory = files::canonical_path(parent);
  if (!directory) return std::unexpected(files::io_from_code(directory.error()));
  std::filesystem::path target = *directory / name;
  if (!is_merrow_extension(target)) target.replace_extension("merrow");

  if (!state.project) return std::unexpected(ProjectError::invalid("document state holds no project"));
  if (auto r = project_files_check_not_an_original(*state.project, target); !r) return std::unexpected(std::move(r.error()));
  if (!target.has_parent_path()) return std::unexpected(ProjectError::invalid("project path has no directory"));

  auto lock = lock_save_destination(target);
  if (!lock) return std::unexpected(std::move(lock.error()));
  remove_save_leftovers(target, true);
  if (auto r = check_destination(target, opened, skip_change_check); !r) {
    return std::unexpected(std::move(r.error()));
  }

  // Whatever is published must open again: read the texts back with the open's readers,
  // and publish exactly the text that was checked.
  auto text = document_state_to_json(state, revision);
  if (!text) return std::unexpected(ProjectError::from(std::move(text.error())));
  {
    auto tree = project_core::parse_json_value(*text);
    if (!tree) return std::unexpected(ProjectError::from(std::move(tree.error())));
    if (auto back = document_from_value(*tree); !back) {
      return std::unexpected(ProjectError::from(std::move(back.error())));
    }
  }
  auto inputs = analysis_entries(state.analyses);
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  for (const project_core::AssetInput& input : *inputs) {
    const auto& bytes = std::get<std::vector<std::uint8_t>>(input.source);
    auto back = analysis_result_from_json(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!back) return std::unexpected(ProjectError::from(std::move(back.error())));
  }

  // Staged under the lock beside the destination, so the finished archive can be measured
  // before it replaces anything; the name is fixed per destination, and the lock keeps it
  // to one save at a time.
  StagedFile staged(staged_save_path(target));
  auto written = project_core::store_project_bundle_text(project_core::project_bundle_profile(),
                                                         staged.path(), *text, std::move(*inputs));
  if (!written) return std::unexpected(ProjectError::from(std::move(written.error())));

  auto fingerprint = fingerprint_source_file(staged.path(), file_limit, sync_core::cancel_token_new());
  if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));

  if (::rename(staged.path().c_str(), target.c_str()) != 0) {
    return std::unexpected(files::io_from_errno(errno));
  }
  staged.published();
  if (auto r = sync_directory(target.parent_path()); !r) return std::unexpected(std::move(r.error()));
  return SavedFile{std::move(target), revision, std::move(fingerprint->sha256)};
}

}  // namespace merrow_engine
