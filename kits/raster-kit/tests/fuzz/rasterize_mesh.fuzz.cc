// Random meshes, textures and clip boxes through rasterize_mesh at every level the
// processor has, on a surface fenced with guard words: a write outside the surface, a
// difference between levels or a failed internal range check stops the run.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "raster-kit/mesh_raster.hpp"

namespace {

// A cursor over the fuzz input that yields zeros once the bytes run out, so even an empty input
// describes a complete run. It only borrows the bytes, and each draw moves the cursor, so the
// order of calls decides what an input means.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t u8() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    // Low byte first on any host, with missing bytes as zero: a remaining input of 01 02 reads as
    // 0x0201.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(u8()) << (8 * i);
    return v;
  }
  // Mostly coordinates near the surface, on whole and half pixels, and raw bit patterns
  // (NaN, infinities, huge values) now and then.
  float coordinate() {
    const std::uint8_t pick = u8();
    // The signed byte gives half-pixel steps from -64 to 63.5 and the other byte adds up to
    // 255/256 of a pixel, so points fall on both sides of the surface's edges.
    if (pick < 150) return static_cast<float>(static_cast<std::int8_t>(u8())) * 0.5f +
                           static_cast<float>(u8()) / 256.0f;
    if (pick < 220) return static_cast<float>(static_cast<std::int8_t>(u8())) * 0.5f;
    const std::uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  float unit() {
    const std::uint8_t pick = u8();
    // Spans -2 to 127/64, so uvs leave the 0 to 1 range on both sides and reach the wrap modes.
    if (pick < 200) return static_cast<float>(static_cast<std::int8_t>(u8())) / 64.0f;
    const std::uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
};

// Guard words on each side of the surface, before its first and after its last pixel.
constexpr std::size_t kGuard = 16;
constexpr std::uint32_t kGuardWord = 0xA5C3F00Du;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  // Sizes run from 1 to 64, never 0, because pixel_surface_new refuses an empty side.
  const std::uint64_t w = 1 + r.u8() % 64, h = 1 + r.u8() % 64;
  const std::uint8_t flags = r.u8();
  const raster_kit::SubpixelGrid grid =
      (flags & 1) ? raster_kit::SubpixelGrid::Coarse : raster_kit::SubpixelGrid::Fine;
  // Bits 1 and 2 switch features off, so a zero flags byte runs with classification and rectangle
  // pairing on.
  const bool classification = (flags & 2) == 0;
  const bool rect_pairing = (flags & 4) == 0;

  raster_kit::TextureCache cache;
  const std::size_t tw = 1 + r.u8() % 24, th = 1 + r.u8() % 24;
  std::vector<std::uint32_t> texels(tw * th);
  // An odd byte gives a white texel and uses no more input; an even one is followed by four bytes
  // of colour.
  for (std::uint32_t& t : texels) t = (r.u8() & 1) ? 0xFFFFFFFFu : r.u32();
  const raster_kit::TextureOptions options{static_cast<raster_kit::TextureFilter>(r.u8() % 2),
                                           raster_kit::TextureFilter::Nearest,
                                           static_cast<raster_kit::TextureWrap>(r.u8() % 3), 0};
  (void)raster_kit::apply_texture_update(
      cache,
      raster_kit::TextureUpload{.id = {0, 0},
                                .position = std::nullopt,
                                .width = tw,
                                .height = th,
                                .pixels = texels,
                                .options = options},
      (flags & 8) ? raster_kit::ChannelOrder::Bgra : raster_kit::ChannelOrder::Rgba);

  const raster_kit::Vec4 clip{r.coordinate(), r.coordinate(), r.coordinate(), r.coordinate()};
  const raster_kit::Vec2 translation =
      (flags & 16) ? raster_kit::Vec2{r.coordinate(), r.coordinate()} : raster_kit::Vec2{0, 0};

  raster_kit::PreparedMesh mesh;
  // Only texture {0, 0} is uploaded, so bit 5 gives the mesh a texture the cache does not hold.
  mesh.texture = (flags & 32) ? raster_kit::TextureId{1, 0} : raster_kit::TextureId{0, 0};
  const std::size_t vertices = r.u8() % 40;
  // Drawing most colours from four values makes equal vertex colours common, which raw 32-bit
  // words would almost never give.
  const std::uint32_t palette[4] = {r.u32(), r.u32(), 0xFFFFFFFFu, 0};
  for (std::size_t i = 0; i < vertices; ++i) {
    raster_kit::MeshVertex v;
    v.x = r.coordinate();
    v.y = r.coordinate();
    const bool textured = r.u8() & 1;
    v.u = textured ? r.unit() : 0.0f;
    v.v = textured ? r.unit() : 0.0f;
    const std::uint8_t c = r.u8();
    v.colour = c < 200 ? palette[c % 4] : r.u32();
    mesh.vertices.push_back(v);
  }
  const std::size_t indices = r.u8() % 96;
  // Stops at the end of the input instead of padding with index 0. The count need not be a
  // multiple of three.
  for (std::size_t i = 0; i < indices && r.size > 0; ++i) {
    // One past the last vertex now and then, to reach the refusal.
    mesh.indices.push_back(static_cast<std::uint32_t>(r.u8() % (vertices + 1)));
  }
  const std::uint32_t background = r.u32();

  std::vector<std::uint32_t> first;
  bool first_ok = false;
  for (const raster_kit::SimdLevel level :
       {raster_kit::SimdLevel::Baseline, raster_kit::SimdLevel::Sse41,
        raster_kit::SimdLevel::Avx2}) {
    if (!raster_kit::simd_level_supported(level)) continue;
    std::vector<std::uint32_t> fenced(static_cast<std::size_t>(w * h) + 2 * kGuard, kGuardWord);
    // The odd multiplier gives each pixel a different start value, and every level starts from the
    // same pattern, so a stray or missing write shows up in the comparison.
    for (std::size_t i = 0; i < w * h; ++i) fenced[kGuard + i] = background ^ static_cast<std::uint32_t>(i * 2654435761u);
    auto surface = raster_kit::pixel_surface_new(fenced.data() + kGuard, w * h, w, h);
    // The sizes and length above always fit, so a refusal here is itself a failure.
    if (!surface) __builtin_trap();
    const auto drawn = raster_kit::rasterize_mesh(level, grid, cache.textures, *surface, clip, mesh,
                                                  classification, translation, rect_pairing);
    for (std::size_t i = 0; i < kGuard; ++i) {
      if (fenced[i] != kGuardWord || fenced[fenced.size() - 1 - i] != kGuardWord) {
        std::fprintf(stderr, "level %s wrote outside the surface\n",
                     raster_kit::simd_level_name(level));
        __builtin_trap();
      }
    }
    // Baseline comes first in the list, so its result is stored before another level is compared.
    // A refused mesh is allowed, but the levels must agree on the refusal and on the pixels left
    // behind.
    if (level == raster_kit::SimdLevel::Baseline) {
      first = fenced;
      first_ok = drawn.has_value();
    } else if (fenced != first || drawn.has_value() != first_ok) {
      std::fprintf(stderr, "level %s differs from Baseline\n", raster_kit::simd_level_name(level));
      __builtin_trap();
    }
  }
  return 0;
}
