// Images the interface draws besides text (a plug-in editor's frames): a texture is owned by
// its handle. Its image goes to the shell in the next frame's output (only the latest one
// when it was replaced several times in between), and when the handle lets go the shell is
// told to free it. A handle may outlive its context; it is used on one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui_core {

struct TextureTable;

// The largest side of a texture, in pixels.
inline constexpr int kMaxTextureSide = 16384;

class TextureHandle {
 public:
  TextureHandle() = default;
  TextureHandle(TextureHandle&& other) noexcept;
  TextureHandle& operator=(TextureHandle&& other) noexcept;
  TextureHandle(const TextureHandle&) = delete;
  TextureHandle& operator=(const TextureHandle&) = delete;
  ~TextureHandle();

  explicit operator bool() const { return id_ != 0; }
  std::uint64_t id() const { return id_; }  // what Painter::image takes
  const std::string& name() const { return name_; }

  // Replaces the image: `pixels` holds at least width x height RGBA8 pixels, premultiplied,
  // rows from the top; the first width x height x 4 bytes are taken. False (and nothing
  // changes) for an empty handle, a side outside 1..kMaxTextureSide or too few bytes.
  bool set_image(int width, int height, std::span<const std::uint8_t> pixels);
  // The same, taking the buffer over instead of copying it (left as it was when false).
  bool set_image(int width, int height, std::vector<std::uint8_t>&& pixels);
  void reset();  // frees the texture now

 private:
  friend class Context;
  TextureHandle(std::shared_ptr<TextureTable> table, std::uint64_t id, std::string name);
  std::shared_ptr<TextureTable> table_;
  std::uint64_t id_ = 0;
  std::string name_;
};

}  // namespace ui_core
