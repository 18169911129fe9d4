/*
 * Checks the block-wise formant shifter through its public calls, mostly at 16 kHz. Seeded noise
 * or synthetic vowels are wrapped as mono, interleaved or planar buffers, rendered with a shift
 * provider, and compared with the source or with another rendering bit for bit. Positions are
 * absolute in the signal, for the source piece as well as for the shifts, and the tests on cutting
 * and threading rest on that. The rest covers refusals, cancellation and buffer sizes, and last a
 * spectral measurement that shows a formant really moves.
 */
#include "fx-core/formant/formant_block.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "fft-core/real_fft.hpp"
#include "formant_fixtures.hpp"
#include "pcm-core/regions.hpp"

namespace fx_core::formant_block_test {
namespace {

constexpr std::uint32_t kRate = 16000;  // N = 1024, hop 256, blocks of 8192
// One block is 32 hops of 256. The cuts and block counts below are worked out from this value, so
// it must match the plan's own block length.
constexpr std::size_t kBlock = 8192;

// Built once at first use and then shared by reference. Initialisation of a function-local static
// is thread safe, so the threaded test may call this from both threads.
const FormantPlan& plan16k() {
  static const FormantPlan plan = *formant_plan_with_limits(kRate);
  return plan;
}

const FormantPlan& plan48k() {
  static const FormantPlan plan = *formant_plan_with_limits(48000);
  return plan;
}

std::expected<pcm_core::AudioBuffer, FormantError> render(const FormantPlan& plan,
                                                          const pcm_core::AudioBuffer& source,
                                                          std::size_t start, std::size_t end,
                                                          const ShiftProvider& shifts) {
  // Passes the whole buffer as a piece at offset 0 of a signal of the same length, with a token
  // that nobody cancels. Tests that need a partial piece or a cancellation call
  // formant_stft_blocks directly.
  return formant_stft_blocks(plan, source, 0, source.frames(), start, end, shifts,
                             sync_core::cancel_token_new());
}

// A shift that varies with the absolute frame centre: zero over [quiet_from, quiet_to),
// elsewhere a slow sweep between -5 and +7 semitones.
ShiftProvider sweeping_shift(std::size_t hop, std::size_t quiet_from = 0, std::size_t quiet_to = 0) {
  // Captures by value because the returned provider outlives this call. The shift depends only on
  // the absolute centre, so a frame gets the same value whichever call or block asks for it.
  return [=](std::size_t w0, std::size_t, std::size_t q)
             -> std::expected<std::vector<float>, FormantError> {
    std::vector<float> s(q);
    for (std::size_t k = 0; k < q; ++k) {
      // w0 is the centre of the first requested frame and q the number of frames, so with hop 256
      // frame k = 3 is centred at w0 + 768.
      const std::size_t c = w0 + k * hop;
      // With the default bounds 0 and 0 the quiet range is empty and the sine applies everywhere.
      s[k] = (c >= quiet_from && c < quiet_to)
                 ? 0.0f
                 : 1.0f + 6.0f * std::sin(static_cast<float>(c) * 1e-4f);
    }
    return s;
  };
}

struct Layout {
  const char* name;
  bool stereo;
  bool planar;
};
constexpr Layout kLayouts[] = {{"mono", false, false},
                               {"stereo interleaved", true, false},
                               {"stereo planar", true, true}};

pcm_core::AudioBuffer source_of(const Layout& l, std::size_t frames, std::uint32_t seed,
                                std::uint32_t rate = kRate) {
  const auto left = fx_core_test::noise(frames, seed);
  if (!l.stereo) return fx_core_test::mono_buffer(left, rate);
  // The right channel gets its own seed, so swapped or mixed channels show up as a bit difference.
  return fx_core_test::stereo_buffer(left, fx_core_test::noise(frames, seed + 100), rate, l.planar);
}

TEST(FormantStftBlocks, ZeroShiftPassesThroughBitExact) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.name);
    const pcm_core::AudioBuffer source = source_of(l, 30000, 1);
    const struct {
      std::size_t start, end;
    } ranges[] = {{0, 30000}, {5000, 21000}, {29999, 30000}};
    for (const auto& r : ranges) {
      // Negative zero has to count as no shift too, although its bits differ from those of 0.0f.
      const auto out = render(plan16k(), source, r.start, r.end, constant_shift(-0.0f));
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(out->layout, source.layout);
      EXPECT_EQ(out->planar, source.planar);
      EXPECT_EQ(out->sample_rate, kRate);
      ASSERT_EQ(out->frames(), r.end - r.start);
      for (std::size_t c = 0; c < source.channel_count(); ++c) {
        EXPECT_TRUE(fx_core_test::same_bits(fx_core_test::channel(*out, c),
                                            fx_core_test::channel(source, c, r.start, r.end)));
      }
    }
    // An empty provider means no shift as well.
    const auto out = render(plan16k(), source, 0, 30000, ShiftProvider{});
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(fx_core_test::same_bits(out->samples, source.samples));
  }
}

