// Editing session: the cost of committing one note edit on a 10-minute project, next to
// writing that project's document text.
//
// The project: one 48 kHz mono take of 10 minutes on one track, one clip owning 1,300 notes
// (each with its source curve, one point per 10 ms), 20 note edits (half with drawn curves)
// and one harmony voice a third above. The clip owns its notes, so the state holds no
// analysis.
//
// Printed: a note edit applied and committed through the session API (copy of the working
// project, validation, change set, history entry; 256 with the history full), an undo and a
// redo (128 each) and the document text of a save (document_state_to_json, 16), interleaved
// so machine load hits all alike and reported as best (median beside it); the history's
// estimated bytes against the heap growth of 64 commits from an empty history (a counting
// allocator in this program); and the threads used. No outside library does this work: the
// reference run in this process is the document write every save makes. The last line is
// the commit against it.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "heap-count/heap_count.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/domain/project_checks.hpp"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kFrames = 600ull * kRate;
constexpr std::size_t kNotes = 1300;
constexpr std::size_t kNoteEdits = 20;
constexpr std::uint64_t kCurveHop = kRate / 100;  // 10 ms

using Clock = std::chrono::steady_clock;

double elapsed_us(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] void die(const char* what, const merrow_engine::ProjectError& error) {
  std::fprintf(stderr, "session-bench: %s: %s\n", what, error.display().c_str());
  std::exit(1);
}

merrow_engine::Project make_project() {
  auto project = merrow_engine::new_project("Ten minutes", kRate);
  if (!project) die("new_project", project.error());
  merrow_engine::AudioAsset asset;
  asset.id = merrow_engine::new_asset_id();
  asset.path = "/media/ten-minutes.wav";
  asset.fingerprint.encoded_bytes = kFrames * 2 + 44;
  asset.fingerprint.sha256 = std::string(64, 'a');
  asset.sample_rate = kRate;
  asset.channels = 1;
  asset.source_frames = kFrames;

  merrow_engine::Clip clip = new_clip(asset, "Take", 0);
  std::mt19937_64 rng(0x5e55);
  std::uniform_real_distribution<float> cents(-30.0f, 30.0f);
  pitch_core::NoteSequence notes;
  notes.rate = kRate;
  notes.source_frames = kFrames;
  const std::uint64_t slot = kFrames / kNotes;  // about 0.44 s per note and rest
  for (std::size_t i = 0; i < kNotes; ++i) {
    pitch_core::Note note;
    note.id = pitch_core::NoteId{i + 1};
    note.range.start = i * slot + slot / 8;
    note.range.end = note.range.start + slot * 5 / 8;
    note.center = 220.0f * static_cast<float>(1 + i % 5) / 4.0f;
    note.confidence = 0.9f;
    for (std::uint64_t at = note.range.start; at < note.range.end; at += kCurveHop) {
      note.source_curve.push_back({at, note.center * std::exp2(cents(rng) / 1200.0f)});
    }
    note.expression.drift_cents = 3.0f;
    note.expression.modulation_rms_cents = 12.0f;
    notes.notes.push_back(std::move(note));
  }
  notes.next_id = kNotes + 1;

  for (std::size_t k = 0; k < kNoteEdits; ++k) {
    const pitch_core::Note& note = notes.notes[k * (kNotes / kNoteEdits)];
    pitch_core::NoteEdit edit;
    edit.id = note.id;
    edit.manual_cents = 5.0f + static_cast<float>(k);
    if (k % 2 == 0) {
      const std::uint64_t third = (note.range.end - note.range.start) / 3;
      edit.curve = {{note.range.start, 0.0f}, {note.range.start + third, 20.0f},
                    {note.range.end - 1, -10.0f}};
    }
    clip.note_edits.push_back(std::move(edit));
  }
  clip.notes = std::move(notes);

  pitch_core::VoiceSpec voice;
  voice.id = 1;
  voice.asset.bytes = asset.id.uuid.bytes;
  voice.mode = pitch_core::FixedHarmony{4};
  voice.settings.mix.gain = 0.5f;
  clip.voices.push_back(std::move(voice));

  merrow_engine::Track track = merrow_engine::new_track("Lead");
  track.clips.push_back(std::move(clip));
  project->assets.push_back(std::move(asset));
  project->tracks.push_back(std::move(track));
  return std::move(*project);
}

merrow_engine::ProjectSession make_session(const merrow_engine::Project& project) {
  auto history = merrow_engine::new_history_from_project(project);
  if (!history) die("new_history_from_project", history.error());
  return merrow_engine::new_session(std::move(*history));
}

