// Export: the user's export choices, the stem targets of a clip, and the runner the export
// and bounce jobs execute on their worker thread. The runner checks every target before it
// writes anything, renders each through the engine (with the tracks' plug-in inserts when a
// registry is given), encodes it and publishes it atomically, reporting progress and stopping
// at the job's cancel token. A failure or cancel leaves the files already written in place
// and no partial file.
//
// Threads: run_export and bounce_audio_target run on a job thread; the rest are plain
// functions.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "merrow-app/export_levels.hpp"
#include "merrow-engine/api/delivery.hpp"
#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/document/project_tree.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/domain/project_session.hpp"
#include "merrow-engine/infrastructure/plugins/plugin_registry.hpp"
#include "merrow-engine/service/waveform.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow {

// The name of a file whose project name reduces to nothing.
inline constexpr std::string_view kUntitledFileName = "Untitled";
// Longest file-name stem made from a project name, in bytes.
inline constexpr std::size_t kMaxFileStemBytes = 200;
inline constexpr std::string_view kStemOutsideFolderText = "export file would leave the chosen folder";
inline constexpr std::string_view kStemClipMissingText = "clip not found in project";
inline constexpr std::string_view kBounceNeedsAudioText = "a bounce writes an audio file";
// The seed the executor gives every dithered target.
inline constexpr std::uint64_t kExportDitherSeed = 7;
// Overview bins of an imported source and of an opened project's lead asset.
inline constexpr std::uint64_t kImportWaveformBins = 420;
inline constexpr std::uint64_t kOpenWaveformBins = 360;

// The export modal's choices, kept by the application.
struct ExportChoices {
  std::uint32_t sample_rate = 44100;  // 0: the project's rate
  bool dither = false;                // TPDF on integer encodings
  std::uint8_t scope = 0;             // 0 full mix, 1 lead only, 2 harmony stems
  std::uint8_t encoding = 0;          // 0 wav16, 1 wav24, 2 wav-float, 3 flac16, 4 flac24
};

// "wav" for encodings 0 to 2, "flac" for 3 and 4.
std::string_view export_extension(std::uint8_t encoding) noexcept;
// The document's export settings for the choices: the encoding (clamped to the five), the
// rate, and dither with kExportDitherSeed when asked for and the encoding is an integer one.
merrow_engine::ExportSettings export_settings_for(const ExportChoices& choices) noexcept;

// One output file: the part of the project (range, track, clip, voice, lead only, source),
// the settings (absent: the project's), the destination and, for MIDI, tempo and resolution.
using ExportTarget = merrow_engine::ExportOutput;
using ExportResult = std::expected<std::vector<std::filesystem::path>, merrow_engine::EngineError>;
// Where the runner reports its progress (0..=1, the exporting stage).
using ExportProgress = std::function<void(float fraction)>;

// A project name as one file-name component: '/', NUL and control characters become '_',
// leading dots and blanks go, it is cut to 200 bytes on a character boundary, and what is
// left empty (or "." or "..") becomes "Untitled". Save dialogs propose it too.
std::string file_stem_for_project(std::string_view project_name);

// The targets of a stems export into `folder`: "{name}-lead.{ext}" (the clip's lead), then
// "{name}-harmony-{n}.{ext}" per harmony voice of the clip in its order from 1. Each joined
// path's canonical folder must be the chosen folder's (kStemOutsideFolderText); a folder that
// cannot be resolved is Io.
std::expected<std::vector<ExportTarget>, merrow_engine::EngineError> stem_export_targets(
    const merrow_engine::Project& project, const merrow_engine::ClipId& clip,
    const std::filesystem::path& folder, const merrow_engine::ExportSettings& settings);

// The path with trailing separators removed ("a/b/" names "b"); a root stays a root.
std::filesystem::path without_trailing_separators(const std::filesystem::path& path);

// The dither seed handed to the writer of a rendered target of `channels` x `frames`:
// seed + 0x3c6ef372fe94f82a x (channels x frames), wrapping.
std::uint64_t target_dither_seed(std::uint64_t seed, std::uint64_t channels,
                                 std::uint64_t frames) noexcept;

// Checks every target (count 1..=128, settings with rate 0 taken as the project's, ranges,
// file names after trailing separators, distinct canonical destinations, existing files
// without `allow_overwrite`, never one of the project's own recordings or MIDI guides), then
// writes them in order: MIDI through the melody export, audio rendered, converted and encoded.
// Progress min((i + 0.3) / n, 1) before target i and min((i + 1) / n, 1) after it. Returns
// the canonical destinations in target order. A failure part way leaves the files written
// before it in `written_before_failure` (when given), in target order.
ExportResult run_export(merrow_engine::Engine& engine, const merrow_engine::SessionView& view,
                        std::span<const ExportTarget> targets,
                        const std::optional<merrow_engine::SharedTrackRegistry>& registry,
                        bool allow_overwrite, const sync_core::CancelToken& cancel,
                        const ExportProgress& progress,
                        std::vector<std::filesystem::path>* written_before_failure = nullptr);

// The export job's failure text: the error, then the files already written, if any
// ("{error}; files already written: {path}, {path}").
inline constexpr std::string_view kExportPartlyWrittenText = "{}; files already written: {}";
std::string export_failure_text(const merrow_engine::EngineError& error,
                                std::span<const std::filesystem::path> written);

// One audio file for the bounce job: the same checks as a one-target run_export, the
// settings given (absent: the target's, then the project's), progress as frames written over
// the buffer's frames. The levels of the file written.
std::expected<ExportLevels, merrow_engine::EngineError> bounce_audio_target(
    merrow_engine::Engine& engine, const merrow_engine::SessionView& view,
    const ExportTarget& target, const std::optional<merrow_engine::ExportSettings>& settings,
    const std::optional<merrow_engine::SharedTrackRegistry>& registry, bool allow_overwrite,
    const sync_core::CancelToken& cancel, const ExportProgress& progress);

// The overview of the source file at `path` in `bins` bins (1..=65536, kWaveformBinsText),
// read through the engine's provider without keeping its samples. A source that declares
// its frame count is read once; one that does not is counted first and opened again, and a
// description that differs between the two opens fails with kWaveformChangedText. No
// channels: kWaveformNoChannelsText. The readers' failures and Cancelled pass through.
std::expected<merrow_engine::Waveform, merrow_engine::EngineError> source_waveform(
    const merrow_engine::Engine& engine, const std::filesystem::path& path, std::uint64_t bins,
    const sync_core::CancelToken& cancel);

}  // namespace merrow