// One shifted frame in the middle of a mono source changes only positions within N/2 of its
// centre; a stereo source with all its shifts zero but one changes only the same span.
TEST(FormantStftBlocks, OneShiftedFrameChangesOnlyItsSpan) {
  const std::size_t n = plan16k().window;
  const std::size_t hop = plan16k().hop;
  const std::size_t centre = 40 * hop;  // 10240
  const ShiftProvider one = [&](std::size_t w0, std::size_t, std::size_t q)
      -> std::expected<std::vector<float>, FormantError> {
    std::vector<float> s(q, 0.0f);
    // The comparison with w0 comes first because the subtraction is unsigned and would wrap for a
    // request that starts after the centre. For w0 = 8192 the index is (10240 - 8192) / 256 = 8,
    // and the check against q drops requests that end before the frame.
    if (centre >= w0 && (centre - w0) / hop < q) s[(centre - w0) / hop] = 4.0f;
    return s;
  };
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.name);
    const pcm_core::AudioBuffer source = source_of(l, 24000, 2);
    const auto out = render(plan16k(), source, 0, 24000, one);
    ASSERT_TRUE(out.has_value());
    for (std::size_t c = 0; c < source.channel_count(); ++c) {
      const auto got = fx_core_test::channel(*out, c);
      const auto in = fx_core_test::channel(source, c);
      std::size_t changed = 0;
      for (std::size_t i = 0; i < in.size(); ++i) {
        // Written as sums so that nothing goes below zero in unsigned arithmetic. Both ends are
        // open: with centre 10240 and N = 1024, samples 9729 to 10751 may change, while 9728 and
        // 10752 must not.
        const bool near = i + n / 2 > centre && i < centre + n / 2;
        if (!near) {
          ASSERT_TRUE(fx_core_test::same_bits(std::span(&got[i], 1), std::span(&in[i], 1))) << i;
        } else if (got[i] != in[i]) {
          ++changed;
        }
      }
      // More than 512 of these 1023 samples have to differ; otherwise an output that simply copies
      // the source would pass.
      EXPECT_GT(changed, n / 2);
    }
  }
}

