/*
 * Keeps the texture cache in step with uploads and frees. An upload either replaces a whole
 * texture or patches a rectangle of one, with pixels converted to the surface's channel order on
 * the way in, so sampling needs no swizzle. Each applied upload also takes the next value of one
 * counter shared by the cache and records it as that texture's generation, which lets a caller
 * detect a change by comparing numbers.
 */
#include <limits>

#include "pcm-core/numeric.hpp"
#include "raster-kit/texture_cache.hpp"
#include "texture/sample_inline.hpp"

namespace raster_kit {

// The kind goes into the top bit, so equal numbers of kinds 0 and 1 hash from different inputs.
// The shifts and multiplications then spread nearby numbers over the whole word.
std::size_t TextureIdHash::operator()(const TextureId& id) const noexcept {
  // splitmix64 finaliser over the number with the kind folded in.
  std::uint64_t x = id.number ^ (static_cast<std::uint64_t>(id.kind) << 63) ^ 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return static_cast<std::size_t>(x ^ (x >> 31));
}

namespace {

// The destination must already have room for src.size() pixels.
void copy_swizzled(std::span<const std::uint32_t> src, std::uint32_t* dst, ChannelOrder order) {
  if (order == ChannelOrder::Rgba) {
    for (std::size_t i = 0; i < src.size(); ++i) dst[i] = src[i];
  } else {
    // A plain loop the compiler widens to several pixels per step.
    for (std::size_t i = 0; i < src.size(); ++i) dst[i] = swap_red_blue(src[i]);
  }
}

std::uint32_t convert(std::uint32_t p, ChannelOrder order) {
  return order == ChannelOrder::Bgra ? swap_red_blue(p) : p;
}

RasterError patch_outside(const TextureUpload& up, std::size_t x, std::size_t y,
                          const RasterTexture& t) {
  return RasterError{.kind = RasterErrorKind::PatchOutsideTexture,
                     .a = up.width, .b = up.height, .c = x, .d = y, .e = t.width, .f = t.height};
}

}  // namespace

// Returns the new generation, or 0 for a patch whose texture is not in the cache, which counts as
// success. Errors are found before the first write to the cache.
std::expected<std::uint64_t, RasterError> apply_texture_update(TextureCache& cache,
                                                               const TextureUpload& up,
                                                               ChannelOrder order) {
  const auto count = pcm_core::checked_mul<std::uint64_t>(up.width, up.height);
  if (!count || *count != up.pixels.size()) {
    return std::unexpected(RasterError{.kind = RasterErrorKind::ImageSizeMismatch,
                                       .a = up.pixels.size(), .b = up.width, .c = up.height});
  }
  // Checked before anything changes, so a refusal leaves the cache as it was.
  const bool exhausted = cache.generation_counter == std::numeric_limits<std::uint64_t>::max();
  // Built up front but returned late, so that a bad size or position is reported ahead of an
  // exhausted counter.
  const auto no_generation = std::unexpected(RasterError{.kind = RasterErrorKind::GenerationsExhausted});

  if (!up.position) {
    if (up.pixels.empty()) return std::unexpected(RasterError{.kind = RasterErrorKind::EmptyImage});
    if (up.width > kMaxTextureSide || up.height > kMaxTextureSide) {
      return std::unexpected(
          RasterError{.kind = RasterErrorKind::TextureTooLarge, .a = up.width, .b = up.height});
    }
    if (exhausted) return no_generation;
    RasterTexture t;
    t.pixels.resize(up.pixels.size());
    copy_swizzled(up.pixels, t.pixels.data(), order);
    t.width = up.width;
    t.height = up.height;
    t.width_f = static_cast<float>(up.width);
    t.height_f = static_cast<float>(up.height);
    t.options = up.options;
    // The sampler's shortcut at the origin reads this copy, so it must follow pixels[0] whenever
    // pixels change.
    t.first_texel = t.pixels[0];
    t.last_column = static_cast<std::int32_t>(up.width - 1);
    t.last_row = static_cast<std::int32_t>(up.height - 1);
    cache.textures.insert_or_assign(up.id, std::move(t));
  } else {
    const auto it = cache.textures.find(up.id);
    if (it == cache.textures.end()) return 0;  // a patch of a texture we never had
    RasterTexture& t = it->second;
    const auto [x, y] = *up.position;
    // The sums are checked, as a huge offset could wrap round and seem to fit. In a texture 64
    // wide, x = 60 with width 8 ends at 68 and is refused, while x = 56 ends at 64 and passes.
    const auto right = pcm_core::checked_add<std::uint64_t>(x, up.width);
    const auto bottom = pcm_core::checked_add<std::uint64_t>(y, up.height);
    if (!right || !bottom || *right > t.width || *bottom > t.height) {
      return std::unexpected(patch_outside(up, x, y, t));
    }
    if (exhausted) return no_generation;
    for (std::size_t i = 0; i < up.height; ++i) {
      // The destination steps by the texture's width and the source by the patch's own.
      std::uint32_t* row = t.pixels.data() + (y + i) * t.width + x;
      for (std::size_t j = 0; j < up.width; ++j) row[j] = convert(up.pixels[i * up.width + j], order);
    }
    // Refreshed without testing whether the patch covered the corner. An empty patch in bounds
    // writes no pixels but still sets the options and takes a generation.
    t.first_texel = t.pixels[0];
    t.options = up.options;
  }

  // Incremented before use and never from the maximum, so the value is at least 1 and 0 stays free
  // to mean no generation.
  const std::uint64_t generation = ++cache.generation_counter;
  cache.generations.insert_or_assign(up.id, generation);
  return generation;
}

// A failing upload does not stop the later ones. The first error is returned, so an error here
// does not mean that the cache is unchanged.
std::expected<void, RasterError> apply_texture_updates(TextureCache& cache,
                                                       std::span<const TextureUpload> uploads,
                                                       ChannelOrder order) {
  std::optional<RasterError> first;
  for (const TextureUpload& up : uploads) {
    auto r = apply_texture_update(cache, up, order);
    if (!r && !first) first = r.error();
  }
  if (first) return std::unexpected(*first);
  return {};
}

// Unknown ids are ignored. The counter is not wound back, so an id uploaded again gets a higher
// generation than it had before.
void free_textures(TextureCache& cache, std::span<const TextureId> ids) {
  for (const TextureId& id : ids) {
    cache.textures.erase(id);
    cache.generations.erase(id);
  }
}

std::uint64_t texture_generation(const TextureCache& cache, const TextureId& id) {
  const auto it = cache.generations.find(id);
  return it == cache.generations.end() ? 0 : it->second;
}

std::uint32_t sample_texture(const RasterTexture& texture, float u, float v) {
  return detail::sample_texture_inline(texture, u, v);
}

}  // namespace raster_kit
