/*
 * Carries texture images from their owners to the shell and back-checks patches against a held
 * image. A TextureHandle owns one id and forwards new images to a shared TextureTable, which keeps
 * them pending until take moves them into a frame's output. Dropping the handle frees the id, and
 * the free is reported only if an image was handed out before. The table's methods each hold its
 * mutex, while a handle has no lock of its own.
 */
#include "ui-core/texture.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "texture_table.hpp"

namespace ui_core {

std::uint64_t TextureTable::create() {
  const std::lock_guard lock(mutex);
  const std::uint64_t id = next_id++;
  live.insert(id);
  return id;
}

void TextureTable::set(TextureUpdate update) {
  const std::lock_guard lock(mutex);
  // An image for an id already freed is dropped, so it cannot bring the texture back.
  if (!live.contains(update.texture)) return;
  const std::uint64_t id = update.texture;
  // Only the latest update per texture waits. The handles send whole images, so replacing an older
  // one loses nothing.
  pending.insert_or_assign(id, std::move(update));
}

void TextureTable::free(std::uint64_t id) {
  const std::lock_guard lock(mutex);
  // A second free of the same id stops here and is not reported twice.
  if (live.erase(id) == 0) return;
  pending.erase(id);
  // A texture whose image never reached the shell needs no free.
  if (sent.erase(id) != 0) frees.push_back(id);
}

void TextureTable::take(std::vector<TextureUpdate>& updates, std::vector<std::uint64_t>& frees_out) {
  const std::lock_guard lock(mutex);
  frees_out = std::move(frees);
  // A moved-from vector has no specified content, so it is cleared before reuse.
  frees.clear();
  updates.clear();
  updates.reserve(pending.size());
  for (auto& [id, u] : pending) {
    // From here on the shell is taken to hold an image, which makes a later free report the id.
    sent.insert(id);
    updates.push_back(std::move(u));
  }
  pending.clear();
  // In creation order, so a shell sees the same sequence on every run.
  std::sort(updates.begin(), updates.end(),
            [](const TextureUpdate& a, const TextureUpdate& b) { return a.texture < b.texture; });
}

std::size_t TextureTable::live_count() {
  const std::lock_guard lock(mutex);
  return live.size();
}

// The pixel count must match exactly, at four bytes each. A whole image ignores the held size; a
// patch must lie inside it: at x 6 in a held width of 8, width 2 fits and 3 does not.
bool texture_update_fits(const TextureUpdate& update, int held_width, int held_height) {
  if (update.width < 1 || update.height < 1 ||
      update.pixels.size() != static_cast<std::size_t>(update.width) * static_cast<std::size_t>(update.height) * 4u)
    return false;
  if (!update.position) return true;
  // In 64 bits: a held size or position near the int limits cannot wrap the comparison.
  const std::int64_t x = (*update.position)[0], y = (*update.position)[1];
  return x >= 0 && y >= 0 && x + update.width <= held_width && y + update.height <= held_height;
}

// On false the image is left as it was; each check comes before the first write.
bool apply_texture_update(TextureUpdate& image, const TextureUpdate& update) {
  if (!texture_update_fits(update, image.width, image.height)) return false;
  if (!update.position) {
    image = update;
    return true;
  }
  // The kept image must itself be whole and sound before a patch is copied into it.
  if (image.position || image.width < 1 || image.height < 1 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4u)
    return false;
  const auto [x, y] = *update.position;
  const auto row_bytes = static_cast<std::size_t>(update.width) * 4u;
  // Patch rows are packed, while target rows are image.width apart. A 2 x 2 patch at (1, 3) in an
  // image 8 wide starts at pixel 25, byte 100, and its second row at pixel 33, byte 132.
  for (int row = 0; row < update.height; ++row)
    std::copy_n(update.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(row) * row_bytes), row_bytes,
                image.pixels.begin() + static_cast<std::ptrdiff_t>(
                                           (static_cast<std::size_t>(y + row) * static_cast<std::size_t>(image.width) +
                                            static_cast<std::size_t>(x)) * 4u));
  return true;
}

TextureHandle::TextureHandle(std::shared_ptr<TextureTable> table, std::uint64_t id, std::string name)
    : table_(std::move(table)), id_(id), name_(std::move(name)) {}

// The source is left with id 0, so its destructor frees nothing.
TextureHandle::TextureHandle(TextureHandle&& other) noexcept
    : table_(std::move(other.table_)), id_(std::exchange(other.id_, 0)), name_(std::move(other.name_)) {}

TextureHandle& TextureHandle::operator=(TextureHandle&& other) noexcept {
  if (this != &other) {
    // Frees the texture held so far before taking over the other. The self-check above keeps a
    // self-move from freeing its own id.
    reset();
    table_ = std::move(other.table_);
    id_ = std::exchange(other.id_, 0);
    name_ = std::move(other.name_);
  }
  return *this;
}

TextureHandle::~TextureHandle() { reset(); }

// Can be called repeatedly: after the first call the table pointer is empty and the id 0.
void TextureHandle::reset() {
  if (table_ && id_ != 0) table_->free(id_);
  table_.reset();
  id_ = 0;
  name_.clear();
}

namespace {

// The bytes width x height RGBA8 takes, or 0 when the sides are out of range.
std::size_t image_bytes(int width, int height) {
  // The side limit is checked before multiplying, and 0 serves callers as the failure value since
  // a valid image takes at least 4 bytes.
  if (width < 1 || height < 1 || width > kMaxTextureSide || height > kMaxTextureSide) return 0;
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4u;
}

}  // namespace

// Copies just the bytes needed: a 2 x 2 image takes 16, a longer span has its tail ignored and a
// shorter one is refused.
bool TextureHandle::set_image(int width, int height, std::span<const std::uint8_t> pixels) {
  if (!table_ || id_ == 0) return false;
  const std::size_t bytes = image_bytes(width, height);
  if (bytes == 0 || pixels.size() < bytes) return false;
  table_->set(TextureUpdate{id_, width, height,
                            std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(bytes))});
  return true;
}

bool TextureHandle::set_image(int width, int height, std::vector<std::uint8_t>&& pixels) {
  if (!table_ || id_ == 0) return false;
  const std::size_t bytes = image_bytes(width, height);
  if (bytes == 0 || pixels.size() < bytes) return false;
  // Cuts surplus bytes so the size is exactly what texture_update_fits demands. A refused call
  // leaves the caller's vector untouched.
  pixels.resize(bytes);
  table_->set(TextureUpdate{id_, width, height, std::move(pixels)});
  return true;
}

}  // namespace ui_core