// The same samples whether 0..T is rendered at once, in two calls cut at a block multiple
// (from the whole source or from pieces of it), or block by block in any order on threads.
TEST(FormantStftBlocks, OutputDoesNotDependOnTheCut) {
  // Five full blocks and a partial sixth, 42194 frames, so the end of the signal does not fall on
  // a block boundary.
  const std::size_t total = 5 * kBlock + 1234;
  const std::size_t hop = plan16k().hop;
  // Block 3 is quiet and its neighbours are shifted, so the changes between shifted and unshifted
  // frames are compared across the cuts as well.
  const ShiftProvider shifts = sweeping_shift(hop, 3 * kBlock, 4 * kBlock);
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.name);
    const pcm_core::AudioBuffer source = source_of(l, total, 3);
    const std::size_t channels = source.channel_count();
    const auto whole = render(plan16k(), source, 0, total, shifts);
    ASSERT_TRUE(whole.has_value());
    // Makes sure the shift had an effect, since the equalities below would also hold for a plain
    // copy.
    EXPECT_FALSE(fx_core_test::same_bits(whole->samples, source.samples));

    // The last cut leaves only the partial block of 1234 frames for the second call.
    for (const std::size_t cut : {kBlock, 2 * kBlock, 5 * kBlock}) {
      SCOPED_TRACE(cut);
      const auto a = render(plan16k(), source, 0, cut, shifts);
      const auto b = render(plan16k(), source, cut, total, shifts);
      ASSERT_TRUE(a && b);
      for (std::size_t c = 0; c < channels; ++c) {
        auto joined = fx_core_test::channel(*a, c);
        const auto tail = fx_core_test::channel(*b, c);
        joined.insert(joined.end(), tail.begin(), tail.end());
        EXPECT_TRUE(fx_core_test::same_bits(joined, fx_core_test::channel(*whole, c)));
      }
      // The second part from a piece of the source that just covers its input window.
      const auto window = align_range_to_blocks(plan16k().geometry(), total, cut, total);
      ASSERT_TRUE(window.has_value());
      const auto piece = pcm_core::pcm_region(source, window->start, window->end);
      ASSERT_TRUE(piece.has_value());
      // The window start goes in as the piece's offset, while total, cut and the shifts stay in
      // signal positions. Rendering with offset 0 would place the samples and the frame centres
      // wrongly.
      const auto from_piece = formant_stft_blocks(plan16k(), *piece, window->start, total, cut,
                                                  total, shifts, sync_core::cancel_token_new());
      ASSERT_TRUE(from_piece.has_value());
      EXPECT_TRUE(fx_core_test::same_bits(from_piece->samples, b->samples));
    }

    // Block by block, last block first, two threads sharing the output buffer.
    const auto span = formant_range_blocks(plan16k(), 100, total);
    ASSERT_TRUE(span.has_value());
    // The end is exclusive: 42194 / 8192 is a little over 5, so blocks 0 to 5 are needed. The
    // start at 100 still lies in block 0.
    EXPECT_EQ(*span, (FormantBlockSpan{0, 6}));
    auto output = formant_output_buffer(source, total - 100);
    ASSERT_TRUE(output.has_value());
    const auto token = sync_core::cancel_token_new();
    // Sized before the thread starts, so neither thread reallocates it, and each one writes only
    // the elements of its own parity.
    std::vector<std::expected<void, FormantError>> results(span->end);
    const auto run = [&](std::size_t parity) {
      // Compares first and decrements afterwards, so the body sees 5 down to 0 and the unsigned
      // index is not used after it wraps.
      for (std::size_t g = span->end; g-- > span->first;) {
        if (g % 2 != parity) continue;
        // Start and end describe the shared buffer, whose first frame is signal position 100. Each
        // block fills only its own part of it, so the two threads need no lock.
        results[g] = formant_stft_block(plan16k(), source, 0, total, 100, total, g, shifts, token,
                                        *output);
      }
    };
    std::thread odd(run, 1);
    run(0);
    // The join has to come before any read of results or output, because the odd blocks are
    // written by the other thread.
    odd.join();
    for (const auto& r : results) EXPECT_TRUE(r.has_value());
    const auto partial = render(plan16k(), source, 100, total, shifts);
    ASSERT_TRUE(partial.has_value());
    EXPECT_TRUE(fx_core_test::same_bits(output->samples, partial->samples));
    for (std::size_t c = 0; c < channels; ++c) {
      // The range starts off the block grid, yet its samples equal those of the full rendering:
      // blocks are counted from the start of the signal, not of the range.
      EXPECT_TRUE(fx_core_test::same_bits(fx_core_test::channel(*output, c),
                                          fx_core_test::channel(*whole, c, 100, total)));
    }
  }
}

