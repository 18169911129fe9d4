// Edit application against the engine called directly: on a 1,300-note session,
// apply_canvas_edit of a one-note SetPitches, a 500-note SetLaneValues and a linked
// RetimeNote, each against apply_edit_api given the same batch built by hand. Each path has
// its own copy of the session; runs alternate between two states so that every run commits
// a change. Prints the ratio of the medians of 15 runs and the allocator calls per edit above the
// reference's (counted with alloc-guard), which stay small when no action copies the
// project.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "bench_clock.hpp"
#include "merrow-app/edit_application.hpp"
#include "merrow-app/retime.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/domain/project_checks.hpp"
#include "merrow-engine/domain/session_operations.hpp"

namespace {

namespace me = merrow_engine;
namespace vpk = velt_pitch_kit;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kNotes = 1300;
constexpr std::uint64_t kNoteFrames = 4800;  // 0.1 s, notes touching
constexpr std::uint64_t kLead = 4800;        // first note starts here
constexpr std::uint64_t kFrames = kLead + kNotes * kNoteFrames + 48000;

float midi_of(std::uint64_t n) { return 55.0f + static_cast<float>(n % 17); }

struct Fixture {
  me::ProjectSession session;
  me::ClipId clip;
  merrow::ClipContour contour;
};

Fixture make_fixture() {
  Fixture f;
  auto project = me::new_project("Bench", kRate);
  if (!project) std::abort();
  me::AudioAsset asset;
  asset.id = me::new_asset_id();
  asset.path = "/media/bench-take.wav";
  asset.fingerprint.encoded_bytes = kFrames * 2 + 44;
  asset.fingerprint.sha256 = std::string(64, 'b');
  asset.sample_rate = kRate;
  asset.channels = 1;
  asset.source_frames = kFrames;
  me::Track track = me::new_track("Lead");
  track.clips.push_back(me::new_clip(asset, "Take", 0));
  f.clip = track.clips[0].id;
  project->assets.push_back(asset);
  project->tracks.push_back(std::move(track));
  auto history = me::new_history_from_project(std::move(*project));
  if (!history) std::abort();
  f.session = me::new_session(std::move(*history));

  me::AnalysisResult analysis;
  analysis.asset = asset.id;
  analysis.fingerprint = asset.fingerprint;
  analysis.pitch.source_rate = kRate;
  analysis.pitch.analysis_rate = 16000;
  analysis.pitch.analysis_hop = 160;
  analysis.pitch.source_frames = kFrames;
  for (std::uint64_t i = 0; i < kFrames / 480; ++i) {
    pitch_core::PitchFrame frame;
    frame.analysis_position = i * 160;
    frame.source_position = i * 480;
    frame.raw_pitch_hz = 220.0;
    frame.raw_confidence = 0.9f;
    frame.confidence = 0.9f;
    frame.pitch = 220.0f;
    frame.level_dbfs = -20.0f;
    analysis.pitch.frames.push_back(frame);
  }
  analysis.notes.rate = kRate;
  analysis.notes.source_frames = kFrames;
  for (std::uint64_t n = 0; n < kNotes; ++n) {
    pitch_core::Note note;
    note.id = pitch_core::NoteId{n + 1};
    note.range = {kLead + n * kNoteFrames, kLead + (n + 1) * kNoteFrames};
    note.center = 440.0f * std::pow(2.0f, (midi_of(n) - 69.0f) / 12.0f);
    note.confidence = 0.9f;
    analysis.notes.notes.push_back(note);

    me::ContourNote cn;
    cn.id = cn.origin_id = n + 1;
    cn.start_frame = note.range.start;
    cn.end_frame = note.range.end;
    cn.start = static_cast<double>(cn.start_frame) / kRate;
    cn.end = static_cast<double>(cn.end_frame) / kRate;
    cn.pitch = cn.corrected_pitch = cn.target_pitch = midi_of(n);
    f.contour.notes.push_back(cn);
  }
  analysis.notes.next_id = kNotes + 1;
  f.contour.asset_rate = f.contour.project_rate = kRate;
  if (!me::store_analysis_api(f.session, std::move(analysis), true, f.session.history.revision)) std::abort();
  return f;
}

// One edit measured both ways. `app(parity)` and `by_hand(parity)` make the same change;
// parity alternates so that each run commits something.
struct Case {
  std::string name;
  std::function<void(Fixture&, int)> app;
  std::function<void(Fixture&, int)> by_hand;
};

struct Result {
  double ratio = 0.0;
  long long extra_calls = 0;
};

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "edit-apply-bench: %s failed\n", what);
    std::exit(1);
  }
}

