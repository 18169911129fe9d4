// libFuzzer target: batches of edits from arbitrary bytes, applied through the session API
// to a small analysed project. Each batch is all or nothing and every committed state must
// validate, save and undo to the state before it:
// - a refused batch leaves the current state, the revision and both queues untouched;
// - an accepted batch that changes the document moves the revision by one, validates, has
//   sorted disjoint change ranges and writes as JSON;
// - undo then gives back the state before the batch (before its undo group when the batch
//   continued one), redo the state after it.
// Ids come mostly from the current project (and notes 1..5), so most edits find their target.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/document/document_compare.hpp"
#include "merrow-engine/domain/project_checks.hpp"
#include "merrow-engine/domain/project_edit.hpp"

namespace {

// Prints the failing line first, then traps: the process dies abnormally, which libFuzzer records
// as a crash together with its input.
[[noreturn]] void fail(int line) {
  std::fprintf(stderr, "edit batch invariant failed at line %d\n", line);
  __builtin_trap();
}
// Unlike assert, the condition also runs in release builds. Some uses depend on that, such as
// make_session, which stores the analysis inside a REQUIRE.
#define REQUIRE(cond)      \
  do {                     \
    if (!(cond)) fail(__LINE__); \
  } while (0)

// Turns the fuzzer's bytes into choices, front to back. It borrows the buffer, so it must not
// outlive the call that supplied it. Past the end u8 returns 0 instead of failing, so a builder
// that runs out of input still finishes, with flags false and table picks at entry 0.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return at_ >= size_; }
  std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  bool flag() { return (u8() & 1) != 0; }
  // Takes a single byte, so an index above 255 can't come out however large n is. A zero n returns
  // 0 and uses up no byte.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : u8() % n; }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    // The first byte read ends up highest, and bytes missing at the end of the input become low
    // zeros.
    for (int i = 0; i < 8; ++i) v = (v << 8) | u8();
    return v;
  }
  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& table) {
    return table[below(N)];
  }

  // Mostly values near the fixture's notes and ends; sometimes any 64-bit frame.
  std::uint64_t frame() {
    static constexpr std::array<std::uint64_t, 16> kFrames = {
        0, 1, 64, 24000, 26400, 28800, 28835, 33600, 48000, 50000, 52800, 60000, 95999, 96000, 96001,
        std::numeric_limits<std::uint64_t>::max()};
    const std::uint8_t b = u8();
    // 224 is 14 times 16, so the table entries are equally likely. Byte 37 picks entry 5, which is
    // 28800, the end of note 1. Bytes 224 to 239 give a frame below 200000, the last sixteen any
    // 64-bit value.
    if (b < 224) return kFrames[b % kFrames.size()];
    if (b < 240) return u64() % 200000;
    return u64();
  }

  float real() {
    static constexpr std::array<float, 16> kReals = {
        0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.0f, 12.0f, -12.0f, 24.0f, 100.0f, -300.0f, 2400.0f, 5000.0f,
        std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e-30f};
    const std::uint8_t b = u8();
    // 240 is 15 times 16, so again no entry is favoured: byte 18 picks entry 2, 1.0.
    if (b < 240) return kReals[b % kReals.size()];
    // Eight bytes are read but only the last four survive the cast. Any bit pattern can result,
    // NaN and infinities included, so callers can't count on a finite number. Copying with memcpy
    // avoids the undefined behaviour of reading an integer through a float pointer.
    const std::uint32_t bits = static_cast<std::uint32_t>(u64());
    float v = 0.0f;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }

  std::string name() {
    // Besides plain names there are an empty one, a lone space, a control character, 256 letters,
    // bytes that are not valid UTF-8 and a valid two-byte UTF-8 letter.
    static const std::array<std::string, 8> kNames = {
        "Take", "Lead 2", "", " ", "bad\x01name", std::string(256, 'x'), "\xff\xfe", "Chor\xc3\xa9"};
    return kNames[below(kNames.size())];
  }

  merrow_engine::Uuid uuid() {
    merrow_engine::Uuid id;
    for (auto& b : id.bytes) b = u8();
    return id;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// ---- The fixture: an analysed 48 kHz take on "Lead", an unanalysed 44.1 kHz take on
// "Double", notes 1 at [24000, 28800) and 2 at [48000, 52800).

merrow_engine::AudioAsset make_asset(std::uint32_t rate, std::uint64_t frames, std::uint8_t tag) {
  merrow_engine::AudioAsset asset;
  // One value fills the whole id, so distinct tags give distinct assets: 0x11 and 0x22 in the
  // session fixture, 0x33 for the extra asset in make_clip.
  asset.id.uuid.bytes.fill(tag);
  asset.path = "/media/take-" + std::to_string(tag) + ".wav";
  asset.fingerprint.encoded_bytes = frames * 2 + 44;
  asset.fingerprint.sha256 = std::string(64, 'a');
  asset.sample_rate = rate;
  asset.channels = 1;
  asset.source_frames = frames;
  return asset;
}

merrow_engine::AnalysisResult make_analysis(const merrow_engine::AudioAsset& asset) {
  merrow_engine::AnalysisResult analysis;
  analysis.asset = asset.id;
  analysis.fingerprint = asset.fingerprint;
  auto& track = analysis.pitch;
  track.source_rate = asset.sample_rate;
  track.analysis_rate = 16000;
  track.analysis_hop = 160;
  track.source_frames = asset.source_frames;
  // A hop of 160 at 16000 Hz lasts 10 ms, which is 480 frames at 48000 Hz, so 96000 source frames
  // give 200 pitch frames. The factor of 3 between the two positions is fixed, so it fits a 48 kHz
  // asset only.
  for (std::uint64_t i = 0; i < asset.source_frames / 480; ++i) {
    pitch_core::PitchFrame frame;
    frame.analysis_position = i * 160;
    frame.source_position = i * 480;
    frame.raw_pitch_hz = 220.0;
    frame.raw_confidence = 0.9f;
    frame.confidence = 0.9f;
    // Pitch frame 100 lies at source frame 48000, so the pitch steps up to 247 Hz just where note
    // 2 starts.
    frame.pitch = i < 100 ? 220.0f : 247.0f;
    frame.level_dbfs = -20.0f;
    track.frames.push_back(frame);
  }
  auto& notes = analysis.notes;
  notes.rate = asset.sample_rate;
  notes.source_frames = asset.source_frames;
  pitch_core::Note a;
  a.id = pitch_core::NoteId{1};
  a.range = {24000, 28800};
  a.center = 220.0f;
  a.confidence = 0.9f;
  pitch_core::Note b = a;
  b.id = pitch_core::NoteId{2};
  b.range = {48000, 52800};
  b.center = 247.0f;
  notes.notes = {a, b};
  // Must stay above the ids handed out here, 1 and 2.
  notes.next_id = 3;
  return analysis;
}

// Builds the state that the fuzz runs start from. Both takes last two seconds, 96000 frames at
// 48000 Hz and 88200 at 44100 Hz, but only the first gets an analysis, so edits meet clips with
// and without notes. A failed step traps at once, since the later checks would mean nothing
// without the fixture.
merrow_engine::ProjectSession make_session() {
  auto project = merrow_engine::new_project("Song", 48000);
  REQUIRE(project);
  merrow_engine::AudioAsset lead = make_asset(48000, 96000, 0x11);
  merrow_engine::AudioAsset dub = make_asset(44100, 88200, 0x22);
  merrow_engine::Track first = merrow_engine::new_track("Lead");
  first.clips.push_back(merrow_engine::new_clip(lead, "Take", 0));
  merrow_engine::Track second = merrow_engine::new_track("Double");
  second.clips.push_back(new_clip(dub, "Dub", 12000));
  project->assets = {lead, dub};
  project->tracks = {std::move(first), std::move(second)};
  auto history = merrow_engine::new_history_from_project(std::move(*project));
  REQUIRE(history);
  merrow_engine::ProjectSession session = new_session(std::move(*history));
  REQUIRE(merrow_engine::store_analysis_api(session, make_analysis(lead), true, 0));
  merrow_engine::reset_history_api(session);
  return session;
}

// ---- Ids: mostly those of the current project, sometimes fresh ones from the bytes.

template <class Id>
Id pick_id(Bytes& in, const std::vector<Id>& present) {
  // The extra outcome stands for a fresh id. With two ids present, remainders 0 and 1 pick one of
  // them and 2 reads a new id from the bytes; with an empty list the id is fresh every time.
  const std::size_t i = in.below(present.size() + 1);
  if (i < present.size()) return present[i];
  return Id{in.uuid()};
}

// Copies the ids out of a project, so they stay usable whatever happens to it. Clips are gathered
// over all tracks, without a note of which track holds them.
struct Ids {
  std::vector<merrow_engine::TrackId> tracks;
  std::vector<merrow_engine::ClipId> clips;
  std::vector<merrow_engine::AssetId> assets;

  explicit Ids(const merrow_engine::Project& p) {
    for (const auto& a : p.assets) assets.push_back(a.id);
    for (const auto& t : p.tracks) {
      tracks.push_back(t.id);
      for (const auto& c : t.clips) clips.push_back(c.id);
    }
  }
};

pitch_core::NoteId pick_note(Bytes& in) {
  const std::uint8_t b = in.u8();
  // Gives 0 to 5, equally likely because 240 is 40 times 6. The fixture holds only 1 and 2, so the
  // other values miss until a note with that id exists.
  if (b < 240) return pitch_core::NoteId{b % 6u};
  return pitch_core::NoteId{in.u64()};
}

// ---- Field values.

constexpr std::array<float pitch_core::CorrectionParams::*, 18> kParams = {
    &pitch_core::CorrectionParams::center, &pitch_core::CorrectionParams::modulation,
    &pitch_core::CorrectionParams::drift, &pitch_core::CorrectionParams::shift_semitones,
    &pitch_core::CorrectionParams::fine_cents, &pitch_core::CorrectionParams::retune_ms,
    &pitch_core::CorrectionParams::humanize, &pitch_core::CorrectionParams::flex_cents,
    &pitch_core::CorrectionParams::vibrato_depth_cents, &pitch_core::CorrectionParams::vibrato_rate_hz,
    &pitch_core::CorrectionParams::vibrato_preserve, &pitch_core::CorrectionParams::vibrato_onset_ms,
    &pitch_core::CorrectionParams::transition_ms, &pitch_core::CorrectionParams::tilt_cents,
    &pitch_core::CorrectionParams::offset_cents, &pitch_core::CorrectionParams::scale,
    &pitch_core::CorrectionParams::limit_cents, &pitch_core::CorrectionParams::leveling};

// The same eighteen fields in the same order as kParams, but as optionals: assigning through an
// entry makes that field present, and fields not drawn stay empty. Raising the size without adding
// an entry would leave a null member pointer at the end.
constexpr std::array<std::optional<float> pitch_core::ParameterPatch::*, 18> kPatch = {
    &pitch_core::ParameterPatch::center, &pitch_core::ParameterPatch::modulation,
    &pitch_core::ParameterPatch::drift, &pitch_core::ParameterPatch::shift_semitones,
    &pitch_core::ParameterPatch::fine_cents, &pitch_core::ParameterPatch::retune_ms,
    &pitch_core::ParameterPatch::humanize, &pitch_core::ParameterPatch::flex_cents,
    &pitch_core::ParameterPatch::vibrato_depth_cents, &pitch_core::ParameterPatch::vibrato_rate_hz,
    &pitch_core::ParameterPatch::vibrato_preserve, &pitch_core::ParameterPatch::vibrato_onset_ms,
    &pitch_core::ParameterPatch::transition_ms, &pitch_core::ParameterPatch::tilt_cents,
    &pitch_core::ParameterPatch::offset_cents, &pitch_core::ParameterPatch::scale,
    &pitch_core::ParameterPatch::limit_cents, &pitch_core::ParameterPatch::leveling};

pitch_core::ParameterPatch make_patch(Bytes& in) {
  pitch_core::ParameterPatch patch;
  // Sets at most two fields, or one if the same index comes up twice, when the later value wins.
  // The right side of an assignment is evaluated first, so the bytes of the value come before the
  // byte of the index.
  for (std::size_t n = in.below(3); n > 0; --n) patch.*kPatch[in.below(kPatch.size())] = in.real();
  return patch;
}

harmony_core::Scale make_scale(Bytes& in) {
  const auto tonic = static_cast<harmony_core::PitchClass>(in.below(12));
  const std::size_t kind = in.below(14);
  // Kinds 0 to 12 are named scales and 13 is a custom one. The two bytes overlap in the middle
  // four bits and fill no more than twelve: 0xff twice gives 0xfff.
  if (kind == 13) return harmony_core::Scale::custom(tonic, static_cast<std::uint16_t>(in.u8() << 4 | in.u8()));
  return harmony_core::Scale::of(tonic, static_cast<harmony_core::ScaleKind>(kind));
}

harmony_core::TargetRules make_rules(Bytes& in) {
  harmony_core::TargetRules rules;
  rules.scale = make_scale(in);
  // The two ends are drawn independently, so the range may be upside down, and either may be as
  // high as 255.
  rules.range.low = in.u8();
  rules.range.high = in.u8();
  for (std::size_t n = in.below(3); n > 0; --n) {
    rules.notes[in.below(12)] = static_cast<harmony_core::NoteRule>(in.below(4));
  }
  rules.max_shift_semitones = in.real();
  return rules;
}

fx_core::FormantSettings make_formant(Bytes& in) {
  fx_core::FormantSettings f;
  f.shift_semitones = in.real();
  // A clear flag leaves the field at its default, so the edits cover partly filled settings too.
  if (in.flag()) f.preserve = in.real();
  if (in.flag()) f.pitch_envelope_shift_semitones = in.real();
  return f;
}

merrow_engine::Track make_track(Bytes& in, const Ids& ids, const merrow_engine::Project& project) {
  merrow_engine::Track track = merrow_engine::new_track(in.name());
  // Replaces the id that new_track set. With two tracks in the project, two draws in three reuse
  // an id already taken, so AddTrack often meets a duplicate.
  track.id = pick_id(in, ids.tracks);
  if (in.flag()) track.gain_db = in.real();
  if (in.flag()) track.pan = in.real();
  if (in.flag() && !project.assets.empty()) {
    merrow_engine::Clip clip =
        new_clip(project.assets[in.below(project.assets.size())], in.name(), in.frame());
    // As with the track, this often repeats the id of a clip that is already in the project.
    clip.id = pick_id(in, ids.clips);
    track.clips.push_back(std::move(clip));
  }
  return track;
}

merrow_engine::Clip make_clip(Bytes& in, const Ids& ids, const merrow_engine::Project& project) {
  merrow_engine::AudioAsset asset;
  if (!project.assets.empty() && in.u8() < 224) {
    asset = project.assets[in.below(project.assets.size())];
  } else {
    // One draw in eight, or any draw once the project has no assets, makes a clip from an asset
    // that is never put in the project's list.
    asset = make_asset(48000, 1000, 0x33);
  }
  merrow_engine::Clip clip = new_clip(asset, in.name(), in.frame());
  clip.id = pick_id(in, ids.clips);
  return clip;
}

std::vector<merrow_engine::WarpMarker> make_markers(Bytes& in) {
  std::vector<merrow_engine::WarpMarker> markers;
  // Most lists open with a marker at the origin. The up to three markers after it are neither
  // sorted nor kept apart, so lists that run backwards or repeat a frame also reach the session.
  if (in.u8() < 200) markers.push_back({0, 0});
  for (std::size_t n = in.below(4); n > 0; --n) markers.push_back({in.frame(), in.frame()});
  return markers;
}

pitch_core::VoiceSpec make_voice(Bytes& in, const Ids& ids) {
  pitch_core::VoiceSpec voice;
  // Only four ids are possible, so two voices in one SetVoices edit can easily share one.
  voice.id = in.below(4);
  // The voice has its own asset id type, so the raw bytes are carried across.
  voice.asset.bytes = pick_id(in, ids.assets).uuid.bytes;
  switch (in.below(6)) {
    // The cast wraps bytes above 127 to negative values: 200 becomes -56.
    case 0: voice.mode = pitch_core::FixedHarmony{static_cast<std::int8_t>(in.u8())}; break;
    case 1: voice.mode = pitch_core::DiatonicHarmony{make_scale(in), static_cast<std::int8_t>(in.u8())}; break;
    case 2: {
      pitch_core::ChordHarmony chord;
      for (std::size_t n = in.below(3); n > 0; --n) {
        pitch_core::ChordRegion region;
        region.span = {in.frame(), in.frame()};
        region.chord = harmony_core::make_chord_symbol(static_cast<harmony_core::PitchClass>(in.below(12)),
                                                       static_cast<harmony_core::ChordQuality>(in.below(21)));
        chord.progression.push_back(std::move(region));
      }
      chord.preferred_semitones = static_cast<std::int8_t>(in.u8());
      voice.mode = std::move(chord);
      break;
    }
    case 3: {
      pitch_core::MidiHarmony midi;
      for (std::size_t n = in.below(3); n > 0; --n) {
        // The mask keeps the number within 0 to 127. The result is still checked, as the
        // constructor can refuse, and a refused note is left out.
        auto pitch = harmony_core::new_midi_note(static_cast<std::uint8_t>(in.u8() & 0x7f));
        if (pitch) midi.notes.push_back({{in.frame(), in.frame()}, *pitch});
      }
      voice.mode = std::move(midi);
      break;
    }
    case 4: voice.mode = pitch_core::ContraryHarmony{make_scale(in), in.u8()}; break;
    default: voice.mode = pitch_core::DoubleTrack{}; break;
  }
  if (in.flag()) voice.settings.fine_cents = in.real();
  if (in.flag()) voice.settings.offset_frames = static_cast<std::int64_t>(in.frame()) - 48000;
  if (in.flag()) voice.settings.formant_semitones = in.real();
  if (in.flag()) voice.settings.mix.gain = in.real();
  voice.settings.seed = in.u8();
  return voice;
}

std::optional<merrow_engine::ReferenceTrack> make_reference(Bytes& in, const Ids& ids) {
  // One byte in eight gives an empty optional in place of a guide. Exhausted input lands here as
  // well, because its bytes read as 0.
  if (in.u8() < 32) return std::nullopt;
  merrow_engine::ReferenceTrack guide;
  if (in.u8() < 200) {
    guide.source = merrow_engine::VocalReference{pick_id(in, ids.assets)};
  } else {
    merrow_engine::MidiReference midi;
    midi.path = in.flag() ? "/media/guide.mid" : "guide.mid";
    if (in.flag()) midi.track = in.below(3);
    midi.fingerprint.encoded_bytes = in.u8();
    // Both strings have the length of a SHA-256 written in hex, but G is not a hex digit.
    midi.fingerprint.sha256 = std::string(64, in.flag() ? 'b' : 'G');
    guide.source = std::move(midi);
  }
  if (in.u8() < 32) guide.settings.band_notes = static_cast<std::uint32_t>(in.below(2) * 1000);
  if (in.u8() < 32) guide.settings.pitch_strength = in.real();
  for (std::size_t n = in.below(3); n > 0; --n) {
    pitch_core::ManualMatch match;
    match.source_id = pick_note(in);
    // A clear flag leaves the match without a reference note.
    if (in.flag()) match.reference_id = pick_note(in);
    guide.manual.push_back(match);
  }
  return guide;
}

pitch_core::NoteEdit make_note_edit(Bytes& in) {
  pitch_core::NoteEdit e;
  e.id = pick_note(in);
  switch (in.below(4)) {
    case 1: e.target = pitch_core::NoteTarget::keep(); break;
    case 2: e.target = pitch_core::NoteTarget::bypass(); break;
    // The offset moves most table values into a plausible range, 24 becoming 224, but not all:
    // -300 gives -100, and NaN stays NaN.
    case 3: e.target = pitch_core::NoteTarget::tune(in.real() + 200.0f); break;
    default: break;
  }
  if (in.flag()) e.parameters = make_patch(in);
  if (in.flag()) e.manual_cents = in.real();
  if (in.flag()) e.gain_db = in.real();
  // Up to three points, in whatever order the frames come, so positions may repeat or run
  // backwards.
  for (std::size_t n = in.below(4); n > 0; --n) e.curve.push_back({in.frame(), in.real()});
  return e;
}

merrow_engine::NoteOperation make_note_operation(Bytes& in) {
  switch (in.below(5)) {
    case 0: {
      merrow_engine::InsertNote op{in.frame(), in.frame(), std::nullopt};
      // Here -300 from the table gives a centre of exactly 0.
      if (in.flag()) op.center = in.real() + 300.0f;
      return op;
    }
    case 1: return merrow_engine::RemoveNote{pick_note(in)};
    case 2: return merrow_engine::SplitNote{in.frame(), pick_note(in)};
    // Two separate draws, so a note may be asked to merge with itself.
    case 3: return merrow_engine::MergeNotes{pick_note(in), pick_note(in)};
    default: return merrow_engine::ResizeNote{in.frame(), in.frame(), pick_note(in)};
  }
}

// Builds one edit from the bytes, aimed at the given project. Nothing is checked for sense here:
// accepting or refusing the edit is left to the session.
merrow_engine::ProjectEdit make_edit(Bytes& in, const merrow_engine::Project& project) {
  const Ids ids(project);
  // Both lambdas read fresh bytes on each call, so the two track() calls in DuplicateTrack may
  // name the same track or different ones.
  auto clip = [&] { return pick_id(in, ids.clips); };
  auto track = [&] { return pick_id(in, ids.tracks); };
  static constexpr std::array<std::uint32_t, 6> kRates = {48000, 44100, 96000, 8000, 7999, 0};
  // The case numbers are only draw values. If the variant grows, the new values fall into the
  // default branch until they get a case of their own. Adding alternatives, renumbering cases or
  // changing how many bytes a branch reads also changes what saved inputs mean.
  switch (in.below(std::variant_size_v<merrow_engine::ProjectEdit>)) {
    case 0: return merrow_engine::edit::RenameProject{in.name()};
    case 1: return merrow_engine::edit::AddTrack{make_track(in, ids, project)};
    case 2: return merrow_engine::edit::RemoveTrack{track()};
    case 3: return merrow_engine::edit::DuplicateTrack{in.name(), track(), track()};
    case 4: return merrow_engine::edit::RenameTrack{in.name(), track()};
    case 5: return merrow_engine::edit::SetTrackMix{track(), in.real(), in.real(), in.flag(), in.flag()};
    case 6: {
      merrow_engine::Clip c = make_clip(in, ids, project);
      return merrow_engine::edit::AddClip{std::move(c), track()};
    }
    case 7: return merrow_engine::edit::RemoveClip{clip()};
    case 8: {
      const merrow_engine::ClipId source = clip();
      const merrow_engine::TrackId to = track();
      const merrow_engine::ClipId id = clip();
      return merrow_engine::edit::DuplicateClip{source, to, id, in.frame()};
    }
    case 9: {
      const merrow_engine::ClipId id = clip();
      const merrow_engine::TrackId to = track();
      return merrow_engine::edit::MoveClip{id, to, in.frame()};
    }
    case 10: return merrow_engine::edit::RenameClip{in.name(), clip()};
    case 11: return merrow_engine::edit::RemoveAsset{pick_id(in, ids.assets)};
    case 12: {
      merrow_engine::RenderSettings render;
      render.sample_rate = in.pick(kRates);
      render.quality = static_cast<merrow_engine::RenderQuality>(in.below(2));
      render.engine = static_cast<merrow_engine::RenderEngine>(in.below(2));
      return merrow_engine::edit::SetRenderSettings{render};
    }
    case 13: {
      merrow_engine::ExportSettings exported;
      exported.sample_rate = in.pick(kRates);
      exported.format = in.flag() ? merrow_engine::ExportFormat::midi()
                                  : merrow_engine::ExportFormat::audio(
                                        static_cast<codec_core::AudioExportFormat>(in.below(5)));
      if (in.flag()) exported.dither = codec_core::Dither::triangular(in.u8());
      return merrow_engine::edit::SetExportSettings{exported};
    }
    case 14: {
      auto markers = make_markers(in);
      return merrow_engine::edit::SetTimeMap{std::move(markers), clip()};
    }
    case 15: {
      // Reading into locals, or inside braces, takes the bytes in the order written; arguments of
      // an ordinary function call have no such guarantee.
      const merrow_engine::ClipId id = clip();
      const std::uint64_t source = in.frame();
      return merrow_engine::edit::InsertWarpMarker{id, source, in.frame()};
    }
    case 16: {
      const merrow_engine::ClipId id = clip();
      const std::uint64_t source = in.frame();
      const std::uint64_t render = in.frame();
      // The marker index is 0 to 3 whatever the clip holds, so it may point past the end of its
      // list.
      return merrow_engine::edit::MoveWarpMarker{id, source, render, in.below(4)};
    }
    case 17: {
      const merrow_engine::ClipId id = clip();
      return merrow_engine::edit::RemoveWarpMarker{id, in.below(4)};
    }
    case 18: {
      const merrow_engine::ClipId id = clip();
      const std::size_t index = in.below(4);
      return merrow_engine::edit::ShiftWarpMarker{id, index, in.frame()};
    }
    case 19: {
      const pitch_core::NoteId note = pick_note(in);
      const merrow_engine::ClipId id = clip();
      // Start and end are independent draws, so the new span can be empty or reversed.
      const std::uint64_t start = in.frame();
      const std::uint64_t end = in.frame();
      return merrow_engine::edit::RetimeNote{note, id, start, end, in.flag()};
    }
    case 20: {
      // Starts from the project's current correction, so one or two fields change and the rest
      // keep their committed values.
      pitch_core::CorrectionParams params = project.correction;
      for (std::size_t n = 1 + in.below(2); n > 0; --n) params.*kParams[in.below(kParams.size())] = in.real();
      return merrow_engine::edit::SetProjectCorrection{params};
    }
    case 21: {
      // Starts from the defaults, not from the project's tuning, so such an edit replaces the
      // earlier settings as a whole.
      merrow_engine::TuningSettings tuning = merrow_engine::default_tuning_settings();
      if (in.flag()) {
        // The default pitch stays when the constructor refuses the number, so a NaN or far-off
        // draw doesn't stop the edit from being made.
        if (auto pitch = harmony_core::new_concert_pitch(static_cast<double>(in.real()) + 440.0)) {
          tuning.concert_pitch = *pitch;
        }
      }
      if (in.flag()) tuning.rules = make_rules(in);
      tuning.automatic = in.flag();
      return merrow_engine::edit::SetTuning{std::move(tuning)};
    }
    case 22: {
      std::vector<harmony_core::TargetRegion> regions;
      // Up to two regions, which may overlap, run backwards or come out of order.
      for (std::size_t n = in.below(3); n > 0; --n) {
        harmony_core::TargetRegion region;
        region.start = in.frame();
        region.end = in.frame();
        region.rules = make_rules(in);
        regions.push_back(region);
      }
      return merrow_engine::edit::SetTargetRegions{std::move(regions), clip()};
    }
    case 23: {
      std::vector<pitch_core::VoiceSpec> voices;
      for (std::size_t n = in.below(3); n > 0; --n) voices.push_back(make_voice(in, ids));
      return merrow_engine::edit::SetVoices{std::move(voices), clip()};
    }
    case 24: {
      auto guide = make_reference(in, ids);
      return merrow_engine::edit::SetReference{std::move(guide), clip()};
    }
    case 25: {
      auto patch = make_patch(in);
      return merrow_engine::edit::SetTrackCorrection{std::move(patch), track()};
    }
    case 26: {
      std::optional<merrow_engine::VocalPluginSlot> slot;
      // A clear flag sends an empty optional, an edit that carries no slot at all.
      if (in.flag()) {
        slot.emplace();
        slot->product_id = in.flag() ? "com.example.vox" : "";
        slot->plugin_name = in.name();
        slot->bypassed = in.flag();
        // The first text is well-formed base64; the second has a space and an exclamation mark,
        // which the alphabet lacks.
        if (in.flag()) slot->state_b64 = in.flag() ? "AAEC" : "not base64!";
        if (in.flag()) slot->preset_name = in.name();
      }
      return merrow_engine::edit::SetTrackPlugin{std::move(slot), track()};
    }
    case 27: {
      auto e = make_note_edit(in);
      return merrow_engine::edit::SetNoteEdit{std::move(e), clip()};
    }
    case 28: {
      const pitch_core::NoteId note = pick_note(in);
      return merrow_engine::edit::RemoveNoteEdit{note, clip()};
    }
    case 29: {
      std::vector<pitch_core::SelectionEdit> selections;
      for (std::size_t n = in.below(3); n > 0; --n) {
        pitch_core::SelectionEdit s;
        s.range = {in.frame(), in.frame()};
        s.parameters = make_patch(in);
        selections.push_back(std::move(s));
      }
      return merrow_engine::edit::SetSelections{std::move(selections), clip()};
    }
    case 30: return merrow_engine::edit::SetProjectFormant{make_formant(in)};
    case 31: {
      const pitch_core::NoteId note = pick_note(in);
      const auto settings = make_formant(in);
      return merrow_engine::edit::SetNoteFormant{note, settings, clip()};
    }
    case 32: {
      const pitch_core::NoteId note = pick_note(in);
      return merrow_engine::edit::RemoveNoteFormant{note, clip()};
    }
    default: {
      auto op = make_note_operation(in);
      return merrow_engine::edit::EditNotes{std::move(op), clip()};
    }
  }
}

// ---- Invariants.

bool ranges_ordered(const std::vector<merrow_engine::FrameExtent>& ranges) {
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].start >= ranges[i].end) return false;
    // Touching counts as a failure too: [0, 10) and [10, 20) should have been joined into one
    // range, while [0, 10) and [11, 20) pass. An empty list passes.
    if (i > 0 && ranges[i].start <= ranges[i - 1].end) return false;
  }
  return true;
}

