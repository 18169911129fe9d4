// Drag to reorder on the rack page: where a dragged card would land (the drop rule over the
// cards' vertical midpoints), the insertion line and the ghost card under the pointer.
//
// Threads: the editor thread, inside the frame; rack_drop_target is pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tessarynth-engine/domain/module_catalog.hpp"
#include "ui-core/context.hpp"
#include "ui-core/painter.hpp"

namespace tessarynth {

// One card drawn this frame, in chain order.
struct CardRect {
  std::size_t slot = 0;
  tessarynth_engine::ModuleKind kind{};
  ui_core::Rect rect;
};

struct DropTarget {
  bool moves = false;  // the drop changes the order
  float indicator_y = 0.0f;
  std::size_t target = 0;
  float left = 0.0f;  // the insertion line's span: the first card's
  float right = 0.0f;
  friend bool operator==(const DropTarget&, const DropTarget&) = default;
};

// The first card whose midpoint lies below the pointer takes the drop before it (a pointer
// exactly on a midpoint belongs to the next card); below every midpoint, the drop goes last.
DropTarget rack_drop_target(std::span<const CardRect> cards, std::size_t dragged_slot, float pointer_y) noexcept;

inline constexpr ui_core::Color kInsertionLineColour = ui_core::Color::opaque(0xA8, 0x55, 0xF7);
void paint_insertion_line(ui_core::Painter painter, const DropTarget& drop);

// A 146 × 26 copy of the card's name at the pointer, on the tooltip order ("rack-drag-ghost").
void paint_drag_ghost(ui_core::Context& ctx, tessarynth_engine::ModuleKind kind, ui_core::Vec2 pointer,
                      std::string_view name);

}  // namespace tessarynth
