/*
 * Checks a set of tracks, controllers, tempo points and meter changes and encodes them as a format
 * 1 Standard MIDI File. encode_smf runs check_inputs first, and the code after it depends on those
 * bounds for its indexing, its casts and its tick arithmetic. conductor_track writes the tempo and
 * meter events, note_track one chunk per exported track; both sort by tick and rank and write
 * through TrackAtTicks, which turns absolute ticks into deltas. write_smf_chunks then joins the
 * chunks behind a header.
 */
#include "midi-core/smf_write.hpp"

#include <algorithm>
#include <array>

#include "smf_chunks.hpp"

namespace midi_core {

namespace {

std::unexpected<SmfExportError> invalid(const char* text) {
  return std::unexpected(SmfExportError{SmfExportErrorKind::Invalid, text});
}
// The text stays empty because display() has a fixed sentence for this kind.
std::unexpected<SmfExportError> size_bounds() {
  return std::unexpected(SmfExportError{SmfExportErrorKind::SizeBounds, {}});
}

// v & (v - 1) clears the lowest set bit, so it leaves 0 for 8 but 4 for 6. Zero would pass that
// test and is excluded first.
bool power_of_two(std::uint8_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Expects a power of two, which callers check with power_of_two; 8 gives 3.
std::uint8_t log2_of(std::uint8_t power) {
  std::uint8_t e = 0;
  while ((1u << e) < power) ++e;
  return e;
}

// Meta event type numbers from the Standard MIDI File format.
constexpr std::uint8_t kMetaText = 0x01;
constexpr std::uint8_t kMetaTrackName = 0x03;
constexpr std::uint8_t kMetaEndOfTrack = 0x2F;
constexpr std::uint8_t kMetaTempo = 0x51;
constexpr std::uint8_t kMetaTimeSignature = 0x58;

// A track being written at absolute ticks in ascending order.
class TrackAtTicks {
 public:
  // The delta to `tick`, writing empty text events for each 0x0FFFFFFF ticks beyond the
  // largest variable-length quantity.
  std::uint32_t advance(std::uint64_t tick) {
    // `tick` must not lie before at_, or the unsigned difference wraps. A gap of 300000000 ticks
    // writes one filler of 268435455 and returns 31564545, while a gap of exactly 268435455 needs
    // no filler.
    std::uint64_t delta = tick - at_;
    while (delta > detail::kMaxVlq) {
      writer.meta(detail::kMaxVlq, kMetaText, {});
      delta -= detail::kMaxVlq;
    }
    // The position moves before the event exists, so the caller must write one with the returned
    // delta, or later events land too early.
    at_ = tick;
    return static_cast<std::uint32_t>(delta);
  }
  void meta(std::uint64_t tick, std::uint8_t type, std::span<const std::uint8_t> data) {
    // advance() may write filler events of its own, so it has to finish before this event is
    // written.
    std::uint32_t delta = advance(tick);
    writer.meta(delta, type, data);
  }
  void tempo(std::uint64_t tick, std::uint32_t tempo) {
    // Three bytes, high byte first: 500000 is 0x07A120 and becomes 07 A1 20. Higher bits would be
    // lost, hence the limit in check_inputs.
    const std::array<std::uint8_t, 3> data{static_cast<std::uint8_t>(tempo >> 16),
                                           static_cast<std::uint8_t>(tempo >> 8),
                                           static_cast<std::uint8_t>(tempo)};
    meta(tick, kMetaTempo, data);
  }
  void time_signature(std::uint64_t tick, std::uint8_t numerator, std::uint8_t denominator) {
    // 24 MIDI clocks per metronome click, 8 thirty-second notes per quarter.
    const std::array<std::uint8_t, 4> data{numerator, log2_of(denominator), 24, 8};
    meta(tick, kMetaTimeSignature, data);
  }
  void name(std::string_view text) {
    // Written at tick 0, so it has to come before any event at a later tick.
    meta(0, kMetaTrackName,
         std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }

  // Public so that note_track can add channel messages; each of them needs its delta from
  // advance().
  detail::TrackChunkWriter writer;

 private:
  // Absolute tick reached so far, from which the next delta is measured.
  std::uint64_t at_ = 0;
};

// Returns the first failure it meets. The size limits of the track and control lists are tested
// before their elements are walked.
std::expected<void, SmfExportError> check_inputs(const SmfTiming& timing,
                                                 std::span<const ExportTrack> tracks,
                                                 std::span<const ControlEvent> controls,
                                                 std::span<const TempoPoint> tempo_points,
                                                 std::span<const MeterChange> meter_changes) {
  // A positive value here is what lets encode_smf cast the signed tick rate to 16 unsigned bits.
  if (timing.ticks_per_quarter <= 0 || timing.tempo == 0 || timing.tempo > kMaxTempo) {
    return invalid("tempo or PPQ outside SMF bounds");
  }
  if (tracks.empty() || tracks.size() > kMaxExportTracks ||
      timing.length_ticks > kMaxExportLengthTicks || controls.size() > kMaxExportControls) {
    return size_bounds();
  }
  std::size_t notes_total = 0;
  for (const ExportTrack& track : tracks) {
    notes_total += track.notes.size();
    // The running total is tested before this track's notes are visited, so an oversized list is
    // refused without a walk through it.
    if (notes_total > kMaxExportNotes || track.name.size() > kMaxTrackNameBytes) {
      return size_bounds();
    }
    if (track.channel > 15 || (track.program && *track.program > 127)) {
      return invalid("channel or program outside MIDI bounds");
    }
    for (const SmfNote& note : track.notes) {
      // A note must last at least one tick: note-offs sort before note-ons at the same tick, so an
      // empty note would end before it starts. Velocity 0 is refused because a note-on carrying it
      // reads as a note-off.
      if (note.start_tick >= note.end_tick || note.end_tick > timing.length_ticks ||
          note.key > 127 || note.velocity == 0 || note.velocity > 127) {
        return invalid("invalid note pitch, velocity or tick interval");
      }
    }
  }
  for (const ControlEvent& control : controls) {
    // encode_smf uses control.track as an index, so it must name an existing track.
    if (control.track >= tracks.size() || control.tick > timing.length_ticks ||
        control.controller > 127 || control.value > 127) {
      return invalid("invalid control track, tick, controller or value");
    }
  }
  for (std::size_t i = 0; i < tempo_points.size(); ++i) {
    const TempoPoint& p = tempo_points[i];
    if (p.tempo == 0 || p.tempo > kMaxTempo) return invalid("tempo outside 1..=0xffffff");
    if (p.tick > timing.length_ticks) return invalid("a tempo change lies past the end of the file");
    // Ticks must strictly increase; unlike build_tempo_map, the export does not accept two points
    // at one tick.
    if (i > 0 && p.tick <= tempo_points[i - 1].tick) return invalid("a tempo map is not in tick order");
  }
  // conductor_track writes the first point at tick 0 without looking at its tick.
  if (!tempo_points.empty() && tempo_points.front().tick != 0) {
    return invalid("a tempo map opens at the first tick");
  }
  // A meter change after the end would land behind the end-of-track event.
  for (const MeterChange& m : meter_changes) {
    // Changes with a zero numerator or a denominator that is no power of two are left out by
    // conductor_track, so their ticks are not checked.
    if (m.numerator != 0 && power_of_two(m.denominator) && m.tick > timing.length_ticks) {
      return invalid("a meter change lies past the end of the file");
    }
  }
  return {};
}

std::vector<std::uint8_t> conductor_track(const SmfTiming& timing,
                                          std::span<const TempoPoint> tempo_points,
                                          std::optional<TimeSignature> time_signature,
                                          std::span<const MeterChange> meter_changes) {
  TrackAtTicks track;
  track.name("Tempo");
  // The first tempo point replaces timing.tempo, which is why the loop below starts at index 1.
  track.tempo(0, tempo_points.empty() ? timing.tempo : tempo_points.front().tempo);
  // An opening signature that cannot be written is left out and does not fail the export.
  if (time_signature && time_signature->numerator != 0 &&
      power_of_two(time_signature->denominator)) {
    track.time_signature(0, time_signature->numerator, time_signature->denominator);
  }
  struct Change {
    std::uint64_t tick;
    std::uint8_t rank;  // tempo before time signature at one tick
    std::uint32_t tempo;
    std::uint8_t numerator, denominator;
  };
  std::vector<Change> changes;
  for (std::size_t i = 1; i < tempo_points.size(); ++i) {
    changes.push_back(Change{tempo_points[i].tick, 0, tempo_points[i].tempo, 0, 0});
  }
  for (const MeterChange& m : meter_changes) {
    if (m.numerator != 0 && power_of_two(m.denominator)) {
      changes.push_back(Change{m.tick, 1, 0, m.numerator, m.denominator});
    }
  }
  // Stable, so several meter changes at one tick keep the caller's order.
  std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.rank < b.rank;
  });
  for (const Change& c : changes) {
    if (c.rank == 0) {
      track.tempo(c.tick, c.tempo);
    } else {
      track.time_signature(c.tick, c.numerator, c.denominator);
    }
  }
  // Each chunk ends at the full length, even if its last event comes earlier. check_inputs keeps
  // the written events at or before this tick.
  track.meta(timing.length_ticks, kMetaEndOfTrack, {});
  return track.writer.bytes();
}

std::vector<std::uint8_t> note_track(const SmfTiming& timing, const ExportTrack& export_track,
                                     std::span<const ControlEvent* const> controls) {
  TrackAtTicks track;
  track.name(export_track.name);
  const std::uint8_t channel = export_track.channel;
  // Sent at tick 0 before the sorted messages, so the program is set when the first note starts.
  if (export_track.program) {
    track.writer.channel_message(track.advance(0), static_cast<std::uint8_t>(0xC0 | channel),
                                 *export_track.program);
  }
  struct Message {
    std::uint64_t tick;
    std::uint8_t rank;  // 0 note-off, 1 controller, 2 note-on
    std::uint8_t status;
    std::uint8_t data1, data2;
  };
  std::vector<Message> messages;
  // Each note gives two messages and each controller one.
  messages.reserve(export_track.notes.size() * 2 + controls.size());
  for (const SmfNote& note : export_track.notes) {
    messages.push_back(Message{note.start_tick, 2, static_cast<std::uint8_t>(0x90 | channel),
                               note.key, note.velocity});
    messages.push_back(
        Message{note.end_tick, 0, static_cast<std::uint8_t>(0x80 | channel), note.key, 0});
  }
  for (const ControlEvent* control : controls) {
    messages.push_back(Message{control->tick, 1, static_cast<std::uint8_t>(0xB0 | channel),
                               control->controller, control->value});
  }
  // With notes 0 to 480 and 480 to 960 on one key, the note-off at 480 must precede the note-on,
  // or it would silence the second note. Controllers sit between them, so a note starts with the
  // new value in force.
  std::stable_sort(messages.begin(), messages.end(), [](const Message& a, const Message& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.rank < b.rank;
  });
  for (const Message& m : messages) {
    // The delta is an argument, so any filler events from advance() are written before the message
    // itself.
    track.writer.channel_message(track.advance(m.tick), m.status, m.data1, m.data2);
  }
  track.meta(timing.length_ticks, kMetaEndOfTrack, {});
  return track.writer.bytes();
}

}  // namespace

std::string SmfExportError::display() const {
  switch (kind) {
    case SmfExportErrorKind::Invalid: return "invalid SMF export: " + text;
    case SmfExportErrorKind::SizeBounds: return "SMF export exceeds its supported size bounds";
    case SmfExportErrorKind::Encoding: return "SMF encoding failed: " + text;
  }
  return text;
}

std::expected<std::vector<std::uint8_t>, SmfExportError> encode_smf(
    const SmfTiming& timing, std::span<const ExportTrack> tracks,
    std::span<const ControlEvent> controls, std::span<const TempoPoint> tempo_points,
    std::optional<TimeSignature> time_signature, std::span<const MeterChange> meter_changes) {
  if (auto ok = check_inputs(timing, tracks, controls, tempo_points, meter_changes); !ok) {
    return std::unexpected(ok.error());
  }
  // The lists hold pointers into the caller's controls and keep their order, which the stable sort
  // in note_track preserves at equal ticks. The indexing relies on check_inputs having accepted
  // control.track.
  std::vector<std::vector<const ControlEvent*>> controls_by_track(tracks.size());
  for (const ControlEvent& control : controls) controls_by_track[control.track].push_back(&control);

  std::vector<std::vector<std::uint8_t>> chunks;
  chunks.reserve(tracks.size() + 1);
  // The conductor track goes first, as format 1 expects the tempo map in the first chunk.
  chunks.push_back(conductor_track(timing, tempo_points, time_signature, meter_changes));
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    chunks.push_back(note_track(timing, tracks[i], controls_by_track[i]));
  }
  auto bytes = detail::write_smf_chunks(1, static_cast<std::uint16_t>(timing.ticks_per_quarter),
                                        chunks);
  if (!bytes) {
    return std::unexpected(SmfExportError{SmfExportErrorKind::Encoding, std::move(bytes.error())});
  }
  return std::move(*bytes);
}

// Without tempo points the file keeps timing.tempo throughout, and it carries no time signature or
// controllers.
std::expected<std::vector<std::uint8_t>, SmfExportError> encode_smf_tracks(
    const SmfTiming& timing, std::span<const ExportTrack> tracks) {
  return encode_smf(timing, tracks, {}, {}, std::nullopt, {});
}

}  // namespace midi_core
