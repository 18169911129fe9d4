// Kit state in the toolkit's memory: the kit keeps nothing of its own between frames. Every
// remembered value lives in the context's memory under an id derived from a widget id and a
// fixed text, keyed by the value's type, and absent entries read as their default.
//
// This header holds the kit's memory keys, the two patterns built on the memory (restart
// after absence, the outcome latch across a discarded pass) and the input queries widgets
// combine from the context's own (each takes the context's lock for one read).
#pragma once

#include <cstdint>
#include <optional>

#include "ui-core/context.hpp"

namespace velt_kit {

using ui_core::Context;
using ui_core::Id;

// The installed theme's global id, "velt-theme".
Id theme_id();

// A start time and the pass number of the record's last use ("velt-modal-enter",
// "dk-entrance").
struct EntranceState {
  double start = 0.0;
  std::uint64_t pass = 0;
};

// Restart after absence: the stored start is kept when the record was used in this pass or
// the one before; otherwise (absent, or a pass was skipped) the start becomes `now`. The
// record is stored with the current pass; the start is returned.
double restart_after_absence(Context& ctx, Id key, double now);

// What the latch keeps: the outcome and the pass that produced it.
template <class T>
struct LatchedOutcome {
  T outcome;
  std::uint64_t pass = 0;
};

// The outcome latch across a discarded measuring pass. In a pass that will be discarded an
// outcome is stored and nothing is reported; in a kept pass the stored outcome is taken and
// reported unless this pass has its own (which wins). A stored outcome counts only in the
// pass right after the one that stored it: a dialog closed in between must not find it when
// it opens again.
template <class T>
T latch_outcome(Context& ctx, Id key, T none, T outcome) {
  if (ctx.will_discard()) {
    if (!(outcome == none)) ctx.memory().insert(key, LatchedOutcome<T>{outcome, ctx.pass_number()});
    return none;
  }
  const auto taken = ctx.memory().take<LatchedOutcome<T>>(key);
  if (!(outcome == none)) return outcome;
  if (taken && taken->pass + 1 == ctx.pass_number()) return taken->outcome;
  return none;
}

// Input queries combined from the context's.
struct ScrimPointerState {
  bool pressed = false;   // primary button pressed this frame
  bool released = false;  // primary button released this frame
  std::optional<ui_core::Vec2> latest;
};
ScrimPointerState scrim_pointer_state(const Context& ctx);

struct SplitDragSnapshot {
  bool window_focused = false;
  bool pressed = false;  // primary button pressed this frame
  bool held = false;     // primary button down now
  std::optional<ui_core::Vec2> release;  // of the frame's last primary release
};
SplitDragSnapshot split_drag_snapshot(const Context& ctx);

struct EdgeResizeInput {
  std::optional<ui_core::Vec2> interact;
  bool maximized = false;
  bool fullscreen = false;
  bool pressed = false;
};
EdgeResizeInput edge_resize_input(const Context& ctx);

// The frame time, a non-finite one read as 0.
double frame_time(const Context& ctx);

}  // namespace velt_kit
