/*
 * Checks that attack profiles can be rebuilt page by page after a gain edit and still equal a
 * profile made from scratch. Changed gain ranges are widened to whole pages by
 * union_profile_pages, and refresh_profile_pages then asks a GainLead callback for just those
 * frames and reuses the other pages of the cached profile. The tests compare ranges, attacks and
 * page pointers, so both the result and the sharing are held fixed. Wrong rates, cancelled tokens
 * and the size charged for a record are covered as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "merrow-engine/service/render/profile.hpp"
#include "pcm-core/regions.hpp"

namespace merrow_engine {
namespace {

ProfilePages pages_of(std::uint64_t length, std::uint32_t rate) {
  ProfilePages p;
  p.length = length;
  p.sample_rate = rate;
  // The division is on integers: 48000 Hz gives 256 * 48 = 12288 frames, 44100 Hz gives 256 * 44 =
  // 11264. The max keeps a rate below 1000 Hz from giving pages of zero length.
  p.page_length = 256 * std::max<std::uint64_t>(1, rate / 1000);
  return p;
}

TEST(ProfilePages, UnionExpandsToPagesAndMerges) {
  // 30000 frames need three pages of 12288, and the last one stops at 30000 instead of 36864.
  const auto p = pages_of(30000, 48000);
  struct Case {
    std::vector<resample_core::FrameRange> in;
    std::vector<resample_core::FrameRange> out;
  };
  const std::vector<Case> cases = {
      {{{12288, 12289}}, {{12288, 24576}}},
      {{{0, 10}, {20000, 30000}}, {{0, 30000}}},  // 0..12288 and 12288..36864, capped
      {{{20000, 21000}, {0, 10}}, {{0, 24576}}},  // touching pages merge
      {{{5, 5}}, {}},                                            // empty ranges drop
      {{{100, 200}, {300, 300}, {12000, 12100}}, {{0, 12288}}},
  };
  for (const auto& c : cases) {
    auto merged = union_profile_pages(p, c.in);
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(*merged, c.out);
  }
  // On a longer source the same two ranges are not capped: frame 29999 lies in the page
  // 24576..36864, so the union runs to 36864.
  const auto big = pages_of(100000, 48000);
  auto spread =
      union_profile_pages(big, std::vector<resample_core::FrameRange>{{0, 10}, {20000, 30000}});
  ASSERT_TRUE(spread.has_value());
  EXPECT_EQ(*spread, (std::vector<resample_core::FrameRange>{{0, 36864}}));

  // One frame past the 30000-frame source is refused, not clipped.
  auto past = union_profile_pages(p, std::vector<resample_core::FrameRange>{{0, 30001}});
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().kind, EngineErrorKind::Stretch);
  EXPECT_EQ(past.error().display(),
            "time map source length, prepared sample rate and finite mono/stereo PCM must agree");
}

// A voice-like source with a syllable every 300 ms.
pcm_core::AudioBuffer profile_pages_syllables(std::uint64_t frames, std::uint32_t rate) {
  pcm_core::AudioBuffer b;
  b.sample_rate = rate;
  b.samples.resize(frames);
  for (std::uint64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double phase = std::fmod(t, 0.3);
    // Each 0.3 s period sounds for 0.2 s, falling from 0.5 to about 0.1, and is silent for the
    // rest. The jump back to 0.5 at the next period is what gives the profile an attack to find.
    const double env = phase < 0.2 ? 0.5 * std::exp(-phase * 8.0) : 0.0;
    b.samples[i] = static_cast<float>(env * std::sin(2.0 * std::numbers::pi * 196.0 * t));
  }
  return b;
}

// Supplies source PCM with a gain curve applied, as the callback for a refresh. It points to the
// source without owning it, so the buffer must outlive it; when calls is set, every requested
// range is logged there.
struct GainLead {
  const pcm_core::AudioBuffer* source;
  GainCurve curve;
  std::vector<resample_core::FrameRange>* calls = nullptr;
  std::expected<pcm_core::AudioBuffer, EngineError> operator()(std::uint64_t s, std::uint64_t e) const {
    if (calls) calls->push_back({s, e});
    auto block = pcm_core::pcm_region(*source, s, e);
    if (!block) return std::unexpected(EngineError::from(block.error()));
    // The block starts at source frame s, so s is passed along to place the curve's segments,
    // which are counted from the start of the source.
    apply_gain_curve(curve, *block, s, source->sample_rate);
    return std::move(*block);
  }
};

TEST(ProfilePages, IncrementalRebuildEqualsAFreshProfile) {
  const std::uint32_t rate = 48000;
  const auto source = profile_pages_syllables(10 * rate, rate);
  sync_core::CancelToken cancel = sync_core::cancel_token_new();
  GainCurve before{{{24000, 40000, 0.5f}, {200000, 230000, 2.0f}}};
  GainCurve after = before;
  after.segments[1].gain = 0.05f;  // one note's gain edit: a silenced syllable

  GainLead old_lead{&source, before};
  auto old_pcm = old_lead(0, source.frames());
  ASSERT_TRUE(old_pcm.has_value());
  auto cached = profile_prepared_pcm(rate, *old_pcm, cancel);
  ASSERT_TRUE(cached.has_value());

  // The first segment is the same in both curves, so the change comes from the second one alone.
  const auto dirty = gain_curve_changes(before, after);
  std::vector<resample_core::FrameRange> ranges;
  for (const auto& d : dirty) ranges.push_back({d.start, d.end});
  auto merged = union_profile_pages(cached->pages, ranges);
  ASSERT_TRUE(merged.has_value());

  std::vector<resample_core::FrameRange> calls;
  GainLead new_lead{&source, after, &calls};
  auto refreshed = refresh_profile_pages(*cached, *merged, new_lead, cancel);
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().display();

  // Only the pages overlapping 200000..230000 were analysed: 196608..233472.
  EXPECT_EQ(calls, (std::vector<resample_core::FrameRange>{{196608, 233472}}));
  EXPECT_EQ(refreshed->pages_analysed, 3u);
  ASSERT_TRUE(refreshed->last_range.has_value());
  // The PCM kept from the refresh covers the three analysed pages, 3 * 12288 = 36864 frames, not
  // the whole source.
  EXPECT_EQ(refreshed->last_pcm->frames(), 233472u - 196608u);

  // The yardstick: the edited curve over the whole source, profiled without any cached page.
  auto fresh_pcm = GainLead{&source, after}(0, source.frames());
  auto fresh = profile_prepared_pcm(rate, *fresh_pcm, cancel);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(*refreshed->profile.attacks, *fresh->attacks);
  EXPECT_NE(*cached->attacks, *fresh->attacks);  // the edit did move the attacks
  // Untouched pages are shared, not copied.
  EXPECT_EQ(refreshed->profile.pages.pages[0].get(), cached->pages.pages[0].get());
  // Page 17 starts at 17 * 12288 = 208896, inside the refreshed range, so it must be a new object.
  EXPECT_NE(refreshed->profile.pages.pages[17].get(), cached->pages.pages[17].get());

  // Nothing dirty: the cached list is kept as it is.
  auto same = refresh_profile_pages(*cached, {}, new_lead, cancel);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->profile.attacks.get(), cached->attacks.get());
  EXPECT_EQ(same->pages_analysed, 0u);
}

TEST(ProfilePages, ProfilingRefusesCancelAndWrongRate) {
  const auto source = profile_pages_syllables(48000, 48000);
  // The local variable hides the function of the same name, so the call that sets the token below
  // has to be qualified with sync_core.
  sync_core::CancelToken cancel = sync_core::cancel_token_new();
  // The token is still unset here, so the refusal comes from 44100 not matching the buffer's
  // 48000.
  auto wrong = profile_prepared_pcm(44100, source, cancel);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, EngineErrorKind::Stretch);
  sync_core::cancel(cancel);
  auto stopped = profile_prepared_pcm(48000, source, cancel);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().display(), "time stretch cancelled");
}

TEST(ProfilePages, LeadAttacksChargeCountsItsParts) {
  LeadAttacks record;
  const std::uint64_t empty = lead_attacks_size(record);
  EXPECT_EQ(empty, resample_core::stretch_profile_size(record.pages) + 40 + 128);
  record.pitch = std::make_shared<const pitch_core::PitchContour>();
  // A missing pitch contour is charged 128 and an empty one 168, so setting the pointer raises the
  // size by 40.
  EXPECT_EQ(lead_attacks_size(record), empty - 128 + 168);
}

}  // namespace
}  // namespace merrow_engine
