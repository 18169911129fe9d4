// The child frame's size checks, errors and strip presents, without a display: the strips
// go to a recording sink.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "velt-kit/child/child_frame.hpp"

namespace velt_kit {
namespace {

namespace rk = raster_kit;

// Describes a visual with 32 bits per pixel and rows padded to 32 bits. A byte order of 0 means
// least significant byte first, 1 the reverse. If the layout is refused, the check fails and a
// default one is returned, so no empty result is read.
rk::X11PixelLayout layout_of(std::uint8_t depth, std::uint32_t r, std::uint32_t g, std::uint32_t b,
                             std::uint8_t byte_order) {
  const auto l = rk::x11_pixel_layout(depth, {4, r, g, b}, {depth, 32, 32}, byte_order);
  EXPECT_TRUE(l.has_value());
  return l.value_or(rk::X11PixelLayout{});
}

const rk::X11PixelLayout kNative24 = layout_of(24, 0xFF0000, 0xFF00, 0xFF, 0);

// The bytes are copied because a staging buffer may be refilled for the next strip. The source
// addresses are kept just for comparison, to tell whether a strip came straight from the frame.
struct Recorded {
  std::vector<PixelRect> strips;
  std::vector<std::vector<std::uint8_t>> bytes;
  std::vector<const std::uint8_t*> sources;
};

// The lambda captures nothing and gets its record through the untyped pointer, so the record must
// outlive the sink.
StripSink recorder(Recorded& r) {
  return {&r, [](void* self, const PixelRect& strip, std::span<const std::uint8_t> bytes) -> std::expected<void, ChildFrameError> {
            auto& rec = *static_cast<Recorded*>(self);
            rec.strips.push_back(strip);
            rec.bytes.emplace_back(bytes.begin(), bytes.end());
            rec.sources.push_back(bytes.data());
            return {};
          }};
}

std::vector<std::uint32_t> frame(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint32_t> px(std::size_t{w} * h);
  // 7919 is odd, so pixels get distinct colours for as long as the index stays below 2^24, and a
  // misplaced pixel is noticed. The top byte 0x80 shows whether alpha is kept or dropped.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = 0x80000000u | static_cast<std::uint32_t>(i * 7919u & 0xFFFFFFu);
  return px;
}

// Plans and writes the whole frame. The staging buffer belongs to the caller, so a test can see
// afterwards whether a conversion used it.
Recorded send(std::uint64_t limit, std::uint32_t w, std::uint32_t h, const rk::X11PixelLayout& l,
              const std::vector<std::uint32_t>& px, std::vector<std::uint8_t>& staging) {
  Recorded rec;
  const auto plan = plan_strips(limit, w, h, l);
  EXPECT_TRUE(plan.has_value());
  if (plan) {
    EXPECT_TRUE(write_strips(*plan, l, px, w, {0, 0, w, h}, staging, recorder(rec)));
  }
  return rec;
}

std::vector<std::uint32_t> heights(const Recorded& r) {
  std::vector<std::uint32_t> out;
  for (const PixelRect& s : r.strips) out.push_back(s.height);
  return out;
}

TEST(ChildStrips, RowBandsUnderTheRequestLimitAndTheOneMebibyteCap) {
  std::vector<std::uint8_t> staging;
  const auto px = frame(940, 620);
  const Recorded four_mib = send(4 * 1024 * 1024, 940, 620, kNative24, px, staging);
  // A row takes 940 * 4 = 3760 bytes, and 1,048,576 / 3760 gives 278 whole rows. Two such bands
  // leave 620 - 556 = 64 rows for the last.
  EXPECT_EQ(heights(four_mib), (std::vector<std::uint32_t>{278, 278, 64}));
  // Whole rows of matching pixels go straight from the frame, without staging.
  EXPECT_EQ(four_mib.sources[1], reinterpret_cast<const std::uint8_t*>(px.data() + 278 * 940));
  EXPECT_TRUE(staging.empty());

  // Xvfb's limit: the 1 MiB cap decides.
  const auto wide = plan_strips(16'777'212, 1180, 760, kNative24);
  ASSERT_TRUE(wide);
  // 1180 * 4 = 4720 bytes a row, and 1,048,576 / 4720 leaves 222 whole rows.
  EXPECT_EQ(wide->strip_height, 222u);
  EXPECT_EQ(wide->strip_width, 1180u);
}

TEST(ChildStrips, ThirtyTwoByteLimitSendsOnePixelPerRequest) {
  std::vector<std::uint8_t> staging;
  const auto px = frame(3, 2);
  const Recorded r = send(32, 3, 2, kNative24, px, staging);
  ASSERT_EQ(r.strips.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    // When a row does not fit, it is split in width too, and the pieces go left to right, then
    // down: i = 4 is x 1, y 1.
    EXPECT_EQ(r.strips[i], (PixelRect{static_cast<std::uint32_t>(i % 3), static_cast<std::uint32_t>(i / 3), 1, 1}));
    std::uint32_t word;
    std::memcpy(&word, r.bytes[i].data(), 4);
    EXPECT_EQ(word, px[i]);
  }
  // The limit covers the request header as well as the pixels: 32 bytes leave room for one 4-byte
  // pixel, 31 for none. The plan then fails instead of giving an empty strip.
  EXPECT_FALSE(plan_strips(31, 3, 2, kNative24)) << "a payload under one pixel";
  EXPECT_EQ(plan_strips(31, 3, 2, kNative24).error().kind, ChildFrameErrorKind::Unsupported);
}

TEST(ChildStrips, PixelLayouts) {
  std::vector<std::uint8_t> staging;
  const auto px = frame(5, 3);
  // MSBFirst: the same masks, every pixel's four bytes reversed.
  const Recorded msb = send(1 << 20, 5, 3, layout_of(24, 0xFF0000, 0xFF00, 0xFF, 1), px, staging);
  ASSERT_EQ(msb.bytes.size(), 1u);
  for (std::size_t i = 0; i < px.size(); ++i) {
    const std::uint32_t p = px[i] & 0xFFFFFFu;  // depth 24 has no alpha
    const std::uint8_t* b = msb.bytes[0].data() + i * 4;
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], (p >> 16) & 0xFF);
    EXPECT_EQ(b[2], (p >> 8) & 0xFF);
    EXPECT_EQ(b[3], p & 0xFF);
  }
  // Depth-32 ARGB: alpha in the free top byte, sent as it is.
  const rk::X11PixelLayout argb = layout_of(32, 0xFF0000, 0xFF00, 0xFF, 0);
  EXPECT_EQ(argb.alpha, 1u);
  EXPECT_EQ(argb.alpha_shift, 24u);
  EXPECT_TRUE(layout_is_native(argb));
  std::vector<std::uint8_t> staging32;
  const Recorded direct = send(1 << 20, 5, 3, argb, px, staging32);
  // An equal address proves that the strip was sent from the frame itself, without a copy.
  EXPECT_EQ(direct.sources[0], reinterpret_cast<const std::uint8_t*>(px.data()));
  // Red and blue swapped: converted through staging.
  const rk::X11PixelLayout bgr = layout_of(24, 0xFF, 0xFF00, 0xFF0000, 0);
  const Recorded swapped = send(1 << 20, 5, 3, bgr, px, staging);
  std::uint32_t word;
  std::memcpy(&word, swapped.bytes[0].data(), 4);
  EXPECT_EQ(word, (px[0] & 0xFF00u) | (px[0] >> 16 & 0xFFu) | (px[0] & 0xFFu) << 16);
}