TEST(FormantStftBlock, RefusesForeignOutputsAndBlocks) {
  const pcm_core::AudioBuffer source = source_of(kLayouts[1], 20000, 4);
  const auto token = sync_core::cancel_token_new();
  auto output = formant_output_buffer(source, 20000);
  ASSERT_TRUE(output.has_value());
  const auto shifts = constant_shift(2.0f);
  // 20000 frames need blocks 0, 1 and 2, so 3 is the first index outside the range.
  EXPECT_EQ(formant_stft_block(plan16k(), source, 0, 20000, 0, 20000, 3, shifts, token, *output)
                .error().kind, FormantErrorKind::SelectionOutOfRange);
  pcm_core::AudioBuffer planar = *output;
  // Only the flag changes, the sample count stays right, so the refusal must come from comparing
  // the layout with the source.
  planar.planar = true;
  pcm_core::AudioBuffer shorter = *output;
  // Two samples are one stereo frame. The buffer stays well formed but is one frame short of the
  // 20000 in the range.
  shorter.samples.resize(shorter.samples.size() - 2);
  for (pcm_core::AudioBuffer* wrong : {&planar, &shorter}) {
    EXPECT_EQ(formant_stft_block(plan16k(), source, 0, 20000, 0, 20000, 0, shifts, token, *wrong)
                  .error().kind, FormantErrorKind::UnsupportedLayout);
  }
  // An empty range is no error; it gives the default span, which holds no block.
  EXPECT_EQ(formant_range_blocks(plan16k(), 5, 5).value(), FormantBlockSpan{});
}

TEST(FormantStftBlocks, IdenticalStereoChannelsStayIdentical) {
  const fx_core_test::Formant formants[] = {{600, 80}, {1100, 100}};
  const auto voice = fx_core_test::vowel(40000, kRate, 180.0, 200.0, formants);
  for (const bool planar : {false, true}) {
    const pcm_core::AudioBuffer source = fx_core_test::stereo_buffer(voice, voice, kRate, planar);
    const auto out = render(plan16k(), source, 0, 40000, sweeping_shift(plan16k().hop));
    ASSERT_TRUE(out.has_value());
    const auto left = fx_core_test::channel(*out, 0);
    // Exact equality, not a tolerance: whatever the two channels share in the computation must not
    // let one leak rounding into the other.
    EXPECT_TRUE(fx_core_test::same_bits(left, fx_core_test::channel(*out, 1)));
    EXPECT_FALSE(fx_core_test::same_bits(left, voice));
  }
}

TEST(FormantStftBlocks, SampleRangeIsChecked) {
  // The bound is 3.4028235e38 / (N x 256): about 6.5e32 at N = 2048.
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.name);
    pcm_core::AudioBuffer source = source_of(l, 20000, 5, 48000);
    // In both stereo layouts this index falls in the right channel, so the check has to cover more
    // than the first one. The value 1e33 is just above the bound of about 6.5e32.
    source.samples[source.samples.size() - 7] = 1e33f;
    // The shift is zero, so the range check applies even where the samples would only be passed
    // through.
    const auto refused = render(plan48k(), source, 0, 20000, constant_shift(0.0f));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, FormantErrorKind::SampleOutOfRange);
    EXPECT_EQ(refused.error().display(),
              "sample is nonfinite or too large for the prepared transform");
    // Puts the sample back under the bound, which also leaves the NaN set below as the only bad
    // value.
    source.samples[source.samples.size() - 7] = 1e30f;
    EXPECT_TRUE(render(plan48k(), source, 0, 20000, constant_shift(0.0f)).has_value());
    source.samples[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(render(plan48k(), source, 0, 20000, constant_shift(0.0f)).error().kind,
              FormantErrorKind::SampleOutOfRange);
  }
}

