/*
 * Turns the bytes of a Standard MIDI File into a tempo map, a length in ticks and one track per
 * channel that starts a note in a chunk. parse_smf splits the chunks and then decodes them in
 * repeated passes: count_events validates and counts, read_maps gathers tempo and meter points,
 * and a last pass feeds the notes to TrackExtractor. The later passes rely on the first having
 * succeeded, so they treat a reader error as the end of a chunk. One TrackExtractor serves the
 * whole file, and its finish() must run after each chunk to empty it for the next.
 */
#include "midi-core/smf_parse.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>

#include "smf_chunks.hpp"

namespace midi_core {

namespace {

// Collects the notes of one track chunk, event by event.
class TrackExtractor {
 public:
  // `tick` is absolute and must not decrease between calls, since note lengths come from the
  // difference between two of them.
  void add(const SmfEvent& event, std::uint64_t tick) {
    switch (event.kind) {
      case SmfEventKind::TrackName:
        // The first name in a chunk wins; later ones are ignored.
        if (!name_) name_ = utf8_lossy(event.text);
        break;
      case SmfEventKind::NoteOn:
        // By MIDI convention a note-on with velocity 0 is a note-off, which lets a file stay in
        // running status.
        if (event.data2 > 0) {
          note_on(event.channel, event.data1, event.data2, tick);
        } else {
          note_off(event.channel, event.data1, tick);
        }
        break;
      case SmfEventKind::NoteOff: note_off(event.channel, event.data1, tick); break;
      case SmfEventKind::ProgramChange:
        // A track carries one program, so a channel keeps its first program change, wherever it
        // falls among the notes.
        if (!programs_[event.channel]) programs_[event.channel] = event.data1;
        break;
      default: break;
    }
  }

  // Room for the notes each channel will start, so the lists never grow by doubling.
  void reserve(const std::array<std::size_t, 16>& notes) {
    // Call this once per chunk, because finish() moves the lists out and their capacity goes with
    // them.
    for (std::size_t c = 0; c < 16; ++c) notes_[c].reserve(notes[c]);
  }

  // The chunk's tracks; leaves the extractor empty for the next chunk.
  std::vector<ExtractedTrack> finish(std::uint64_t final_tick) {
    // Notes without a note-off end at the chunk's final tick. The scan stops between channels once
    // the count of sounding notes reaches 0.
    for (std::uint8_t c = 0; c < 16 && sounding_ > 0; ++c) {
      for (std::uint8_t k = 0; k < 128; ++k) {
        if (slot(c, k).sounding) end_note(c, k, final_tick);
      }
    }
    std::vector<ExtractedTrack> tracks;
    // A chunk in which no note starts still yields one track, which carries the name but no
    // channel or program, even if a program change was read.
    if (channel_order_.empty()) {
      tracks.push_back(ExtractedTrack{{}, std::move(name_), std::nullopt, std::nullopt, false});
      reset();
      return tracks;
    }
    tracks.reserve(channel_order_.size());
    // Tracks follow the order in which channels first start a note, not their numbers: a chunk
    // that opens on channel 9 and then uses channel 0 gives channel 9 first.
    for (std::uint8_t c : channel_order_) {
      std::vector<SmfNote>& notes = notes_[c];
      auto by_start_then_key = [](const SmfNote& a, const SmfNote& b) {
        return a.start_tick != b.start_tick ? a.start_tick < b.start_tick : a.key < b.key;
      };
      // A melody ends its notes in order; only then is the sort's buffer spared.
      if (!std::is_sorted(notes.begin(), notes.end(), by_start_then_key)) {
        // Notes are appended when they end, so one spanning 0 to 960 lands behind one spanning 480
        // to 720 until sorted by start.
        std::stable_sort(notes.begin(), notes.end(), by_start_then_key);
      }
      // The name is copied, not moved, because each track of the chunk receives it. Channel index
      // 9 is the General MIDI percussion channel.
      tracks.push_back(ExtractedTrack{std::move(notes), name_, c, programs_[c], c == 9});
    }
    reset();
    return tracks;
  }

