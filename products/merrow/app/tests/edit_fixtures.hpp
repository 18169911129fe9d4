// Fixtures of the edit tests: a one-clip session built with the engine whose analysis holds
// exactly the notes a test asks for (48 kHz mono asset, identity time map, clip at 0), the
// clip contour those notes draw as, and a short text of each planned edit for comparisons.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "merrow-app/edit_application.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/domain/project_checks.hpp"
#include "merrow-engine/domain/session_operations.hpp"

namespace merrow::test_support {

// Builds a live ProjectSession from a list of notes, with a matching ClipContour beside it, so
// that an edit planned on the contour can be applied to the session under the same note ids. The
// EditSession constructor does this in one pass: project, asset, track and clip first, then
// history and session, then a handmade analysis stored for that asset. The describe overloads go
// the other way and flatten planned edits into strings that a test can compare as a list.
struct FixtureNote {
  std::uint64_t id = 0;
  std::uint64_t start = 0;  // source frames
  std::uint64_t end = 0;
  float midi = 60.0f;  // detected pitch; the contour shows it corrected by nothing
};

// Project, asset, analysis and contour all use this rate, so source frames and project frames
// count alike.
inline constexpr std::uint32_t kFixtureRate = 48000;
// At 48000 frames a second this is two seconds of audio.
inline constexpr std::uint64_t kFixtureFrames = 96000;

// Equal temperament around A4, MIDI 69 at 440 Hz: the default sung pitch 57 lies twelve semitones
// below it, so 440 * 2^-1 gives 220 Hz.
inline float hz_of(float midi) { return 440.0f * std::pow(2.0f, (midi - 69.0f) / 12.0f); }

struct EditSession {
  // `sung_midi`: the detected pitch of every analysis frame.
  explicit EditSession(const std::vector<FixtureNote>& notes, std::uint64_t frames = kFixtureFrames,
                       float sung_midi = 57.0f) {
    auto project = merrow_engine::new_project("Song", kFixtureRate);
    EXPECT_TRUE(project.has_value());
    merrow_engine::AudioAsset asset;
    asset.id = merrow_engine::new_asset_id();
    asset.path = "/media/take.wav";
    asset.fingerprint.encoded_bytes = frames * 2 + 44;
    asset.fingerprint.sha256 = std::string(64, 'a');
    asset.sample_rate = kFixtureRate;
    asset.channels = 1;
    asset.source_frames = frames;
    merrow_engine::Track track = merrow_engine::new_track("Lead");
    track.clips.push_back(merrow_engine::new_clip(asset, "Take", 0));
    // Both ids are read before the track is moved into the project, since the local track holds
    // nothing dependable afterwards.
    clip = track.clips[0].id;
    track_id = track.id;
    // Copied, not moved: the analysis below still needs the asset's id and fingerprint.
    project->assets.push_back(asset);
    project->tracks.push_back(std::move(track));
    auto history = merrow_engine::new_history_from_project(std::move(*project));
    EXPECT_TRUE(history.has_value()) << (history ? "" : history.error().display());
    session = merrow_engine::new_session(std::move(*history));

    merrow_engine::AnalysisResult analysis;
    analysis.asset = asset.id;
    analysis.fingerprint = asset.fingerprint;
    auto& pitch = analysis.pitch;
    pitch.source_rate = kFixtureRate;
    pitch.analysis_rate = 16000;
    pitch.analysis_hop = 160;
    pitch.source_frames = frames;
    // One pitch frame per 10 ms: 160 samples at 16 kHz are 480 at 48 kHz, so 96000 source frames
    // give 200 pitch frames. A remainder shorter than 480 gets none.
    for (std::uint64_t i = 0; i < frames / 480; ++i) {
      pitch_core::PitchFrame frame;
      frame.analysis_position = i * 160;
      frame.source_position = i * 480;
      frame.raw_pitch_hz = hz_of(sung_midi);
      frame.raw_confidence = 0.9f;
      frame.confidence = 0.9f;
      frame.pitch = hz_of(sung_midi);
      frame.level_dbfs = -20.0f;
      pitch.frames.push_back(frame);
    }
    analysis.notes.rate = kFixtureRate;
    analysis.notes.source_frames = frames;
    std::uint64_t next = 1;
    for (const FixtureNote& n : notes) {
      pitch_core::Note note;
      note.id = pitch_core::NoteId{n.id};
      note.range = {n.start, n.end};
      note.center = hz_of(n.midi);
      note.confidence = 0.9f;
      analysis.notes.notes.push_back(note);
      // Keeps the next free id above the highest one used, whatever the order of the notes: ids 7
      // and 3 leave 8, and an empty list leaves 1.
      next = std::max(next, n.id + 1);

      merrow_engine::ContourNote cn;
      cn.id = cn.origin_id = n.id;
      cn.start_frame = n.start;
      cn.end_frame = n.end;
      cn.start = static_cast<double>(n.start) / kFixtureRate;
      cn.end = static_cast<double>(n.end) / kFixtureRate;
      // The contour holds pitch as MIDI numbers, while the analysis note above holds the same
      // pitch in Hz.
      cn.pitch = cn.corrected_pitch = cn.target_pitch = n.midi;
      contour.notes.push_back(cn);
    }
    analysis.notes.next_id = next;
    contour.asset_rate = contour.project_rate = kFixtureRate;
    auto stored = merrow_engine::store_analysis_api(session, std::move(analysis), true, session.history.revision);
    EXPECT_TRUE(stored.has_value()) << (stored ? "" : stored.error().display());
  }