// Sets the manual offset of one already edited note; `step` makes every commit a change.
merrow_engine::EditRequest note_edit_request(const merrow_engine::ProjectSession& session,
                                             std::size_t step) {
  const merrow_engine::Clip& clip = session.history.current->project->tracks[0].clips[0];
  pitch_core::NoteEdit edit = clip.note_edits[step % kNoteEdits];
  edit.manual_cents = 100.0f + static_cast<float>(step % 1000);
  merrow_engine::EditRequest request;
  request.expected_revision = session.history.revision;
  request.edits.push_back(merrow_engine::edit::SetNoteEdit{std::move(edit), clip.id});
  return request;
}

void commit_one(merrow_engine::ProjectSession& session, std::size_t step) {
  auto committed = apply_edit_api(session, note_edit_request(session, step));
  if (!committed) die("apply_edit_api", committed.error());
  if (committed->new_revision == committed->old_revision) {
    std::fprintf(stderr, "session-bench: a note edit changed nothing\n");
    std::exit(1);
  }
}

}  // namespace

int main() {
  const merrow_engine::Project project = make_project();
  if (auto valid = merrow_engine::validate_project(project); !valid)
    die("validate_project", valid.error());
  std::size_t curve_points = 0;
  for (const auto& note : project.tracks[0].clips[0].notes->notes) {
    curve_points += note.source_curve.size();
  }
  std::printf("session-bench: 10-minute take at 48 kHz, one clip, %zu notes (%zu source-curve "
              "points), %zu note edits, 1 harmony voice\n",
              kNotes, curve_points, kNoteEdits);
  std::printf("threads: 1 (the session runs on its caller's thread)\n");

  // Heap: 64 commits from an empty history.
  {
    merrow_engine::ProjectSession session = make_session(project);
    const std::size_t live_before = heap_count::live_bytes();
    for (std::size_t step = 0; step < merrow_engine::kHistoryEntryLimit; ++step)
      commit_one(session, step);
    const std::size_t growth = heap_count::live_bytes() - live_before;
    const double estimated = static_cast<double>(session.history.total_bytes);
    std::printf("history after 64 commits: %zu undo entries, estimated %.2f MiB, heap growth "
                "%.2f MiB (estimate / heap %.2f)\n",
                session.history.undo.size(), estimated / 1048576.0,
                static_cast<double>(growth) / 1048576.0, estimated / static_cast<double>(growth));
  }

  merrow_engine::ProjectSession session = make_session(project);
  std::size_t step = 0;
  for (; step < merrow_engine::kHistoryEntryLimit; ++step)
    commit_one(session, step);  // history full

  // Commits, undos, redos and writes interleaved in rounds, so a busy machine slows all
  // of them alike; each is reported as its best time.
  std::vector<double> commits;
  std::vector<double> undos;
  std::vector<double> redos;
  std::vector<double> writes;
  std::size_t text_bytes = 0;
  for (int round = 0; round < 8; ++round) {
    for (int i = 0; i < 32; ++i, ++step) {
      const auto t0 = Clock::now();
      commit_one(session, step);
      commits.push_back(elapsed_us(t0));
    }
    for (int i = 0; i < 16; ++i) {
      const auto t0 = Clock::now();
      auto undone = merrow_engine::undo(session);
      undos.push_back(elapsed_us(t0));
      if (!undone) die("undo", undone.error());
    }
    for (int i = 0; i < 16; ++i) {
      const auto t0 = Clock::now();
      auto redone = merrow_engine::redo(session);
      redos.push_back(elapsed_us(t0));
      if (!redone) die("redo", redone.error());
    }
    for (int i = 0; i < 2; ++i) {
      const auto t0 = Clock::now();
      auto text =
          merrow_engine::document_state_to_json(*session.history.current, session.history.revision);
      writes.push_back(elapsed_us(t0));
      if (!text) {
        std::fprintf(stderr, "session-bench: document_state_to_json: %s\n",
                     text.error().display().c_str());
        return 1;
      }
      text_bytes = text->size();
    }
  }

  const double commit = best(commits);
  const double undo_us = best(undos);
  const double redo_us = best(redos);
  const double write = best(writes);
  std::printf("note edit commit: best %8.1f us (median %8.1f)   undo: best %8.1f us (median %8.1f)   "
              "redo: best %8.1f us   undo / commit %.2f\n",
              commit, median(commits), undo_us, median(undos), redo_us, undo_us / commit);
  std::printf("document write:   best %8.1f us (median %8.1f)   %.2f MiB of text\n", write,
              median(writes), static_cast<double>(text_bytes) / 1048576.0);
  std::printf("note edit commit / document write: %.3f\n", commit / write);
  return 0;
}
