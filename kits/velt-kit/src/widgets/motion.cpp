/*
 * Computes animation values for widgets from the frame time and small records in the context
 * memory, keyed by ids derived from the caller's. The animated functions return the value for the
 * current frame and ask for another frame while there is movement left, so a widget has to keep
 * calling them for its effect to advance. Shake and copy feedback are split in two: one function
 * stores a start time and the readers measure from it. Hover, sheet entrance, shake and the copy
 * pulse honour reduced motion themselves, while animate_transition and cycle_phase rely on the
 * caller's snap and stop flags.
 */
#include "velt-kit/widgets/motion.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "velt-kit/theme/kit_state.hpp"
#include "velt-kit/theme/theme.hpp"

namespace velt_kit {

namespace {

bool reduced_motion(ui_core::Context& ctx) { return theme_for_ctx(ctx).reduced_motion; }

// The frame time; negative or not finite reads as 0.
double clock_now(const ui_core::Context& ctx) {
  const double t = ctx.input_time();
  return std::isfinite(t) && t >= 0.0 ? t : 0.0;
}

struct HoverRecord {
  double time = 0.0;
  float value = 0.0f;
};

// The typed start times of the effects, so a shake and a copy never read each other.
struct ShakeStart {
  double start = 0.0;
};
struct CopyStart {
  double start = 0.0;
};

}  // namespace

float apply_easing(Easing kind, float x) {
  if (!std::isfinite(x)) return 0.0f;
  x = std::clamp(x, 0.0f, 1.0f);
  switch (kind) {
    case Easing::Linear: return x;
    case Easing::EaseOutCubic: {
      const float u = 1.0f - x;
      return 1.0f - u * u * u;
    }
    // Smoothstep, slow at both ends: x = 0.25 gives 2.5 * 0.0625, about 0.16.
    default: return (3.0f - 2.0f * x) * x * x;
  }
}

Transition transition_sample(const TransitionState& s, double now) {
  float d = s.duration;
  // Short moves take proportionally less time: 0.2 to 0.5 with a duration of 0.2 s runs for 0.06
  // s. Distances of 1 or more use the full duration.
  if (s.scale_by_distance) d *= std::min(std::abs(s.to - s.from), 1.0f);
  if (s.from == s.to || d == 0.0f) return {false, s.to};
  const double x = std::clamp((now - s.start) / static_cast<double>(d), 0.0, 1.0);
  // From this value on, the cast to float below would round to 1, so the transition counts as
  // finished.
  if (!(x < 0.9999999701976776)) return {false, s.to};
  const float e = apply_easing(s.easing, static_cast<float>(x));
  return {true, s.from * (1.0f - e) + s.to * e};
}

Transition animate_transition(Easing easing, ui_core::Context& ctx, ui_core::Id id, bool snap, bool scale_by_distance,
                              float duration, float target) {
  if (!std::isfinite(target)) target = 0.0f;
  if (!std::isfinite(duration) || duration < 0.0f) duration = 0.0f;
  const double now = frame_time(ctx);
  static const ui_core::IdText kTransition("velt-transition");
  const ui_core::Id key = id.child(kTransition);
  // Most widgets rest at their target: a shared read, and nothing to store.
  if (const auto s = ctx.memory().get<TransitionState>(key); s && now >= s->start && s->to == target &&
      s->duration == duration && s->easing == easing && s->scale_by_distance == scale_by_distance)
    if (const Transition t = transition_sample(*s, now); !t.moving) return t;
  // Starts and ends at the target, so a widget seen for the first time shows its value at once
  // instead of animating towards it.
  const TransitionState fresh{now, target, target, duration, easing, scale_by_distance};
  const Transition out = ctx.memory().update(key, fresh, [&](TransitionState& s) {
    if (duration == 0.0f || snap || now < s.start) {
      s = fresh;
    } else if (target != s.to || duration != s.duration || easing != s.easing || scale_by_distance != s.scale_by_distance) {
      // A change in mid-flight continues from the value shown now, which avoids a jump: a linear
      // move from 0 to 1 reversed halfway starts back from 0.5.
      const float v = transition_sample(s, now).value;
      s = {now, v, target, duration, easing, scale_by_distance};
    }
    return transition_sample(s, now);
  });
  if (out.moving) ctx.request_repaint();
  return out;
}

float cycle_phase(ui_core::Context& ctx, ui_core::Id id, bool stop, bool active, float period) {
  const ui_core::Id key = id.child("velt-cycle");
  if (stop || !active || !(std::isfinite(period) && period > 0.0f)) {
    // Forgetting the start time makes the next active call begin again at phase 0.
    ctx.memory().remove<double>(key);
    return 0.0f;
  }
  const double now = ctx.input_time();
  if (!std::isfinite(now)) return 0.0f;
  const double start = ctx.memory().update(key, now, [](double& s) { return s; });
  ctx.request_repaint_after(0.016);
  double r = std::fmod(now - start, static_cast<double>(period));
  // fmod keeps the sign of its first argument, so a clock behind the start gives a negative rest:
  // -0.25 with a period of 1 becomes 0.75.
  if (r < 0.0) r += period;
  const auto phase = static_cast<float>(r / period);
  // The cast to float can round up to 1, which is the same point of the cycle as 0.
  return phase < 1.0f ? phase : 0.0f;
}

float hover_motion(ui_core::Context& ctx, ui_core::Id id, bool hovered) {
  const float target = hovered ? 1.0f : 0.0f;
  if (reduced_motion(ctx)) return target;
  const double now = clock_now(ctx);
  const float v = ctx.memory().update(id.child("dk-hover"), HoverRecord{now, target}, [&](HoverRecord& r) {
    // The step is capped at 0.08 s, so a widget returning after a long idle time still fades
    // instead of jumping.
    const auto dt = static_cast<float>(std::clamp(now - r.time, 0.0, 0.08));
    const float k = hovered ? 18.0f : 13.0f;
    // Exponential approach by elapsed time, which keeps the speed independent of the frame rate.
    // From 0, a hovered frame of 0.016 s reaches about 0.25; the lower rate makes leaving slower
    // than entering.
    float value = r.value + (target - r.value) * (1.0f - std::exp(-k * dt));
    // The approach would never quite arrive, so the last 0.004 is skipped and the repaint requests
    // can end.
    if (std::abs(target - value) < 0.004f) value = target;
    r = {now, value};
    return value;
  });
  if (std::abs(target - v) >= 0.004f) ctx.request_repaint();
  return v;
}

SheetMotion sheet_entrance_progress(ui_core::Context& ctx, ui_core::Id sheet, bool instant) {
  if (instant || reduced_motion(ctx)) return SheetMotion{};
  const double now = clock_now(ctx);
  const double start = restart_after_absence(ctx, sheet.child("dk-entrance"), now);
  const double t = std::max(now - start, 0.0);
  const auto g = static_cast<float>(t);
  auto ease_out = [](float x) {
    const float u = 1.0f - std::clamp(x, 0.0f, 1.0f);
    return 1.0f - u * u * u;
  };
  SheetMotion m;
  m.elapsed = g;
  m.scrim_fade = ease_out(g / 0.17f);
  m.content_fade = ease_out(g / 0.13f);
  const float h = std::clamp(g / 0.23f, 0.0f, 1.0f);
  if (h <= 0.0f) m.progress = 0.0f;
  else if (h >= 1.0f) m.progress = 1.0f;
  else m.progress = std::clamp((1.0f - std::exp(-7.5f * h) * (1.0f + 7.5f * h)) / 0.9952988f, 0.0f, 1.0f);
  m.slide = (1.0f - m.progress) * 12.0f;
  m.settled = false;
  if (t < 0.348) ctx.request_repaint();
  return m;
}

float sheet_shake_offset(ui_core::Context& ctx, ui_core::Id shake) {
  if (reduced_motion(ctx)) return 0.0f;
  const auto start = ctx.memory().get<ShakeStart>(shake.child("dk-shake"));
  if (!start) return 0.0f;
  const auto t = static_cast<float>(std::max(clock_now(ctx) - start->start, 0.0));
  if (t >= 0.32f) return 0.0f;
  ctx.request_repaint();
  constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;
  // A decaying sine of 4.5 swings per second. At the cut-off of 0.32 s its amplitude is down to
  // about 0.5, so stopping there is hardly visible.
  return 7.5f * std::exp(-8.5f * t) * std::sin(two_pi * t * 4.5f);
}

void start_sheet_shake(ui_core::Context& ctx, ui_core::Id shake) {
  // Overwrites the start time, so a second call during a shake starts it afresh.
  ctx.memory().insert(shake.child("dk-shake"), ShakeStart{frame_time(ctx)});
  ctx.request_repaint();
}

void start_copy_feedback(ui_core::Context& ctx, ui_core::Id id) {
  ctx.memory().insert(id.child("dk-copy-t0"), CopyStart{frame_time(ctx)});
  ctx.request_repaint();
}

bool copy_feedback_active(ui_core::Context& ctx, ui_core::Id id) {
  const auto start = ctx.memory().get<CopyStart>(id.child("dk-copy-t0"));
  if (!start) return false;
  const double d = frame_time(ctx) - start->start;
  // The lower bound ends the feedback if the clock has moved back before the start.
  if (!(d >= 0.0 && d < 1.8)) return false;
  ctx.request_repaint();
  return true;
}

std::optional<float> copy_feedback_pulse(ui_core::Context& ctx, ui_core::Id id) {
  if (reduced_motion(ctx)) return std::nullopt;
  const auto start = ctx.memory().get<CopyStart>(id.child("dk-copy-t0"));
  if (!start) return std::nullopt;
  const double d = frame_time(ctx) - start->start;
  // The pulse covers only the first 0.46 s of the 1.8 s feedback, rising evenly from 0 towards 1:
  // 0.23 s gives 0.5.
  if (!(d >= 0.0 && d < 0.46)) return std::nullopt;
  ctx.request_repaint();
  return static_cast<float>(d / 0.46);
}

}  // namespace velt_kit
