/*
 * Turns export targets into files. Settings are made explicit, destinations checked and plug-in
 * inserts captured before anything is rendered; then each target is rendered, resampled if its
 * rate differs, encoded and written. run_export does this for a list in order and stops at the
 * first failure, while bounce_audio_target does it for one audio target and returns its levels.
 * Both must go through normalised_targets first, because the later steps dereference
 * target.settings without a test. The remaining functions build stem targets, file names and the
 * text for a partly finished export.
 */
#include "merrow-app/export.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>
#include <utility>

#include "codec-core/audio_export.hpp"
#include "codec-core/encode_progress.hpp"
#include "export_inserts.hpp"
#include "merrow-engine/api/project_render.hpp"
#include "merrow-engine/document/project_lookup.hpp"
#include "merrow-engine/service/analysis_artifacts.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "project-core/files/io_error.hpp"
#include "resample-core/resample/convert.hpp"

namespace merrow {

namespace me = merrow_engine;
namespace fs = std::filesystem;

namespace {

me::EngineError export_invalid(std::string_view text) {
  return me::EngineError::invalid_input(std::string(text));
}

// Takes an unsigned char so that UTF-8 bytes from 0x80 up compare as large values and are not
// taken for control characters.
bool is_control(unsigned char c) noexcept { return c < 0x20 || c == 0x7f; }

// The settings a target is written with: its own, else the project's, rate 0 meaning the
// project's render rate.
me::ExportSettings effective_settings(const me::Project& project, const ExportTarget& target) {
  me::ExportSettings settings = target.settings ? *target.settings : project.export_settings;
  // With rate 0 and a project rate of 48000 the settings leave here with 48000, so the destination
  // check and the render work from the same number.
  if (settings.sample_rate == 0) settings.sample_rate = project.render.sample_rate;
  return settings;
}

// The targets as the checks see them: trailing separators gone, settings made explicit.
std::vector<ExportTarget> normalised_targets(const me::Project& project,
                                             std::span<const ExportTarget> targets) {
  std::vector<ExportTarget> out;
  out.reserve(targets.size());
  for (const ExportTarget& target : targets) {
    // The caller's targets stay as they were. Order and count are kept, which run_export needs to
    // pair checked[i] with destinations[i].
    ExportTarget copy = target;
    copy.path = without_trailing_separators(target.path);
    copy.settings = effective_settings(project, target);
    out.push_back(std::move(copy));
  }
  return out;
}

// Taken by value so the wrapped codec or file error can be moved out. Only the member that belongs
// to the kind is read; Io leaves the switch for the final return.
me::EngineError from_export_error(codec_core::ExportError error) {
  switch (error.kind) {
    case codec_core::ExportErrorKind::Cancelled:
      return me::EngineError::cancelled();
    case codec_core::ExportErrorKind::Codec:
      return me::EngineError::from(std::move(error.codec));
    case codec_core::ExportErrorKind::Io:
      break;
  }
  return me::EngineError::from(std::move(error.io));
}

std::uint64_t channels_of(const pcm_core::AudioBuffer& pcm) noexcept {
  // Never 0, since export_audio_target divides by it.
  return std::max<std::uint64_t>(1, pcm.layout.channel_count());
}

// The levels of `pcm` written with `format`: an integer file holds at most full scale.
ExportLevels export_written_levels(const pcm_core::AudioBuffer& pcm, codec_core::AudioExportFormat format) noexcept {
  // Counts single samples, not frames, and skips NaN and infinity so they cannot spoil the peak.
  // Samples 0.5, -1.25 and 1.0 give peak 1.25 and clipped 1, as exactly 1.0 does not count. In an
  // integer format the peak is then reported as 1.0, while clipped stays 1.
  ExportLevels levels;
  for (const float v : pcm.samples) {
    const double a = std::abs(static_cast<double>(v));
    if (!std::isfinite(a)) continue;
    levels.peak = std::max(levels.peak, a);
    if (a > 1.0) ++levels.clipped;
  }
  if (format != codec_core::AudioExportFormat::WavFloat) levels.peak = std::min(levels.peak, 1.0);
  return levels;
}

// One rendered buffer to its file at the output rate (0: the buffer's own).
std::expected<ExportLevels, me::EngineError> write_export_pcm(const me::Engine& engine,
                                                      const pcm_core::AudioBuffer& pcm,
                                                      const codec_core::AudioExportRequest& request,
                                                      std::uint32_t rate, bool replace,
                                                      const sync_core::CancelToken& cancel,
                                                      const codec_core::EncodeProgress& progress) {
  if (sync_core::is_cancelled(cancel)) return std::unexpected(me::EngineError::cancelled());
  if (auto valid = pcm_core::validate_pcm(pcm); !valid) {
    return std::unexpected(me::EngineError::from(valid.error()));
  }
  // Declared outside the branch because `out` below refers to it until the levels are measured.
  std::optional<pcm_core::AudioBuffer> converted;
  if (rate != 0 && rate != pcm.sample_rate) {
    // The plan's value is not used; only its refusal matters, and it comes before the conversion
    // is run.
    if (auto planned = me::plan_output_resample(engine, pcm, pcm.frames(), rate); !planned) {
      return std::unexpected(std::move(planned.error()));
    }
    auto result = resample_core::convert_sample_rate(pcm, rate);
    if (!result) return std::unexpected(me::EngineError::from(std::move(result.error())));
    converted = std::move(*result);
  }
  const pcm_core::AudioBuffer& out = converted ? *converted : pcm;
  auto written = codec_core::export_audio_to_path(request, out, replace, cancel, progress);
  if (!written) return std::unexpected(from_export_error(std::move(written.error())));
  // Measured on the buffer that was encoded, after any resampling, since a rate change can lift
  // peaks above those of the rendered mix.
  return export_written_levels(out, request.format);
}

// Renders one audio target and writes it to `destination` (already checked).
std::expected<ExportLevels, me::EngineError> export_audio_target(
    me::Engine& engine, const me::SessionView& view, const ExportTarget& target,
    const me::ExportSettings& settings, const std::optional<me::InsertSource>& inserts,
    const fs::path& destination, bool allow_overwrite, const sync_core::CancelToken& cancel,
    const codec_core::EncodeProgress& progress) {
  if (sync_core::is_cancelled(cancel)) return std::unexpected(me::EngineError::cancelled());
  const std::uint32_t project_rate = view.status.project->render.sample_rate;
  // Both callers pass settings from effective_settings, so a 0 here means the project's own rate
  // is 0 as well, and the range check below decides on it.
  const std::uint32_t rate = settings.sample_rate != 0 ? settings.sample_rate : project_rate;
  if (rate < me::kMinProjectSampleRate || rate > me::kMaxProjectSampleRate) {
    return std::unexpected(export_invalid(me::kExportRateText));
  }

  std::expected<me::ProjectRenderOutput, me::EngineError> rendered;
  // A selection delivered at another rate needs both rates at render time, so it has its own path.
  // Everything else is mixed first, and write_export_pcm resamples it. That function compares the
  // mix's own sample rate with the target's, so a mix that already has the output rate is not
  // converted again.
  if (rate != project_rate && target.request.range) {
    rendered = me::deliver_selection(engine, view, target.request, project_rate, rate, inserts, cancel);
  } else {
    rendered = me::render_project_mix(engine, view, target.request, std::nullopt,
                                      inserts ? *inserts : me::InsertSource{}, cancel);
  }
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  // The converted start is not used further. The call is made for its error, which stops the
  // export before a file is written.
  if (auto start = me::convert_position_to_rate(rendered->start, project_rate, rate); !start) {
    return std::unexpected(std::move(start.error()));
  }

  codec_core::AudioExportRequest request;
  request.destination = destination;
  request.format = settings.format.encoding;
  request.dither = settings.dither;
  // The seed is worked out from the mix as rendered, before write_export_pcm may change its rate:
  // 96000 samples in 2 channels count as 48000 frames. Without dither the seed is left alone.
  if (request.dither.tpdf) {
    const pcm_core::AudioBuffer& mix = rendered->mix;
    request.dither.seed = target_dither_seed(settings.dither.seed, channels_of(mix),
                                             mix.samples.size() / channels_of(mix));
  }
  return write_export_pcm(engine, rendered->mix, request, rate, allow_overwrite, cancel, progress);
}

// The sink keeps a reference to `progress`, not a copy, so the caller's object must outlive it.
// That holds here because both callers use the sink only while their own `progress` parameter is
// alive. With no callback the sink is empty.
codec_core::ProgressSink sink_of(const ExportProgress& progress) {
  if (!progress) return {};
  return [&progress](std::uint32_t, double fraction) { progress(static_cast<float>(fraction)); };
}

void report(const ExportProgress& progress, double fraction) {
  if (progress) progress(static_cast<float>(std::min(fraction, 1.0)));
}

}  // namespace

std::string_view export_extension(std::uint8_t encoding) noexcept {
  // Codes 0 to 2 are WAV and everything from 3 up is FLAC. A new encoding has to fit this split,
  // or stems get the wrong extension.
  return encoding >= 3 ? "flac" : "wav";
}

me::ExportSettings export_settings_for(const ExportChoices& choices) noexcept {
  // Capped before the cast so the enum gets no value above 4: a choice of 9 becomes 4, which
  // export_extension also calls FLAC.
  const auto encoding = static_cast<codec_core::AudioExportFormat>(std::min<std::uint8_t>(choices.encoding, 4));
  me::ExportSettings settings;
  settings.sample_rate = choices.sample_rate;
  settings.format = me::ExportFormat::audio(encoding);
  // Float samples are not rounded to integer steps, so dither would only add noise; the request is
  // dropped for that format.
  if (choices.dither && encoding != codec_core::AudioExportFormat::WavFloat) {
    settings.dither = codec_core::Dither::triangular(kExportDitherSeed);
  }
  return settings;
}

// Makes one path component out of a free project name, working byte by byte: separators and
// control bytes become underscores, leading dots and spaces go, and the length is capped.
// "..My/Song" first becomes "..My_Song" and then "My_Song". The steps run in this order so that
// the cap applies to the cleaned name.
std::string file_stem_for_project(std::string_view project_name) {
  std::string name;
  name.reserve(project_name.size());
  for (char ch : project_name) {
    const auto c = static_cast<unsigned char>(ch);
    name.push_back(ch == '/' || ch == '\0' || is_control(c) ? '_' : ch);
  }
  const std::size_t first = name.find_first_not_of(". ");
  // When nothing but dots and spaces is found the whole name is erased, and the fallback name is
  // used at the end. Dropping a leading dot also keeps the file from being hidden on Unix-like
  // systems.
  name.erase(0, first == std::string::npos ? name.size() : first);
  if (name.size() > kMaxFileStemBytes) {
    // name[cut] is the first byte to be dropped. With a limit of 10 and a three-byte character at
    // bytes 9 to 11, byte 10 is a continuation, so cut moves to 9, the lead byte, and the stem
    // keeps 9 bytes.
    std::size_t cut = kMaxFileStemBytes;
    // Back off over UTF-8 continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  if (name.empty() || name == "." || name == "..") return std::string(kUntitledFileName);
  return name;
}

fs::path without_trailing_separators(const fs::path& path) {
  // One character is always left, so the root "/" survives, while "/out/mix.wav//" becomes
  // "/out/mix.wav".
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

std::uint64_t target_dither_seed(std::uint64_t seed, std::uint64_t channels,
                                 std::uint64_t frames) noexcept {
  // The engine's stride rule, advanced by the target's whole sample count.
  return me::export_dither_seed(seed, channels, frames);
}

std::expected<std::vector<ExportTarget>, me::EngineError> stem_export_targets(
    const me::Project& project, const me::ClipId& clip_id, const fs::path& folder,
    const me::ExportSettings& settings) {
  const me::ClipOnTrack found = me::find_clip_on_track(project, clip_id);
  const me::Clip* clip = found.clip;
  const me::Track* owner = found.track;
  if (clip == nullptr) return std::unexpected(export_invalid(kStemClipMissingText));

  std::error_code ec;
  // Resolves symbolic links and requires the folder to exist, so a missing folder fails here. The
  // result is what each stem's parent is compared with.
  const fs::path chosen = fs::canonical(folder, ec);
  if (ec) return std::unexpected(me::EngineError::from(project_core::io_error_from_code(ec)));

  const std::string stem = file_stem_for_project(project.name);
  const std::string ext(export_extension(static_cast<std::uint8_t>(settings.format.encoding)));
  std::vector<ExportTarget> targets;
  targets.reserve(clip->voices.size() + 1);
  auto add = [&](std::string file_name, std::optional<std::uint64_t> voice)
      -> std::expected<void, me::EngineError> {
    // The target keeps the folder as the caller gave it; the canonical form serves only for the
    // comparison.
    const fs::path joined = folder / file_name;
    const fs::path parent = fs::canonical(joined.parent_path(), ec);
    if (ec) return std::unexpected(me::EngineError::from(project_core::io_error_from_code(ec)));
    // A file name holding a separator would change the parent or the last component, so both are
    // compared. This keeps every stem directly inside the chosen folder.
    if (parent != chosen || joined.filename() != fs::path(file_name)) {
      return std::unexpected(export_invalid(kStemOutsideFolderText));
    }
    ExportTarget target;
    target.request.track = owner->id;
    target.request.clip = clip->id;
    target.request.voice = voice;
    // A request names either a voice or the lead alone, never both.
    target.request.lead_only = !voice.has_value();
    target.settings = settings;
    target.path = joined;
    targets.push_back(std::move(target));
    return {};
  };
  if (auto lead = add(stem + "-lead." + ext, std::nullopt); !lead) return std::unexpected(lead.error());
  for (std::size_t i = 0; i < clip->voices.size(); ++i) {
    // The number in the name is the position in the clip counted from 1, while the request uses
    // the voice's id. Reordering the voices therefore changes which file a voice goes to.
    auto voice = add(stem + "-harmony-" + std::to_string(i + 1) + "." + ext, clip->voices[i].id);
    if (!voice) return std::unexpected(voice.error());
  }
  return targets;
}

// Writes the targets one after another and returns their paths. Files finished before a failure or
// a cancellation stay on disk; their paths go to `written_before_failure` if it is given. The
// checks ahead of the loop return without touching that vector, since nothing has been written by
// then.
ExportResult run_export(me::Engine& engine, const me::SessionView& view,
                        std::span<const ExportTarget> targets,
                        const std::optional<me::SharedTrackRegistry>& registry,
                        bool allow_overwrite, const sync_core::CancelToken& cancel,
                        const ExportProgress& progress, std::vector<fs::path>* written_before_failure) {
  if (targets.empty() || targets.size() > me::kMaxExportOutputs) {
    return std::unexpected(export_invalid(me::kExportCountText));
  }
  if (!view.status.project) return std::unexpected(export_invalid(me::kUnknownTrackOrClipText));
  const me::Project& project = *view.status.project;
  const std::vector<ExportTarget> checked = normalised_targets(project, targets);
  // All destinations are checked before the first render, so a bad third target does not leave the
  // first two files behind.
  auto destinations = me::validate_export_outputs(project, checked, allow_overwrite);
  if (!destinations) return std::unexpected(std::move(destinations.error()));

  const bool any_audio = std::any_of(checked.begin(), checked.end(), [](const ExportTarget& t) {
    return t.settings->format.kind == me::ExportFormat::Kind::Audio;
  });
  std::optional<me::InsertSource> inserts;
  // An export of MIDI targets alone skips the capture, so a plug-in failure cannot stop it.
  // `inserts` also stays empty when there is no registry.
  if (any_audio) {
    auto captured = capture_export_inserts(registry, project);
    if (!captured) return std::unexpected(std::move(captured.error()));
    inserts = std::move(*captured);
  }

  const std::size_t n = checked.size();
  const codec_core::ProgressSink sink = sink_of(progress);
  std::vector<fs::path> written;
  written.reserve(n);
  // Moves the list of written paths out, so the loop must return straight after calling it.
  const auto failed = [&](me::EngineError error) -> ExportResult {
    if (written_before_failure != nullptr) *written_before_failure = std::move(written);
    return std::unexpected(std::move(error));
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (sync_core::is_cancelled(cancel)) return failed(me::EngineError::cancelled());
    // Each target owns an equal share of the bar, and 0.3 of that share is shown before its render
    // begins. With four targets the second starts at 1.3 / 4 = 0.325 and ends at 2 / 4 = 0.5.
    report(progress, (static_cast<double>(i) + 0.3) / static_cast<double>(n));
    ExportTarget target = checked[i];
    // From here on the path is the one the check returned for this index, not the one the caller
    // passed.
    target.path = (*destinations)[i];
    if (target.settings->format.kind == me::ExportFormat::Kind::Midi) {
      auto done = me::export_midi_output(view, target, allow_overwrite, cancel);
      if (!done) return failed(std::move(done.error()));
    } else {
      auto done = export_audio_target(engine, view, target, *target.settings, inserts, target.path,
                                      allow_overwrite, cancel,
                                      codec_core::EncodeProgress::multi_file(sink, i, n));
      if (!done) return failed(std::move(done.error()));
    }
    // Added only once the target has succeeded, so a file that failed midway is not listed as
    // written.
    written.push_back(std::move(target.path));
    report(progress, static_cast<double>(i + 1) / static_cast<double>(n));
  }
  return written;
}

// With no finished files the error stands alone; otherwise the paths are joined with commas and
// put after it in the argument list.
std::string export_failure_text(const me::EngineError& error, std::span<const fs::path> written) {
  if (written.empty()) return error.display();
  std::string names;
  for (const fs::path& path : written) {
    if (!names.empty()) names += ", ";
    names += path.string();
  }
  // fmt::runtime puts off checking the format string until the call, so a change to that text must
  // still fit two arguments: the error, then the names.
  return fmt::format(fmt::runtime(kExportPartlyWrittenText), error.display(), names);
}

std::expected<ExportLevels, me::EngineError> bounce_audio_target(
    me::Engine& engine, const me::SessionView& view, const ExportTarget& target,
    const std::optional<me::ExportSettings>& settings,
    const std::optional<me::SharedTrackRegistry>& registry, bool allow_overwrite,
    const sync_core::CancelToken& cancel, const ExportProgress& progress) {
  if (!view.status.project) return std::unexpected(export_invalid(me::kUnknownTrackOrClipText));
  const me::Project& project = *view.status.project;
  ExportTarget given = target;
  // Replaced before normalising, so a rate of 0 in the override also becomes the project's rate.
  if (settings) given.settings = *settings;
  // One target goes in and one comes out, which is why front() can be used without a test below.
  std::vector<ExportTarget> checked = normalised_targets(project, std::span(&given, 1));
  // Refused before destinations are checked or plug-ins captured, because only an audio render has
  // levels to return.
  if (checked.front().settings->format.kind != me::ExportFormat::Kind::Audio) {
    return std::unexpected(export_invalid(kBounceNeedsAudioText));
  }
  auto destinations = me::validate_export_outputs(project, checked, allow_overwrite);
  if (!destinations) return std::unexpected(std::move(destinations.error()));
  auto inserts = capture_export_inserts(registry, project);
  if (!inserts) return std::unexpected(std::move(inserts.error()));
  return export_audio_target(engine, view, checked.front(), *checked.front().settings, *inserts,
                             destinations->front(), allow_overwrite, cancel,
                             codec_core::EncodeProgress::single_file(sink_of(progress)));
}

}  // namespace merrow
