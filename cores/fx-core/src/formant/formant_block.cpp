/*
 * Shifts the formants of a range of audio by adding a correction, computed from short-time
 * spectra, to a copy of the source. The work follows a block grid anchored at frame 0 of the whole
 * signal: a render checks its arguments once, then for each step widens the blocks by one window
 * on both sides, obtains a shift per spectral frame, processes that window and stores only the
 * kept frames. Callers can render a whole range into a new buffer, or one block at a time into a
 * buffer they own. Cancellation is polled between these stages and passed into the transforms.
 */
#include "fx-core/formant/formant_block.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "pcm-core/numeric.hpp"
#include "sync-core/checked.hpp"

namespace fx_core {

namespace {

std::unexpected<FormantError> fail(FormantErrorKind kind) {
  return std::unexpected(FormantError::make(kind));
}

// Cancellation inside a transform is reported as the same kind as cancellation between steps, so
// callers have one case to test.
std::unexpected<FormantError> fail_stft(fft_core::StftError error) {
  if (error.kind == fft_core::StftErrorKind::Cancelled) return fail(FormantErrorKind::Cancelled);
  return std::unexpected(FormantError::from_stft(std::move(error)));
}

// 1 for mono, 2 for stereo with whole frames, 0 for anything else.
std::size_t formant_channels(const pcm_core::AudioBuffer& source) noexcept {
  switch (source.layout.kind) {
    case pcm_core::ChannelLayoutKind::Mono: return 1;
    case pcm_core::ChannelLayoutKind::Stereo: return source.samples.size() % 2 == 0 ? 2 : 0;
    case pcm_core::ChannelLayoutKind::Channels: return 0;
  }
  return 0;
}

// |bin| computed in double and rounded to 32 bits.
float magnitude(fft_core::Complex bin) noexcept {
  // Squared in double because the square of a large 32-bit value, such as 1e30, would overflow to
  // infinity in 32 bits.
  const double re = bin.real();
  const double im = bin.imag();
  return static_cast<float>(std::sqrt(re * re + im * im));
}

// What a render needs once its arguments are checked.
struct RunSetup {
  std::size_t block = 0;      // D = 32 x hop
  std::size_t first_block = 0;
  std::size_t last_block = 0;  // inclusive; meaningful only for start < end
};

// Steps 2 to 4 of a render: the source's layout and rate, the input window of the range,
// and that the source piece covers it.
std::expected<RunSetup, FormantError> check_run(const FormantPlan& plan,
                                                const pcm_core::AudioBuffer& source,
                                                std::size_t offset, std::size_t total,
                                                std::size_t start, std::size_t end) {
  const std::size_t channels = formant_channels(source);
  if (channels == 0 || source.sample_rate != plan.rate) {
    return fail(FormantErrorKind::UnsupportedLayout);
  }
  const auto window = align_range_to_blocks(plan.geometry(), total, start, end);
  if (!window) return std::unexpected(window.error());
  const std::size_t frames = source.samples.size() / channels;
  std::size_t piece_end = 0;
  if (__builtin_add_overflow(offset, frames, &piece_end)) return fail(FormantErrorKind::TooLarge);
  // Positions are frames of the whole signal, and the source holds only those from offset to
  // piece_end. run_step later subtracts offset from its window bounds, which would wrap if the
  // piece began after the window.
  if (piece_end > total || window->start < offset || window->end > piece_end) {
    return fail(FormantErrorKind::SelectionOutOfRange);
  }
  const auto d = formant_block_len(plan.geometry());
  if (!d) return std::unexpected(d.error());
  RunSetup setup;
  setup.block = *d;
  // An empty range has no last frame, so end - 1 is not formed and the block numbers stay 0. With
  // D = 8192, the range 10000 to 20000 gives first block 1 and last block 19999 / 8192 = 2.
  if (start < end) {
    setup.first_block = start / *d;
    setup.last_block = (end - 1) / *d;
  }
  return setup;
}

// One step: blocks g .. min(g + step, last + 1) - 1 of the grid, kept within [start, end)
// and written into `output`.
std::expected<void, FormantError> run_step(const FormantPlan& plan,
                                           const pcm_core::AudioBuffer& source, std::size_t offset,
                                           std::size_t total, std::size_t start, std::size_t end,
                                           const RunSetup& setup, std::size_t g, std::size_t step,
                                           const ShiftProvider& provider,
                                           const sync_core::CancelToken& cancel,
                                           pcm_core::AudioBuffer& output) {
  if (sync_core::is_cancelled(cancel)) return fail(FormantErrorKind::Cancelled);
  const std::size_t n = plan.window;
  const std::size_t hop = plan.hop;
  const std::size_t d = setup.block;
  const std::size_t block_start = g * d;  // g <= (end - 1) / d, so no overflow
  // The end of the last block can lie past the signal, or past what the type holds, hence the
  // saturating product capped at total.
  const std::size_t step_end =
      std::min(pcm_core::saturating_mul(std::min(setup.last_block + 1, g + step), d), total);
  const std::size_t w1 = std::min(total, pcm_core::saturating_add(step_end, n));
  const std::size_t w0 = block_start > n ? block_start - n : 0;
  // Frames are centred at multiples of hop from w0, and the last centre must reach the last
  // sample. For 1000 samples and a hop of 256 this is (999 + 255) / 256 + 1 = 5, with centres 0 to
  // 1024.
  const std::size_t frames = w0 < w1 ? (w1 - w0 - 1 + hop - 1) / hop + 1 : 0;

  std::vector<float> shifts;
  if (provider) {
    auto provided = provider(w0, w1, frames);
    if (!provided) return std::unexpected(std::move(provided.error()));
    shifts = std::move(*provided);
  } else {
    shifts.assign(frames, 0.0f);
  }
  // Checked again because cancellation may arrive while the provider is working.
  if (sync_core::is_cancelled(cancel)) return fail(FormantErrorKind::Cancelled);

  // The window follows whole blocks even when the range starts or ends inside one; only the part
  // kept is clipped to the range.
  const std::size_t k0 = std::max(block_start, start);
  const std::size_t k1 = std::min(end, step_end);
  auto result = process_formant_block(source, w0 - offset, w1 - offset, k0 - w0, k1 - w0, shifts,
                                      plan, [&cancel] { return sync_core::is_cancelled(cancel); });
  if (!result) return std::unexpected(std::move(result.error()));
  // Storing comes last, so a step that fails or is cancelled leaves the output as it was. Steps
  // keep disjoint frame ranges and do not overwrite each other.
  store_formant_block(output, *result, start, end, k0, k1, w0);
  return {};
}

}  // namespace

// The shift is captured by value and the window bounds are ignored; each requested frame gets the
// same entry.
ShiftProvider constant_shift(float shift_semitones) {
  return [shift_semitones](std::size_t, std::size_t, std::size_t frame_count)
             -> std::expected<std::vector<float>, FormantError> {
    return std::vector<float>(frame_count, shift_semitones);
  };
}

std::expected<pcm_core::AudioBuffer, FormantError> formant_stft_blocks(
    const FormantPlan& plan, const pcm_core::AudioBuffer& source, std::size_t offset,
    std::size_t total, std::size_t start, std::size_t end, const ShiftProvider& shifts,
    const sync_core::CancelToken& cancel) {
  if (sync_core::is_cancelled(cancel)) return fail(FormantErrorKind::Cancelled);
  const auto setup = check_run(plan, source, offset, total, start, end);
  if (!setup) return std::unexpected(setup.error());
  auto output = formant_output_buffer(source, end < start ? 0 : end - start);
  if (!output) return output;
  // An empty or reversed range still passes the checks above, then yields a buffer of no frames
  // without calling the provider.
  if (start >= end) return output;

  // Mono frames are cheap to confine to the kept range, so mono takes four blocks a step.
  const std::size_t step = source.layout.kind == pcm_core::ChannelLayoutKind::Mono ? 4 : 1;
  for (std::size_t g = setup->first_block; g <= setup->last_block; g += step) {
    auto ran = run_step(plan, source, offset, total, start, end, *setup, g, step, shifts, cancel,
                        *output);
    if (!ran) return std::unexpected(std::move(ran.error()));
  }
  return output;
}

std::expected<FormantBlockSpan, FormantError> formant_range_blocks(const FormantPlan& plan,
                                                                   std::size_t start,
                                                                   std::size_t end) noexcept {
  const auto d = formant_block_len(plan.geometry());
  if (!d) return std::unexpected(d.error());
  if (start >= end) return FormantBlockSpan{};
  // The second value is one past the last block: with D = 8192, the range 10000 to 20000 gives 1
  // and 3. An empty range gives the default span.
  return FormantBlockSpan{start / *d, (end - 1) / *d + 1};
}

std::expected<void, FormantError> formant_stft_block(const FormantPlan& plan,
                                                     const pcm_core::AudioBuffer& source,
                                                     std::size_t offset, std::size_t total,
                                                     std::size_t start, std::size_t end,
                                                     std::size_t block, const ShiftProvider& shifts,
                                                     const sync_core::CancelToken& cancel,
                                                     pcm_core::AudioBuffer& output) {
  if (sync_core::is_cancelled(cancel)) return fail(FormantErrorKind::Cancelled);
  const auto setup = check_run(plan, source, offset, total, start, end);
  if (!setup) return std::unexpected(setup.error());
  const std::size_t frames = end < start ? 0 : end - start;
  // The block is written at its place within the full range, so the caller's buffer must already
  // have the shape and size that formant_output_buffer gives for that range.
  if (output.layout != source.layout || output.planar != source.planar ||
      output.sample_rate != source.sample_rate ||
      output.samples.size() != frames * source.channel_count()) {
    return fail(FormantErrorKind::UnsupportedLayout);
  }
  if (start >= end || block < setup->first_block || block > setup->last_block) {
    return fail(FormantErrorKind::SelectionOutOfRange);
  }
  return run_step(plan, source, offset, total, start, end, *setup, block, 1, shifts, cancel,
                  output);
}

// Returns the whole window per channel, not just the kept part. In mono only the samples from
// keep_start to keep_end are corrected and the rest stay as in the source, so a caller must use
// the kept range alone. Keep positions count from window_start, and shifts needs one entry per
// frame centre unless all its entries are zero.
std::expected<FormantBlockResult, FormantError> process_formant_block(
    const pcm_core::AudioBuffer& source, std::size_t window_start, std::size_t window_end,
    std::size_t keep_start, std::size_t keep_end, std::span<const float> shifts,
    const FormantPlan& plan, const fft_core::StopCheck& stop) {
  const std::size_t channels = formant_channels(source);
  if (channels == 0) return fail(FormantErrorKind::UnsupportedLayout);
  const std::size_t frames = source.samples.size() / channels;
  // The order of the window bounds is tested first, so the subtraction in the last condition
  // cannot wrap.
  if (window_start > window_end || window_end > frames || keep_start > keep_end ||
      keep_end > window_end - window_start) {
    return fail(FormantErrorKind::SelectionOutOfRange);
  }
  const std::size_t n = window_end - window_start;
  const std::size_t hop = plan.hop;
  const std::size_t bins = plan.stft.bins();

  // The window, per channel, with the bound that keeps a frame's transform finite.
  const float limit = 3.4028235e38f / (static_cast<float>(plan.window) * 256.0f);
  FormantBlockResult result;
  result.channels.assign(channels, std::vector<float>(n));
  for (std::size_t c = 0; c < channels; ++c) {
    std::vector<float>& ch = result.channels[c];
    for (std::size_t i = 0; i < n; ++i) {
      const float x = source.samples[source.planar ? c * frames + window_start + i
                                                   : (window_start + i) * channels + c];
      // Written as a negated comparison so that NaN is refused along with values that are too
      // large. With a window of 2048 the limit is about 6.5e32.
      if (!(std::fabs(x) <= limit)) return fail(FormantErrorKind::SampleOutOfRange);
      ch[i] = x;
    }
  }
  // Without any shift the copy is returned bit for bit, but only after its samples have passed the
  // limit check. An empty list counts as no shift.
  if (std::all_of(shifts.begin(), shifts.end(), [](float s) { return s == 0.0f; })) return result;

  // Adds a correction to a channel; a sample made nonfinite is refused.
  const auto add = [](std::vector<float>& ch, std::size_t at, std::span<const float> delta,
                      std::size_t count) -> std::expected<void, FormantError> {
    for (std::size_t i = 0; i < std::min(count, delta.size()); ++i) {
      // Adding zero is not always neutral: -0.0 plus 0.0 becomes 0.0. Skipping it keeps the
      // source's bits wherever there is no correction.
      if (delta[i] == 0.0f) continue;
      float& x = ch[at + i];
      x += delta[i];
      if (!std::isfinite(x)) return fail(FormantErrorKind::SampleOutOfRange);
    }
    return {};
  };

  if (channels == 1) {
    std::vector<float> gains(bins, 0.0f);
    EnvelopeWorkspace workspace = envelope_workspace_new(plan.envelope);
    std::vector<float>& ch = result.channels[0];
    fft_core::FrameHook hook;
    hook.decide =
        [&](std::size_t centre) -> std::expected<fft_core::FrameAction, fft_core::StftError> {
      const std::size_t e = centre / hop;
      // A provider that returned fewer shifts than frames is caught here, before process reads the
      // same index.
      if (e >= shifts.size())
        return std::unexpected(fft_core::StftError(fft_core::StftErrorKind::InvalidGeometry));
      return shifts[e] == 0.0f ? fft_core::FrameAction::Skip : fft_core::FrameAction::Process;
    };
    hook.process =
        [&](std::size_t centre,
            std::span<fft_core::Complex> spectrum) -> std::expected<void, fft_core::StftError> {
      const std::size_t count = std::min(bins, gains.size());
      // The gains buffer has two uses in each frame. It first holds the magnitudes the envelope is
      // estimated from, then the warp replaces them with the factors for the spectrum. The
      // estimate must run first because it fills the workspace that the warp reads.
      for (std::size_t j = 0; j < count; ++j) gains[j] = magnitude(spectrum[j]);
      auto estimated = estimate_formant_envelope(plan.envelope, gains, workspace);
      if (!estimated) return estimated;
      warp_formant_envelope(plan.envelope, workspace, gains, shifts[centre / hop]);
      for (std::size_t j = 0; j < count; ++j) {
        // The product is the correction and not the finished frame, since the result is later
        // added to the channel; a factor of 0 therefore means no change.
        spectrum[j] =
            fft_core::Complex(spectrum[j].real() * gains[j], spectrum[j].imag() * gains[j]);
      }
      // The two end bins of a real signal's half spectrum have no imaginary part, so any residue
      // is removed before the inverse transform.
      spectrum[0].imag(0.0f);
      spectrum[bins - 1].imag(0.0f);
      return {};
    };
    auto delta = fft_core::fft_stft_process(plan.stft, ch, keep_start, keep_end, stop, hook);
    if (!delta) return fail_stft(std::move(delta.error()));
    auto added = add(ch, keep_start, *delta, keep_end - keep_start);
    if (!added) return std::unexpected(std::move(added.error()));
    return result;
  }

  // Stereo: one set of gains per frame from the root-sum-square magnitude of both channels.
  std::vector<std::vector<float>> frame_gains;
  frame_gains.reserve(shifts.size());
  auto first_pass = fft_core::stft_for_each_frame(
      plan.stft, result.channels[0],
      [&](std::size_t,
          std::span<const fft_core::Complex> spectrum) -> std::expected<void, fft_core::StftError> {
        // Stores the first channel's magnitudes for now; the second pass turns this same vector
        // into gains. One vector is kept for each frame of the window, so memory grows with window
        // length.
        std::vector<float>& m = frame_gains.emplace_back(bins);
        for (std::size_t j = 0; j < std::min(bins, spectrum.size()); ++j)
          m[j] = magnitude(spectrum[j]);
        return {};
      });
  if (!first_pass) return fail_stft(std::move(first_pass.error()));

  EnvelopeWorkspace workspace = envelope_workspace_new(plan.envelope);
  auto second_pass = fft_core::stft_for_each_frame(
      plan.stft, result.channels[1],
      [&](std::size_t k,
          std::span<const fft_core::Complex> spectrum) -> std::expected<void, fft_core::StftError> {
        const std::size_t e = k;  // frame k is centred at k x hop
        if (e >= frame_gains.size() || e >= shifts.size()) {
          return std::unexpected(fft_core::StftError(fft_core::StftErrorKind::InvalidGeometry));
        }
        std::vector<float>& g = frame_gains[e];
        if (shifts[e] == 0.0f) {
          // The vector still holds the first channel's magnitudes, which would otherwise be
          // applied as gains.
          std::fill(g.begin(), g.end(), 0.0f);
          return {};
        }
        for (std::size_t j = 0; j < std::min(g.size(), spectrum.size()); ++j) {
          const double x1 = magnitude(spectrum[j]);
          const double x0 = g[j];
          // Magnitudes 3 and 4 combine to 5. Both channels later receive the same factors, so a
          // shift does not alter their level ratio within a bin.
          g[j] = static_cast<float>(std::sqrt(x1 * x1 + x0 * x0));
        }
        auto estimated = estimate_formant_envelope(plan.envelope, g, workspace);
        if (!estimated) return estimated;
        warp_formant_envelope(plan.envelope, workspace, g, shifts[e]);
        return {};
      });
  if (!second_pass) return fail_stft(std::move(second_pass.error()));

  for (std::vector<float>& ch : result.channels) {
    // Each channel is transformed again and scaled by the finished gains. The correction covers
    // the whole window, so it is added from position 0 and not from keep_start as in mono.
    auto delta = fft_core::stft_apply_frame_gains(plan.stft, ch, frame_gains, hop);
    if (!delta) return fail_stft(std::move(delta.error()));
    auto added = add(ch, 0, *delta, n);
    if (!added) return std::unexpected(std::move(added.error()));
  }
  return result;
}

void store_formant_block(pcm_core::AudioBuffer& output, const FormantBlockResult& result,
                         std::size_t start, std::size_t end, std::size_t keep_start,
                         std::size_t keep_end, std::size_t window_start) noexcept {
  const std::size_t channels = result.channels.size();
  // Ranges that do not fit are a planning bug: counted, and nothing is stored rather than
  // written outside the buffers.
  const bool fits = start <= keep_start && keep_start <= keep_end && keep_end <= end &&
                    window_start <= keep_start &&
                    output.samples.size() == (end - start) * channels;
  // The range order is tested before the size, so end - start is not evaluated for a reversed
  // range.
  MERROW_CHECK_OR_RETURN(fits, "formant block ranges fit the output");
  const std::size_t frames = end - start;
  const std::size_t count = keep_end - keep_start;
  // The same frame has two positions: from counts within the processed window, to within the
  // output. With start 10000, window_start 14336 and keep_start 16384, they are 2048 and 6384.
  const std::size_t from = keep_start - window_start;
  const std::size_t to = keep_start - start;
  for (std::size_t c = 0; c < channels; ++c) {
    const std::vector<float>& src = result.channels[c];
    // Comparing count with the space left avoids the sum from + count, which could wrap.
    MERROW_CHECK_OR_RETURN(from <= src.size() && count <= src.size() - from,
                           "formant block result covers the kept range");
    if (output.planar) {
      std::copy_n(src.begin() + static_cast<std::ptrdiff_t>(from), count,
                  output.samples.begin() + static_cast<std::ptrdiff_t>(c * frames + to));
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        output.samples[channels * (to + i) + c] = src[from + i];
      }
    }
  }
}

std::expected<pcm_core::AudioBuffer, FormantError> formant_output_buffer(
    const pcm_core::AudioBuffer& layout_template, std::size_t frames) {
  const auto samples = pcm_core::checked_mul(frames, layout_template.channel_count());
  if (!samples) return fail(FormantErrorKind::TooLarge);
  pcm_core::AudioBuffer out;
  out.layout = layout_template.layout;
  out.sample_rate = layout_template.sample_rate;
  out.planar = layout_template.planar;
  try {
    // Samples start at zero. A count beyond what the vector can hold throws length_error and a
    // failed allocation bad_alloc; both become TooLarge, like the overflow above.
    out.samples.assign(*samples, 0.0f);
  } catch (const std::bad_alloc&) {
    return fail(FormantErrorKind::TooLarge);
  } catch (const std::length_error&) {
    return fail(FormantErrorKind::TooLarge);
  }
  return out;
}

}  // namespace fx_core
