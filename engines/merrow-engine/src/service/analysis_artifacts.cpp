/*
 * Derives note sequences and attack lists from source audio and pitch tracks, keeps them in
 * artifact caches, and renders clip windows guided by the attacks. The cached functions share one
 * path: hash the inputs to a key, look it up, compute on a miss, then store the result as a shared
 * const object with its size charge. Whole-track notes are built on a spectrum that has its own
 * cache section, while region notes are segmented straight from the audio. For notes, audio is
 * requested only after the lookups have missed, so a hit needs no decoding.
 */
#include "merrow-engine/service/analysis_artifacts.hpp"

#include <limits>
#include <string>
#include <utility>

#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/service/render/voice_render.hpp"
#include "merrow-engine/service/source_decode.hpp"
#include "pcm-core/numeric.hpp"
#include "pitch-core/notes/note_spectrum.hpp"
#include "resample-core/stretch/stretch_profile.hpp"
#include "resample-core/stretch/stretch_signal.hpp"

namespace merrow_engine {

// A buffer the caller has already decoded wins over decoding. The request is const, so a buffer
// decoded here is handed to the caller and not kept in source.
std::expected<std::shared_ptr<const pcm_core::AudioBuffer>, EngineError> request_audio(
    const SourceRequest& source) {
  if (source.decoded != nullptr) return source.decoded;
  return decode_source(source.engine, source.view, source.asset, source.cancel);
}

namespace {

std::expected<std::shared_ptr<const pitch_core::NoteSpectrum>, EngineError> cached_spectrum(
    const SourceRequest& source, const ArtifactKey& pitch_key, const pitch_core::PitchTrack& track) {
  // The key is made from pitch_key and a tag alone, so pitch_key has to identify the audio as well
  // as the track. Segmentation settings are left out on purpose of reuse: changing them still
  // finds the same spectrum.
  auto key = hash_spectrum_key(kSpectrumKeyTag, pitch_key);
  if (!key) return std::unexpected(EngineError::from(std::move(key.error())));
  auto& section = source.engine.analysis.spectra;
  if (auto hit = artifact_cache_get_spectrum(section, *key)) return hit;
  auto audio = request_audio(source);
  if (!audio) return std::unexpected(std::move(audio.error()));
  auto spectrum = pitch_core::note_spectra(track, **audio, source.cancel);
  if (!spectrum) return std::unexpected(engine_error_from_notes(std::move(spectrum.error())));
  auto shared = std::make_shared<const pitch_core::NoteSpectrum>(std::move(*spectrum));
  artifact_cache_put_spectrum(section, *key, shared, note_spectrum_charge(*shared));
  return shared;
}

}  // namespace

std::expected<pitch_core::NoteSequence, EngineError> segment_notes_with_spectrum(
    const SourceRequest& source, const ArtifactKey& pitch_key, const pitch_core::PitchTrack& track,
    const pitch_core::NoteSegmentationSettings& settings) {
  auto spectrum = cached_spectrum(source, pitch_key, track);
  if (!spectrum) return std::unexpected(std::move(spectrum.error()));
  // The raw pointer stays valid because the local spectrum holds a share of the object until
  // segmentation returns, even if the cache drops its entry meanwhile.
  auto notes = pitch_core::segment_notes(track, spectrum->get(), std::nullopt, settings,
                                         source.cancel);
  if (!notes) return std::unexpected(engine_error_from_notes(std::move(notes.error())));
  return std::move(*notes);
}

std::expected<std::shared_ptr<const pitch_core::NoteSequence>, EngineError> cached_notes_analysis(
    const SourceRequest& source, const ArtifactKey& pitch_key, const pitch_core::PitchTrack& track,
    const pitch_core::NoteSegmentationSettings& settings) {
  auto& section = source.engine.analysis.note_sequences;
  // With a zero budget nothing could be kept, so hashing and lookup are skipped and the notes are
  // computed each time. The spectrum section is separate, so its cache is still consulted on this
  // path.
  if (section.budget_bytes() == 0) {
    auto notes = segment_notes_with_spectrum(source, pitch_key, track, settings);
    if (!notes) return std::unexpected(std::move(notes.error()));
    return std::make_shared<const pitch_core::NoteSequence>(std::move(*notes));
  }
  // The settings are part of the key, so one track segmented in two ways gets two entries. Region
  // results live in the same section and are hashed with a tag of their own.
  auto key = hash_notes_key(kNotesKeyTag, pitch_key, settings);
  if (!key) return std::unexpected(EngineError::from(std::move(key.error())));
  if (auto hit = artifact_cache_get_notes(section, *key)) return hit;
  auto notes = segment_notes_with_spectrum(source, pitch_key, track, settings);
  if (!notes) return std::unexpected(std::move(notes.error()));
  auto shared = std::make_shared<const pitch_core::NoteSequence>(std::move(*notes));
  artifact_cache_put_notes(section, *key, shared, note_sequence_charge(*shared));
  return shared;
}

// Works from the analysed pitch track and the audio and does not touch the spectrum cache. The
// bounds are passed on as given, with no check here.
std::expected<pitch_core::NoteSequence, EngineError> segment_note_region(
    const SourceRequest& source, const AnalysisResult& analysis, std::uint64_t start,
    std::uint64_t end, const pitch_core::NoteSegmentationSettings& settings) {
  auto audio = request_audio(source);
  if (!audio) return std::unexpected(std::move(audio.error()));
  auto notes = pitch_core::segment_notes_from_pcm(analysis.pitch, **audio,
                                                  pitch_core::SourceSpan{start, end}, settings,
                                                  source.cancel);
  if (!notes) return std::unexpected(engine_error_from_notes(std::move(notes.error())));
  return std::move(*notes);
}

std::expected<std::shared_ptr<const pitch_core::NoteSequence>, EngineError> cached_note_region(
    const SourceRequest& source, const std::shared_ptr<const AnalysisResult>& analysis,
    std::uint64_t start, std::uint64_t end, const pitch_core::NoteSegmentationSettings& settings) {
  auto& section = source.engine.analysis.note_sequences;
  // One body serves both the zero-budget path and a cache miss. It captures by reference, so it
  // must not outlive this call.
  auto compute = [&]() -> std::expected<std::shared_ptr<const pitch_core::NoteSequence>,
                                        EngineError> {
    auto notes = segment_note_region(source, *analysis, start, end, settings);
    if (!notes) return std::unexpected(std::move(notes.error()));
    return std::make_shared<const pitch_core::NoteSequence>(std::move(*notes));
  };
  if (section.budget_bytes() == 0) return compute();
  // The digest is asked for only after the budget test, so a disabled cache costs no hashing. The
  // key joins the asset fingerprint with the pitch digest because the result depends on both audio
  // and track, besides the bounds and settings.
  auto digests = memoized_input_digest(source.engine.artifacts, analysis);
  if (!digests) return std::unexpected(std::move(digests.error()));
  auto key = hash_note_region_key(kNoteRegionKeyTag, source.asset.fingerprint, digests->pitch,
                                  FrameRange{start, end}, settings);
  if (!key) return std::unexpected(EngineError::from(std::move(key.error())));
  if (auto hit = artifact_cache_get_notes(section, *key)) return hit;
  auto shared = compute();
  if (!shared) return shared;
  artifact_cache_put_notes(section, *key, *shared, note_sequence_charge(**shared));
  return shared;
}

std::expected<AttackList, resample_core::StretchError> detect_source_attacks(
    std::uint32_t expected_rate, const pcm_core::AudioBuffer& pcm,
    const sync_core::CancelToken& cancel) {
  using resample_core::StretchError;
  using resample_core::StretchErrorKind;
  // An already cancelled request ends before a view is built. After that, detection polls the same
  // token through stop.
  if (is_cancelled(cancel)) return std::unexpected(StretchError::of(StretchErrorKind::Cancelled));
  auto view = resample_core::make_signal_view(pcm, expected_rate);
  if (!view) return std::unexpected(view.error());
  auto stop = [&cancel] { return is_cancelled(cancel); };
  return resample_core::detect_attacks(*view, resample_core::CancelCheck(stop));
}

std::expected<std::shared_ptr<const AttackList>, EngineError> cached_source_attacks(
    ArtifactCache& cache, const AudioAsset& asset, const pcm_core::AudioBuffer& pcm,
    std::uint32_t expected_rate, const sync_core::CancelToken& cancel) {
  // The sample rate and frame count join the fingerprint, so the same asset decoded at another
  // rate or length does not pick up a list made for this buffer.
  auto key = hash_attacks_key(kAttacksKeyTag, asset.fingerprint, pcm.sample_rate, pcm.frames());
  if (!key) return std::unexpected(EngineError::from(std::move(key.error())));
  if (auto hit = artifact_cache_get_source_attacks(cache.source_attacks, *key)) return hit;
  auto attacks = detect_source_attacks(expected_rate, pcm, cancel);
  if (!attacks) return std::unexpected(EngineError::from(attacks.error()));
  auto shared = std::make_shared<const AttackList>(std::move(*attacks));
  // The token is read again because it may fire during detection. The list is still returned then,
  // but it is not stored, so later requests cannot get a result from a cancelled run.
  if (!is_cancelled(cancel)) artifact_cache_put_source_attacks(cache.source_attacks, *key, shared, attack_list_charge(*shared));
  return shared;
}

std::expected<pcm_core::AudioBuffer, EngineError> render_window_with_attacks(
    const WindowAttackRequest& request, bool warped, const WindowRequest& window) {
  using resample_core::StretchError;
  using resample_core::StretchErrorKind;
  if (!request.decoded) return std::unexpected(EngineError::invalid_input("window has no source"));
  const pcm_core::AudioBuffer& pcm = *request.decoded;
  std::shared_ptr<const AttackList> list;
  if (request.attacks != nullptr) {
    // Prepared lists are used as they are: the second if the window is warped and that list is
    // set, otherwise the first. No mapping happens in this branch.
    list = (warped && request.attacks->second) ? request.attacks->second : request.attacks->first;
  } else {
    auto own = cached_source_attacks(request.engine.artifacts, request.asset, pcm,
                                     pcm.sample_rate, request.cancel);
    if (!own) return std::unexpected(std::move(own.error()));
    list = std::move(*own);
    // The cached list is in source time, so a warped window needs it mapped to render time. An
    // identity map would change nothing, and the shared list is then used directly. Otherwise the
    // mapped list becomes a new object, since the cached one is const and may be in use elsewhere.
    if (warped && !resample_core::time_map_is_identity(request.map)) {
      auto mapped = resample_core::time_map_transients_to_render(request.map, *list);
      if (!mapped) return std::unexpected(EngineError::from(std::move(mapped.error())));
      list = std::make_shared<const AttackList>(std::move(*mapped));
    }
  }
  // Covers prepared lists as well as the one made above. A missing list, or one made at 44100 for
  // audio at 48000, is refused before planning.
  if (!list || list->sample_rate != pcm.sample_rate) {
    return std::unexpected(EngineError::from(StretchError::of(StretchErrorKind::SourceFormat)));
  }
  auto planned = plan_clip_window(pcm.sample_rate, request.map, window, StretchSource{list},
                                  request.cancel);
  if (!planned) return std::unexpected(std::move(planned.error()));
  // Planning comes first because it decides which stretch of source the window needs; only that
  // part is sliced and handed to the renderer.
  auto source = slice_rendered_window(request.decoded, 0, planned->source_start,
                                      planned->source_end);
  if (!source) return std::unexpected(std::move(source.error()));
  return render_window_direct(*planned, std::move(*source), request.map,
                              request.engine.render_pool, request.cancel);
}

std::expected<std::uint64_t, EngineError> convert_position_to_rate(std::uint64_t position,
                                                                   std::uint32_t from_rate,
                                                                   std::uint32_t to_rate) {
  using pcm_core::u128;
  if (from_rate == 0) return std::unexpected(EngineError::invalid_input("zero sample rate"));
  // Adding half of from_rate rounds to the nearest position: 100 at 44100 to 48000 is (4800000 +
  // 22050) / 44100 = 109, where the exact value is about 108.8. The 128-bit product is needed
  // because a 64-bit position times a 32-bit rate can take 96 bits.
  const u128 value = (static_cast<u128>(position) * to_rate + from_rate / 2) / from_rate;
  // Raising the rate can push a position out of range: 2^63 from 24000 to 48000 gives 2^64, one
  // more than the largest result, and is refused where a cast would wrap to 0.
  if (value > std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(EngineError::invalid_input(std::string(kConvertedPositionText)));
  }
  return static_cast<std::uint64_t>(value);
}

}  // namespace merrow_engine
