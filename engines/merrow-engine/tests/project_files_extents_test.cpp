// Clip extents on the render and project clocks, and the change-set collection.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "merrow-engine/document/project_files_extents.hpp"
#include "resample-core/stretch/time_map.hpp"

namespace merrow_engine {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Both lengths of the linear map are render_length, so the map itself does no rate conversion and
// the length counts source frames. The random asset id matches no project asset until a test
// assigns one.
Clip clip_at(std::uint64_t position, std::uint64_t render_length, std::vector<std::int64_t> offsets = {}) {
  Clip clip;
  clip.id = new_clip_id();
  clip.asset = new_asset_id();
  clip.position = position;
  clip.time_map = resample_core::time_map_linear(render_length, render_length);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    pitch_core::VoiceSpec voice;
    // Ids start at 1 and follow the order of offsets, so no two voices of a clip share one.
    voice.id = i + 1;
    voice.settings.offset_frames = offsets[i];
    clip.voices.push_back(voice);
  }
  return clip;
}

// Folds success and failure into one string, so a single table column can expect either a range
// such as "100..48100" or an error text. The end is the start plus the length.
std::string result_text(const std::expected<FrameExtent, ProjectError>& r) {
  if (!r) return r.error().display();
  return std::to_string(r->start) + ".." + std::to_string(r->end);
}

TEST(ClipRenderExtent, ConvertsRoundingHalfUp) {
  struct Case {
    const char* name;
    std::uint64_t position, length;
    std::uint32_t source_rate, render_rate;
    std::string expected;
  };
  // The length converts as floor((length * render + source / 2) / source), with source / 2 itself
  // rounded down. In "wide product" the length is 2^63 - 1 and halving it gives 2^62 - 0.5, which
  // rounds up to 2^62. A zero source rate must end in the overflow error, not in a division by
  // zero.
  const std::vector<Case> cases = {
      {"same rate", 100, 48000, 48000, 48000, "100..48100"},
      {"44.1k to 48k", 0, 44100, 44100, 48000, "0..48000"},
      // 1 frame at 3 Hz to 2 Hz is 2/3: floor((2 + 1) / 3) = 1.
      {"two thirds rounds up", 0, 1, 3, 2, "0..1"},
      // 1 frame at 4 Hz to 2 Hz is exactly one half: half rounds up.
      {"half rounds up", 0, 1, 4, 2, "0..1"},
      // 1 frame at 5 Hz to 2 Hz is 0.4: floor((2 + 2) / 5) = 0.
      {"below half rounds down", 7, 1, 5, 2, "7..7"},
      {"empty map", 9, 0, 44100, 48000, "9..9"},
      // The product exceeds 64 bits but the quotient fits: the intermediate is 128-bit.
      {"wide product", 0, kMax / 2, 96000, 48000, "0..4611686018427387904"},
      {"duration overflow", 0, kMax, 8000, 192000,
       "invalid project: clip duration overflows the render clock"},
      {"placement overflow", kMax, 1, 48000, 48000,
       "invalid project: clip placement overflows the render clock"},
      {"zero source rate", 0, 10, 0, 48000, "invalid project: clip duration overflows the render clock"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(result_text(clip_render_extent(clip_at(c.position, c.length), c.source_rate, c.render_rate)),
              c.expected)
        << c.name;
  }
}

TEST(ClipTimelineExtent, WidensByHarmonyOffsets) {
  constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* name;
    std::uint64_t position, length;
    std::vector<std::int64_t> offsets;
    std::uint32_t source_rate, render_rate;
    std::string expected;
  };
  // The start moves back by the largest negative offset and the end moves out by the largest
  // positive one. For {-10, -400, 5} that is 1000 - 400 = 600 and 1500 + 5 = 1505. From 48000 to
  // 96000 Hz an offset of 480 becomes 960, so the range is 1000 - 960 = 40 to 1000 + 960 + 960 =
  // 2920. In "end overflow" the clip alone still fits, and only the added 200 passes the limit.
  const std::vector<Case> cases = {
      {"no voices", 1000, 500, {}, 48000, 48000, "1000..1500"},
      {"positive offsets keep the start", 1000, 500, {10, 300, 20}, 48000, 48000, "1000..1800"},
      {"largest negative offset leads", 1000, 500, {-10, -400, 5}, 48000, 48000, "600..1505"},
      {"lead before zero saturates", 100, 500, {-1000}, 48000, 48000, "0..600"},
      {"offsets are source frames", 1000, 480, {-480, 480}, 48000, 96000, "40..2920"},
      {"empty extent ignores voices", 50, 0, {-10, 10}, 48000, 48000, "50..50"},
      // The smallest int64 has no positive counterpart; its magnitude is 2^63.
      {"smallest offset", kMax / 2, 100, {kMin64}, 48000, 48000, "0..9223372036854775907"},
      {"lead overflow", 0, 100, {kMin64}, 8000, 192000,
       "invalid project: harmony offset overflows the project clock"},
      {"trail overflow", 0, 100, {std::numeric_limits<std::int64_t>::max()}, 8000, 192000,
       "invalid project: harmony placement overflows the project clock"},
      {"end overflow", kMax - 200, 100, {200}, 48000, 48000,
       "invalid project: harmony placement overflows the project clock"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(result_text(clip_timeline_extent(clip_at(c.position, c.length, c.offsets), c.source_rate,
                                               c.render_rate)),
              c.expected)
        << c.name;
  }
  // The render extent's error comes first.
  EXPECT_EQ(result_text(clip_timeline_extent(clip_at(kMax, 1, {-5}), 48000, 48000)),
            "invalid project: clip placement overflows the render clock");
}

TEST(ClipChangeExtent, UsesAssetAndRenderRates) {
  Project project;
  project.render.sample_rate = 48000;
  AudioAsset asset;
  asset.id = new_asset_id();
  // Half the render rate, so source frames double on the way to the project clock. Using either
  // rate for both sides would give a different range below.
  asset.sample_rate = 24000;
  project.assets.push_back(asset);

  Clip known = clip_at(10, 100, {-20});
  known.asset = asset.id;
  // Keeps the random asset id from clip_at, which is not in project.assets. Such a clip counts as
  // success and leaves the list alone.
  const Clip orphan = clip_at(0, 100);

  // Starts with an entry so the check also shows that new extents are appended. The known clip
  // spans 10 to 210 after doubling its 100 frames; its offset of -20 becomes a lead of 40, which
  // saturates at 0.
  std::vector<FrameExtent> changes = {{1, 2}};
  ASSERT_TRUE(clip_change_extent(changes, project, known));
  ASSERT_TRUE(clip_change_extent(changes, project, orphan));  // adds nothing
  EXPECT_EQ(changes, (std::vector<FrameExtent>{{1, 2}, {0, 210}}));

  Clip broken = clip_at(kMax, 10);
  broken.asset = asset.id;
  auto failed = clip_change_extent(changes, project, broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "invalid project: clip placement overflows the render clock");
  // A failed call must leave the list as it was, with the two earlier extents still in it.
  EXPECT_EQ(changes.size(), 2u);
}

}  // namespace
}  // namespace merrow_engine
