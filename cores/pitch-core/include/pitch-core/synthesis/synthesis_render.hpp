// The render driver and the two renderers of resynthesis.
//
// `render_synthesis_region` copies the source context into a working region, finds the
// spans where the target contour differs from the source's own contour, renders them epoch
// region by epoch region with the chosen method and hands the working region to the rate
// step. Every voiced frame of a span is moved, not only those between a region's first and
// last epoch: the first region of a voiced run reaches back to the run's start, the last
// forward to its end, and a region followed by another in its run renders on across the gap
// (where tracking lost the voice: a new vowel, a legato step) until both fades have passed
// the next region's first epoch, so the two renders cross without the source between them.
// Across a gap of at most 3 periods the region's last period repeats. Before its first
// epoch, after its last one to the run's end and across a longer gap a region is read the
// classic way from epochs laid a source period apart (the period of the source contour) on
// from its first or last one, so the voice's own onset and decay come through at the new
// pitch; the natural method's grains keep to the tracked epochs (and short gaps) and fade
// in and out over that classic render, never over the source. At the run's edges the moved
// voice takes over from the source within 2 ms. Where the source falls into digital silence
// within two periods of a run's last tracked epoch, that decay (and any tick that ends it)
// stays the source's own: the moved voice hands it back within 2 ms of the epoch. Only runs
// without any region keep the source sound (counted as `uncovered`).
//
// - "period-splice-v1" (classic): every synthesized period is one source period read
//   through a 32-tap sinc table at the rate that fits it into the new length, spliced to
//   the previous one with a short crossfade (over the whole period where a raised voice
//   reads a period again before its tracked epochs). Ratios 0.25 ..= 4.0; the waveform (and with it
//   the formants) is stretched with the pitch.
// - "td-psola-v1" (natural): every synthesized period is a grain of the source around an
//   epoch, read through a 32-tap sinc table and laid on the pulse, windowed around the
//   period's pulse to the spacing to the neighbouring grains: smoothly below about 4 kHz,
//   flat with short crossfades above; the overlap is normalised by the summed window weight, and the result is scaled
//   to the source's power over about 50 ms. Ratios 0.45 ..= 2.25; grains keep the source waveform,
//   so the formants stay. A region whose grains would be spaced more than 1/0.7 of their
//   source period apart (too far to overlap into a steady envelope) is read the classic way.
//
// All reads of source samples come from the source PCM, never from the working region,
// and are clamped into the region's voiced run. State lives for one call. Renders run on
// the calling thread; several may run at once sharing a `SynthesisSource` read-only.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "pitch-core/correction/pitch_contour.hpp"
#include "pitch-core/synthesis/synthesis_error.hpp"
#include "pitch-core/synthesis/synthesis_geometry.hpp"
#include "pitch-core/synthesis/synthesis_pulse.hpp"
#include "pitch-core/synthesis/synthesis_source.hpp"
#include "resample-core/resample/sinc_interpolator.hpp"
#include "sync-core/cancel_token.hpp"

