// Plate reverb: Dattorro's input diffusion (four allpasses) in front of a four-line
// feedback delay network with a Householder-type mix, per-line damping and DC blocking,
// one modulated allpass per line and two output allpass chains, then the wet filter pair.
//
// Delay lengths are the published design's sample counts at 48 kHz, scaled to the rate
// (which is clamped to 8000..384000 Hz, 48000 when not finite). Every ring is allocated
// and zeroed by `dattorro_reverb_build`; nothing allocates afterwards.
//
// Threads: one reverb belongs to the thread that owns it (the audio thread in every
// caller). Setters, reset and tick neither allocate, lock nor wait. Setters ignore values
// that are not finite (the diffusion setter only not-a-number) and clamp the rest.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <utility>
#include <vector>

#include "fx-core/primitives/unit_storage.hpp"
#include "fx-core/primitives/wet_filter.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

struct DattorroLayout {
  float rate = 48000.0F;  // clamped
  std::array<std::uint64_t, 4> input_allpass{};
  std::array<std::uint64_t, 4> modulated_base{};
  std::uint64_t modulation_depth = 0;
  std::array<std::uint64_t, 4> modulated_buffer{};  // base + depth + 1
  std::array<std::uint64_t, 4> tank{};
  std::array<std::uint64_t, 2> output_allpass{};
  std::uint64_t predelay = 0;
  std::array<float, 4> lfo_increment{};  // radians per sample
  StorageSize storage;
};

// A ring with one read/write index (allpasses, tank lines, pre-delay).
struct DattorroRing {
  std::vector<float> samples;
  std::size_t index = 0;
};

struct DattorroReverb {
  DattorroRing predelay;
  std::array<DattorroRing, 4> input_allpass;
  std::array<float, 4> input_coefficient{};
  std::array<DattorroRing, 4> tank;
  std::array<DattorroRing, 4> modulated;
  std::array<std::uint64_t, 4> modulated_base{};
  float modulated_coefficient = 0.618F;
  std::array<float, 4> damping_state{};
  std::array<float, 4> dc_state{};
  std::array<float, 4> lfo_phase{};
  std::array<float, 4> lfo_increment{};
  // Each LFO's last worked-out read offset holds for phases within `radius` of `anchor`.
  struct LfoOffset {
    double anchor = 0.0;
    double radius = -1.0;
    std::uint64_t offset = 0;
  };
  std::array<LfoOffset, 4> lfo_offsets{};
  std::array<DattorroRing, 4> output_allpass;  // A1, A2, B1, B2
  std::uint64_t modulation_depth = 0;
  WetFilterPair wet;
  float damping_coefficient = 0.0F;
  float damping = 0.4F;
  float dc_coefficient = 0.0F;
  float input_diffusion = 1.0F;
  float input_diffusion_target = 1.0F;
  float tank_diffusion = 1.0F;
  float tank_diffusion_target = 1.0F;
  float diffusion_coefficient = 1.0F;
  float decay = 0.8F;
  float mix = 0.3F;
  float predelay_ms = 20.0F;
  float rate = 48000.0F;
  bool running = false;
  // Built from a layout it cannot run (a ring missing, or too short for its reads): the
  // rings stay empty and the wet signal is silence.
  bool layout_refused = false;
};

// Every length and the storage for a rate. CapacityOverflow cannot happen for the clamped
// rates; it is kept for callers that sum layouts.
std::expected<DattorroLayout, LayoutError> dattorro_storage_layout(float rate_hz);

// Allocates every ring zeroed and sets the defaults: decay 0.8, damping 0.4, mix 0.3,
// pre-delay 20 ms, diffusions 1, wet filters off, width 1, not running. A layout whose
// rings cannot run (any length 0, a modulated buffer not longer than base + depth, a length
// of 2^61 or more) gives a reverb with `layout_refused` set and no rings; the rate is
// clamped as in dattorro_storage_layout.
DattorroReverb dattorro_reverb_build(const DattorroLayout& layout);

// Layout then build; the layout of a clamped rate never fails. Should it fail, the reverb
// is built refused (see above) and the failure is reported once on standard error.
DattorroReverb dattorro_reverb_new(float rate_hz);

// Clears every ring, index and filter state, restarts the LFOs and snaps the smoothed
// values to their targets; parameters stay. The next tick on silence returns silence.
void dattorro_reset(DattorroReverb& reverb);

// One stereo frame: the wet signal mixed with the input by `mix` (a refused reverb's wet
// signal is 0, so it returns the input x (1 - mix)).
std::pair<float, float> dattorro_tick(DattorroReverb& reverb, float left,
                                      float right) MERROW_NONBLOCKING;

// Feedback decay, clamped to 0..0.999.
void dattorro_set_decay(DattorroReverb& reverb, float value);
// Damping, clamped to 0..0.999: the damping low-pass sits at (1 - d) x 9500 + 1500 Hz. The
// coefficient is derived again even when the value is ignored.
void dattorro_set_damping(DattorroReverb& reverb, float value);
// Pre-delay in ms, clamped to 0..200.
void dattorro_set_predelay(DattorroReverb& reverb, float ms);
// Dry/wet balance, clamped to 0..1 (1 = wet only).
void dattorro_set_level(DattorroReverb& reverb, float mix);
// Input and tank diffusion targets, clamped to 0..1; before the first tick they apply at
// once, afterwards they glide (18 ms).
void dattorro_set_diffusion_density(DattorroReverb& reverb, float input, float tank);
// Wet low and high cut in Hz (not a positive finite number: that filter off) and width
// (0..2; not finite: ignored).
void dattorro_set_wet_filters(DattorroReverb& reverb, double low_cut_hz, double high_cut_hz,
                              double width);

}  // namespace fx_core