TEST(FormantStftBlocks, LayoutAndSelectionErrors) {
  const auto token = sync_core::cancel_token_new();
  const auto shifts = constant_shift(1.0f);
  const pcm_core::AudioBuffer three{pcm_core::ChannelLayout::channels(3), std::vector<float>(30),
                                    kRate, false};
  const pcm_core::AudioBuffer odd{pcm_core::ChannelLayout::stereo(), std::vector<float>(5), kRate,
                                  false};
  const pcm_core::AudioBuffer other_rate =
      fx_core_test::mono_buffer(std::vector<float>(100), 22050);
  for (const pcm_core::AudioBuffer* b : {&three, &odd, &other_rate}) {
    // The selection 0 to 2 with total 2 is also too short for the first and third buffers, so
    // getting UnsupportedLayout shows that the layout is checked before the selection.
    const auto out = formant_stft_blocks(plan16k(), *b, 0, 2, 0, 2, shifts, token);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, FormantErrorKind::UnsupportedLayout);
    EXPECT_EQ(out.error().display(),
              "formant processing requires complete mono or stereo frames at the prepared rate");
  }

  const pcm_core::AudioBuffer source =
      fx_core_test::mono_buffer(fx_core_test::noise(20000, 6), kRate);
  const struct {
    std::size_t offset, total, start, end;
    FormantErrorKind kind;
  } cases[] = {
      {0, 20000, 0, 20001, FormantErrorKind::SelectionOutOfRange},    // end past the signal
      {0, 19999, 0, 100, FormantErrorKind::SelectionOutOfRange},      // piece past the signal
      {10000, 40000, 0, 100, FormantErrorKind::SelectionOutOfRange},  // window before the piece
      {0, 40000, 15000, 20000, FormantErrorKind::SelectionOutOfRange},  // window after it
      {std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::size_t>::max(), 0, 1,
       FormantErrorKind::TooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.offset << " " << c.total << " " << c.start << " " << c.end);
    // In the fourth case the range ends exactly where the piece does, at 20000. It still fails
    // because the signal goes on to 40000 and the last frames need samples beyond the piece. In
    // the last case offset plus length does not fit in size_t, which is reported as TooLarge and
    // not as a wrapped position.
    const auto out = formant_stft_blocks(plan16k(), source, c.offset, c.total, c.start, c.end,
                                         shifts, token);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, c.kind);
  }
  // The piece may end before the signal does when the window ends inside it.
  EXPECT_TRUE(formant_stft_blocks(plan16k(), source, 0, 40000, 0, 100, shifts, token));
}

TEST(FormantStftBlocks, ShiftProviderFailures) {
  const pcm_core::AudioBuffer source =
      fx_core_test::mono_buffer(fx_core_test::noise(20000, 7), kRate);
  const pcm_core::AudioBuffer pair = fx_core_test::stereo_buffer(
      fx_core_test::noise(20000, 7), fx_core_test::noise(20000, 8), kRate, false);
  const ShiftProvider short_by_one = [](std::size_t, std::size_t, std::size_t q)
      -> std::expected<std::vector<float>, FormantError> {
    return std::vector<float>(q - 1, 2.0f);
  };
  const ShiftProvider refusing = [](std::size_t, std::size_t, std::size_t)
      -> std::expected<std::vector<float>, FormantError> {
    return std::unexpected(FormantError::make(FormantErrorKind::ShiftOutOfRange));
  };
  for (const pcm_core::AudioBuffer* b : {&source, &pair}) {
    const auto missing = render(plan16k(), *b, 0, 20000, short_by_one);
    ASSERT_FALSE(missing.has_value());
    // A provider that returns too few values is reported as an STFT geometry error, not as a shift
    // error.
    EXPECT_EQ(missing.error(), FormantError::from_stft(fft_core::StftError(
                                   fft_core::StftErrorKind::InvalidGeometry)));
    EXPECT_EQ(missing.error().display(), "invalid STFT geometry");
    // An error from the provider itself comes through with its kind unchanged.
    EXPECT_EQ(render(plan16k(), *b, 0, 20000, refusing).error().kind,
              FormantErrorKind::ShiftOutOfRange);
  }
  // A mono range that never reaches the last frame does not need its shift.
  EXPECT_TRUE(render(plan16k(), source, 0, 100, short_by_one).has_value());
}