namespace pitch_core {

// Sinc tables for source-to-output period ratios up to 1.0 and every semitone above it up
// to two octaves. A period read faster than the source needs a table whose cutoff keeps
// what the reading moves past the Nyquist frequency out; a table a semitone apart cuts the
// output at no less than 0.85 of it, where coarser classes (1.25 for a note raised by
// 30 cents) took the output's top octave with them.
inline constexpr std::array<double, 25> kClassicRatios = {
    1.0,                1.0594630943592953, 1.122462048309373,  1.189207115002721,
    1.2599210498948732, 1.3348398541700344, 1.4142135623730951, 1.4983070768766815,
    1.5874010519681994, 1.681792830507429,  1.7817974362806785, 1.8877486253633868,
    2.0,                2.1189261887185906, 2.244924096618746,  2.3784142300054421,
    2.5198420997897464, 2.6696797083400687, 2.8284271247461903, 2.996614153753363,
    3.1748021039363992, 3.363585661014858,  3.5635948725613571, 3.7754972507267741,
    4.0};

struct ClassicBank {
  std::array<resample_core::SincTable, kClassicRatios.size()> tables;
};

// The bank (tables from sinc_table_for_ratio of each ratio), on the heap: the tables are
// about 820 kB. Null if a table is refused, which the ratios (checked when this compiles)
// never are; the render then fails with InvalidInput "invalid rate ratio".
std::unique_ptr<const ClassicBank> build_classic_bank();

// The one bank every classic render reads, built on first use (thread-safe) and kept for
// the life of the process; null as build_classic_bank.
const ClassicBank* shared_classic_bank();

// The index of the first ratio of kClassicRatios not below r, capped at the last (NaN gives
// the last).
std::size_t classic_ratio_class(double r) noexcept;

// One (differing span, epoch region) pair as the driver hands it to a renderer.
struct RegionRender {
  const std::vector<PitchPulse>& pulses;  // time order
  const EpochRegion& region;
  PulseSpan span;         // the clipped span [u0, u1) and its part in the context [c0, c1)
  std::uint64_t fade = 1;  // span fade length, at least 1
  std::uint32_t rate = 0;  // source PCM rate
  std::uint64_t end_fade = 0;  // the fade at the span's end, when not `fade` (0: `fade`)
  // The frames this render counts as synthesized: where renders overlap, the one that owns
  // them (the others' fades leave their own ends unwritten).
  SourceSpan counted{0, std::numeric_limits<std::uint64_t>::max()};
};

// Classic renderer: pulse i covers frames [max(ceil t, c0), min(ceil(t + T), c1)), reading
// the source from epoch e(k) (its exact position) at r = source period / T through the
// table of classic_ratio_class(r); the first min(0.18 T, 2 ms) frames
// of every pulse after the first crossfade from the previous pulse's continuation (all T
// frames where the pulse reads the same epoch as the previous one and that epoch lies before
// the span's anchor, the first tracked one). The pulses before the anchor from the one that
// covers the span's `onset` up to the one that covers e_f, the first epoch at or after it,
// read s = n before e_f, the first of them without a crossfade; from e_f a raised one (r >
// 1) reads s = e_f + r (n - e_f), a lowered one its own period, crossing over to it in the
// last min(0.18 T, 2 ms) frames before e_f: a note from silence starts where the source's
// does. Each
// frame is blended with the span fade weight (`fade` at the start, `end_fade` or else
// `fade` at the end). Cancelled (every 32 pulses) or
// NonFiniteOutput.
std::expected<void, SynthesisError> render_classic_region(const ClassicBank& bank,
                                                          const SynthesisPcmView& source,
                                                          const RegionRender& input,
                                                          SynthesisWorkingRegion& working,
                                                          const sync_core::CancelToken& cancel);

// Natural renderer: overlap-add of the pulses' grains in blocks of at most 16384 context
// frames. The grain of a pulse at t (epoch e) reads the source at e + n - t for frame n,
// and its windows peak at its centre c = t + s, where e + s is the epoch moved to the
// region's excitation phase (the energy peak of the signal's first difference, the
// circular mean over the region's middle 128 periods, within half a period). Each side is
// scaled to the distance D to the neighbouring grain's centre on that side (never reaching
// past the neighbouring epoch's centre) and laid under two windows: a raised cosine from 1
// at c to 0 at D, and a flat one, 1 up to 0.4 D and a raised cosine down to 0 at 0.6 D.
// Each source read is a 32-tap sinc read at the grain's fraction; before the smooth
// window's sum takes a grain, the grain's mean under its share of that sum (its weight
// over all grains' weights at each frame) is moved to the source's mean under the same
// window around its epoch's centre at a spacing of the source period, so moving grains
// closer or further apart adds no offset. The output is the flat
// window's normalised sum plus the smooth window's minus it, low-passed at about 4 kHz (a
// raised-cosine windowed sinc of 0.8 ms). Grains read their epochs at their exact positions
// (`exact_epoch`).
// That is scaled by a gain (0.5 to 2) interpolated between cells of 64 frames at fixed
// source positions, each cell's gain the square root of source power over synthesized
// power summed over the cells within 25 ms of it under a raised-cosine weight, so the
// level stays the source's at any ratio. A frame whose smooth summed weight W exceeds 1e-6
// is blended with the span fade weight (`fade` at the start, `end_fade` or else `fade` at
// the end) times min(8 W, 1). Cancelled (every block) or
// NonFiniteOutput.
//
// The gains need the grains around the written frames, and the offset of a grain needs
// the pulses either side of it: the driver places the pulses for `natural_pulse_context`
// (the context part widened by the cells the gains sum over and the crossover kernel, and
// at its end by two of the longest pulse periods of a region of `max_spacing`) instead of
// the context part alone, so every render of a frame gives the same sample.
SourceSpan natural_pulse_context(SourceSpan clipped, SourceSpan written, std::uint32_t rate,
                                 std::uint64_t max_spacing) noexcept;

std::expected<void, SynthesisError> render_natural_region(const SynthesisPcmView& source,
                                                          const RegionRender& input,
                                                          SynthesisWorkingRegion& working,
                                                          const sync_core::CancelToken& cancel);

// How many neighbouring frames the natural renderer's grain reads take at once: eight in
// 256-bit vectors (where the processor has AVX), four, or one at a time. Every width gives
// the same samples; by default the widest the processor has. The switch is there for tests
// that compare the ways: process-wide, read by each region render as it starts.
enum class GrainReadWidth : std::uint8_t { One = 1, Four = 4, Eight = 8 };
GrainReadWidth natural_grain_read_width() noexcept;
// False, and nothing changes, for Eight on a processor without AVX.
bool set_natural_grain_read_width(GrainReadWidth width) noexcept;

// The source frames the renders of `regions[index]` may write (the regions ascending, as a
// prepared source holds them): from the start of its voiced run (the run's first region) or
// its first epoch, to the end of the run (its last region), or past the first epoch of the
// next region of the run by both fades (each the longer of either region's longest period
// and 8 ms at `rate`, at most to that region's last epoch), or, where the next region starts
// at or before its last epoch, to that.
SourceSpan epoch_region_reach(std::span<const EpochRegion> regions, std::size_t index,
                              std::uint32_t rate) noexcept;

// The render of `geometry` from a prepared source towards `target` (which must have the
// source's time base; the entry operations check it). InvalidInput "render selection needs
// waveform context outside the prepared region" when [min(context, selection start),
// max(context, selection end)) leaves the prepared range; "invalid source selection" for an
// inverted context; Pcm when the context cannot be cut; then the errors of pulse placement,
// the renderers and the rate step. An empty output or a target equal to the source's
// contour skips rendering (all counters 0 but `unchanged`).
std::expected<SynthesisOutput, SynthesisError> render_synthesis_region(
    SynthesisMethodValue method, const SynthesisSource& source, const PitchContour& target,
    const RenderGeometry& geometry, const sync_core::CancelToken& cancel);

}  // namespace pitch_core
