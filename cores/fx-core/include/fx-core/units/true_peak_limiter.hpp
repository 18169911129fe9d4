// True-peak limiter: keeps the reconstructed (inter-sample) peak of a stereo signal below a
// ceiling. The signal is delayed by a fixed 384 frames; one gain per channel is worked out
// for every block of 128 frames, lowered ahead of any peak that an 8-phase windowed-sinc
// estimate finds, and the gain moves from one block's value to the next with a shaped
// crossfade across the block. Latency: exactly 384 frames at any rate.
//
// Settings (sanitised: not finite -> default, then clamped): input trim dB (-24..24, 0),
// ceiling dBTP (-24..0, -1), release ms (5..1000, 75), hold ms (0..200, 0), program
// release (0..1, 0.35), transient link (0..1, 1), release link (0..1, 1), gain contour
// (0..1, 0.65).
//
// Threads: the reconstruction table is built once per process under a one-time guard and
// only read afterwards. A limiter is a fixed-size plain value used by one thread at a
// time; `limiter_tick` neither allocates, locks nor waits.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "sync-core/nonblocking.hpp"

namespace fx_core {

inline constexpr std::uint64_t kLimiterLatency = 384;
inline constexpr std::uint64_t kLimiterBlock = 128;
inline constexpr std::size_t kReconstructionTaps = 129;

struct LimiterSettings {
  float input_trim_db = 0.0F;
  float ceiling_db = -1.0F;
  float release_ms = 75.0F;
  float hold_ms = 0.0F;
  float program_release = 0.35F;
  float transient_link = 1.0F;
  float release_link = 1.0F;
  float gain_contour = 0.65F;
  friend bool operator==(const LimiterSettings&, const LimiterSettings&) = default;
};

struct PeakEstimate {
  float peak_left = 0.0F;
  float peak_right = 0.0F;
  bool previous = false;
  bool current = false;
  bool next = false;
};

// 129 taps x 8 phases: phase 0 is the frame itself, phase k interpolates k/8 of a frame
// before it (windowed sinc, each phase normalised to unit sum).
struct ReconstructionTable {
  alignas(32) std::array<std::array<float, 8>, kReconstructionTaps> rows{};
  // The largest phase's sum of |row| (with a margin): no estimate exceeds the window's
  // largest |x| times it.
  double row_sum_margin = 0.0;
  // The dot product chosen for this CPU when the table was built: `count` ring frames
  // against rows from `rows` on (see reconstruction_dot).
  void (*dot)(const float* frames, const float* rows, std::size_t count, float* out) = nullptr;
  // The estimate of a whole window chosen for this CPU (see reconstruction_window_estimate).
  PeakEstimate (*estimate)(const float* frames, const float* rows,
                           std::size_t old_frames) = nullptr;
};

const ReconstructionTable& reconstruction_table();

// Per phase, the sums of the four ring values (x - xw L, x - xw R, xw L, xw R) of `count`
// frames times table rows first_row.., as four groups of eight. `reconstruction_dot` uses
// the CPU's fastest form, `reconstruction_dot_portable` the plain one; the sums are equal.
void reconstruction_dot(const float* frames, std::size_t first_row, std::size_t count,
                        float* out);
void reconstruction_dot_portable(const float* frames, std::size_t first_row, std::size_t count,
                                 float* out);

// The estimate of a whole window of 129 ring frames whose first `old_frames` (1..128) are
// old: the sums of the two runs, then per channel the largest bound |P| + |Q| + |R| over
// the phases and whether any P, Q or R is non-zero. The runs are summed side by side in
// frame order; past the shorter one, the longer one's frames alternate between two sets of
// sums added at the end (so they round slightly differently from `reconstruction_dot`).
// `reconstruction_window_estimate` uses the CPU's fastest form; the results are equal.
PeakEstimate reconstruction_window_estimate(const float* frames, std::size_t old_frames);
PeakEstimate reconstruction_window_estimate_portable(const float* frames,
                                                     std::size_t old_frames);

// One frame as (x left, x right, x left w, x right w): w is the frame's crossfade weight.
using LimiterEntry = std::array<float, 4>;


struct TruePeakLimiter {
  const ReconstructionTable* table = nullptr;
  // Frames as (x - xw L, x - xw R, xw L, xw R), each written twice so a window is contiguous.
  alignas(32) std::array<LimiterEntry, 2 * kReconstructionTaps> ring{};
  std::uint64_t ring_position = 0;
  std::uint64_t ring_loud = 0;  // frames in the ring with a non-zero sample
  std::uint64_t hot_until = 0;  // estimates can matter until this frame count
  LimiterSettings settings;
  std::array<LimiterEntry, kLimiterLatency> delay{};
  // Per slot: required gain L, R, block gain L, R. Slot s serves block b when b mod 8 = s.
  std::array<std::array<float, 4>, 8> slots{};
  std::uint64_t counter = 0;
  float previous_gain[2] = {1.0F, 1.0F};
  std::uint32_t hold_counter[2] = {0, 0};
  float release_depth[2] = {0.0F, 0.0F};
  float rate = 48000.0F;
  float block_ms = 128000.0F / 48000.0F;
  float depth_coefficient = 0.0F;
  float trim = 1.0F;
  float trim_target = 1.0F;
  float trim_coefficient = 0.0F;
  float ceiling = 0.0F;  // linear, with the reconstruction margin
};

LimiterSettings sanitize_limiter_settings(LimiterSettings settings);

// Rate: max(rate, 1), 48000 when not finite. Lines clear, every slot 1.
TruePeakLimiter limiter_new(LimiterSettings settings, float rate_hz);

// A changed trim glides (6 ms); a changed ceiling acts on the next estimate.
void limiter_apply_settings(TruePeakLimiter& limiter, LimiterSettings settings);

// One frame: the input of 384 frames earlier with its gain applied ((0, 0) for the first
// 384 frames after construction or reset). Input that is not finite reads as 0.
std::pair<float, float> limiter_tick(TruePeakLimiter& limiter, float left,
                                     float right) MERROW_NONBLOCKING;

// Lines and gains cleared, the trim at its target; settings stay.
void limiter_reset(TruePeakLimiter& limiter);

// The graph's limiter unit: eight node values (trim, ceiling, release, hold, program
// release, gain contour, transient link, release link) to settings.
LimiterSettings limiter_settings_from_node(std::span<const double, 8> values);

// The estimate step on its own (exposed for tests): writes the entry into the ring (as
// x - xw and xw) and bounds the reconstructed peak; `old_frames` frames of the window belong
// to the previous block.
PeakEstimate reconstruction_estimate(TruePeakLimiter& limiter, const LimiterEntry& entry,
                                     std::uint64_t old_frames) MERROW_NONBLOCKING;

}  // namespace fx_core
