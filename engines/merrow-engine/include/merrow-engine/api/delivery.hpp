// Export delivery: up to 128 files from one session view in one call, audio (WAV, FLAC, at
// the project's or another rate) and the melody as a Standard MIDI File, each naming its own
// part of the project, settings and destination.
//
// Every output is validated before anything is rendered; then the outputs are rendered and
// written one by one, each through an atomic output file. Files finished before a later
// output fails stay on disk. With the replace flag an existing destination is replaced,
// except the project's own recordings and MIDI reference files, which are never overwritten.
//
// deliver_selection (a range rendered at the project rate with the converter's support
// around it, then converted) also serves the application's own export jobs.
//
// Threads: the caller's job thread and the render pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "codec-core/audio_export.hpp"
#include "codec-core/pcm_quantize.hpp"
#include "merrow-engine/api/project_render.hpp"
#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/document/project_settings.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/domain/project_session.hpp"
#include "merrow-engine/service/render/mixdown.hpp"
#include "merrow-engine/service/render/selection.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

inline constexpr std::string_view kExportCountText = "export needs 1 to 128 output files";
inline constexpr std::string_view kExportEmptySelectionText =
    "export selection must have positive length";
inline constexpr std::string_view kExportNoFileNameText = "export path needs a filename";
inline constexpr std::string_view kExportPathsDistinctText = "export paths must be distinct";
inline constexpr std::string_view kExportRateText =
    "output sample rate must be between 8000 and 192000 Hz";
inline constexpr std::string_view kExportReplacesAssetText =
    "export output would replace an original audio asset";
inline constexpr std::string_view kExportReplacesMidiReferenceText =
    "export output would replace an original MIDI reference";
// Followed by the canonical destination; an Io error of the kind AlreadyExists.
inline constexpr std::string_view kExportExistsPrefix = "export destination already exists: ";

inline constexpr std::size_t kMaxExportOutputs = 128;
// Added to the dither seed once per channel and frame of the output's start.
inline constexpr std::uint64_t kDitherSeedStride = 0x3c6ef372fe94f82aULL;

// One requested file.
struct ExportOutput {
  ProjectRenderRequest request;
  std::optional<ExportSettings> settings;  // absent: the project's export settings
  std::filesystem::path path;
  std::uint32_t tempo = 500000;  // MIDI only: microseconds per quarter note
  std::uint16_t ppq = 960;       // MIDI only: pulses per quarter note
};

// What the audio writer gets for one output.
struct OutputDescription {
  codec_core::Dither dither;  // mode and seed
  std::filesystem::path path;
  std::uint32_t sample_rate = 0;  // 0: the project's render rate
  codec_core::AudioExportFormat format = codec_core::AudioExportFormat::Wav24;
};

// Plug-in inserts captured for an offline export (run in insert mode Export).
using ExportInsertSource = InsertSource;

// The seed handed to the writer for an output starting at `start_frame` (at the output
// rate) with `channels` channels: seed + stride x (channels x start), wrapping.
std::uint64_t export_dither_seed(std::uint64_t seed, std::uint64_t channels,
                                 std::uint64_t start_frame) noexcept;

// The checks export_project makes before it renders anything, in its order: the count, the
// settings, ranges, file names, distinct canonical destinations, then existing destinations
// without `replace` or the project's originals with it. The canonical destinations, in
// output order.
std::expected<std::vector<std::filesystem::path>, EngineError> validate_export_outputs(
    const Project& project, std::span<const ExportOutput> outputs, bool replace);

// Validates every output (count, settings, ranges, paths, distinct canonical destinations,
// existing destinations without `replace`, originals of the project with it), then renders
// and writes them in order. Returns the paths as given, in output order.
std::expected<std::vector<std::filesystem::path>, EngineError> export_project(
    Engine& engine, const SessionView& view, std::span<const ExportOutput> outputs,
    const std::optional<ExportInsertSource>& captures, bool replace,
    const sync_core::CancelToken& cancel);

// Renders and writes one audio output. Output rate: the description's, else the project's
// (8000..=192000, else kExportRateText). A range at another rate goes through
// deliver_selection; anything else renders at the project rate and the writer converts.
std::expected<void, EngineError> export_audio_output(Engine& engine, const SessionView& view,
                                                     const ProjectRenderRequest& request,
                                                     const OutputDescription& output,
                                                     const std::optional<ExportInsertSource>& captures,
                                                     bool replace,
                                                     const sync_core::CancelToken& cancel);

// Writes one MIDI output: the melody of the output's request with its tempo and pulses per
// quarter note, replacing an existing file only with `replace`.
std::expected<void, EngineError> export_midi_output(const SessionView& view,
                                                    const ExportOutput& output, bool replace,
                                                    const sync_core::CancelToken& cancel);

// The request's range (required) rendered at `project_rate` with the converter's filter
// support on both sides and converted to `output_rate`. start, end, peak and overs are the
// selection's at the project rate; the mix is at the output rate. ImportLimit when the
// converted selection (8 bytes a frame) passes the memory ceiling; ResampleWindow for the
// plan, Resample for the conversion.
std::expected<ProjectRenderOutput, EngineError> deliver_selection(
    Engine& engine, const SessionView& view, const ProjectRenderRequest& request,
    std::uint32_t project_rate, std::uint32_t output_rate,
    const std::optional<InsertSource>& inserts, const sync_core::CancelToken& cancel);

}  // namespace merrow_engine