TEST(ChildStrips, ARectangleSendsOnlyItsPixels) {
  const auto px = frame(64, 40);
  const auto plan = plan_strips(1 << 20, 64, 40, kNative24);
  ASSERT_TRUE(plan);
  std::vector<std::uint8_t> staging;
  Recorded rec;
  ASSERT_TRUE(write_strips(*plan, kNative24, px, 64, {10, 5, 20, 7}, staging, recorder(rec)));
  ASSERT_EQ(rec.strips.size(), 1u);
  EXPECT_EQ(rec.strips[0], (PixelRect{10, 5, 20, 7}));
  std::uint32_t last;
  // The payload is packed to the rectangle's width, not the frame's. Its last pixel is row 6,
  // column 19 of 20, which in the frame is row 5 + 6 = 11, column 10 + 19 = 29.
  std::memcpy(&last, rec.bytes[0].data() + (6 * 20 + 19) * 4, 4);
  EXPECT_EQ(last, px[11 * 64 + 29]);
}

TEST(ChildFrameErrors, SizesParentAndPixelCounts) {
  // Both calls are refused for their arguments alone, so the test can run without a display.
  const auto no_parent = child_frame_new(0, 100, 100);
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().kind, ChildFrameErrorKind::NoParentWindow);
  const auto too_wide = child_frame_new(0x400001, 8193, 1);
  ASSERT_FALSE(too_wide);
  EXPECT_EQ(too_wide.error().kind, ChildFrameErrorKind::SizeTooLarge);

  struct Case {
    std::uint32_t w, h;
    bool ok;
  };
  // Two limits apply: a side of 8192 and an area of 8192 * 2048 = 16,777,216 pixels. 2049 by 8192
  // passes the first and fails the second. Zero is accepted here and dealt with by
  // child_window_size.
  for (const Case c : {Case{8192, 2048, true}, Case{8192, 2049, false}, Case{2049, 8192, false}, Case{8193, 1, false},
                       Case{0, 0, true}}) {
    EXPECT_EQ(check_child_size(c.w, c.h).has_value(), c.ok) << c.w << " x " << c.h;
  }

  // X11 does not allow a window with a zero side. One zero makes both sides 1, so the 620 is not
  // kept, and the flag records that the real size was empty.
  const auto zero = child_window_size(0, 620);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->width, 1u);
  EXPECT_EQ(zero->height, 1u);
  EXPECT_TRUE(zero->zero_size);
  const auto normal = child_window_size(940, 620);
  ASSERT_TRUE(normal);
  EXPECT_FALSE(normal->zero_size);

  // One pixel short of 940 * 620 = 582,800; the error carries both counts for its message.
  const auto short_one = check_frame_pixels(940, 620, 582'799);
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error().kind, ChildFrameErrorKind::PixelCountMismatch);
  EXPECT_EQ(short_one.error().expected, 582'800u);
  EXPECT_EQ(short_one.error().actual, 582'799u);
  EXPECT_EQ(short_one.error().display(), "frame has 582799 pixels, expected 582800");
  EXPECT_TRUE(check_frame_pixels(0, 0, 0));
}

TEST(ChildFrameErrors, SequenceNumbersCompareAcrossTheWrap) {
  EXPECT_TRUE(sequence_before(5, 6));
  EXPECT_FALSE(sequence_before(6, 5));
  EXPECT_FALSE(sequence_before(7, 7));
  // The numbers are 32 bits wide and start again at 0. From 0xFFFFFFF0 to 3 it is 19 steps
  // forward, so the large number counts as earlier, where a plain comparison would say the
  // opposite.
  EXPECT_TRUE(sequence_before(0xFFFF'FFF0u, 3)) << "a notification from just before the wrap";
  EXPECT_FALSE(sequence_before(3, 0xFFFF'FFF0u));
}

}  // namespace
}  // namespace velt_kit
