/*
 * Exports the selected clips of a project as the bytes of a MIDI file. The request is checked
 * first, then each audible clip is rendered into tracks: its lead notes, then its harmony voices.
 * Both go through one path that maps source frames through the clip's time map to project frames,
 * cuts them to the requested range and converts them to ticks. One assembly object carries the
 * tempo map, project rate, concert pitch, range and finished tracks, so it must be filled in
 * before the first clip is rendered. Errors from the libraries are wrapped in a single type, and
 * the first one ends the export.
 */
#include "merrow-engine/document/midi_export.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "harmony-core/midi.hpp"
#include "merrow-engine/document/project_files_extents.hpp"
#include "merrow-engine/document/project_lookup.hpp"
#include "pcm-core/numeric.hpp"
#include "pitch-core/correction/pitch_contour.hpp"
#include "pitch-core/voices/voice_plan.hpp"
#include "resample-core/stretch/time_map.hpp"

namespace merrow_engine {

namespace {

// Every exported note gets this one velocity; neither confidence nor loudness alters it.
constexpr std::uint8_t kExportVelocity = 96;
constexpr std::string_view kNameSeparator = " \u00b7 ";

template <class T>
using Result = std::expected<T, MidiExportError>;

MidiExportError cancelled_error() {
  MidiExportError e;
  e.kind = MidiExportErrorKind::Cancelled;
  return e;
}

MidiExportError from_midi(midi_core::MidiError error) {
  MidiExportError e;
  e.kind = MidiExportErrorKind::Midi;
  e.midi = std::move(error);
  return e;
}

MidiExportError midi_export_from_project(ProjectError error) {
  MidiExportError e;
  e.kind = MidiExportErrorKind::Project;
  e.project = std::move(error);
  return e;
}

MidiExportError from_harmony(pitch_core::HarmonyError error) {
  // A cancelled plan is reported as the export's own cancellation, so a caller has one kind to
  // test wherever the stop was noticed.
  if (error.kind == pitch_core::HarmonyErrorKind::Cancelled) return cancelled_error();
  MidiExportError e;
  e.kind = MidiExportErrorKind::Harmony;
  e.harmony = std::move(error);
  return e;
}

// Where one source of notes sounds: its first frame on the project clock (may lie before
// 0 for a voice moved earlier), the clock of its frames and the map onto the clip.
struct Placement {
  pcm_core::i128 position = 0;
  std::uint32_t source_rate = 0;
  // Borrowed from the clip, which must outlive the placement.
  const resample_core::TimeMap* map = nullptr;
};

// (frames x to + from / 2) / from, half up, in 128 bits.
pcm_core::u128 convert_rate(std::uint64_t frames, std::uint32_t from, std::uint32_t to) {
  return (static_cast<pcm_core::u128>(frames) * to + from / 2) / from;
}

// Appends the render spans of source frames [start, end) at `hz` to `notes`, extending a
// note of this source note (from index `first` on) that ends where a fragment begins on the
// same key.
Result<void> emit_midi_note(MidiExportAssembly& out, std::vector<midi_core::SmfNote>& notes,
                            std::size_t first, const Placement& place, std::uint64_t start,
                            double hz, std::uint64_t end) {
  auto midi = harmony_core::midi_from_frequency(out.concert, hz);
  if (!midi) {
    MidiExportError e;
    e.kind = MidiExportErrorKind::MusicTheory;
    e.theory = std::move(midi.error());
    return std::unexpected(std::move(e));
  }
  const double rounded = std::round(*midi);  // half away from zero
  // Written as a negated range test so that NaN is refused too. The test is on the rounded value:
  // 127.4 becomes key 127, while 127.5 becomes 128 and is refused.
  if (!(rounded >= 0.0 && rounded <= 127.0)) {
    return std::unexpected(MidiExportError::invalid(kMidiNoteFrequencyText));
  }
  const auto key = static_cast<std::uint8_t>(pcm_core::saturate_cast<int>(rounded));

  const pcm_core::i128 max_frame = static_cast<pcm_core::i128>(UINT64_MAX);
  for (const resample_core::FrameRange& span :
       resample_core::time_map_render_spans(*place.map, start, end)) {
    // Start and end are converted separately, each from its own source frame, rather than
    // converting a length. Two spans that share a source frame therefore share the project frame
    // too, which lets the tick comparison further down find them adjoining.
    pcm_core::i128 s =
        static_cast<pcm_core::i128>(convert_rate(span.start, place.source_rate, out.project_rate)) +
        place.position;
    pcm_core::i128 e =
        static_cast<pcm_core::i128>(convert_rate(span.end, place.source_rate, out.project_rate)) +
        place.position;
    // Tested before any clipping, so a placement beyond 64 bits is an error even when the
    // requested range would have cut it away.
    if (s > max_frame || e > max_frame) {
      return std::unexpected(MidiExportError::invalid(kMidiPlacementText));
    }
    // A voice moved before the project start loses what lies before it.
    s = std::max<pcm_core::i128>(s, 0);
    e = std::max<pcm_core::i128>(e, 0);
    std::uint64_t origin = 0;
    // Ticks are counted from the start of the range. With a range of [48000, 96000), a span of
    // [40000, 60000) is cut to [48000, 60000) and its note starts at the origin.
    if (out.range) {
      origin = out.range->start;
      s = std::max<pcm_core::i128>(s, out.range->start);
      e = std::min<pcm_core::i128>(e, out.range->end);
    }
    // Spans wholly outside the range, or wholly before the project start, end up empty or reversed
    // here. Past this line both values lie between 0 and the 64-bit maximum, so the casts below
    // lose nothing.
    if (e <= s) continue;
    auto start_tick = midi_core::frames_to_ticks(out.tempo_map, origin,
                                                 static_cast<std::uint64_t>(s), out.project_rate);
    if (!start_tick) return std::unexpected(from_midi(std::move(start_tick.error())));
    auto end_tick = midi_core::frames_to_ticks(out.tempo_map, origin,
                                               static_cast<std::uint64_t>(e), out.project_rate);
    if (!end_tick) return std::unexpected(from_midi(std::move(end_tick.error())));
    // A span that is not empty in frames can still fall within a single tick; it would make a note
    // without length and is dropped.
    if (*end_tick <= *start_tick) continue;

    bool extended = false;
    // Fragments at ticks [0, 480) and [480, 960) on key 60 become one note [0, 960); on different
    // keys they stay two. Starting the search at the caller's index keeps two separate source
    // notes on the same key from being joined when they touch.
    for (std::size_t i = first; i < notes.size(); ++i) {
      if (notes[i].end_tick == *start_tick && notes[i].key == key) {
        notes[i].end_tick = *end_tick;
        extended = true;
        break;
      }
    }
    if (!extended) notes.push_back({*start_tick, *end_tick, key, kExportVelocity});
  }
  return {};
}

// A voice's whole-frame offset from the clip's clock to the project's, rounded half up in
// magnitude; computed unsigned so the most negative offset has a magnitude too.
Result<pcm_core::i128> voice_offset(std::int64_t offset, std::uint32_t from, std::uint32_t to) {
  // Subtracting from zero in unsigned arithmetic avoids negating the lowest signed value, which
  // would overflow. With rates 2 to 1, an offset of -3 has magnitude 3, converts to 2 and comes
  // back as -2.
  const std::uint64_t magnitude = offset < 0 ? 0 - static_cast<std::uint64_t>(offset)
                                             : static_cast<std::uint64_t>(offset);
  const pcm_core::u128 converted = convert_rate(magnitude, from, to);
  if (converted > UINT64_MAX) return std::unexpected(MidiExportError::invalid(kMidiPlacementText));
  return offset < 0 ? -static_cast<pcm_core::i128>(converted)
                    : static_cast<pcm_core::i128>(converted);
}

// The voices a clip exports: the named one, else the unmuted ones, or the soloed ones when
// any is soloed.
std::vector<const pitch_core::VoiceSpec*> exported_voices(const Clip& clip,
                                                          const MidiExportRequest& request) {
  std::vector<const pitch_core::VoiceSpec*> out;
  const bool any_solo = std::any_of(clip.voices.begin(), clip.voices.end(),
                                    [](const auto& v) { return v.settings.mix.solo; });
  for (const pitch_core::VoiceSpec& v : clip.voices) {
    // A named voice is taken even when muted or when another is soloed. Without a name, one solo
    // makes the mute flags irrelevant: a voice both soloed and muted is exported. The result
    // points into the clip's voices and is valid only as long as they are.
    const bool chosen = request.voice ? v.id == *request.voice
                                      : (any_solo ? v.settings.mix.solo : !v.settings.mix.mute);
    if (chosen) out.push_back(&v);
  }
  return out;
}

}  // namespace

MidiExportError MidiExportError::invalid(std::string_view text) {
  MidiExportError e;
  e.kind = MidiExportErrorKind::Invalid;
  e.text = std::string(text);
  return e;
}

std::string MidiExportError::display() const {
  switch (kind) {
    case MidiExportErrorKind::Invalid:
    // A lead pitch failure carries its message in the same text field as an invalid request.
    case MidiExportErrorKind::LeadPitch: return text;
    case MidiExportErrorKind::Cancelled: return std::string(kOperationCancelledText);
    case MidiExportErrorKind::Midi: return midi.display();
    case MidiExportErrorKind::SmfExport: return smf.display();
    case MidiExportErrorKind::Project: return project.display();
    case MidiExportErrorKind::MusicTheory: return theory.display();
    case MidiExportErrorKind::Harmony: return harmony.display();
    case MidiExportErrorKind::PitchAnalysis: return analysis.display();
  }
  return text;
}

std::shared_ptr<const AnalysisResult> find_asset_analysis(const AnalysisStore& analyses,
                                                          const AssetId& id) {
  const auto it = analyses.find(id);
  // An asset without an entry gives null, which the export turns into the error that an analysis
  // is needed. The shared pointer keeps the result alive while the caller renders from it.
  return it == analyses.end() ? nullptr : it->second;
}

// Renders one clip by appending its lead track and then one track for each exported voice. On an
// error the tracks already appended stay in the assembly, so the caller has to give up the whole
// export, as export_midi_file does.
std::expected<void, MidiExportError> render_midi_notes(MidiExportAssembly& out,
                                                       const Track& track, const Clip& clip,
                                                       const AudioAsset& asset,
                                                       const AnalysisResult& analysis,
                                                       const MidiExportRequest& request,
                                                       const sync_core::CancelToken& cancel) {
  const pitch_core::NoteSequence& lead =
      request.own_notes && clip.notes ? *clip.notes : analysis.notes;
  const std::string lead_name = track.name + std::string(kNameSeparator) + clip.name;
  const Placement lead_place{static_cast<pcm_core::i128>(clip.position), asset.sample_rate,
                             &clip.time_map};

  // A named voice is exported alone: its lead is only what it is planned against.
  midi_core::ExportTrack lead_track;
  lead_track.name = lead_name;
  std::optional<LeadPitch> curve;
  // The curve is asked for only when the clip's own notes are wanted. Without it there are no
  // boundaries, so each note stays in one piece at its centre pitch.
  if (request.own_notes && request.lead_pitch) {
    auto provided = request.lead_pitch(track, clip, analysis);
    if (!provided) return std::unexpected(std::move(provided.error()));
    curve = std::move(*provided);
  }
  const std::span<const std::uint64_t> boundaries =
      curve ? std::span<const std::uint64_t>(curve->boundaries) : std::span<const std::uint64_t>{};
  for (const pitch_core::Note& note : request.voice
                                          ? std::span<const pitch_core::Note>{}
                                          : std::span<const pitch_core::Note>(lead.notes)) {
    if (note.range.end < note.range.start) {
      return std::unexpected(MidiExportError::invalid(kMidiNoteBoundariesText));
    }
    // Marks where the pieces of this note begin in the output, so that they can merge with each
    // other but not with an earlier note.
    const std::size_t first = lead_track.notes.size();
    // The note is cut at every boundary strictly inside it; each piece at its own pitch.
    std::uint64_t piece_start = note.range.start;
    // The search for a boundary greater than the start skips one that lies on it. A note [100,
    // 300) with boundaries 100, 200 and 300 is cut only at 200, giving [100, 200) and [200, 300).
    auto cut = std::upper_bound(boundaries.begin(), boundaries.end(), piece_start);
    for (;;) {
      const bool last = cut == boundaries.end() || *cut >= note.range.end;
      const std::uint64_t piece_end = last ? note.range.end : *cut;
      if (sync_core::is_cancelled(cancel)) return std::unexpected(cancelled_error());
      double hz = static_cast<double>(note.center);
      if (curve && curve->pitch_at) {
        // The pitch is sampled at the middle of the piece, frame 150 for [100, 200). Adding half
        // the length to the start cannot overflow as a sum of both ends could. When the curve has
        // no pitch there, the note's centre is kept.
        if (auto p = curve->pitch_at(piece_start + (piece_end - piece_start) / 2)) hz = *p;
      }
      if (auto r = emit_midi_note(out, lead_track.notes, first, lead_place, piece_start, hz,
                                  piece_end);
          !r) {
        return r;
      }
      if (last) break;
      // A next boundary lower than this one would make the following piece end before it starts,
      // and the unsigned midpoint would wrap. Equal neighbours pass and only give an empty piece.
      if (cut + 1 != boundaries.end() && cut[1] < *cut) {
        return std::unexpected(MidiExportError::invalid(kMidiNoteBoundariesText));
      }
      piece_start = piece_end;
      ++cut;
    }
  }
  // The lead track is added even when no note survived the range, so a rendered clip keeps its
  // named track.
  if (!request.voice) out.tracks.push_back(std::move(lead_track));

  if (!exports_harmony(request)) return {};
  const auto voices = exported_voices(clip, request);
  if (voices.empty()) return {};
  // The voices follow the lead as it sounds once corrected, as their audio does; the sung
  // contour is built only for a lead the correction left alone.
  const bool moved = curve && curve->voice_notes && curve->voice_contour;
  std::optional<pitch_core::PitchContour> sung;
  if (!moved) {
    auto contour = pitch_core::pitch_contour_from_track(analysis.pitch);
    if (!contour) {
      MidiExportError e;
      e.kind = MidiExportErrorKind::PitchAnalysis;
      e.analysis = std::move(contour.error());
      return std::unexpected(std::move(e));
    }
    sung = std::move(*contour);
  }
  const pitch_core::NoteSequence& voice_lead = moved ? *curve->voice_notes : lead;
  const pitch_core::PitchContour& voice_curve = moved ? *curve->voice_contour : *sung;
  for (const pitch_core::VoiceSpec* voice : voices) {
    if (sync_core::is_cancelled(cancel)) return std::unexpected(cancelled_error());
    auto plan = pitch_core::plan_voice(*voice, voice_lead, voice_curve, cancel, out.concert.hz());
    if (!plan) return std::unexpected(from_harmony(std::move(plan.error())));
    auto offset = voice_offset(voice->settings.offset_frames, asset.sample_rate, out.project_rate);
    if (!offset) return std::unexpected(std::move(offset.error()));
    // The offset is already in project frames here and may make the sum negative. With the clip at
    // 48000 and an offset of -4410 at 44100 Hz in a 48000 Hz project, the offset becomes -4800 and
    // the voice starts from 43200.
    const Placement place{static_cast<pcm_core::i128>(clip.position) + *offset, asset.sample_rate,
                          &clip.time_map};

    midi_core::ExportTrack voice_track;
    voice_track.name = lead_name + std::string(kNameSeparator) + "Harmony " +
                       std::to_string(voice->id);
    for (const pitch_core::HarmonyTarget& target : plan->targets) {
      if (sync_core::is_cancelled(cancel)) return std::unexpected(cancelled_error());
      const std::size_t first = voice_track.notes.size();
      // The voice's own timing moves its notes on the source clock first.
      std::uint64_t previous_end = 0;
      // Two maps apply in turn: the plan's timing here, then the clip's time map inside
      // emit_midi_note. Within one target the spans must ascend without overlap; the end kept for
      // that test restarts with each target, so neighbouring targets are not compared.
      for (const resample_core::FrameRange& span :
           resample_core::time_map_render_spans(plan->timing, target.start, target.end)) {
        if (span.end < span.start || span.start < previous_end) {
          return std::unexpected(MidiExportError::invalid(kMidiVoiceIntervalText));
        }
        previous_end = span.end;
        if (auto r = emit_midi_note(out, voice_track.notes, first, place, span.start,
                                    static_cast<double>(target.hz), span.end);
            !r) {
          return r;
        }
      }
    }
    out.tracks.push_back(std::move(voice_track));
  }
  return {};
}

// Checks the selection, renders the clips in project order, then works out the length and encodes.
// Nothing is returned but the complete file or the first error.
std::expected<std::vector<std::uint8_t>, MidiExportError> export_midi_file(
    const Project& project, const MidiExportRequest& request, const MidiExportSettings& settings,
    const AnalysisStore& analyses, const sync_core::CancelToken& cancel) {
  const midi_core::TempoPoint tempo_points[] = {{0, settings.tempo}};
  auto tempo_map = midi_core::build_tempo_map(settings.ticks_per_quarter, tempo_points, {});
  if (!tempo_map) return std::unexpected(from_midi(std::move(tempo_map.error())));

  // Selection: every check of the request before any note is built.
  std::vector<const Track*> selected;
  for (const Track& track : project.tracks) {
    if (!request.track || track.id == *request.track) selected.push_back(&track);
  }
  const bool harmony = exports_harmony(request);
  // A named track must exist, while a request without one passes even on a project that has no
  // tracks. The clip is then sought only in the selected tracks, so naming a clip together with a
  // track that does not hold it is refused.
  bool known = !request.track || !selected.empty();
  if (known && request.clip) {
    const Clip* named = nullptr;
    for (const Track* track : selected) {
      for (const Clip& clip : track->clips) {
        if (clip.id == *request.clip) named = &clip;
      }
    }
    known = named != nullptr;
    if (known && request.voice) {
      // A voice can be named only when the request exports harmony at all.
      known = harmony && std::any_of(named->voices.begin(), named->voices.end(),
                                     [&](const auto& v) { return v.id == *request.voice; });
    }
  } else if (request.voice) {
    known = false;  // a voice is named only together with its clip
  }
  if (!known) return std::unexpected(MidiExportError::invalid(kMidiUnknownSelectionText));

  // Only the selected tracks are asked, so a solo elsewhere does not silence a track that was
  // named.
  const bool any_solo =
      std::any_of(selected.begin(), selected.end(), [](const Track* t) { return t->solo; });
  MidiExportAssembly out;
  out.tempo_map = std::move(*tempo_map);
  out.project_rate = project.render.sample_rate;
  out.concert = project.tuning.concert_pitch;
  out.range = request.range;

  std::uint64_t largest_end = 0;
  for (const Track* track : selected) {
    for (const Clip& clip : track->clips) {
      if (request.clip && clip.id != *request.clip) continue;
      if (sync_core::is_cancelled(cancel)) return std::unexpected(cancelled_error());
      const AudioAsset* asset = find_asset(project, clip.asset);
      if (asset == nullptr)
        return std::unexpected(MidiExportError::invalid(kMidiClipAssetAbsentText));
      auto extent = harmony ? clip_timeline_extent(clip, asset->sample_rate, out.project_rate)
                            : clip_render_extent(clip, asset->sample_rate, out.project_rate);
      if (!extent) return std::unexpected(midi_export_from_project(std::move(extent.error())));
      // Counted before the mute, solo and range tests, so a muted clip still lengthens a file
      // exported without a range.
      largest_end = std::max(largest_end, extent->end);

      // Naming a voice overrides the mute and solo state of its track.
      if (!request.voice && (track->mute || (any_solo && !track->solo))) continue;
      // Extents are half open: a clip over [0, 48000) is skipped for a range starting at 48000.
      // The skip comes before the analysis lookup, so clips outside the range need no analysis.
      if (request.range &&
          (extent->end <= request.range->start || request.range->end <= extent->start)) {
        continue;
      }
      const auto analysis = find_asset_analysis(analyses, asset->id);
      if (!analysis) return std::unexpected(MidiExportError::invalid(kMidiNeedsAnalysisText));
      if (auto r = render_midi_notes(out, *track, clip, *asset, *analysis, request, cancel); !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
  }

  const std::uint64_t from = request.range ? request.range->start : 0;
  const std::uint64_t to = request.range ? request.range->end : largest_end;
  // The length is measured from the same origin as the notes. Without a range it runs from project
  // frame 0, which keeps the silence before the first clip.
  auto length = midi_core::frames_to_ticks(out.tempo_map, from, to, out.project_rate);
  if (!length) return std::unexpected(from_midi(std::move(length.error())));

  // When every clip was skipped or there was none, a single track without notes, named after the
  // project, gives the encoder at least one track.
  if (out.tracks.empty()) {
    midi_core::ExportTrack empty;
    empty.name = project.name;
    out.tracks.push_back(std::move(empty));
  }
  const midi_core::SmfTiming timing{*length, settings.tempo, settings.ticks_per_quarter};
  auto bytes = midi_core::encode_smf_tracks(timing, out.tracks);
  if (!bytes) {
    MidiExportError e;
    e.kind = MidiExportErrorKind::SmfExport;
    e.smf = std::move(bytes.error());
    return std::unexpected(std::move(e));
  }
  return std::move(*bytes);
}

}  // namespace merrow_engine
