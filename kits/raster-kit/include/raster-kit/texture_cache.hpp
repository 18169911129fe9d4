// TextureCache: the textures the GUI toolkit uploaded and has not freed, each with a
// generation that grows with every upload, and sample_texture, through which every
// textured pixel of the renderer is read.
//
// Uploads are checked on entry: an image whose pixel count is not width × height, a whole
// image without pixels or with a side above 32,768, and a patch that does not lie inside
// its texture are refused with a RasterError and change nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "raster-kit/pixel_surface.hpp"
#include "raster-kit/raster_error.hpp"

namespace raster_kit {

struct TextureId {
  std::uint8_t kind = 0;  // 0 managed by the toolkit, 1 user
  std::uint64_t number = 0;
  friend bool operator==(const TextureId&, const TextureId&) = default;
};

struct TextureIdHash {
  std::size_t operator()(const TextureId& id) const noexcept;
};

enum class TextureFilter : std::uint8_t { Nearest = 0, Linear = 1 };
enum class TextureWrap : std::uint8_t { ClampToEdge = 0, Repeat = 1, MirroredRepeat = 2 };

struct TextureOptions {
  TextureFilter magnification = TextureFilter::Nearest;
  TextureFilter minification = TextureFilter::Nearest;  // not used: level 0 only
  TextureWrap wrap = TextureWrap::ClampToEdge;
  std::uint8_t reserved = 0;
  friend bool operator==(const TextureOptions&, const TextureOptions&) = default;
};

struct RasterTexture {
  std::vector<std::uint32_t> pixels;  // width × height premultiplied texels, ChannelOrder
  std::size_t width = 0;
  std::size_t height = 0;
  float width_f = 0.0f;
  float height_f = 0.0f;
  TextureOptions options;
  std::uint32_t first_texel = 0;  // pixels[0], refreshed on every update
  std::int32_t last_column = 0;
  std::int32_t last_row = 0;
};

using TextureMap = std::unordered_map<TextureId, RasterTexture, TextureIdHash>;

// One entry of a frame's texture delta. Pixels are R, G, B, A bytes (byte 0 red),
// premultiplied, width × height of them; borrowed for the call.
struct TextureUpload {
  TextureId id;
  std::optional<std::array<std::size_t, 2>> position;  // set: a patch at (x, y)
  std::size_t width = 0;
  std::size_t height = 0;
  std::span<const std::uint32_t> pixels;
  TextureOptions options;
};

struct TextureCache {
  TextureMap textures;
  std::unordered_map<TextureId, std::uint64_t, TextureIdHash> generations;
  std::uint64_t generation_counter = 0;  // last generation handed out
};

// Applies one upload. Returns the generation handed out, 0 for a patch of an unknown id
// (ignored), or the refusal (nothing changed).
std::expected<std::uint64_t, RasterError> apply_texture_update(TextureCache& cache,
                                                               const TextureUpload& upload,
                                                               ChannelOrder order);

// Applies the entries in order. A refused entry is skipped and the rest still applied;
// the first refusal is returned.
std::expected<void, RasterError> apply_texture_updates(TextureCache& cache,
                                                       std::span<const TextureUpload> uploads,
                                                       ChannelOrder order);

// Removes the ids from both maps; unknown ids are ignored.
void free_textures(TextureCache& cache, std::span<const TextureId> ids);

// The generation of an id, 0 when it has none.
std::uint64_t texture_generation(const TextureCache& cache, const TextureId& id);

// The premultiplied texel at (u, v), 0..1 across the texture, with the texture's wrap
// mode and magnification filter (level 0 only).
std::uint32_t sample_texture(const RasterTexture& texture, float u, float v);

}  // namespace raster_kit