 private:
  // State of one key on one channel. As there is a single slot per pair, a key can sound at most
  // once per channel.
  struct Slot {
    bool sounding = false;
    std::uint8_t velocity = 0;
    std::uint64_t start = 0;
  };
  // Channel must be below 16 and key below 128 to stay in the table: channel 2, key 60 is slot 2 *
  // 128 + 60 = 316.
  Slot& slot(std::uint8_t channel, std::uint8_t key) { return slots_[channel * 128u + key]; }

  // Every slot is silent again after finish(); only the per-channel lists need clearing.
  void reset() {
    // Lists handed out by finish() are in a moved-from state, and clear() makes them empty again.
    for (auto& notes : notes_) notes.clear();
    programs_.fill(std::nullopt);
    channel_order_.clear();
    name_.reset();
  }
  // Call this only for a sounding slot: it lowers sounding_, which is unsigned and would wrap
  // below 0.
  void end_note(std::uint8_t channel, std::uint8_t key, std::uint64_t tick) {
    Slot& s = slot(channel, key);
    notes_[channel].push_back(SmfNote{s.start, tick, key, s.velocity});
    s.sounding = false;
    --sounding_;
  }
  void note_on(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity, std::uint64_t tick) {
    // A key struck again while sounding closes its earlier note first, before the slot is
    // overwritten. Note-ons at 0 and 480 with one note-off at 960 give the notes 0 to 480 and 480
    // to 960.
    if (slot(channel, key).sounding) end_note(channel, key, tick);
    slot(channel, key) = Slot{true, velocity, tick};
    ++sounding_;
    if (std::find(channel_order_.begin(), channel_order_.end(), channel) == channel_order_.end()) {
      channel_order_.push_back(channel);
    }
  }
  void note_off(std::uint8_t channel, std::uint8_t key, std::uint64_t tick) {
    // A note-off for a silent key has no effect.
    if (slot(channel, key).sounding) end_note(channel, key, tick);
  }

