/*
 * Turns recorded assets into decoded audio and then into pitch-aware sources for synthesis. An
 * asset is looked up in the session view, opened through its record, decoded under the engine's
 * memory ceiling and checked against the recorded geometry. prepare_source then combines that
 * audio with the contour from the pitch analysis. Both steps share the caches in engine.artifacts:
 * they look up a content key before doing work and store a result only after every check has
 * passed, so a failure or cancellation leaves no entry behind. Guides are opened on a separate
 * path that ends with a file path.
 */
#include "merrow-engine/service/source_decode.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "merrow-engine/document/cache_keys.hpp"
#include "merrow-engine/document/project_files_sources.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/service/source_reading.hpp"
#include "pcm-core/numeric.hpp"
#include "pitch-core/correction/pitch_contour.hpp"

namespace merrow_engine {


// The returned pointer refers into the view's project and is valid only while that project lives.
// Null stands for both no open project and an unknown id.
const AudioAsset* find_view_asset(const SessionView& view, const AssetId& asset) noexcept {
  if (view.status.project == nullptr) return nullptr;
  for (const AudioAsset& a : view.status.project->assets) {
    if (a.id == asset) return &a;
  }
  return nullptr;
}

// The path handed on is the one open_asset_source returned, not the one in the record, so later
// reads use the file that was actually accepted.
std::expected<OpenedSource, ProjectError> open_project_asset(const SessionView& view,
                                                             const AssetId& asset,
                                                             const sync_core::CancelToken& cancel) {
  const AudioAsset* record = find_view_asset(view, asset);
  if (record == nullptr) return std::unexpected(ProjectError::missing(uuid_text(asset.uuid)));
  auto path = open_asset_source(*record, record->path, cancel);
  if (!path) return std::unexpected(std::move(path.error()));
  return OpenedSource{asset, std::move(*path)};
}

// A vocal guide is an asset of the project and is opened like any other, keeping its asset id. A
// MIDI guide carries its own path and fingerprint and so has no id to report.
std::expected<OpenedGuide, ProjectError> open_guide_asset(const SessionView& view,
                                                          const ReferenceTrack& guide,
                                                          const sync_core::CancelToken& cancel) {
  if (const auto* vocal = std::get_if<VocalReference>(&guide.source)) {
    auto opened = open_project_asset(view, vocal->asset, cancel);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return OpenedGuide{GuideSourceKind::Vocal, std::move(opened->path), vocal->asset};
  }
  const auto& midi = std::get<MidiReference>(guide.source);
  auto path = open_guide_file(midi.path, midi.fingerprint, cancel);
  if (!path) return std::unexpected(std::move(path.error()));
  return OpenedGuide{GuideSourceKind::Midi, std::move(*path), std::nullopt};
}

// The memory ceiling from the settings becomes the decoder's byte limit. Only the audio is kept;
// the description read with it is dropped.
std::expected<pcm_core::AudioBuffer, EngineError> read_decoder_pcm(
    const Engine& engine, const OpenedSource& source, const sync_core::CancelToken& cancel) {
  auto decoder = engine.source_provider().open_source(source.path, engine);
  if (!decoder) return std::unexpected(std::move(decoder.error()));
  auto decoded =
      decode_source_pcm(**decoder, engine.settings().memory_ceiling_bytes, cancel);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return std::move(decoded->audio);
}

// Looks in decoded_pcm, then in live_sources, and opens the file only when both miss. The key is
// built from the fingerprint and the recorded rate, channels and frame count, so a change in any
// of these leads to a new entry.
std::expected<std::shared_ptr<const pcm_core::AudioBuffer>, EngineError> decode_source(
    Engine& engine, const SessionView& view, const AudioAsset& asset,
    const sync_core::CancelToken& cancel, const pitch_core::PitchProgress&) {
  auto key = hash_decode_key(kDecodeKeyTag, asset.fingerprint, asset.sample_rate, asset.channels,
                             asset.source_frames);
  if (!key) return std::unexpected(EngineError::from(std::move(key.error())));
  if (auto hit = engine.artifacts.decoded_pcm.get(*key)) return hit;
  if (auto live = engine.artifacts.live_sources.get(*key)) {
    // The cast is not checked at run time. It relies on live_sources holding an AudioBuffer under
    // every decode key, which is what the put at the end of this function stores.
    return std::static_pointer_cast<const pcm_core::AudioBuffer>(std::move(live));
  }

  auto opened = open_project_asset(view, asset.id, cancel);
  if (!opened) return std::unexpected(EngineError::from(std::move(opened.error())));
  auto audio = read_decoder_pcm(engine, *opened, cancel);
  if (!audio) return std::unexpected(std::move(audio.error()));
  // The file must still be the recorded one after it was read.
  auto reopened = open_project_asset(view, asset.id, cancel);
  // Only the success of the second open matters and its path is not used. A failure drops the
  // decoded audio before it can reach a cache.
  if (!reopened) return std::unexpected(EngineError::from(std::move(reopened.error())));

  const std::size_t channels = audio->channel_count();
  // The cache key was made from the recorded numbers, so audio of another shape must not be stored
  // under it.
  if (audio->sample_rate != asset.sample_rate || channels != asset.channels ||
      audio->frames() != asset.source_frames) {
    return std::unexpected(EngineError::invalid_input(std::string(kDecodedGeometryText)));
  }
  auto shared = std::make_shared<const pcm_core::AudioBuffer>(std::move(*audio));
  // Both stores receive the same shared buffer, so the samples exist once however many holders
  // there are.
  cache_decoded_source(engine.artifacts.decoded_pcm, *key, shared);
  engine.artifacts.live_sources.put(*key, shared);
  return shared;
}

// Estimates the bytes a cache entry holds: the PCM charge, 16 per contour point and 32 per epoch.
// Room for 1000 points and 500 epochs adds 16000 + 16000 = 32000. Capacity is used instead of size
// because reserved memory is held too, and saturating sums stay at the maximum instead of wrapping
// to a small charge.
std::uint64_t prepared_source_charge(const PreparedSource& prepared) noexcept {
  using pcm_core::saturating_add;
  using pcm_core::saturating_mul;
  const auto& source = prepared.source;
  std::uint64_t bytes = 0;
  if (source.pcm) bytes = pcm_charge(*source.pcm);
  if (source.contour) {
    bytes = saturating_add(bytes,
                           saturating_mul<std::uint64_t>(16, source.contour->points.capacity()));
  }
  for (const auto& region : source.regions) {
    bytes = saturating_add(bytes, saturating_mul<std::uint64_t>(32, region.epochs.capacity()));
  }
  return bytes;
}

std::expected<std::shared_ptr<const PreparedSource>, EngineError> prepare_source(
    Engine& engine, std::shared_ptr<const pcm_core::AudioBuffer> audio, const AudioAsset& asset,
    const std::shared_ptr<const AnalysisResult>& analysis, std::optional<FrameRange> window,
    const sync_core::CancelToken& cancel) {
  // A window over the full source is treated as no window, so 0..48000 of a 48000-frame asset
  // shares the whole-source entry instead of making a second one.
  if (window && window->start == 0 && window->end == asset.source_frames) window.reset();
  auto digests = memoized_input_digest(engine.artifacts, analysis);
  if (!digests) return std::unexpected(std::move(digests.error()));
  auto& section = engine.artifacts.prepared_sources;
  auto key = hash_prepared_key(kPreparedKeyTag, asset.fingerprint, digests->pitch, std::nullopt);
  if (!key) return std::unexpected(EngineError::from(std::move(key.error())));
  // The whole source is tried first even when a window was asked for, since it covers every
  // window. A caller must therefore accept a result that reaches beyond its window.
  if (auto whole = artifact_cache_get_prepared(section, *key)) return whole;
  if (window) {
    // From here `key` names the windowed entry, and the put at the end stores under whichever key
    // was set last.
    key = hash_prepared_key(kPreparedKeyTag, asset.fingerprint, digests->pitch, window);
    if (!key) return std::unexpected(EngineError::from(std::move(key.error())));
    if (auto hit = artifact_cache_get_prepared(section, *key)) return hit;
  }
  // The contour is built only after the lookups have missed, so a cache hit costs no pitch work.
  auto contour = pitch_core::pitch_contour_from_track(analysis->pitch);
  if (!contour) return std::unexpected(engine_error_from_pitch(std::move(contour.error())));
  auto shared_contour = std::make_shared<const pitch_core::PitchContour>(std::move(*contour));
  auto prepared =
      window ? pitch_core::prepare_synthesis_source_range(std::move(audio), shared_contour,
                                                          window->start, window->end, cancel)
             : pitch_core::prepare_synthesis_source(std::move(audio), shared_contour, cancel);
  if (!prepared) {
    // Cancellation is separated from real synthesis failures so that callers see the plain
    // cancelled error.
    if (prepared.error().kind == pitch_core::SynthesisErrorKind::Cancelled) {
      return std::unexpected(EngineError::cancelled());
    }
    return std::unexpected(EngineError::from(std::move(prepared.error())));
  }
  auto shared = std::make_shared<const PreparedSource>(PreparedSource{std::move(*prepared)});
  artifact_cache_put_prepared(section, *key, shared, prepared_source_charge(*shared));
  return shared;
}

}  // namespace merrow_engine
