// The textures of one context: images waiting for the next frame's output and the textures
// to free. Shared with the handles, which may outlive the context.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ui-core/painter.hpp"

namespace ui_core {

struct TextureTable {
  std::mutex mutex;
  std::uint64_t next_id = std::uint64_t{1} << 32;  // far from the glyph atlas and ImGui's own
  std::unordered_set<std::uint64_t> live;
  std::unordered_set<std::uint64_t> sent;  // the shell holds an image of these
  std::unordered_map<std::uint64_t, TextureUpdate> pending;
  std::vector<std::uint64_t> frees;

  std::uint64_t create();
  void set(TextureUpdate update);
  void free(std::uint64_t id);
  // Moves what the shell must do into a frame's output.
  void take(std::vector<TextureUpdate>& updates, std::vector<std::uint64_t>& frees_out);
  std::size_t live_count();
};

}  // namespace ui_core