constexpr int kRuns = 15;

double median(std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

std::uint64_t count_calls(const std::function<void()>& run) {
  const std::uint64_t before = alloc_guard::audio_section_violations();
  {
    alloc_guard::AudioSection counting;
    run();
  }
  return alloc_guard::audio_section_violations() - before;
}

Result measure(const Case& c) {
  Fixture app_side = make_fixture();
  Fixture hand_side = make_fixture();
  int app_parity = 0;
  int hand_parity = 0;
  // Interleaved so that the load of the shared machine falls on both alike; thread CPU time,
  // which is steadier than wall time there. One warm-up run of each first.
  c.app(app_side, app_parity++ & 1);
  c.by_hand(hand_side, hand_parity++ & 1);
  std::vector<double> app_runs;
  std::vector<double> hand_runs;
  const auto time_app = [&] {
    const double t0 = bench::thread_cpu_ns();
    c.app(app_side, app_parity++ & 1);
    app_runs.push_back(bench::thread_cpu_ns() - t0);
  };
  const auto time_by_hand = [&] {
    const double t0 = bench::thread_cpu_ns();
    c.by_hand(hand_side, hand_parity++ & 1);
    hand_runs.push_back(bench::thread_cpu_ns() - t0);
  };
  for (int run = 0; run < kRuns; ++run) {
    // Which goes first alternates, so neither inherits the other's cache state each time.
    if (run % 2 == 0) {
      time_app();
      time_by_hand();
    } else {
      time_by_hand();
      time_app();
    }
  }
  const double app_ms = median(app_runs) * 1e-6;
  const double hand_ms = median(hand_runs) * 1e-6;
  // Counted on a further pair of runs in the same state on both sides.
  const std::uint64_t app_calls = count_calls([&] { c.app(app_side, app_parity++ & 1); });
  const std::uint64_t hand_calls = count_calls([&] { c.by_hand(hand_side, hand_parity++ & 1); });
  check(app_side.session.history.revision == hand_side.session.history.revision, "same revisions");
  // The fixtures' ids are random, so the clips are compared by what the edits change.
  const me::Clip& a = app_side.session.history.current->project->tracks[0].clips[0];
  const me::Clip& h = hand_side.session.history.current->project->tracks[0].clips[0];
  check(a.note_edits == h.note_edits && a.time_map == h.time_map && a.notes == h.notes, "same clips");
  Result r;
  r.ratio = app_ms / hand_ms;
  r.extra_calls = static_cast<long long>(app_calls) - static_cast<long long>(hand_calls);
  std::printf("%-32s apply_canvas_edit %8.3f ms  by hand %8.3f ms  ratio %.3f  allocator calls above the reference: %lld\n",
              c.name.c_str(), app_ms, hand_ms, r.ratio, r.extra_calls);
  return r;
}

me::EditRequest request_of(const Fixture& f, std::vector<me::ProjectEdit> edits) {
  me::EditRequest request;
  request.expected_revision = f.session.history.revision;
  request.edits = std::move(edits);
  return request;
}

void commit_by_hand(Fixture& f, std::vector<me::ProjectEdit> edits) {
  check(me::apply_edit_api(f.session, request_of(f, std::move(edits))).has_value(), "apply_edit_api");
}

void commit_app(Fixture& f, const vpk::CanvasEdit& edit) {
  check(merrow::apply_canvas_edit(f.session, f.clip, &f.contour, edit).kind == merrow::EditOutcome::Kind::Changed,
        "apply_canvas_edit");
}

constexpr std::uint64_t kPitchNote = 650;
constexpr std::size_t kLaneNotes = 500;
constexpr std::uint64_t kRetimeNote = 700;  // its start is the boundary with note 699

Case set_pitches_case() {
  return {"SetPitches, one note",
          [](Fixture& f, int parity) {
            const float shown = midi_of(kPitchNote - 1);
            commit_app(f, vpk::SetPitches{{{kPitchNote, parity ? shown - 0.5f : shown + 0.5f}}, true});
          },
          [](Fixture& f, int parity) {
            pitch_core::NoteEdit edit;
            edit.id = pitch_core::NoteId{kPitchNote};
            edit.manual_cents = parity ? 0.0f : 50.0f;
            commit_by_hand(f, {me::edit::SetNoteEdit{edit, f.clip}});
          }};
}

Case lane_values_case() {
  return {"SetLaneValues, 500 notes",
          [](Fixture& f, int parity) {
            vpk::SetLaneValues record;
            record.commit = true;
            record.lane = vpk::LaneKind::Fine;
            for (std::size_t n = 0; n < kLaneNotes; ++n) record.values.push_back({n + 1, parity ? 20.0f : 10.0f});
            commit_app(f, record);
          },
          [](Fixture& f, int parity) {
            std::vector<me::ProjectEdit> edits;
            edits.reserve(kLaneNotes);
            for (std::size_t n = 0; n < kLaneNotes; ++n) {
              pitch_core::NoteEdit edit;
              edit.id = pitch_core::NoteId{n + 1};
              edit.parameters.fine_cents = parity ? 20.0f : 10.0f;
              edits.push_back(me::edit::SetNoteEdit{std::move(edit), f.clip});
            }
            commit_by_hand(f, std::move(edits));
          }};
}

// The boundary between notes 699 and 700 moves 480 frames left, then back.
Case retime_case() {
  constexpr std::uint64_t prev_start = kLead + (kRetimeNote - 2) * kNoteFrames;
  constexpr std::uint64_t boundary = kLead + (kRetimeNote - 1) * kNoteFrames;
  constexpr std::uint64_t end = boundary + kNoteFrames;
  return {"RetimeNote, linked",
          [](Fixture& f, int parity) {
            vpk::RetimeNote record;
            record.key = kRetimeNote;
            record.prev_present = true;
            record.prev_key = kRetimeNote - 1;
            record.new_start = static_cast<double>(parity ? boundary : boundary - 480) / kRate;
            record.new_end = static_cast<double>(end) / kRate;
            record.commit = true;
            commit_app(f, record);
          },
          [](Fixture& f, int parity) {
            const std::uint64_t start = parity ? boundary : boundary - 480;
            const me::edit::RetimeNote prev{pitch_core::NoteId{kRetimeNote - 1}, f.clip, prev_start, start, false};
            const me::edit::RetimeNote own{pitch_core::NoteId{kRetimeNote}, f.clip, start, end, false};
            if (parity) commit_by_hand(f, {own, prev});  // moving right: the note first
            else commit_by_hand(f, {prev, own});
          }};
}

}  // namespace

int main() {
  std::printf("edit-apply-bench: %llu-note session, median thread CPU time of 15 interleaved runs, each path on its own copy\n",
              static_cast<unsigned long long>(kNotes));
  double worst = 0.0;
  long long worst_calls = 0;
  for (const Case& c : {set_pitches_case(), lane_values_case(), retime_case()}) {
    const Result r = measure(c);
    worst = std::max(worst, r.ratio);
    worst_calls = std::max(worst_calls, r.extra_calls);
  }
  std::printf("most allocator calls above the reference in one edit: %lld\n", worst_calls);
  std::printf("apply_canvas_edit / apply_edit_api by hand, worst edit: %.3f\n", worst);
  return 0;
}
