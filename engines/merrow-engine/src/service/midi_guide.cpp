/*
 * Turns one track of a MIDI file into a guide melody: notes in audio frames with frequencies, none
 * overlapping. The bytes are parsed, a track is picked, and each note's ticks go through the
 * file's tempo map at the given rate. The result is then sorted and checked again for overlap,
 * since only the automatic pick looks at that beforehand. render_guide_track does the same from a
 * path.
 */
#include "merrow-engine/service/midi_guide.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "harmony-core/midi.hpp"
#include "merrow-engine/document/project_files_sources.hpp"
#include "midi-core/smf_parse.hpp"
#include "midi-core/tempo_map.hpp"

namespace merrow_engine {

namespace {

std::unexpected<EngineError> midi_guide_invalid(std::string_view text) {
  return std::unexpected(EngineError::invalid_input(std::string(text)));
}

bool monophonic(std::span<const midi_core::SmfNote> notes) {
  // Compares neighbours in list order. A note starting on the tick where the last one ended is no
  // overlap, and an empty list passes, so the caller tests for that separately.
  for (std::size_t i = 1; i < notes.size(); ++i) {
    if (notes[i].start_tick < notes[i - 1].end_tick) return false;
  }
  return true;
}

}  // namespace

std::expected<GuideMelody, EngineError> render_guide_melody(std::span<const std::uint8_t> bytes,
                                                            std::optional<std::uint64_t> track,
                                                            std::uint32_t rate, double concert_pitch) {
  auto parsed = midi_core::parse_smf(bytes);
  if (!parsed) return std::unexpected(EngineError::from(parsed.error()));
  const auto& tracks = parsed->tracks;

  const midi_core::ExtractedTrack* chosen = nullptr;
  if (track) {
    // An explicit index is only range-checked here; a chordal or empty track is turned down by the
    // final order check.
    if (*track >= tracks.size()) return midi_guide_invalid(kMidiTrackIndexText);
    chosen = &tracks[static_cast<std::size_t>(*track)];
  } else {
    for (const auto& candidate : tracks) {
      if (!candidate.percussion && !candidate.notes.empty() && monophonic(candidate.notes)) {
        chosen = &candidate;
        break;
      }
    }
    if (!chosen) return midi_guide_invalid(kNoMelodyTrackText);
  }

  auto a4 = harmony_core::new_concert_pitch(concert_pitch);
  if (!a4) return std::unexpected(EngineError::from(a4.error()));

  GuideMelody melody;
  std::uint64_t count = 0;
  for (const auto& note : chosen->notes) {
    // Counted before the skip below, so numbers follow the track: if the second of three notes is
    // dropped, the others keep 1 and 3.
    ++count;
    auto start = midi_core::tick_to_frame(parsed->tempo, note.start_tick, rate);
    if (!start) return std::unexpected(EngineError::from(start.error()));
    auto end = midi_core::tick_to_frame(parsed->tempo, note.end_tick, rate);
    if (!end) return std::unexpected(EngineError::from(end.error()));
    // A very short note can round to a single frame, which leaves nothing to sound.
    if (*start == *end) continue;
    if (*end < *start) return midi_guide_invalid(kMidiNoteRangeText);
    auto hz = harmony_core::frequency_from_midi(*a4, static_cast<double>(note.key));
    if (!hz) return std::unexpected(EngineError::from(hz.error()));
    const float frequency = static_cast<float>(*hz);
    // Tested after narrowing, because a positive double can become zero or infinity as a float.
    if (!std::isfinite(frequency) || frequency <= 0.0f) return midi_guide_invalid(kMidiPitchRangeText);
    melody.notes.push_back(GuideNote{*start, *end, count, frequency, 1.0f});
  }
  std::stable_sort(melody.notes.begin(), melody.notes.end(),
                   [](const GuideNote& a, const GuideNote& b) { return a.start < b.start; });
  // An empty melody counts as unordered, so a track whose notes were all skipped fails too.
  bool ordered = !melody.notes.empty();
  for (std::size_t i = 1; ordered && i < melody.notes.size(); ++i) {
    ordered = melody.notes[i].start >= melody.notes[i - 1].end;
  }
  if (!ordered) return midi_guide_invalid(kChooseMelodyText);

  // Taken from the parsed length, not from the last note's end, so the two may differ.
  auto length = midi_core::tick_to_frame(parsed->tempo, parsed->length_ticks, rate);
  if (!length) return std::unexpected(EngineError::from(length.error()));
  melody.length = *length;
  return melody;
}

std::expected<GuideMelody, EngineError> render_guide_track(const std::filesystem::path& path,
                                                           std::optional<std::uint64_t> track,
                                                           std::uint32_t rate, double concert_pitch) {
  // The path comes from the user: read it as the project reads MIDI references (a regular
  // file, at most 16 MiB), never a FIFO or a device.
  const sync_core::CancelToken never_cancelled;
  auto file = read_midi_file(path, never_cancelled);
  if (!file) {
    // Read failures are wrapped as a MIDI Io error, so they take the same conversion as parse
    // failures.
    return std::unexpected(EngineError::from(
        midi_core::MidiError{midi_core::MidiErrorKind::Io, file.error().display(), 0}));
  }
  return render_guide_melody(file->bytes, track, rate, concert_pitch);
}

}  // namespace merrow_engine
