// A canvas under scripted pointer input for the gesture tests: notes at rows near the top
// (row height 22, no fit, scroll 0), a selection and markers the test owns, every frame's
// records kept in order and written as short texts so that whole lists compare at once.
#pragma once

#include <fmt/format.h>

#include <string>
#include <vector>

#include "canvas_scene.hpp"

namespace velt_pitch_kit::scene_tests {

// Appended piece by piece: GCC 12 takes `"," + std::string&&` for an overlapping copy.
inline std::string keys_text(const Selection& s) {
  std::string out;
  for (BlobKey k : s) {
    // A number never prints as an empty string, so an empty result means this is the first key. No
    // keys at all give an empty text, hence "Select{}".
    if (!out.empty()) out += ',';
    out += std::to_string(k);
  }
  return out;
}
// Keeps the vector's order and any duplicates, so a record with its keys in another order compares
// as different.
inline std::string keys_text(const std::vector<BlobKey>& s) {
  std::string out;
  for (BlobKey k : s) {
    if (!out.empty()) out += ',';
    out += std::to_string(k);
  }
  return out;
}

// "Select{1,2}", "Pitches{1:62.5} c0", "Retime 3 1.0..1.25 c1", ...
inline std::string edit_text(const CanvasEdit& edit) {
  // The branches are chosen at compile time, so each may use fields that only its own record type
  // has. A type without a branch falls through to "Kind n".
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, SetSelection>) return "Select{" + keys_text(e.keys) + "}";
        else if constexpr (std::is_same_v<T, Seek>) return fmt::format("Seek {:.3f}", e.time);
        else if constexpr (std::is_same_v<T, PlayFrom>) return fmt::format("PlayFrom {:.3f}", e.time);
        else if constexpr (std::is_same_v<T, LoopRange>) return "Loop";
        else if constexpr (std::is_same_v<T, SetPitches>) {
          std::string s;
          for (const KeyPitch& k : e.pitches) s += fmt::format("{}{}:{}", s.empty() ? "" : ",", k.key, k.pitch);
          // Doubled braces print as literal ones, so a single entry comes out as "Pitches{1:62.5}
          // c0"; the last digit is the commit flag.
          return fmt::format("Pitches{{{}}} c{}", s, e.commit ? 1 : 0);
        } else if constexpr (std::is_same_v<T, SetLaneValues>) {
          std::string s;
          for (const KeyValue& k : e.values) s += fmt::format("{}{}:{}", s.empty() ? "" : ",", k.key, k.value);
          // The lane is written as its number, which also works for a value outside the enum.
          return fmt::format("Lane{}{{{}}} c{}", static_cast<int>(e.lane), s, e.commit ? 1 : 0);
        } else if constexpr (std::is_same_v<T, SplitNote>) return fmt::format("Split {} {:.3f}", e.key, e.time);
        else if constexpr (std::is_same_v<T, MergeNotes>) return fmt::format("Merge {} {}", e.key, e.next);
        else if constexpr (std::is_same_v<T, SnapToScale>) return "Snap{" + keys_text(e.keys) + "}";
        else if constexpr (std::is_same_v<T, DrawPitch>) return fmt::format("Draw {} n{} c{}", e.key, e.points.size(), e.commit ? 1 : 0);
        else if constexpr (std::is_same_v<T, RetimeNote>) {
          // Times are rounded to three decimals, so expected texts can be typed by hand.
          // Neighbours are written only when their present flag is set, as their fields mean
          // nothing otherwise.
          std::string s = fmt::format("Retime {} {:.3f}..{:.3f}", e.key, e.new_start, e.new_end);
          if (e.prev_present) s += fmt::format(" prev {} {:.3f}..{:.3f}", e.prev_key, e.prev_start, e.prev_new_end);
          if (e.next_present) s += fmt::format(" next {} {:.3f}..{:.3f}", e.next_key, e.next_new_start, e.next_end);
          if (e.ripple) s += " ripple";
          return s + fmt::format(" c{}", e.commit ? 1 : 0);
        } else if constexpr (std::is_same_v<T, MoveWarpMarker>) return fmt::format("Marker {} {:.3f} c{}", e.index, e.time, e.commit ? 1 : 0);
        else if constexpr (std::is_same_v<T, AuditionPitch>) return fmt::format("Audition {}", e.pitch);
        else return fmt::format("Kind {}", canvas_edit_kind(CanvasEdit{e}));
      },
      edit);
}

// Nothing applies the records back: notes, selection and markers stay as the test set them, while
// the view carries its state from frame to frame. A second gesture therefore starts from the
// original notes.
struct GestureScene : CanvasScene {
  Selection selection;
  bool editable = true;
  std::vector<CanvasWarpMarker> markers;
  // Grows over the scene's whole life, while out holds just the latest frame; use back() for the
  // last record.
  std::vector<std::string> log;  // every frame's records

  GestureScene() {
    // With the fit marked as done the row height stays at 22, so tests can count semitones in
    // points.
    view.auto_fitted = true;
    view.row_height = 22.0f;
  }

  void run() {
    frame([&](CanvasFrame& f) {
      f.selection = &selection;
      f.editable = editable;
      f.markers = markers;
    });
    for (const CanvasEdit& e : out.edits) log.push_back(edit_text(e));
  }
  // The screen point of time t at the centre of pitch p's row.
  ui_core::Vec2 at(double t, float p) const {
    // Reads the current view, so points must be computed again after a zoom or scroll. With a
    // window of 0 to 10 s and no scroll, at(1.5, 90) is x 64 + 82.35 = 146.35 and y 26 + 6.5 * 22
    // = 169.
    const VisibleWindow w = visible_window(view, total);
    return {static_cast<float>(64.0 + (t - w.start) / w.duration * 549.0),
            26.0f - view.scroll_y + (96.0f - p + 0.5f) * view.row_height};
  }
  void press(ui_core::Vec2 p, ui_core::Modifiers m = {},
             ui_core::PointerButton b = ui_core::PointerButton::Primary) {
    h.move_to(p).event(ui_core::PointerButtonEvent{p, b, true, m});
    run();
  }
  // Takes no modifiers; those that matter to a drag go in with the press and the release.
  void move(ui_core::Vec2 p) {
    h.move_to(p);
    run();
  }
  void release(ui_core::Vec2 p, ui_core::Modifiers m = {},
               ui_core::PointerButton b = ui_core::PointerButton::Primary) {
    h.move_to(p).event(ui_core::PointerButtonEvent{p, b, false, m});
    run();
  }
  // Press and release reach the canvas in the same frame, with no movement between them.
  void click(ui_core::Vec2 p, ui_core::Modifiers m = {}) {
    h.move_to(p).event(ui_core::PointerButtonEvent{p, ui_core::PointerButton::Primary, true, m});
    h.event(ui_core::PointerButtonEvent{p, ui_core::PointerButton::Primary, false, m});
    run();
  }
  // Three frames, with one jump from start to end; the release repeats the end point, so it adds
  // no movement.
  void drag(ui_core::Vec2 from, ui_core::Vec2 to, ui_core::Modifiers m = {}) {
    press(from, m);
    move(to);
    release(to, m);
  }
};

}  // namespace velt_pitch_kit::scene_tests