  std::array<Slot, 16 * 128> slots_{};
  std::array<std::vector<SmfNote>, 16> notes_{};
  std::array<std::optional<std::uint8_t>, 16> programs_{};
  std::vector<std::uint8_t> channel_order_;
  std::optional<std::string> name_;
  // Number of slots with sounding set; finish() uses it to skip the scan of the table when nothing
  // hangs.
  std::size_t sounding_ = 0;
};

const char* frame_rate_name(detail::FrameRate rate) {
  switch (rate) {
    case detail::FrameRate::Fps24: return "Fps24";
    case detail::FrameRate::Fps25: return "Fps25";
    case detail::FrameRate::Fps29: return "Fps29";
    case detail::FrameRate::Fps30: return "Fps30";
  }
  return "Fps24";
}

std::unexpected<MidiError> invalid_data(const std::string& text) {
  return std::unexpected(midi_parse_error("invalid SMF data: " + text));
}

// What one decoding pass over every chunk finds.
struct EventCounts {
  std::size_t tempo_points = 0;
  std::size_t meter_points = 0;
  std::size_t tracks = 0;  // the ExtractedTracks the chunks yield
  std::uint64_t length_ticks = 0;
};

// The same test that add() applies before note_on(), so the counts match the notes that will be
// extracted.
bool starts_note(const SmfEvent& e) { return e.kind == SmfEventKind::NoteOn && e.data2 > 0; }

// Decodes each chunk to its end and stops at the first error, which becomes the error of the whole
// import.
std::expected<EventCounts, std::string> count_events(
    std::span<const std::span<const std::uint8_t>> tracks) {
  EventCounts counts;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    detail::TrackEventReader reader(tracks[t], t + 1);
    std::uint16_t channels = 0;  // a bit per channel that starts a note
    for (;;) {
      auto event = reader.next();
      if (!event) return std::unexpected(std::move(event.error()));
      if (!*event) break;
      const SmfEvent& e = **event;
      // read_maps repeats this condition, which keeps its reserve exact. Zero tempos are dropped
      // because build_tempo_map refuses them.
      if (e.kind == SmfEventKind::Tempo && e.tempo != 0) ++counts.tempo_points;
      if (e.kind == SmfEventKind::TimeSignature) ++counts.meter_points;
      // Notes on channels 0 and 9 set bits 0 and 9, giving 0x0201 and so two tracks.
      if (starts_note(e)) channels = static_cast<std::uint16_t>(channels | (1u << e.channel));
    }
    // The minimum of 1 mirrors finish(), which returns a track even for a chunk without notes.
    counts.tracks += static_cast<std::size_t>(std::max(1, std::popcount(channels)));
    // The file is as long as its longest chunk, counted to the last event read.
    counts.length_ticks = std::max(counts.length_ticks, reader.tick());
  }
  return counts;
}

// The file's tempo and meter maps; the points are dropped once the maps are built.
std::expected<TempoMap, MidiError> read_maps(std::span<const std::span<const std::uint8_t>> tracks,
                                             std::uint16_t ticks_per_quarter,
                                             const EventCounts& counts) {
  std::vector<TempoPoint> tempo_points;
  std::vector<MeterPoint> meter_points;
  tempo_points.reserve(counts.tempo_points);
  meter_points.reserve(counts.meter_points);
  // Without points the second decoding is skipped, and the builder below still gives the default
  // map.
  const bool any_points = counts.tempo_points + counts.meter_points > 0;
  for (std::size_t t = 0; any_points && t < tracks.size(); ++t) {
    detail::TrackEventReader reader(tracks[t], t + 1);
    for (;;) {
      auto event = reader.next();
      if (!event || !*event) break;  // decoded cleanly before
      const SmfEvent& e = **event;
      if (e.kind == SmfEventKind::Tempo && e.tempo != 0) {
        tempo_points.push_back(TempoPoint{reader.tick(), e.tempo});
      } else if (e.kind == SmfEventKind::TimeSignature) {
        // A zero numerator becomes 4/4, since build_meter_map would refuse it and fail the whole
        // import.
        if (e.data1 == 0) {
          meter_points.push_back(MeterPoint{reader.tick(), 4, 4});
        } else {
          // The event stores the denominator as a power of two, so 3 means 8. The cap at 7 gives
          // 128, the largest power that fits in 8 bits.
          const int exponent = std::min<int>(e.data2, 7);
          meter_points.push_back(
              MeterPoint{reader.tick(), e.data1, static_cast<std::uint8_t>(1u << exponent)});
        }
      }
    }
  }
  // Points of one chunk come in order; only points spread over several chunks need the
  // sort (and its buffer).
  auto by_tick = [](const auto& a, const auto& b) { return a.tick < b.tick; };
  // The sort must be stable: at equal ticks the point from the later chunk stays last, and the map
  // builders let the last one win.
  if (!std::is_sorted(tempo_points.begin(), tempo_points.end(), by_tick)) {
    std::stable_sort(tempo_points.begin(), tempo_points.end(), by_tick);
  }
  if (!std::is_sorted(meter_points.begin(), meter_points.end(), by_tick)) {
    std::stable_sort(meter_points.begin(), meter_points.end(), by_tick);
  }
  // The cast keeps the value, since a metrical division is at most 32767.
  return build_tempo_map(static_cast<std::int16_t>(ticks_per_quarter), tempo_points, meter_points);
}

// How many notes each channel of one chunk starts.
std::array<std::size_t, 16> notes_per_channel(std::span<const std::uint8_t> track,
                                              std::size_t chunk_number) {
  std::array<std::size_t, 16> counts{};
  detail::TrackEventReader reader(track, chunk_number);
  for (;;) {
    auto event = reader.next();
    if (!event || !*event) break;
    if (starts_note(**event)) ++counts[(*event)->channel];
  }
  return counts;
}

}  // namespace

