// The strip planner and writer under any request limit, frame size, visual and rectangle.
// Checks: every strip lies in the rectangle and fits the payload, the strips cover the
// rectangle exactly once, and each pixel's bytes are the frame's pixel for the layout.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "velt-kit/child/child_frame.hpp"

namespace {

// What put() needs to judge a strip. The pointers borrow locals of the fuzz entry, which outlive
// the write_strips call. `seen` counts writes for every pixel of the frame, not just of the area,
// so it is indexed with the frame's width.
struct Check {
  const velt_kit::StripPlan* plan;
  const raster_kit::X11PixelLayout* layout;
  const std::vector<std::uint32_t>* pixels;
  std::uint32_t width;
  velt_kit::PixelRect area;
  std::vector<std::uint8_t> seen;
};

// Works out the wire word separately from the writer. With red at shift 0, green at 8 and blue at
// 16, 0x00112233 becomes 0x00332211; a nonzero byte_order then swaps the four bytes. A native
// layout passes the word through whole, top byte included.
std::uint32_t expected_word(std::uint32_t p, const raster_kit::X11PixelLayout& l) {
  if (velt_kit::layout_is_native(l)) return p;
  std::uint32_t v = ((p >> 16) & 0xFFu) << l.red_shift | ((p >> 8) & 0xFFu) << l.green_shift | (p & 0xFFu) << l.blue_shift;
  if (l.alpha != 0) v |= (p >> 24) << l.alpha_shift;
  return l.byte_order != 0 ? __builtin_bswap32(v) : v;
}

std::expected<void, velt_kit::ChildFrameError> put(void* self, const velt_kit::PixelRect& r,
                                                   std::span<const std::uint8_t> bytes) {
  Check& c = *static_cast<Check*>(self);
  // A strip must be non-empty, lie in the area and bring exactly four bytes a pixel. The payload
  // bound is raised to 4 so that a single pixel always passes.
  if (r.width == 0 || r.height == 0 || r.x < c.area.x || r.y < c.area.y || r.x + r.width > c.area.x + c.area.width ||
      r.y + r.height > c.area.y + c.area.height || bytes.size() != std::size_t{r.width} * r.height * 4 ||
      bytes.size() > std::max<std::uint64_t>(c.plan->payload, 4))
    std::abort();
  for (std::uint32_t row = 0; row < r.height; ++row)
    for (std::uint32_t col = 0; col < r.width; ++col) {
      const std::size_t at = std::size_t{r.y + row} * c.width + r.x + col;
      // The old count must be 0, so a second write to a pixel aborts at once.
      if (c.seen[at]++ != 0) std::abort();
      std::uint32_t word;
      std::memcpy(&word, bytes.data() + (std::size_t{row} * r.width + col) * 4, 4);
      if (word != expected_word((*c.pixels)[at], *c.layout)) std::abort();
    }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Bytes 0 to 16 choose the limit, sizes and layout, and 17 to 23 tint the pixels, so 24 are
  // needed.
  if (size < 24) return 0;
  std::uint64_t limit;
  std::memcpy(&limit, data, 8);
  limit %= 1u << 22;
  const std::uint32_t width = 1 + data[8] % 200u, height = 1 + data[9] % 120u;
  const std::uint32_t x = data[10] % width, y = data[11] % height;
  // Always non-empty and inside the frame: with width 200 and x 150, the area is 1 to 50 wide.
  const velt_kit::PixelRect area{x, y, 1 + data[12] % (width - x), 1 + data[13] % (height - y)};
  const std::uint8_t depth = (data[14] & 1) ? 32 : 24;
  std::uint32_t masks[3];
  static constexpr std::uint32_t kMasks[][3] = {{0xFF0000, 0xFF00, 0xFF},     {0xFF, 0xFF00, 0xFF0000},
                                                {0xFF000000, 0xFF0000, 0xFF00}, {0xFF00, 0xFF0000, 0xFF000000},
                                                {0xFF0000, 0xFF, 0xFF00}};
  std::memcpy(masks, kMasks[data[15] % 5], sizeof masks);
  const auto layout = raster_kit::x11_pixel_layout(depth, {4, masks[0], masks[1], masks[2]}, {depth, 32, 32},
                                                   static_cast<std::uint8_t>(data[16] & 1));
  if (!layout) return 0;
  const auto plan = velt_kit::plan_strips(limit, width, height, *layout);
  if (!plan) {
    // The planner may refuse only limits below 32.
    if (limit >= 32) std::abort();
    return 0;
  }
  if (plan->strip_width > width || plan->strip_height > height) std::abort();
  std::vector<std::uint32_t> pixels(std::size_t{width} * height);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<std::uint32_t>(i * 2654435761u) ^ (std::uint32_t{data[17 + i % 7]} << 24);
  Check check{&*plan, &*layout, &pixels, width, area, std::vector<std::uint8_t>(pixels.size(), 0)};
  std::vector<std::uint8_t> staging;
  if (!velt_kit::write_strips(*plan, *layout, pixels, width, area, staging, {&check, put})) std::abort();
  for (std::uint32_t r = 0; r < height; ++r)
    for (std::uint32_t c = 0; c < width; ++c) {
      // put() has already ruled out doubles and strips outside the area, so what this finds is
      // gaps.
      const bool inside = c >= area.x && c < area.x + area.width && r >= area.y && r < area.y + area.height;
      if (check.seen[std::size_t{r} * width + c] != (inside ? 1 : 0)) std::abort();
    }
  return 0;
}
