// The child frame's checks, strip planner and strip writer: everything of a present that
// needs no server.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "velt-kit/child/child_frame.hpp"

namespace velt_kit {

namespace {

// The 24-byte fixed part of PutImage and the extended length word of BIG-REQUESTS.
constexpr std::uint64_t kPutImageOverhead = 28;

// The comparison keeps the unsigned subtraction from wrapping: a limit of 28 or less yields 0,
// which plan_strips turns into Unsupported.
std::uint64_t strip_payload(std::uint64_t max_request_bytes) {
  const std::uint64_t payload = max_request_bytes > kPutImageOverhead ? max_request_bytes - kPutImageOverhead : 0;
  return std::min(payload, kChildStripPayloadCap);
}

// Takes 0xAARRGGBB apart and moves each channel to its place in the layout. With shifts of 0, 8
// and 16 for red, green and blue and no alpha, 0x80112233 becomes 0x00332211, and 0x11223300 when
// byte_order is nonzero.
std::uint32_t convert_pixel(std::uint32_t p, const raster_kit::X11PixelLayout& l) {
  const std::uint32_t a = p >> 24, r = (p >> 16) & 0xFFu, g = (p >> 8) & 0xFFu, b = p & 0xFFu;
  std::uint32_t out = r << l.red_shift | g << l.green_shift | b << l.blue_shift;
  if (l.alpha != 0) out |= a << l.alpha_shift;
  return l.byte_order != 0 ? std::byteswap(out) : out;
}

}  // namespace

std::string ChildFrameError::display() const {
  switch (kind) {
    case ChildFrameErrorKind::WrongThread: return "child frame used on another thread than its editor thread";
    case ChildFrameErrorKind::NoParentWindow: return "no parent window";
    case ChildFrameErrorKind::SizeTooLarge: return "child window size too large";
    case ChildFrameErrorKind::InvalidScale: return "invalid scale";
    case ChildFrameErrorKind::PixelCountMismatch:
      return "frame has " + std::to_string(actual) + " pixels, expected " + std::to_string(expected);
    case ChildFrameErrorKind::Unsupported: return "the X display cannot show the editor";
    case ChildFrameErrorKind::WindowClosed: return "child window closed";
    case ChildFrameErrorKind::OutOfMemory: return "out of memory for the frame's strips";
    case ChildFrameErrorKind::X11: return "X11: " + text;
  }
  return "child frame error";
}

// Both sides and their product are limited, the product in 64 bits so that it cannot wrap. Zero
// sides pass.
std::expected<void, ChildFrameError> check_child_size(std::uint32_t width, std::uint32_t height) {
  if (width > kChildMaxSide || height > kChildMaxSide ||
      std::uint64_t{width} * std::uint64_t{height} > kChildMaxPixels)
    return std::unexpected(child_error(ChildFrameErrorKind::SizeTooLarge));
  return {};
}

// The size is checked first, so an oversized frame reports SizeTooLarge even if its count is wrong
// too. A frame with a zero side must come with zero pixels.
std::expected<void, ChildFrameError> check_frame_pixels(std::uint32_t width, std::uint32_t height, std::size_t count) {
  if (auto ok = check_child_size(width, height); !ok) return ok;
  const std::uint64_t want = std::uint64_t{width} * height;
  if (count != want) return std::unexpected(ChildFrameError{ChildFrameErrorKind::PixelCountMismatch, want, count, {}});
  return {};
}

// If either side is zero the result is the default ChildWindowSize, and the other side's value is
// discarded.
std::expected<ChildWindowSize, ChildFrameError> child_window_size(std::uint32_t width, std::uint32_t height) {
  if (auto ok = check_child_size(width, height); !ok) return std::unexpected(ok.error());
  if (width == 0 || height == 0) return ChildWindowSize{};
  return ChildWindowSize{width, height, false};
}

// True when pixels can go out as they are stored. At depth 24 the top byte does not matter; at
// other depths alpha must sit at bit 24.
bool layout_is_native(const raster_kit::X11PixelLayout& l) {
  return l.byte_order == 0 && l.red_shift == 16 && l.green_shift == 8 && l.blue_shift == 0 &&
         (l.depth == 24 || (l.alpha != 0 && l.alpha_shift == 24));
}

// Picks the widest strip that fits a request, then as many rows as still fit. A payload of 65536
// and a width of 640 give 640 by 25, since 65536 / 2560 rounds down to 25. A payload of 2000 gives
// strips 500 wide and one row high.
std::expected<StripPlan, ChildFrameError> plan_strips(std::uint64_t max_request_bytes, std::uint32_t width,
                                                      std::uint32_t height,
                                                      const raster_kit::X11PixelLayout& layout) {
  const std::uint64_t payload = strip_payload(max_request_bytes);
  // Fewer than 4 bytes cannot carry even one pixel.
  if (payload < 4) return std::unexpected(child_error(ChildFrameErrorKind::Unsupported));
  StripPlan plan;
  // The lower bound of 1 keeps a zero width from causing a division by zero in the height below.
  plan.strip_width = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(payload / 4, width)));
  plan.strip_height = static_cast<std::uint32_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(payload / (std::uint64_t{plan.strip_width} * 4), height)));
  plan.convert = !layout_is_native(layout);
  plan.staged = plan.convert || plan.strip_width < width;
  plan.payload = payload;
  return plan;
}

