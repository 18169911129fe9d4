/*
 * Writes a session's project to disk as audio or MIDI files. A batch enters through
 * export_project, which checks the whole list of outputs before writing the first and then hands
 * each one in turn to the MIDI or the audio path. The audio path renders the mix at the project
 * rate, except that a ranged request at another rate goes through deliver_selection, which renders
 * a wider stretch and resamples it to the frames wanted. The cancel token travels down both paths,
 * and a cancel comes back as an EngineError like other failures.
 */
#include "merrow-engine/api/delivery.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "merrow-engine/service/analysis_artifacts.hpp"
#include "merrow-engine/service/midi_render.hpp"
#include "project-core/files/atomic_output.hpp"
#include "project-core/files/io_error.hpp"
#include "resample-core/resample/window.hpp"

namespace merrow_engine {

namespace {

namespace fs = std::filesystem;

EngineError delivery_invalid(std::string_view text) {
  return EngineError::invalid_input(std::string(text));
}

// "." and ".." name a folder, not a file.
bool has_file_name(const fs::path& path) {
  const fs::path name = path.filename();
  return !name.empty() && name != "." && name != "..";
}

// Resolves only the folder, which must exist, so the file itself may still be missing. A bare name
// such as "mix.wav" has an empty parent, which fs::canonical would refuse, so "." stands in for
// it. Different spellings of one folder then give equal results, which the comparisons in
// validate_export_outputs rely on.
std::expected<fs::path, EngineError> canonical_destination(const fs::path& path) {
  fs::path directory = path.parent_path();
  if (directory.empty()) directory = ".";
  std::error_code ec;
  fs::path canonical = fs::canonical(directory, ec);
  if (ec) return std::unexpected(EngineError::from(project_core::io_error_from_code(ec)));
  return canonical / path.filename();
}

// The forms under which a file of the project may be reached: its recorded path and, when
// it exists, the path with every link resolved.
bool names_same_file(const fs::path& recorded, const fs::path& destination) {
  if (recorded == destination) return true;
  std::error_code ec;
  // The error code overload reports a missing file without throwing; such a file simply does not
  // match.
  const fs::path resolved = fs::canonical(recorded, ec);
  return !ec && resolved == destination;
}

// A replacing export must not overwrite the recordings or MIDI guides the project refers to.
std::expected<void, EngineError> check_not_an_original(const Project& project,
                                                       const fs::path& destination) {
  for (const AudioAsset& asset : project.assets) {
    if (names_same_file(asset.path, destination)) {
      return std::unexpected(delivery_invalid(kExportReplacesAssetText));
    }
  }
  for (const Track& track : project.tracks) {
    for (const Clip& clip : track.clips) {
      // Only a MIDI guide carries a path of its own. A vocal guide names an asset, and the loop
      // above has already compared the assets.
      if (!clip.reference) continue;
      const auto* midi = std::get_if<MidiReference>(&clip.reference->source);
      if (midi != nullptr && names_same_file(midi->path, destination)) {
        return std::unexpected(delivery_invalid(kExportReplacesMidiReferenceText));
      }
    }
  }
  return {};
}

std::expected<void, EngineError> check_absent(const fs::path& destination) {
  struct stat st {};
  // lstat does not follow links, so a dangling link counts as present, where stat would answer
  // ENOENT. Only ENOENT means the place is free; an unreadable folder, for instance, is reported
  // as an error.
  if (::lstat(destination.c_str(), &st) == 0) {
    return std::unexpected(EngineError::from(project_core::io_error(
        project_core::IoErrorKind::AlreadyExists,
        std::string(kExportExistsPrefix) + destination.string())));
  }
  if (errno == ENOENT) return {};
  return std::unexpected(EngineError::from(project_core::io_error_from_errno(errno)));
}

// The output's own settings win over the project's. The result refers into one of the two
// arguments, so both must outlive it.
const ExportSettings& effective_settings(const Project& project, const ExportOutput& output) {
  return output.settings ? *output.settings : project.export_settings;
}

MidiRenderOptions midi_options(const ProjectRenderRequest& request) {
  MidiRenderOptions options;
  // A request without a range leaves the option unset, so export_midi can tell it from an explicit
  // span.
  if (request.range) options.range = SampleSpan{request.range->start, request.range->end};
  options.track = request.track;
  options.clip = request.clip;
  options.voice = request.voice;
  options.source = request.source;
  options.lead_only = request.lead_only;
  return options;
}

}  // namespace

std::expected<void, EngineError> export_midi_output(const SessionView& view,
                                                    const ExportOutput& output, bool replace,
                                                    const sync_core::CancelToken& cancel) {
  MidiExportSettings settings;
  settings.tempo = output.tempo;
  // A pulse count past the file's 15 bits wraps negative, which the tempo map refuses.
  settings.ticks_per_quarter = static_cast<std::int16_t>(output.ppq);
  // The whole file is built in memory first, so a failed or cancelled render never reaches the
  // destination path.
  auto bytes = export_midi(view, midi_options(output.request), settings, cancel);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto written = project_core::write_bytes_atomic(output.path, *bytes, replace, cancel,
                                                  project_core::OutputAccess::Shared);
  if (!written) return std::unexpected(EngineError::from(std::move(written.error())));
  return {};
}

namespace {

// A window error covers both cancellation and a resampling failure; callers need the two kept
// apart.
EngineError from_window(resample_core::ResampleWindowError error) {
  if (error.kind == resample_core::ResampleWindowErrorKind::Cancelled) return EngineError::cancelled();
  return EngineError::from(std::move(error.resample));
}

}  // namespace

// Shifts the seed by the count of samples, over all channels, that come before start_frame. With 2
// channels and start frame 1000 the shift is 2000 strides, and at frame 0 the seed is unchanged.
// The unsigned arithmetic wraps instead of overflowing.
std::uint64_t export_dither_seed(std::uint64_t seed, std::uint64_t channels,
                                 std::uint64_t start_frame) noexcept {
  return seed + kDitherSeedStride * (channels * start_frame);
}

// Goes through the outputs in order and stops at the first fault, without writing anything. On
// success the resolved destinations come back in the order of the outputs.
std::expected<std::vector<fs::path>, EngineError> validate_export_outputs(
    const Project& project, std::span<const ExportOutput> outputs, bool replace) {
  if (outputs.empty() || outputs.size() > kMaxExportOutputs) {
    return std::unexpected(delivery_invalid(kExportCountText));
  }
  std::vector<fs::path> destinations;
  destinations.reserve(outputs.size());
  for (const ExportOutput& output : outputs) {
    if (auto valid = validate_export_settings(effective_settings(project, output)); !valid) {
      return std::unexpected(EngineError::from(std::move(valid.error())));
    }
    // Start equal to end selects nothing. A request with no range at all passes this check.
    if (output.request.range && output.request.range->start == output.request.range->end) {
      return std::unexpected(delivery_invalid(kExportEmptySelectionText));
    }
    // Has to come before the path is resolved, since canonical_destination appends the last
    // component as it stands.
    if (!has_file_name(output.path)) {
      return std::unexpected(delivery_invalid(kExportNoFileNameText));
    }
    auto destination = canonical_destination(output.path);
    if (!destination) return std::unexpected(std::move(destination.error()));
    // Compared after resolving, so two spellings of one file are caught and a later output cannot
    // overwrite an earlier one. The linear search stays small because kMaxExportOutputs bounds the
    // list.
    if (std::find(destinations.begin(), destinations.end(), *destination) != destinations.end()) {
      return std::unexpected(delivery_invalid(kExportPathsDistinctText));
    }
    // When replacing, an existing file is fine unless the project refers to it. Otherwise any
    // existing file is refused, which covers the project's own files too.
    if (replace) {
      if (auto original = check_not_an_original(project, *destination); !original) {
        return std::unexpected(std::move(original.error()));
      }
    } else if (auto absent = check_absent(*destination); !absent) {
      return std::unexpected(std::move(absent.error()));
    }
    destinations.push_back(std::move(*destination));
  }
  return destinations;
}

std::expected<std::vector<fs::path>, EngineError> export_project(
    Engine& engine, const SessionView& view, std::span<const ExportOutput> outputs,
    const std::optional<ExportInsertSource>& captures, bool replace,
    const sync_core::CancelToken& cancel) {
  if (!view.status.project) return std::unexpected(delivery_invalid(kUnknownTrackOrClipText));
  const Project& project = *view.status.project;
  // Checking the full list first means a bad third output stops the batch before the first file is
  // written. The resolved paths are used only for this check; the writers below get each path as
  // the caller gave it.
  if (auto valid = validate_export_outputs(project, outputs, replace); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  std::vector<fs::path> written;
  written.reserve(outputs.size());
  for (const ExportOutput& output : outputs) {
    // A cancel or failure from here on returns only the error. Files finished in earlier rounds
    // are not removed.
    if (sync_core::is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
    const ExportSettings& settings = effective_settings(project, output);
    std::expected<void, EngineError> done;
    // MIDI takes its tempo and pulse count from the output itself, so the sample rate, dither and
    // captures matter only to the audio branch.
    if (settings.format.kind == ExportFormat::Kind::Midi) {
      done = export_midi_output(view, output, replace, cancel);
    } else {
      OutputDescription description;
      description.dither = settings.dither;
      description.path = output.path;
      description.sample_rate = settings.sample_rate;
      description.format = settings.format.encoding;
      done = export_audio_output(engine, view, output.request, description, captures, replace, cancel);
    }
    if (!done) return std::unexpected(std::move(done.error()));
    written.push_back(output.path);
  }
  return written;
}

std::expected<void, EngineError> export_audio_output(Engine& engine, const SessionView& view,
                                                     const ProjectRenderRequest& request,
                                                     const OutputDescription& output,
                                                     const std::optional<ExportInsertSource>& captures,
                                                     bool replace,
                                                     const sync_core::CancelToken& cancel) {
  if (sync_core::is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
  if (!view.status.project) return std::unexpected(delivery_invalid(kUnknownTrackOrClipText));
  const std::uint32_t project_rate = view.status.project->render.sample_rate;
  // Zero asks for the project rate: 0 in a 48000 Hz project gives 48000. The limits are checked on
  // the rate that results, so they hold for both sources.
  const std::uint32_t rate = output.sample_rate != 0 ? output.sample_rate : project_rate;
  if (rate < kMinProjectSampleRate || rate > kMaxProjectSampleRate) {
    return std::unexpected(delivery_invalid(kExportRateText));
  }
  InsertSource inserts;
  if (captures) {
    // Works on a copy, because the mode is changed for export and the caller's captures are const.
    inserts = *captures;
    inserts.mode = InsertMode::Export;
  }

  std::expected<ProjectRenderOutput, EngineError> rendered;
  // Only a range at a different rate needs the windowed conversion. In the other cases the mix is
  // rendered directly and the writer is told the wanted rate.
  if (rate != project_rate && request.range) {
    rendered = deliver_selection(engine, view, request, project_rate, rate,
                                 captures ? std::optional<InsertSource>(inserts) : std::nullopt,
                                 cancel);
  } else {
    rendered = render_project_mix(engine, view, request, std::nullopt, inserts, cancel);
  }
  if (!rendered) return std::unexpected(std::move(rendered.error()));

  // The render's start is counted in project frames, but the seed must follow frames of the output
  // file. A start of 96000 at 48000 Hz becomes 88200 at 44100 Hz.
  auto start = convert_position_to_rate(rendered->start, project_rate, rate);
  if (!start) return std::unexpected(std::move(start.error()));
  const std::uint64_t channels = rendered->mix.channel_count();
  codec_core::Dither dither = output.dither;
  dither.seed = export_dither_seed(dither.seed, channels, *start);

  RenderedAudioOutput description;
  description.format = output.format;
  description.dither = dither;
  description.sample_rate = rate;
  return write_rendered_audio(engine, rendered->mix, description, replace, cancel, output.path);
}

// Renders at the project rate over enough input for the resampler, then converts just the selected
// output frames. In the result the mix is at output_rate, while start and end are still in project
// frames, as export_audio_output expects.
std::expected<ProjectRenderOutput, EngineError> deliver_selection(
    Engine& engine, const SessionView& view, const ProjectRenderRequest& request,
    std::uint32_t project_rate, std::uint32_t output_rate,
    const std::optional<InsertSource>& inserts, const sync_core::CancelToken& cancel) {
  if (!view.status.project) return std::unexpected(delivery_invalid(kUnknownTrackOrClipText));
  auto selection = select_render_clips(*view.status.project, request);
  if (!selection) return std::unexpected(std::move(selection.error()));
  const FrameSpan64 selected{selection->start, selection->end};

  // Both edges are converted as positions on the timeline, not as a start and a length. Selections
  // 0 to 1000 and 1000 to 2000 therefore share one converted edge and meet without a gap or
  // overlap.
  auto converted_start = convert_position_to_rate(selected.start, project_rate, output_rate);
  if (!converted_start) return std::unexpected(std::move(converted_start.error()));
  auto converted_end = convert_position_to_rate(selected.end, project_rate, output_rate);
  if (!converted_end) return std::unexpected(std::move(converted_end.error()));
  const std::uint64_t out_start = *converted_start;
  // Keeps the end from falling before the start, since the unsigned subtraction below would wrap
  // to a huge length.
  const std::uint64_t out_end = std::max(*converted_end, out_start);

  const std::uint64_t ceiling = engine.settings().memory_ceiling_bytes;
  // Counts 8 bytes per output frame, so 441000 frames need 3528000 bytes. The 128-bit product
  // cannot overflow before the comparison, and a refusal comes before any rendering is done.
  const pcm_core::u128 needed = pcm_core::u128{out_end - out_start} * 8;
  if (needed > ceiling) return std::unexpected(EngineError::import_limit(needed, ceiling));

  // The input length given is the later of last_end and the selection's end, so the selection
  // never reaches past it.
  auto plan = resample_core::rescale_window_to_rate(
      project_rate, std::max(selection->last_end, selected.end), output_rate, out_start, out_end);
  if (!plan) {
    return std::unexpected(EngineError::from(resample_core::ResampleWindowError(std::move(plan.error()))));
  }
  FrameSpan64 render_range = selected;
  // The plan can only widen the range. A selection of 48000 to 96000 with planned input 47900 to
  // 96100 renders the latter; an empty planned input leaves the selection as it is.
  if (plan->clamped_input_start < plan->clamped_input_end) {
    render_range.start = std::min(plan->clamped_input_start, selected.start);
    render_range.end = std::max(plan->clamped_input_end, selected.end);
  }

  ProjectRenderRequest wide = request;
  wide.range = render_range;
  const InsertSource none;
  // The wide range decides what is rendered, and the true selection is passed beside it so the
  // added margins can be told apart.
  auto rendered = render_project_mix(engine, view, wide, selected, inserts ? *inserts : none, cancel);
  if (!rendered) return std::unexpected(std::move(rendered.error()));

  // The mix begins at render_range.start, so that offset is needed to line up the plan's input
  // positions with the mix's frames.
  auto converted = resample_core::resample_window(*plan, rendered->mix, render_range.start, cancel);
  if (!converted) return std::unexpected(from_window(std::move(converted.error())));
  rendered->mix = std::move(*converted);
  // Puts back the selection's edges in place of the widened ones. The dither seed is derived from
  // start, so the margin must not leak into it.
  rendered->start = selected.start;
  rendered->end = selected.end;
  return rendered;
}

}  // namespace merrow_engine