TEST(FormantStftBlocks, CancelledAndEmpty) {
  const pcm_core::AudioBuffer source =
      fx_core_test::mono_buffer(fx_core_test::noise(20000, 9), kRate);
  const auto token = sync_core::cancel_token_new();
  // Cancelled before the call, so the rendering must fail although its arguments are valid.
  sync_core::cancel(token);
  const auto cancelled =
      formant_stft_blocks(plan16k(), source, 0, 20000, 0, 20000, constant_shift(3.0f), token);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().display(), "formant processing cancelled");

  // Cancelled between steps, from inside the provider of the first step.
  const auto live = sync_core::cancel_token_new();
  std::size_t calls = 0;
  const ShiftProvider cancelling = [&](std::size_t, std::size_t, std::size_t q)
      -> std::expected<std::vector<float>, FormantError> {
    ++calls;
    sync_core::cancel(live);
    // Returns a full and valid vector, so the failure can only come from the token and not from
    // the provider's result.
    return std::vector<float>(q, 3.0f);
  };
  EXPECT_EQ(formant_stft_blocks(plan16k(), source, 0, 20000, 0, 20000, cancelling, live)
                .error().kind, FormantErrorKind::Cancelled);
  // 20000 frames span three blocks, so a single call shows that the token is looked at again
  // before more shifts are requested.
  EXPECT_EQ(calls, 1u);

  const pcm_core::AudioBuffer pair = fx_core_test::stereo_buffer({1, 2, 3}, {4, 5, 6}, kRate, true);
  // An empty range inside the signal succeeds with no samples but keeps the format of the source.
  const auto empty = render(plan16k(), pair, 2, 2, constant_shift(3.0f));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->samples.empty());
  EXPECT_EQ(empty->layout, pcm_core::ChannelLayout::stereo());
  EXPECT_TRUE(empty->planar);
  EXPECT_EQ(empty->sample_rate, kRate);
}

TEST(FormantOutputBuffer, SizeAndLayout) {
  const pcm_core::AudioBuffer three{pcm_core::ChannelLayout::channels(3), {}, 44100, true};
  // Only the format of the source is used: its sample vector is empty here, and three channels are
  // accepted although the processing refuses them. 10 frames times 3 channels give 30 zeros.
  const auto out = formant_output_buffer(three, 10);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->samples, std::vector<float>(30, 0.0f));
  EXPECT_EQ(out->layout, pcm_core::ChannelLayout::channels(3));
  EXPECT_TRUE(out->planar);
  EXPECT_EQ(out->sample_rate, 44100u);
  const pcm_core::AudioBuffer pair{pcm_core::ChannelLayout::stereo(), {}, 44100, false};
  // Doubling the largest size_t for two channels overflows the sample count itself.
  EXPECT_EQ(formant_output_buffer(pair, std::numeric_limits<std::size_t>::max()).error().kind,
            FormantErrorKind::TooLarge);
  // Here the count of 2^61 samples still fits in 64 bits, but at 4 bytes each it makes 2^63 bytes,
  // more than a vector can hold. It must come back as an error and not as an exception from the
  // allocation.
  EXPECT_EQ(formant_output_buffer(pair, std::size_t{1} << 60).error().kind,
            FormantErrorKind::TooLarge);
}

TEST(ProcessFormantBlock, WindowMustLieInTheSource) {
  const pcm_core::AudioBuffer source =
      fx_core_test::mono_buffer(fx_core_test::noise(1000, 10), kRate);
  const std::vector<float> shifts(8, 0.0f);
  // The window 0 to 1001 ends one frame past the 1000 in the source.
  EXPECT_EQ(process_formant_block(source, 0, 1001, 0, 10, shifts, plan16k(), {}).error().kind,
            FormantErrorKind::SelectionOutOfRange);
  // The second pair of bounds counts from the start of the window: 10 to 20 holds ten frames, so
  // an end of 11 is one too many.
  EXPECT_EQ(process_formant_block(source, 10, 20, 0, 11, shifts, plan16k(), {}).error().kind,
            FormantErrorKind::SelectionOutOfRange);
  const auto ok = process_formant_block(source, 10, 20, 0, 10, shifts, plan16k(), {});
  ASSERT_TRUE(ok.has_value());
  // With all shifts zero the block returns its input, so output 0 to 10 must equal source frames
  // 10 to 20.
  EXPECT_TRUE(
      fx_core_test::same_bits(ok->channels.at(0), fx_core_test::channel(source, 0, 10, 20)));
}

// ---- The shift moves the formants -------------------------------------------------------

