// The peak guard control: a "Peak Guard" button (an icon button when compact, a list row
// otherwise) whose popover holds the limiter switch, the mode (live sample-peak or true peak
// with 384 samples of look-ahead), a status caption and the four guard knobs. Every change
// becomes a request; a knob's drag is one host gesture, closed also when the popover closes
// under it. The open flag and the held knob live in the toolkit's memory under
// "rack-peak-guard".
//
// Threads: the editor thread, inside the frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth/editor/editor_sync.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/texts/language.hpp"

namespace tessarynth {

inline constexpr std::uint32_t kGuardLookaheadSamples = 384;
inline constexpr float kPeakGuardPopoverWidth = 302.0f;

struct GuardKnobEntry {
  std::string_view label;     // catalogue key
  float value = 0.0f;         // normalized 0..1
  float default_value = 0.0f; // normalized 0..1
};

struct PeakGuardInputs {
  bool compact = false;
  bool limiter_on = true;
  std::uint8_t guard_mode = 0;  // 0 live, 1 true peak
  float lookahead_ms = 0.0f;
  bool awaiting_latency = false;
  std::array<GuardKnobEntry, 4> knobs{};
  std::array<std::uint8_t, 4> fields{0, 1, 2, 3};
};

// 384000 / r ms with look-ahead (bit 0 of the mode), else 0; a rate of 8000 or less counts
// as 8000, so a rate of 0 gives 48 ms.
float guard_lookahead_ms(std::uint8_t guard_mode, std::uint32_t sample_rate) noexcept;
// The host reported a latency other than the mode's (384 with look-ahead, else 0); never
// without a report.
bool guard_latency_mismatch(std::uint8_t guard_mode, std::optional<std::uint32_t> host_latency) noexcept;
// Everything the control shows, from the master section.
PeakGuardInputs peak_guard_inputs(const tessarynth_engine::MasterState& master, std::uint32_t sample_rate,
                                  std::optional<std::uint32_t> host_latency, bool compact) noexcept;

// The status caption in `language`: "Awaiting host latency update", "Lookahead 8.00 ms" or
// "Zero-latency sample-peak protection"; written into `out`.
std::string_view peak_guard_caption_into(std::span<char> out, velt_kit::Language language,
                                         const PeakGuardInputs& inputs);

ui_core::Id peak_guard_id();
// The popover's open flag as the toolkit memory holds it.
bool peak_guard_open(const ui_core::Context& ctx);
void set_peak_guard_open(ui_core::Context& ctx, bool open);

void show_peak_guard(ui_core::Region& region, const PeakGuardInputs& inputs, std::vector<EditRequest>& requests);

}  // namespace tessarynth
