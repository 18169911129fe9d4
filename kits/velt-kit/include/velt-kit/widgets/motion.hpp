// Motion without animation objects: every animated value is computed afresh each frame from
// the frame time and a small record in the context's temporary memory, keyed by the caller's
// id and a fixed text. An animation still moving asks for another frame; the theme's reduced
// motion gives the end state at once where stated.
//
// Keys: "velt-transition" (eased transition), "velt-cycle" (busy phase), "dk-hover" (dialog
// row hover), "dk-entrance" (sheet entrance), "dk-shake" (sheet shake), "dk-copy-t0" (copy
// feedback).
#pragma once

#include <cstdint>
#include <optional>

#include "ui-core/context.hpp"

namespace velt_kit {

// 0 linear, 1 ease-out cubic, anything else smoothstep.
enum class Easing : std::uint8_t { Linear = 0, EaseOutCubic = 1, Smoothstep = 2 };

float apply_easing(Easing kind, float x);

struct TransitionState {
  double start = 0.0;
  float from = 0.0f;
  float to = 0.0f;
  float duration = 0.0f;
  Easing easing = Easing::Linear;
  bool scale_by_distance = false;
};

struct Transition {
  bool moving = false;
  float value = 0.0f;
};

Transition transition_sample(const TransitionState& state, double now);

// Eases toward `target`; a retarget continues from the value on screen. A fresh id starts at
// its target. `snap` (the theme's reduced motion) jumps.
Transition animate_transition(Easing easing, ui_core::Context& ctx, ui_core::Id id, bool snap, bool scale_by_distance,
                              float duration, float target);

// A phase in [0, 1) repeating every `period` seconds while active; stopping forgets the start.
float cycle_phase(ui_core::Context& ctx, ui_core::Id id, bool stop, bool active, float period);

// The eased hover of dialog rows, 0..1.
float hover_motion(ui_core::Context& ctx, ui_core::Id id, bool hovered);

struct SheetMotion {
  float elapsed = 1.0f;
  float scrim_fade = 1.0f;
  float content_fade = 1.0f;
  float progress = 1.0f;
  float slide = 0.0f;
  bool settled = true;
};

// The entrance of a dialog sheet; restarts when the sheet skipped a pass.
SheetMotion sheet_entrance_progress(ui_core::Context& ctx, ui_core::Id sheet, bool instant);

float sheet_shake_offset(ui_core::Context& ctx, ui_core::Id shake);
void start_sheet_shake(ui_core::Context& ctx, ui_core::Id shake);

void start_copy_feedback(ui_core::Context& ctx, ui_core::Id id);
bool copy_feedback_active(ui_core::Context& ctx, ui_core::Id id);
std::optional<float> copy_feedback_pulse(ui_core::Context& ctx, ui_core::Id id);

}  // namespace velt_kit