// Remembers a state in two ways: by shared pointer, and by value. The copy is what would expose a
// state altered in place, because the pointer would then show the altered contents as well.
struct Snapshot {
  std::shared_ptr<const merrow_engine::DocumentState> state;
  std::optional<merrow_engine::Project>
      copy;  // a deep copy when it compares equal to itself (no NaN)
};

Snapshot snapshot(const std::shared_ptr<const merrow_engine::DocumentState>& state) {
  Snapshot s{state, *state->project};
  // NaN is unequal to itself, so a project holding one could never match its copy, and the check
  // would fail on a correct undo.
  if (!projects_eq(*s.copy, *s.copy)) s.copy.reset();
  return s;
}

// Compares by content, so undo may bring back an equal state in a different object.
bool restores(const merrow_engine::ProjectSession& session, const Snapshot& s) {
  const merrow_engine::DocumentState& now = *session.history.current;
  if (!merrow_engine::document_state_eq(now, *s.state)) return false;
  return !s.copy || merrow_engine::projects_eq(*now.project, *s.copy);
}

// Two keys are enough for a batch to continue the open group, switch to another or, with no key,
// stand alone.
constexpr merrow_engine::UndoGroupKey kGroupA{1};
constexpr merrow_engine::UndoGroupKey kGroupB{2};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first call only. Each run works on its own copy, so its edits don't carry over
  // into the next input.
  static const merrow_engine::ProjectSession base = make_session();
  merrow_engine::ProjectSession session = base;
  Bytes in(data, size);
  std::optional<Snapshot> group_start;  // the state before the open undo group

  // Stops after twelve batches or when the bytes run out. A batch already begun is completed from
  // zeros, which make_edit turns into renames to "Take".
  for (int batch = 0; batch < 12 && !in.empty(); ++batch) {
    const std::uint8_t mode = in.u8();
    merrow_engine::EditRequest request;
    const std::uint64_t revision = session.history.revision;
    // One mode in eight has all three of these bits set and asks for a revision the session has
    // not reached.
    request.expected_revision = (mode & 0x70) == 0x70 ? revision + 1 : revision;
    // Bits 2 and 3 choose the key; both clear or both set means none. Mode 0x84 thus uses group A,
    // and is undone and then redone.
    if ((mode & 0x0c) == 0x04) request.undo_group_key = kGroupA;
    if ((mode & 0x0c) == 0x08) request.undo_group_key = kGroupB;
    for (std::size_t n = 1 + in.below(4); n > 0; --n) {
      // The edits of a batch are all drawn from the state before it, so a later one may name a
      // track or clip that an earlier one removes.
      request.edits.push_back(make_edit(in, *session.history.current->project));
    }

    // Holding the pointer keeps the old state alive, so the identity checks below can't be fooled
    // by a new object at the same address.
    const auto before = session.history.current;
    const std::size_t undo_size = session.history.undo.size();
    const std::size_t redo_size = session.history.redo.size();
    // Must be worked out before the call below, which moves the request away and may change the
    // session's group key.
    const bool continues = request.undo_group_key && session.history.undo_group_key &&
                           *request.undo_group_key == *session.history.undo_group_key;
    std::optional<Snapshot> before_snapshot;
    // A batch that continues a group skips the copy, because undo will go back to the group's
    // start and not to this state.
    if (!continues || !group_start) before_snapshot = snapshot(before);

    auto applied = merrow_engine::apply_edit_api(session, std::move(request));
    if (!applied) {
      (void)applied.error().display();
      // The pointer itself must be unchanged: an equal but rebuilt state would also fail.
      REQUIRE(session.history.current == before && session.history.revision == revision &&
              session.history.undo.size() == undo_size && session.history.redo.size() == redo_size);
      continue;
    }
    // An accepted batch may change nothing. It must then leave the same state object in place, and
    // group_start stays as it was.
    if (applied->new_revision == revision) {
      REQUIRE(session.history.current == before && session.history.revision == revision);
      continue;
    }
    REQUIRE(applied->old_revision == revision && applied->new_revision == revision + 1 &&
            session.history.revision == revision + 1);
    // Moves on only when a new group, or a batch without a key, has committed. For A, A, B the
    // start is taken before the first A, kept for the second and taken anew before B.
    if (!continues || !group_start) group_start = std::move(before_snapshot);

    const auto after = session.history.current;
    REQUIRE(merrow_engine::validate_project(*after->project));
    REQUIRE(ranges_ordered(applied->ranges));
    if (auto text = merrow_engine::document_state_to_json(*after, session.history.revision);
        !text) {
      // Prints the reason for the failed save, which the line number alone would not tell.
      std::fprintf(stderr, "a committed state does not save: %s\n", text.error().display().c_str());
      fail(__LINE__);
    }

    if ((mode & 0x80) == 0) continue;  // no undo now: a later batch may continue the group
    auto undone = merrow_engine::undo(session);
    REQUIRE(undone);
    // A single undo has to take back the whole group, however many batches went into it.
    REQUIRE(restores(session, *group_start));
    REQUIRE(ranges_ordered(undone->ranges));
    // The group is over once undone, so the next committed batch takes a new snapshot even if it
    // uses the same key.
    group_start.reset();
    if ((mode & 0x01) != 0) continue;  // stay on the older state
    auto redone = merrow_engine::redo(session);
    // Redo must bring back the very state object that was committed, not merely an equal one.
    REQUIRE(redone && session.history.current == after);
  }
  return 0;
}

#undef REQUIRE
