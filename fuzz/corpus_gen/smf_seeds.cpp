// Standard MIDI File seeds: files our writer makes (format 1, conductor track with tempo and
// meter maps, long gaps bridged), hand-built format 0 and 1 files with every event kind the
// reader decodes, and a few that fail late in the reader (format 2, time code, a truncated
// chunk) so mutations start near each refusal.
#include <stdexcept>

#include "midi-core/smf_write.hpp"
#include "seed_files.hpp"
#include "smf_bytes.hpp"

namespace corpus_gen {

namespace {

midi_core::test::Bytes encoded(
    std::expected<midi_core::test::Bytes, midi_core::SmfExportError> bytes) {
  if (!bytes) throw std::runtime_error("encode_smf: " + bytes.error().display());
  return std::move(*bytes);
}

// A short phrase on one channel: a scale with one chord and one repeated key.
std::vector<midi_core::SmfNote> phrase(std::uint64_t start, std::uint8_t root) {
  std::vector<midi_core::SmfNote> notes;
  const std::uint8_t steps[] = {0, 2, 4, 5, 7, 9, 11, 12};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    notes.push_back(midi_core::SmfNote{start + i * 240, start + i * 240 + 200,
                                       static_cast<std::uint8_t>(root + steps[i]),
                                       static_cast<std::uint8_t>(60 + i * 8)});
  }
  const std::uint64_t chord = start + 2000;
  for (int k : {0, 4, 7})
    notes.push_back(
        midi_core::SmfNote{chord, chord + 480, static_cast<std::uint8_t>(root + k), 90});
  notes.push_back(midi_core::SmfNote{chord + 480, chord + 600, root, 100});
  notes.push_back(midi_core::SmfNote{chord + 600, chord + 960, root, 1});
  return notes;
}

midi_core::test::Bytes concat(std::initializer_list<midi_core::test::Bytes> parts) {
  midi_core::test::Bytes out;
  for (const midi_core::test::Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

void write_smf_seeds(const SeedDir& out) {
  // Through the writer: tempo and meter changes, two melody tracks, percussion, programs,
  // controllers and a tail long enough to need bridging text events.
  const std::vector<midi_core::ExportTrack> tracks = {
      {"Lead", phrase(0, 60), 52, 0},
      {"Alto \xC3\xA9t\xC3\xA9", phrase(120, 55), std::nullopt, 3},
      {"Kit", {{0, 60, 36, 110}, {480, 540, 38, 100}, {960, 1020, 36, 110}}, 0, 9},
  };
  const std::vector<midi_core::ControlEvent> controls = {
      {0, 0, 7, 100}, {0, 960, 64, 127}, {1, 480, 1, 40}};
  const std::vector<midi_core::TempoPoint> tempos = {{0, 500000}, {960, 428571}, {1920, 600000}};
  const std::vector<midi_core::MeterChange> meters = {{1440, 3, 4}, {2880, 6, 8}, {3600, 4, 4}};
  out.write(
      "format1-tempo-meter-map.mid",
      encoded(midi_core::encode_smf({4200, 500000, 480}, tracks, controls, tempos,
                                    midi_core::TimeSignature{4, 4}, meters)));
  out.write(
      "format1-one-track.mid",
      encoded(midi_core::encode_smf_tracks({3200, 500000, 96}, std::span(tracks).first(1))));
  out.write(
      "format1-long-gap.mid",
      encoded(midi_core::encode_smf_tracks(
          {3 * 0x0FFFFFFFull + 7, 1000000, 960},
          std::vector<midi_core::ExportTrack>{{"gap", {{0, 1, 60, 64}}, {}, 0}})));

  // By hand, format 0: running status, note-off by velocity 0, retriggers, sysex, escapes,
  // every meta the reader names, tempo and meter changes inside the one track.
  const midi_core::test::Bytes format0 = concat({
      midi_core::test::meta(0, 0x03, "Voice"),
      midi_core::test::meta(0, 0x01, "made for the fuzz corpus"),
      midi_core::test::tempo(0, 500000),
      midi_core::test::time_signature(0, 4, 2),
      midi_core::test::ev(0, {0xC0, 53}),
      midi_core::test::ev(0, {0xB0, 7, 100}),
      midi_core::test::ev(0, {0x90, 60, 90}),
      midi_core::test::ev(120, {62, 80}),
      midi_core::test::ev(0, {60, 0}),
      midi_core::test::ev(120, {0x80, 62, 64}),
      midi_core::test::ev(0, {0xF0, 3, 0x7E, 0x7F, 0xF7}),
      midi_core::test::ev(0, {0xF7, 2, 0xF3, 1}),
      midi_core::test::ev(0, {0x99, 42, 100}),
      midi_core::test::ev(60, {0x89, 42, 0}),
      midi_core::test::tempo(0, 250000),
      midi_core::test::time_signature(240, 3, 3),
      midi_core::test::ev(0, {0x91, 64, 70}),
      midi_core::test::ev(0, {0xA1, 64, 20}),
      midi_core::test::ev(0, {0xD1, 30}),
      midi_core::test::ev(60, {0xE1, 0, 64}),
      midi_core::test::ev(0, {0x90, 64, 50}),
      midi_core::test::ev(480, {0x81, 64, 0}),
      midi_core::test::meta(0, 0x7F, "\x00\x00\x41"),
      midi_core::test::time_signature(0, 0, 9),
      midi_core::test::end_of_track(96),
  });
  out.write("format0-every-event.mid", midi_core::test::smf(0, 480, {format0}));

  // Format 1 by hand: a conductor chunk, a chunk of an unknown type between the tracks, a
  // track with notes on three channels, and bytes after an end-of-track event.
  const midi_core::test::Bytes conductor =
      concat({midi_core::test::meta(0, 0x03, "Tempo"), midi_core::test::tempo(0, 600000),
              midi_core::test::time_signature(0, 6, 3), midi_core::test::tempo(960, 400000),
              midi_core::test::time_signature(960, 2, 2), midi_core::test::end_of_track(960)});
  const midi_core::test::Bytes melody =
      concat({midi_core::test::meta(0, 0x03, "Parts"), midi_core::test::ev(0, {0xC2, 40}),
              midi_core::test::ev(0, {0x92, 48, 80}), midi_core::test::ev(0, {0x90, 72, 90}),
              midi_core::test::ev(0, {0x99, 36, 100}), midi_core::test::ev(240, {0x82, 48, 0}),
              midi_core::test::ev(0, {0x80, 72, 0}), midi_core::test::ev(0, {0x89, 36, 0}),
              midi_core::test::end_of_track(240), midi_core::test::Bytes{0x00, 0x90}});
  midi_core::test::Bytes format1 = midi_core::test::header(1, 3, 96);
  for (const midi_core::test::Bytes& c :
       {midi_core::test::chunk("MTrk", conductor),
        midi_core::test::chunk("XFIH", bytes_of("private")), midi_core::test::chunk("MTrk", melody),
        midi_core::test::chunk("MTrk", concat({midi_core::test::end_of_track(0)}))}) {
    format1.insert(format1.end(), c.begin(), c.end());
  }
  out.write("format1-conductor-and-channels.mid", format1);

  // Near the refusals.
  const midi_core::test::Bytes small =
      concat({midi_core::test::ev(0, {0x90, 60, 100}), midi_core::test::ev(96, {0x80, 60, 0}),
              midi_core::test::end_of_track(0)});
  out.write("format2.mid", midi_core::test::smf(2, 96, {small, small}));
  out.write("timecode-division.mid",
                             midi_core::test::smf(1, 0xE728, {small}));  // 25 frames, 40 subframes
  midi_core::test::Bytes truncated = midi_core::test::smf(0, 96, {small});
  truncated.resize(truncated.size() - 3);
  out.write("truncated-chunk.mid", truncated);
  out.write(
      "near-last-tick.mid",
      midi_core::test::smf(
          0, 96,
          {concat({midi_core::test::ev(0, {0xC0, 1}), midi_core::test::ev(0x0FFFFFFF, {2}),
                   midi_core::test::ev(0x0FFFFFFF, {3}),
                   midi_core::test::end_of_track(0x0FFFFFFF)})}));
}

}  // namespace corpus_gen
