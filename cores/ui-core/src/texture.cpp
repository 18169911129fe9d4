#include "ui-core/texture.hpp"

#include <algorithm>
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
  if (!live.contains(update.texture)) return;
  const std::uint64_t id = update.texture;
  pending.insert_or_assign(id, std::move(update));
}

void TextureTable::free(std::uint64_t id) {
  const std::lock_guard lock(mutex);
  if (live.erase(id) == 0) return;
  pending.erase(id);
  // A texture whose image never reached the shell needs no free.
  if (sent.erase(id) != 0) frees.push_back(id);
}

void TextureTable::take(std::vector<TextureUpdate>& updates, std::vector<std::uint64_t>& frees_out) {
  const std::lock_guard lock(mutex);
  frees_out = std::move(frees);
  frees.clear();
  updates.clear();
  updates.reserve(pending.size());
  for (auto& [id, u] : pending) {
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

bool apply_texture_update(TextureUpdate& image, const TextureUpdate& update) {
  if (update.width < 1 || update.height < 1 ||
      update.pixels.size() != static_cast<std::size_t>(update.width) * static_cast<std::size_t>(update.height) * 4u)
    return false;
  if (!update.position) {
    image = update;
    return true;
  }
  const auto [x, y] = *update.position;
  if (image.position || x < 0 || y < 0 || x > image.width - update.width || y > image.height - update.height ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4u)
    return false;
  const auto row_bytes = static_cast<std::size_t>(update.width) * 4u;
  for (int row = 0; row < update.height; ++row)
    std::copy_n(update.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(row) * row_bytes), row_bytes,
                image.pixels.begin() + static_cast<std::ptrdiff_t>(
                                           (static_cast<std::size_t>(y + row) * static_cast<std::size_t>(image.width) +
                                            static_cast<std::size_t>(x)) * 4u));
  return true;
}

TextureHandle::TextureHandle(std::shared_ptr<TextureTable> table, std::uint64_t id, std::string name)
    : table_(std::move(table)), id_(id), name_(std::move(name)) {}

TextureHandle::TextureHandle(TextureHandle&& other) noexcept
    : table_(std::move(other.table_)), id_(std::exchange(other.id_, 0)), name_(std::move(other.name_)) {}

TextureHandle& TextureHandle::operator=(TextureHandle&& other) noexcept {
  if (this != &other) {
    reset();
    table_ = std::move(other.table_);
    id_ = std::exchange(other.id_, 0);
    name_ = std::move(other.name_);
  }
  return *this;
}

TextureHandle::~TextureHandle() { reset(); }

void TextureHandle::reset() {
  if (table_ && id_ != 0) table_->free(id_);
  table_.reset();
  id_ = 0;
  name_.clear();
}

namespace {

// The bytes width x height RGBA8 takes, or 0 when the sides are out of range.
std::size_t image_bytes(int width, int height) {
  if (width < 1 || height < 1 || width > kMaxTextureSide || height > kMaxTextureSide) return 0;
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4u;
}

}  // namespace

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
  pixels.resize(bytes);
  table_->set(TextureUpdate{id_, width, height, std::move(pixels)});
  return true;
}

}  // namespace ui_core