  // Looks the project up on each call, so after an edit it gives the new one; call it again rather
  // than keep the reference.
  const merrow_engine::Project& project() const { return *session.history.current->project; }
  const merrow_engine::Clip& the_clip() const { return project().tracks[0].clips[0]; }
  // A copy of the contour note with this key, for tests that change what a note shows.
  merrow_engine::ContourNote& note(std::uint64_t key) {
    // Returns a reference into contour, so a write through it changes the contour itself, while
    // the stored analysis stays as built.
    for (auto& n : contour.notes) {
      if (n.id == key) return n;
    }
    ADD_FAILURE() << "no contour note " << key;
    // ADD_FAILURE does not leave the function, so some note must be returned; this needs a contour
    // with at least one.
    return contour.notes.front();
  }

  merrow_engine::ProjectSession session;
  merrow_engine::ClipId clip;
  merrow_engine::TrackId track_id;
  // Filled once by the constructor; edits applied to the session do not reach it.
  ClipContour contour;
};

// An unset value prints as "-", which keeps it apart from a set zero, printed as "0".
inline std::string opt_text(const std::optional<float>& v) { return v ? fmt::format("{:g}", *v) : "-"; }

// One line per edit, with the fields the edit application decides.
inline std::string describe(const merrow_engine::ProjectEdit& edit) {
  namespace e = merrow_engine::edit;
  if (const auto* s = std::get_if<e::SetNoteEdit>(&edit)) {
    std::string curve;
    // Each point brings its own leading space, so a point at 480 with 50 cents reads "curve[
    // 480:50]" and an empty curve "curve[]".
    for (const auto& p : s->edit.curve) curve += fmt::format(" {}:{:g}", p.position, p.offset_cents);
    return fmt::format("edit {} manual {:g} gain {:g} vib {} drift {} fine {} curve[{}]", s->edit.id.value,
                       s->edit.manual_cents, s->edit.gain_db, opt_text(s->edit.parameters.vibrato_preserve),
                       opt_text(s->edit.parameters.drift), opt_text(s->edit.parameters.fine_cents), curve);
  }
  if (const auto* s = std::get_if<e::RemoveNoteEdit>(&edit)) return fmt::format("remove edit {}", s->note.value);
  if (const auto* s = std::get_if<e::SetNoteFormant>(&edit)) {
    return fmt::format("formant {} {:g}", s->note.value, s->settings.shift_semitones);
  }
  if (const auto* s = std::get_if<e::RemoveNoteFormant>(&edit)) return fmt::format("remove formant {}", s->note.value);
  if (const auto* s = std::get_if<e::RetimeNote>(&edit)) {
    return fmt::format("span {} {}..{}{}", s->note.value, s->start, s->end, s->ripple ? " ripple" : "");
  }
  // An operation other than these three falls through to the last line and is described by its
  // index alone.
  if (const auto* s = std::get_if<e::EditNotes>(&edit)) {
    if (const auto* r = std::get_if<merrow_engine::RemoveNote>(&s->operation)) return fmt::format("delete {}", r->id.value);
    if (const auto* r = std::get_if<merrow_engine::SplitNote>(&s->operation)) {
      return fmt::format("split {} at {}", r->id.value, r->position);
    }
    if (const auto* r = std::get_if<merrow_engine::MergeNotes>(&s->operation)) {
      return fmt::format("glue {} {}", r->first.value, r->second.value);
    }
  }
  if (const auto* s = std::get_if<e::MoveWarpMarker>(&edit)) {
    return fmt::format("marker {} {}->{}", s->index, s->source, s->render);
  }
  if (const auto* s = std::get_if<e::SetTrackMix>(&edit)) return fmt::format("mix {:g} {:g}", s->gain_db, s->pan);
  // Tuning and voices show only their kind, so a test that cares about their values must look at
  // the edit itself.
  if (std::holds_alternative<e::SetTuning>(edit)) return "tuning";
  if (std::holds_alternative<e::SetVoices>(edit)) return "voices";
  return fmt::format("edit kind {}", edit.index());
}

inline std::vector<std::string> describe(const EditBatch& batch) {
  std::vector<std::string> out;
  for (const auto& e : batch) out.push_back(describe(e));
  return out;
}

}  // namespace merrow::test_support