// Sends area as strips from left to right, then downwards. The area must lie inside the frame and
// pixels must hold full rows of width, as neither is checked here. The staging buffer only grows,
// so passing the same one again saves allocations.
std::expected<void, ChildFrameError> write_strips(const StripPlan& plan, const raster_kit::X11PixelLayout& layout,
                                                  std::span<const std::uint32_t> pixels, std::uint32_t width,
                                                  const PixelRect& area, std::vector<std::uint8_t>& staging,
                                                  const StripSink& sink) {
  if (area.width == 0 || area.height == 0) return {};
  // The rectangle's own strips: a narrow rectangle gets taller strips.
  const std::uint64_t payload = std::max<std::uint64_t>(plan.payload, 4);
  const std::uint32_t sw =
      static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(payload / 4, area.width)));
  // With a payload of 65536, an area 100 pixels wide gets strips of up to 163 rows, where one 640
  // wide gets 25.
  const std::uint32_t sh = static_cast<std::uint32_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(payload / (std::uint64_t{sw} * 4), area.height)));
  // Only strips spanning whole frame rows are contiguous in pixels over several rows; others have
  // to be gathered in staging first.
  const bool full_rows = area.x == 0 && area.width == width && sw == width;
  const bool direct = !plan.convert && full_rows;
  if (!direct) {
    // Sized once for the largest strip, so the loop never reallocates, and running out of memory
    // is reported before anything has been sent.
    const std::size_t need = std::size_t{sw} * sh * 4;
    if (staging.size() < need) {
      try {
        staging.resize(need);
      } catch (const std::bad_alloc&) {
        return std::unexpected(child_error(ChildFrameErrorKind::OutOfMemory));
      }
    }
  }
  const std::uint32_t right = area.x + area.width, bottom = area.y + area.height;
  std::uint32_t x = area.x, y = area.y;
  while (y < bottom) {
    // Strips at the right and bottom edges shrink to what is left: 60 rows at 25 per strip go out
    // as 25, 25 and 10.
    const std::uint32_t w = std::min(sw, right - x), h = std::min(sh, bottom - y);
    const PixelRect strip{x, y, w, h};
    std::span<const std::uint8_t> bytes;
    if (direct) {
      const std::size_t first = std::size_t{y} * width;
      bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pixels.data() + first),
                                            std::size_t{w} * h * 4);
    } else {
      std::uint8_t* out = staging.data();
      for (std::uint32_t row = 0; row < h; ++row) {
        const std::uint32_t* src = pixels.data() + std::size_t{y + row} * width + x;
        if (!plan.convert) {
          std::memcpy(out, src, std::size_t{w} * 4);
          out += std::size_t{w} * 4;
        } else {
          for (std::uint32_t i = 0; i < w; ++i) {
            const std::uint32_t v = convert_pixel(src[i], layout);
            // Writing the low byte first fixes the order in memory whatever the host's own order;
            // convert_pixel has already swapped the value where the layout asks for it.
            out[0] = static_cast<std::uint8_t>(v);
            out[1] = static_cast<std::uint8_t>(v >> 8);
            out[2] = static_cast<std::uint8_t>(v >> 16);
            out[3] = static_cast<std::uint8_t>(v >> 24);
            out += 4;
          }
        }
      }
      // This view covers only the bytes of the current strip, and the next strip overwrites them.
      bytes = std::span<const std::uint8_t>(staging.data(), std::size_t{w} * h * 4);
    }
    // The first failure ends the loop and is passed on; strips already handed to the sink are not
    // taken back.
    if (auto sent = sink.put(sink.self, strip, bytes); !sent) return sent;
    x += w;
    // y advances only once the band is complete. All strips of a band share the same h, because it
    // depends on y alone.
    if (x >= right) {
      x = area.x;
      y += h;
    }
  }
  return {};
}

}  // namespace velt_kit