// Copies well-formed UTF-8 and replaces the rest. The reserve is exact for valid text; a replaced
// byte grows to three, so the result can be longer than the input.
std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // Expected length and the allowed range of the second byte (no overlongs, no
    // surrogates, nothing above U+10FFFF).
    std::size_t length = 0;
    // The second byte's range narrows after four lead bytes. E0 80 80, an overlong form, fails
    // because 80 is below A0. Bytes that cannot lead a sequence keep length 0 and are replaced one
    // by one.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    std::size_t valid = 1;  // bytes of a well-formed prefix
    if (length != 0) {
      if (i + 1 < n && bytes[i + 1] >= lo && bytes[i + 1] <= hi) {
        valid = 2;
        while (valid < length && i + valid < n && bytes[i + valid] >= 0x80 &&
               bytes[i + valid] <= 0xBF) {
          ++valid;
        }
      }
    }
    if (length != 0 && valid == length) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
    } else {
      out.append("\xEF\xBF\xBD");  // one U+FFFD per maximal invalid prefix
    }
    // `valid` is at least 1, so the loop always advances. For E2 82 41 the prefix is two bytes
    // long: it becomes one U+FFFD, and 41 is then read afresh as "A".
    i += valid;
  }
  return out;
}

// Works on events already decoded, summing their deltas into absolute ticks; hanging notes end at
// the tick of the last event.
std::vector<ExtractedTrack> extract_track(std::span<const SmfEvent> events) {
  TrackExtractor extractor;
  std::uint64_t tick = 0;
  for (const SmfEvent& event : events) {
    tick += event.delta;
    extractor.add(event, tick);
  }
  return extractor.finish(tick);
}

std::expected<ParsedMidi, MidiError> parse_smf(std::span<const std::uint8_t> bytes) {
  auto chunks = detail::read_smf_chunks(bytes);
  if (!chunks) return invalid_data(chunks.error());

  // Decode every chunk once before anything else: its errors come first, and the counts
  // size every vector below exactly (growing by doubling would hold up to twice as much).
  auto counts = count_events(chunks->tracks);
  if (!counts) return invalid_data(counts.error());

  const detail::SmfHeader& header = chunks->header;
  if (header.format == 2) {
    return std::unexpected(midi_parse_error(
        "SMF format 2 (sequential independent tracks) is not supported; re-export as format 0 "
        "or 1"));
  }
  // This comes before the zero check because ticks_per_quarter has a meaning only for a metrical
  // division.
  if (!header.metrical) {
    return std::unexpected(midi_parse_error(fmt::format(
        "SMPTE timecode division ({}, {} subframes) is not supported; only metrical "
        "ticks-per-beat files can be imported",
        frame_rate_name(header.frame_rate), header.subframes)));
  }
  if (header.ticks_per_quarter == 0) {
    return std::unexpected(midi_parse_error("metrical division declares zero ticks per beat"));
  }

  auto tempo = read_maps(chunks->tracks, header.ticks_per_quarter, *counts);
  if (!tempo) return std::unexpected(tempo.error());

  ParsedMidi parsed;
  parsed.tempo = std::move(*tempo);
  parsed.length_ticks = counts->length_ticks;
  // counts->tracks equals the total that finish() will return, so the inserts below do not
  // reallocate.
  parsed.tracks.reserve(counts->tracks);
  TrackExtractor extractor;
  for (std::size_t t = 0; t < chunks->tracks.size(); ++t) {
    extractor.reserve(notes_per_channel(chunks->tracks[t], t + 1));
    detail::TrackEventReader reader(chunks->tracks[t], t + 1);
    for (;;) {
      auto event = reader.next();
      if (!event || !*event) break;  // decoded cleanly above
      extractor.add(**event, reader.tick());
    }
    // Hanging notes end at this chunk's own last tick, which may lie before the file's length.
    auto tracks = extractor.finish(reader.tick());
    parsed.tracks.insert(parsed.tracks.end(), std::make_move_iterator(tracks.begin()),
                         std::make_move_iterator(tracks.end()));
  }
  return parsed;
}

}  // namespace midi_core