// Frequency of the strongest peak between lo and hi Hz of the long-term spectrum of x (power
// averaged over 8192-sample Hann frames, then over +-40 Hz), refined by a parabola.
double spectral_peak_hz(std::span<const float> x, double rate, double lo, double hi) {
  constexpr std::size_t kN = 8192;
  const auto fft = fft_core::plan_forward_fft(kN);
  EXPECT_TRUE(fft.has_value());
  auto scratch = (*fft)->make_scratch();
  std::vector<float> frame(kN);
  std::vector<fft_core::Complex> bins(kN / 2 + 1);
  std::vector<double> power(kN / 2 + 1, 0.0);
  // Frames overlap by three quarters. The input must hold at least 8192 samples; with fewer, no
  // frame is added and the logarithms below are taken of zero.
  for (std::size_t at = 0; at + kN <= x.size(); at += kN / 4) {
    for (std::size_t i = 0; i < kN; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / kN);
      frame[i] = static_cast<float>(w * x[at + i]);
    }
    EXPECT_TRUE((*fft)->run(frame, bins, scratch).has_value());
    // std::norm is the squared magnitude, so powers are added and the phases of the frames cannot
    // cancel each other.
    for (std::size_t k = 0; k < bins.size(); ++k) power[k] += std::norm(bins[k]);
  }
  const double spacing = rate / kN;
  // At 48 kHz a bin is 5.86 Hz wide, so this truncates 6.83 to 6 and each sum covers 13 bins. That
  // evens out the lines of single harmonics, which would otherwise win over the formant's
  // envelope.
  const auto half = static_cast<std::size_t>(40.0 / spacing);
  std::vector<double> smooth(power.size(), 0.0);
  // Bins too close to either end for a full sum stay zero, so lo and hi must keep clear of them.
  // The sums are not divided by their width, because a common factor does not move the peak.
  for (std::size_t k = half; k + half < power.size(); ++k) {
    for (std::size_t j = k - half; j <= k + half; ++j) smooth[k] += power[j];
  }
  const auto k_lo = static_cast<std::size_t>(lo / spacing);
  const auto k_hi = static_cast<std::size_t>(hi / spacing);
  std::size_t best = k_lo;
  for (std::size_t k = k_lo; k <= k_hi; ++k) {
    if (smooth[k] > smooth[best]) best = k;
  }
  const double a = std::log(smooth[best - 1]);
  const double b = std::log(smooth[best]);
  const double c = std::log(smooth[best + 1]);
  // Vertex of the parabola through three log powers, in bins from the middle one. For a = 0, b =
  // 1, c = 0.5 it is 0.5 * (-0.5) / (-1.5) = 0.17, towards the larger neighbour; equal neighbours
  // give 0.
  const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
  return (static_cast<double>(best) + offset) * spacing;
}

// A vowel with F1 at 700 Hz sung on a glide from 110 to 220 Hz: three semitones up moves
// the F1 peak of its long-term spectrum by 2^(3/12), mono and stereo alike.
TEST(FormantStftBlocks, ThreeSemitonesUpMovesTheFirstFormant) {
  constexpr std::uint32_t rate = 48000;
  const fx_core_test::Formant formants[] = {{700, 100}, {1220, 120}, {2600, 180}};
  const auto voice = fx_core_test::vowel(3 * rate, rate, 110.0, 220.0, formants);
  const double expected = std::pow(2.0, 3.0 / 12.0);
  // The search stops at 1000 Hz to keep the second formant at 1220 Hz out of it.
  const double before = spectral_peak_hz(voice, rate, 400, 1000);
  EXPECT_NEAR(before, 700.0, 15.0);
  for (const bool stereo : {false, true}) {
    SCOPED_TRACE(stereo ? "stereo" : "mono");
    const pcm_core::AudioBuffer source =
        stereo ? fx_core_test::stereo_buffer(voice, voice, rate, false)
               : fx_core_test::mono_buffer(voice, rate);
    const auto out = render(plan48k(), source, 0, voice.size(), constant_shift(3.0f));
    ASSERT_TRUE(out.has_value());
    // The expected peak is 700 * 1.189 = 832 Hz, hence the higher limit; the second formant moves
    // to about 1451 Hz and stays outside.
    const double after = spectral_peak_hz(fx_core_test::channel(*out, 0), rate, 400, 1100);
    // The tolerance accepts ratios from about 1.13 to 1.25, so an unmoved formant, with ratio 1,
    // fails clearly.
    EXPECT_NEAR(after / before / expected, 1.0, 0.05) << before << " Hz -> " << after << " Hz";
  }
}

}  // namespace
}  // namespace fx_core::formant_block_test
