// Opening and saving a .merrow project bundle.
//
// Opening proves the file did not change while it was read (fingerprint before and after),
// maps "project.json" onto the current document or the version-one form (converted on the
// spot), loads every stored analysis and checks it against its asset, and runs the
// session's project rules (handed in: ProjectRules).
//
// Saving refuses a destination that would replace an original audio or MIDI file, takes
// the destination's save lock without waiting (project_files_lock.hpp), refuses to replace
// a file that changed since it was opened, and writes the bundle. What it writes is read
// back with the document and analysis readers first, and the finished archive is staged
// beside the destination and measured against the open limit before it replaces anything:
// a save that succeeds can always be opened again, and a save that fails leaves the
// destination as it was (only the lock file stays, as it does after every save).
//
// A save killed mid-way leaves its temporary (a full copy of the project) or its staged
// archive beside the destination. The next open or save of the same project removes such
// leftovers: the atomic writer's temporaries that no live writer holds (project-core's
// remove_abandoned_outputs) and, when no save holds the lock, the staged archive. Published
// projects get the mode a new file normally gets (0666 less the umask).
//
// Every call blocks on file I/O; call from a worker thread. Nothing is kept between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "merrow-engine/document/document_file.hpp"
#include "merrow-engine/document/project_error.hpp"
#include "merrow-engine/document/project_rules.hpp"
#include "project-core/bundle/project_bundle.hpp"

namespace merrow_engine {

// The largest project file opened, and so the largest one a save publishes (4 GiB).
inline constexpr std::uint64_t kProjectFileLimit = 4294967296ull;

struct OpenedProject {
  SavedFile saved;                   // canonical path, SHA-256 of the bytes read, revision
  std::optional<Recovery> recovery;  // none for a converted version-one document
  DocumentState state;
};

// A file whose bytes change while it is read is read again, up to this many times in all,
// pausing 1, 2, 3, ... times the pause before each new try.
inline constexpr std::size_t kOpenReadAttempts = 6;
inline constexpr std::chrono::milliseconds kOpenRetryPause{40};

// Opens a project bundle (cannot be cancelled). Refusals besides those of the layers below
// (Bundle, Json, Io): Invalid "invalid version-one header", "unsupported project schema",
// "project analysis list disagrees with its manifest"; Missing with the asset id's text for
// an analysis of an unknown asset; the analysis check's Invalid; the project rules' error;
// FileBusy (canonical path) when the bytes still changed during the last of the reads.
// A read that fails while the file changes is tried again like a changed one.
std::expected<OpenedProject, ProjectError> open_project_document(const std::filesystem::path& path,
                                                                 const ProjectRules& rules);

// One in-memory entry "analysis/<id>.json" (original name "analysis-<id>.json", media type
// "application/json", the compact analysis text) per analysis, in ascending id order; a
// writer failure is the Json error.
std::expected<std::vector<project_core::AssetInput>, ProjectError> analysis_entries(
    const std::map<AssetId, std::shared_ptr<const AnalysisResult>>& analyses);

// Saves `state` at `revision` to `destination` (its extension made "merrow" in any case)
// and returns the SavedFile of the written file. `opened` is the identity of the file the
// session opened or last saved; with skip_change_check clear an existing destination must
// be that file, unchanged (else FileChanged). Refusals: Invalid "project destination needs
// a file name", "project output would replace an original audio asset", "project output
// would replace an original MIDI reference", "project destination must be a regular file"
// (a directory or a symbolic link); Io with the would-block error when another save holds
// the lock; Json when the document or an analysis cannot be written or read back; Bundle
// from the container; Invalid "file is not a regular source or exceeds the project resource
// limit" when the finished archive is larger than `file_limit` (the open limit; only
// tests lower it).
std::expected<SavedFile, ProjectError> write_project_bundle(const DocumentState& state,
                                                            std::uint64_t revision,
                                                            const std::filesystem::path& destination,
                                                            const std::optional<SavedFile>& opened,
                                                            bool skip_change_check,
                                                            std::uint64_t file_limit = kProjectFileLimit);

}  // namespace merrow_engine
