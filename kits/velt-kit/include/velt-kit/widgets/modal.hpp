// The modal and the pieces of the undecorated window's frame.
//
// A modal is a centred card over a darkening scrim on a layer that blocks everything below:
// a header (tone tile, title, subtitle, close button), a scrolling body and an optional
// footer whose height is measured and used from the next frame. It slides and fades in
// (restarting when the caller skipped a pass), closes on Escape when it is the top-most
// modal and no popup is open, and on a press that both starts and ends on the scrim. An
// `instant` modal is laid out once invisibly and shown in the frame's second pass.
//
// The frame pieces: the window's corner radius, the hairline around it, the resize zones
// along its edges, the scrim over the whole window and the overlay shown while files are
// dragged over it. Memory (all under the modal's id): "velt-modal-enter", "footer-height",
// "scrim-armed", and the remembered card size under "dialog". GUI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/theme/theme.hpp"

namespace velt_kit {

struct Modal {
  std::optional<float> max_height{};  // at least 140 when set
  ui_core::Id id;
  std::string_view title;
  std::string_view close_label = "Close";
  std::optional<std::string_view> subtitle{};
  float width = 480.0f;
  IconId icon = 230;
  std::uint8_t tone = 5;  // a Tone, or 5 for no header tile
  bool closable = true;
  bool dismiss_on_scrim = true;
  bool close_on_escape = true;
  bool instant = false;
};

Modal modal(std::string_view id, std::string_view title);
Modal modal_width(Modal modal, float width);  // finite, at least 200
Modal modal_max_height(Modal modal, float height);  // finite, at least 140

struct ModalOutcome {
  Rect card_rect;
  bool closed = false;  // the caller stops showing the modal
};

struct ModalEntrance {
  float scrim_fade = 1.0f;
  float content_fade = 1.0f;
  float progress = 1.0f;
  float slide = 0.0f;
};

using ModalBody = std::function<void(ui_core::Region&)>;

// The body runs in the card's scroll area; an empty footer means none.
ModalOutcome modal_ui(const Modal& modal, ui_core::Context& ctx, const ModalBody& body, const ModalBody& footer = {});

// The screen inset by a tenth (at most 12 and 8 points), never below 32 x 32.
Rect modal_bounds(const ui_core::Context& ctx);
ModalEntrance modal_enter_progress(ui_core::Context& ctx, ui_core::Id modal, bool instant);

void paint_scrim(Painter painter, Rect rect, float corner_radius, bool dark, float alpha);
void paint_modal_scrim(ui_core::Context& ctx, ui_core::Region& region, bool dark, float alpha);
struct CardShadow {
  Rect rect;
  Radii radii;
  Shadow shadow;
};
// None at t 0.01 or less.
std::optional<CardShadow> paint_card_shadow(Rect rect, float corner_radius, bool dark, float t);
void paint_card_outline(Painter painter, Rect rect, float corner_radius, const Theme& theme, float t);
// True when a press that began on the scrim ends outside the card, or the backdrop was
// clicked outside the card.
bool scrim_ui(ui_core::Context& ctx, ui_core::Id modal, const ui_core::Response& backdrop, Rect card);

// 10, or 0 when the window is maximized or fullscreen.
float root_corner_radius(const ui_core::Context& ctx);
void paint_root_hairline(ui_core::Context& ctx);

enum class ResizeDirection : std::uint8_t { North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest };
// The zone under the pointer (12-point corner squares win over 7-point edge bands), none
// while maximized, fullscreen or without a pointer.
std::optional<ResizeDirection> resize_zone_at(Rect screen, Vec2 pointer);
using ResizeHook = std::function<void(ResizeDirection)>;
// Sets the resize cursor over a zone; a primary press there starts an interactive resize
// through the hook (the shell's own begin-resize when it passes one). Returns the zone.
std::optional<ResizeDirection> edge_resize_zone(ui_core::Context& ctx, const ResizeHook& hook = {});

void paint_drop_overlay(ui_core::Context& ctx, Painter painter, Rect rect, float corner_radius, bool dark, Color accent,
                        std::optional<std::string_view> label);

}  // namespace velt_kit
