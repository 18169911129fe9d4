// A seeded random input stream over the whole canvas: every tool, modifier and button, the
// wheel, and documents with NaN pitches, zero-length, reversed and overlapping notes, NaN
// times and a 0.5 s clip. Every record that comes out must pass the checks the application
// relies on (tested here independently of the canvas's own check), and every drag that
// sent previews must end in exactly one commit-1 record.
//
// VELT_PITCH_FUZZ_FRAMES sets the number of frames (the sanitizer build runs 100,000).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "../canvas_scene.hpp"
#include "velt-pitch-kit/canvas/pitch_canvas.hpp"

namespace velt_pitch_kit::scene_tests {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

int frames_to_run() {
  if (const char* env = std::getenv("VELT_PITCH_FUZZ_FRAMES")) {
    const long n = std::strtol(env, nullptr, 10);
    if (n > 0 && n <= 10'000'000) return static_cast<int>(n);
  }
  return 4000;
}

// The documents the stream switches between.
std::vector<NoteBlob> document(int which, std::mt19937& rng) {
  std::vector<NoteBlob> notes;
  std::uniform_real_distribution<float> pitch(40.0f, 90.0f);
  switch (which) {
    case 0:  // a plain phrase
      for (int i = 0; i < 12; ++i)
        notes.push_back(note(static_cast<BlobKey>(i + 1), 0.6 * i, 0.6 * i + 0.5, pitch(rng)));
      break;
    case 1:  // touching notes, one NaN pitch, one zero-length, one reversed
      for (int i = 0; i < 8; ++i) notes.push_back(note(static_cast<BlobKey>(i + 1), 0.4 * i, 0.4 * i + 0.4, pitch(rng)));
      notes[2].pitch = kNaNf;
      notes[3].end = notes[3].start;
      notes[5].end = notes[5].start - 0.1;
      notes[6].gain = kNaNf;
      notes[6].fine = kNaNf;
      break;
    case 2:  // overlapping notes and NaN times
      for (int i = 0; i < 10; ++i) notes.push_back(note(static_cast<BlobKey>(i + 1), 0.3 * i, 0.3 * i + 0.9, pitch(rng)));
      notes[4].start = kNaN;
      notes[7].end = kNaN;
      notes[8].natural_length = -1.0;
      break;
    case 3:  // a 0.5 s clip with notes past its end and out-of-range pitches
      notes = {note(1, 0.0, 0.2, 120.0f), note(2, 0.2, 0.45, 10.0f), note(3, 0.45, 3.0, 60.0f), note(4, 2.0, 2.0, 70.0f)};
      break;
    default: break;  // empty
  }
  return notes;
}

// The checks, written apart from the canvas's own.
std::string invalid_reason(const CanvasEdit& e) {
  const auto pitch_ok = [](float p) { return std::isfinite(p) && p >= 24.0f && p <= 96.0f; };
  if (const auto* sp = std::get_if<SetPitches>(&e)) {
    for (const KeyPitch& k : sp->pitches)
      if (!pitch_ok(k.pitch)) return "pitch " + std::to_string(k.pitch);
  } else if (const auto* lv = std::get_if<SetLaneValues>(&e)) {
    static constexpr float lo[] = {-24.0f, -12.0f, 0.0f, 0.0f, -100.0f};
    static constexpr float hi[] = {12.0f, 12.0f, 2.0f, 1.0f, 100.0f};
    const auto lane = static_cast<std::size_t>(lv->lane);
    if (lane > 4) return "lane kind";
    for (const KeyValue& k : lv->values)
      if (!(k.value >= lo[lane] && k.value <= hi[lane])) return "lane value " + std::to_string(k.value);
  } else if (const auto* dp = std::get_if<DrawPitch>(&e)) {
    for (const StrokePoint& s : dp->points)
      if (!pitch_ok(s.pitch) || !std::isfinite(s.time)) return "stroke point";
  } else if (const auto* rn = std::get_if<RetimeNote>(&e)) {
    if (!std::isfinite(rn->new_start) || !std::isfinite(rn->new_end) || rn->new_end < rn->new_start) return "retime span";
    if (rn->prev_present && !(rn->prev_new_end >= rn->prev_start)) return "retime previous";
    if (rn->next_present && !(rn->next_end >= rn->next_new_start)) return "retime next";
  } else if (const auto* mw = std::get_if<MoveWarpMarker>(&e)) {
    if (!std::isfinite(mw->time)) return "marker time";
  } else if (const auto* ap = std::get_if<AuditionPitch>(&e)) {
    if (!pitch_ok(ap->pitch)) return "audition";
  } else if (const auto* sk = std::get_if<Seek>(&e)) {
    if (!std::isfinite(sk->time)) return "seek";
  } else if (const auto* pf = std::get_if<PlayFrom>(&e)) {
    if (!std::isfinite(pf->time)) return "play";
  } else if (const auto* sn = std::get_if<SplitNote>(&e)) {
    if (!std::isfinite(sn->time)) return "split";
  }
  return {};
}

// The commit byte of the records that carry one.
std::optional<bool> commit_of(const CanvasEdit& e) {
  return std::visit(
      [](const auto& r) -> std::optional<bool> {
        if constexpr (requires { r.commit; }) return r.commit;
        else return std::nullopt;
      },
      e);
}

bool gesture_pending(const CanvasView& v) {
  if (v.stroke || v.marquee) return true;
  if (!v.drag) return false;
  return std::holds_alternative<PitchDrag>(*v.drag) || std::holds_alternative<LaneDrag>(*v.drag) ||
         std::holds_alternative<TimeDrag>(*v.drag) || std::holds_alternative<MarkerDrag>(*v.drag);
}

TEST(CanvasInputFuzz, RandomStreamKeepsEveryRecordValid) {
  const int frames = frames_to_run();
  std::mt19937 rng(0x5eed44u);
  CanvasScene s;
  std::vector<NoteBlob> notes = document(0, rng);
  s.notes = notes;
  std::vector<CanvasWarpMarker> markers{{0, 1.0, 1.0}, {1, 2.0, 2.5}, {2, kNaN, 4.0}};
  Selection selection;
  bool editable = true;
  bool primary_down = false;
  bool secondary_down = false;
  bool middle_down = false;
  bool open_previews = false;
  std::uint64_t records = 0;
  std::uniform_real_distribution<float> ux(-20.0f, 660.0f);
  std::uniform_real_distribution<float> uy(-20.0f, 420.0f);
  std::uniform_int_distribution<int> die(0, 99);
  std::normal_distribution<float> step(0.0f, 12.0f);
  ui_core::Vec2 ptr{300.0f, 200.0f};
  int episode_left = 0;
  bool failed = false;
  int f = 0;
  // Runs a frame and checks what came out of it.
  const auto run_frame = [&] {
    s.frame([&](CanvasFrame& fr) {
      fr.selection = &selection;
      fr.editable = editable;
      fr.markers = markers;
      fr.playhead = 1.0;
    });
    for (const CanvasEdit& e : s.out.edits) {
      ++records;
      const std::string why = invalid_reason(e);
      if (!why.empty()) {
        ADD_FAILURE() << "frame " << f << ": " << why;
        failed = true;
      }
      if (const auto c = commit_of(e)) open_previews = !*c;
    }
    if (!gesture_pending(s.view) && open_previews) {
      ADD_FAILURE() << "frame " << f << ": previews without a commit";
      failed = true;
    }
    if (!std::isfinite(s.view.zoom) || !std::isfinite(s.view.offset) || !std::isfinite(s.view.row_height)) {
      ADD_FAILURE() << "frame " << f << ": the view is not finite";
      failed = true;
    }
  };

  for (; f < frames; ++f) {
    // The document and the application's state change now and then, never mid-drag.
    if (!primary_down && die(rng) < 2) {
      const int which = std::uniform_int_distribution<int>(0, 4)(rng);
      s.notes = document(which, rng);
      s.total = which == 3 ? 0.5 : which == 4 ? 0.0 : 10.0;
      selection.clear();
      for (const NoteBlob& n : s.notes)
        if (die(rng) < 30) selection.insert(n.id);
      if (die(rng) < 20) selection.insert(999);  // a key no note has
      editable = die(rng) < 90;
      s.view.tool = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 9)(rng));
      s.view.alt_drag = die(rng) < 20;
      s.view.snap_to_scale = die(rng) < 40;
      s.view.active_lane = static_cast<LaneKind>(std::uniform_int_distribution<int>(0, 4)(rng));
    }
    const ui_core::Modifiers mods{die(rng) < 25, die(rng) < 25, die(rng) < 25};
    // Episodes: aim at a note (or anywhere), press with random modifiers, drag about for a
    // few frames, release; between them, wheel, other buttons and stray events.
    if (episode_left == 0) {
      if (primary_down) {
        primary_down = false;
        s.h.event(ui_core::PointerButtonEvent{ptr, ui_core::PointerButton::Primary, false, mods});
      }
      if (secondary_down)
        s.h.event(ui_core::PointerButtonEvent{ptr, ui_core::PointerButton::Secondary, false, mods});
      if (middle_down)
        s.h.event(ui_core::PointerButtonEvent{ptr, ui_core::PointerButton::Middle, false, mods});
      secondary_down = middle_down = false;
      episode_left = std::uniform_int_distribution<int>(1, 14)(rng);
      const int aim = die(rng);
      if (aim < 70 && !s.notes.empty()) {
        const NoteBlob& n = s.notes[std::uniform_int_distribution<std::size_t>(0, s.notes.size() - 1)(rng)];
        const VisibleWindow w = visible_window(s.view, s.total);
        const double t = n.start + (n.end - n.start) * std::uniform_real_distribution<double>(-0.05, 1.05)(rng);
        const float pitch = std::isfinite(n.pitch) ? n.pitch : 60.0f;
        const auto place = [&] {
          ptr = {static_cast<float>(64.0 + (t - w.start) / w.duration * 549.0),
                 26.0f - s.view.scroll_y + (96.0f - pitch + 0.5f) * s.view.row_height};
          if (!std::isfinite(ptr.x)) ptr.x = 300.0f;
        };
        place();
        if (!(ptr.y > 30.0f && ptr.y < 380.0f)) {
          // Scroll the note into view first, as a user would.
          s.view.pending_centre_pitch = pitch;
          run_frame();
          place();
        }
      } else if (aim < 80) {
        ptr = {ux(rng), 30.0f};  // the marker handles' strip
      } else {
        ptr = {ux(rng), uy(rng)};
      }
      s.h.move_to(ptr);
      if (die(rng) < 85) {
        primary_down = true;
        s.h.event(ui_core::PointerButtonEvent{ptr, ui_core::PointerButton::Primary, true, mods});
      }
    } else {
      --episode_left;
      const int events = std::uniform_int_distribution<int>(0, 3)(rng);
      for (int i = 0; i < events; ++i) {
        const int kind = die(rng);
        if (kind < 70) {
          ptr = {ptr.x + step(rng), ptr.y + step(rng)};
          s.h.move_to(ptr);
        } else if (kind < 76) {
          primary_down = !primary_down;
          s.h.event(ui_core::PointerButtonEvent{ptr, ui_core::PointerButton::Primary, primary_down,
                                                mods});
        } else if (kind < 84) {
          const ui_core::PointerButton b =
              die(rng) < 50 ? ui_core::PointerButton::Secondary : ui_core::PointerButton::Middle;
          bool& held = b == ui_core::PointerButton::Secondary ? secondary_down : middle_down;
          held = !held;
          s.h.event(ui_core::PointerButtonEvent{ptr, b, held, mods});
        } else if (kind < 92) {
          s.h.event(ui_core::WheelEvent{{die(rng) < 30 ? step(rng) : 0.0f, step(rng) * 3.0f}, mods});
        } else if (kind < 95) {
          s.h.event(ui_core::PointerMovedEvent{{kNaNf, ptr.y}});
        } else if (kind < 96) {
          s.h.event(ui_core::PointerGoneEvent{});
        } else {
          s.h.event(ui_core::PointerButtonEvent{ptr, ui_core::PointerButton::Primary, true, mods});
          s.h.event(ui_core::PointerButtonEvent{ptr, ui_core::PointerButton::Primary, false, mods});
          primary_down = false;
        }
      }
    }
    run_frame();
    if (failed) break;
    s.h.advance(die(rng) < 10 ? 0.5 : 0.0);
  }
  RecordProperty("records", std::to_string(records));
  // The stream really drives the gestures (about one record in nine frames).
  EXPECT_GT(records, static_cast<std::uint64_t>(frames) / 15) << records;
}

}  // namespace
}  // namespace velt_pitch_kit::scene_tests
