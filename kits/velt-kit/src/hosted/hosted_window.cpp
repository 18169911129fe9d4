// Sections:
//   labels and small helpers
//   title strip
//   editor area
//   the window's back and frame
//   labels, geometry and keys
//   the window

#include "velt-kit/hosted/hosted_window.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "pcm-core/numeric.hpp"
#include "ui-core/area.hpp"
#include "ui-core/utf8.hpp"
#include "ui-core/window_area.hpp"
#include "velt-kit/theme/kit_state.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/paint_text.hpp"

#include "icons/kit_icons.hpp"

namespace velt_kit {

namespace {

// ---- labels and small helpers ----

constexpr std::array<std::array<std::string_view, 6>, kLanguageCount> kLabels{{
    {"Connecting instrument…", "ACTIVE", "BYPASSED", "Toggle bypass", "Reset to default size", "Close"},
    {"正在连接效果器…", "已启用", "已旁通", "切换旁通", "恢复默认尺寸", "关闭"},
    {"正在連線效果器…", "已啟用", "已旁通", "切換旁通", "恢復預設尺寸", "關閉"},
    {"エフェクトに接続中…", "有効", "バイパス", "バイパス切替", "標準サイズに戻す", "閉じる"},
    {"이펙트 연결 중…", "활성", "바이패스", "바이패스 전환", "기본 크기로 재설정", "닫기"},
    {"Modul wird verbunden…", "AKTIV", "BYPASS", "Bypass umschalten", "Standardgröße wiederherstellen", "Schließen"},
    {"Connexion du module…", "ACTIF", "BYPASS", "Activer / contourner", "Réinitialiser la taille", "Fermer"},
    {"Conectando módulo…", "ACTIVO", "BYPASS", "Alternar bypass", "Restablecer tamaño", "Cerrar"},
    {"Conectando módulo…", "ATIVO", "BYPASS", "Alternar bypass", "Redefinir tamanho", "Fechar"},
    {"Подключение модуля…", "АКТИВЕН", "БАЙПАС", "Переключить байпас", "Сбросить размер", "Закрыть"},
}};

constexpr float kRadius = 14.0f;
constexpr double kOpenSeconds = 0.16;
constexpr IconId kResetIcon = 23;

const Color kWhite = Color::opaque(255, 255, 255);
const Color kBlack = Color::opaque(0, 0, 0);

Color at_alpha(Color c, std::uint8_t a) { return color_at_alpha(c, a); }

Rect centred(ui_core::Vec2 c, float w, float h) {
  return {{c.x - w * 0.5f, c.y - h * 0.5f}, {c.x + w * 0.5f, c.y + h * 0.5f}};
}

// A negative distance shrinks the rectangle, which paint_hosted_frame uses for its inner line.
Rect expanded(Rect r, float d) { return {{r.min.x - d, r.min.y - d}, {r.max.x + d, r.max.y + d}}; }

// Translates the number returned by forward_editor_state. An unknown code falls back to the arrow,
// so an editor cannot select a cursor the kit has no mapping for.
ui_core::CursorIcon cursor_icon(std::uint32_t code) {
  using ui_core::CursorIcon;
  switch (code) {
    case 1: return CursorIcon::pointing_hand;
    case 2: return CursorIcon::text;
    case 3: return CursorIcon::resize_vertical;
    case 4: return CursorIcon::resize_horizontal;
    case 5: return CursorIcon::grab;
    case 6: return CursorIcon::grabbing;
    default: return CursorIcon::arrow;
  }
}

// Converting a negative or too large float straight to an unsigned integer is undefined in C++,
// hence the saturating cast after rounding.
std::uint32_t u32_points(float v) { return pcm_core::saturate_cast<std::uint32_t>(std::round(v)); }

// Sets the kind alone and leaves the other fields at their defaults; callers fill in what their
// kind carries.
HostEvent event(HostEventKind kind) {
  HostEvent e;
  e.kind = static_cast<std::uint32_t>(kind);
  return e;
}

// ---- title strip ----

struct StripResult {
  // What the user asked for in the title strip during one pass. Nothing is carried out here:
  // hosted_window_ui acts on the reset itself and hands the other two to its caller.
  bool close = false;
  bool reset = false;
  bool bypass = false;
};

// A 24 x 24 strip button; true when clicked.
bool strip_button(ui_core::Region& region, const Theme& theme, Rect rect, ui_core::Id id, IconId icon,
                  std::string_view label, bool danger) {
  ui_core::Context& ctx = region.context();
  const ui_core::Response r = region.interact(rect, id, ui_core::Sense::clicks());
  ctx.describe(r.id, ui_core::Role::button, label);
  Painter p = region.painter();
  if (r.hovered) {
    const Color fill = danger ? at_alpha(theme.danger, theme.dark ? 46 : 32) : theme.control;
    paint_rect_filled(p, rect, 6, fill);
  }
  const Color icon_color = r.hovered ? (danger ? theme.danger : theme.text) : theme.text_muted;
  paint_icon(icon, p, centred(rect.center(), 13, 13), icon_color);
  ui_core::hover_text(ctx, r, label);
  return r.clicked;
}

// The bypass pill, right-aligned at `right`; true when clicked.
bool bypass_pill(ui_core::Region& region, const Theme& theme, float right, float cy, ui_core::Id id, bool bypassed,
                 Language lang) {
  ui_core::Context& ctx = region.context();
  // Labels 1 and 2 name the state, active or bypassed. Label 3 names the action and serves as the
  // accessible name and the hover text.
  const std::string_view label = hosted_label(lang, bypassed ? 2 : 1);
  const TextLayout text = layout_single_line(ctx, label, FontId{10.0f, ui_core::FontFamily::monospace});
  const float tw = text->size.x;
  // Text 50 wide gives a pill of 79, and text 30 wide gives the minimum of 62. title_strip repeats
  // this formula to find where the pill ends, so both must change together.
  const float w = std::max(tw + 29.0f, 62.0f);
  const Rect rect{{right - w, cy - 11.0f}, {right, cy + 11.0f}};
  const ui_core::Response r = region.interact(rect, id, ui_core::Sense::clicks());
  ctx.describe(r.id, ui_core::Role::toggle, hosted_label(lang, 3), label, bypassed);
  Painter p = region.painter();
  Color fill = bypassed ? lerp_color(theme.background, theme.surface, 0.45f)
                        : lerp_color(theme.surface, theme.surface_raised, 0.55f);
  if (r.hovered) fill = lerp_color(fill, theme.control, 0.55f);
  paint_rect_filled(p, rect, 11, fill);
  const Color outline = r.hovered ? lerp_color(theme.border, theme.text_muted, 0.38f)
                        : bypassed ? theme.border
                                   : at_alpha(theme.success, theme.dark ? 96 : 112);
  paint_rect_stroke(p, rect, 11, Stroke{1.0f, outline}, StrokeKind::inside);
  // Dot and text are centred as one block, with 11 points kept for the dot and its gap. This keeps
  // them in the middle when the minimum width leaves spare room.
  const float block = tw + 11.0f;
  const float left = rect.center().x - block * 0.5f;
  const ui_core::Vec2 dot{left + 2.8f, cy};
  if (bypassed) {
    paint_circle_filled(p, dot, 2.6f, lerp_color(theme.text_muted, theme.border, 0.45f));
  } else {
    // The larger, mostly transparent circle goes down first and shows as a glow around the solid
    // dot.
    paint_circle_filled(p, dot, 5.2f, at_alpha(theme.success, theme.dark ? 58 : 42));
    paint_circle_filled(p, dot, 2.8f, theme.success);
  }
  paint_laid_out_text(p, text, {left + 11.0f, cy - text->size.y * 0.5f}, bypassed ? theme.text_muted : theme.text);
  ui_core::hover_text(ctx, r, hosted_label(lang, 3));
  return r.clicked;
}

StripResult title_strip(ui_core::Region& region, const Theme& theme, const HostedWindowOptions& o, ui_core::Id id,
                        Language lang) {
  ui_core::Context& ctx = region.context();
  StripResult out;
  const Rect avail = region.available_rect();
  const Rect strip = region.allocate({avail.width(), kHostedStripHeight});
  const ui_core::Response sr = region.interact(strip, id.child("strip"), ui_core::Sense::clicks());
  // A double click anywhere the strip itself responds asks for the same reset as the reset button.
  if (sr.double_clicked) out.reset = true;

  Painter p = region.painter();
  const ui_core::Radii top{14, 14, 0, 0};
  p.rect_filled(strip, top, lerp_color(theme.surface_raised, theme.surface, theme.dark ? 0.36f : 0.48f));
  paint_top_highlight(p, strip, top, at_alpha(kWhite, theme.dark ? 30 : 190));
  paint_hline(p, strip.min.x, strip.max.x, strip.max.y - 0.5f, Stroke{1.0f, theme.border});

  const bool bypassed = o.bypass == HostedBypass::bypassed;
  const float cy = strip.center().y;

  // Controls from the right edge first, so the title knows the room it has.
  float right = strip.max.x - 12.0f;
  // `right` moves left past each control. With a strip ending at 500, close takes 464 to 488 and
  // reset 436 to 460; a pill 62 wide takes 364 to 426, which leaves `right` at 360 for the title.
  const Rect close{{right - 24.0f, cy - 12.0f}, {right, cy + 12.0f}};
  out.close = strip_button(region, theme, close, id.child("close"), kit_icons::close, hosted_label(lang, 5), true);
  right = close.min.x - 4.0f;
  const Rect reset{{right - 24.0f, cy - 12.0f}, {right, cy + 12.0f}};
  if (strip_button(region, theme, reset, id.child("reset"), kResetIcon, hosted_label(lang, 4), false)) out.reset = true;
  right = reset.min.x - 4.0f;
  // Without a bypass state there is no pill, and its room goes to the title.
  if (o.bypass != HostedBypass::none) {
    right -= 2.0f + 4.0f;
    const float pill_left_before = right;
    out.bypass = bypass_pill(region, theme, right, cy, id.child("bypass"), bypassed, lang);
    // The label is measured again because bypass_pill returns only the click and not the width it
    // used.
    const TextLayout label = layout_single_line(ctx, hosted_label(lang, bypassed ? 2 : 1),
                                                FontId{10.0f, ui_core::FontFamily::monospace});
    right = pill_left_before - std::max(label->size.x + 29.0f, 62.0f) - 4.0f;
  }

  float x = strip.min.x + 12.0f;
  const Rect badge{{x, cy - 11.0f}, {x + 22.0f, cy + 11.0f}};
  const Color badge_fill = bypassed ? at_alpha(theme.text_muted, theme.dark ? 22 : 18)
                                    : at_alpha(theme.accent, theme.dark ? 34 : 24);
  const Color badge_line = bypassed ? at_alpha(theme.text_muted, 58) : at_alpha(theme.accent, 92);
  paint_rect_filled(p, badge, 6, badge_fill);
  paint_rect_stroke(p, badge, 6, Stroke{1.0f, badge_line}, StrokeKind::inside);
  paint_icon(o.icon, p, centred(badge.center(), 13, 13), bypassed ? theme.text_muted : theme.accent);
  x = badge.max.x + 8.0f;

  // The title gives way (elided) to the subtitle pill and the controls.
  const FontId title_font{13.0f};
  const FontId pill_font{11.0f};
  // Stays null without a subtitle; the tests of `sub` below rely on that.
  TextLayout sub;
  float pill_w = 0.0f;
  if (!o.subtitle.empty()) {
    sub = layout_single_line(ctx, o.subtitle, pill_font);
    // The pill is capped at 200, so a subtitle 300 wide is elided to 186 further down, which is
    // the pill less 7 points of padding on each side.
    pill_w = std::clamp(sub->size.x + 14.0f, 28.0f, 200.0f);
  }
  // With x at 42, `right` at 360 and a pill of 80, the title gets 360 - 8 - 42 - 88 = 222 points.
  // At 8 points or fewer it is left out.
  const float title_room = right - 8.0f - x - (sub ? pill_w + 8.0f : 0.0f);
  if (title_room > 8.0f && !o.title.empty()) {
    const ElidedText title = layout_elided(ctx, o.title, title_font, title_room);
    paint_laid_out_text(p, title.text, {x, cy - title.text->size.y * 0.5f}, bypassed ? theme.text_muted : theme.text);
    // x advances only when a title was drawn, so the subtitle pill follows the title closely or
    // takes its place.
    x += title.text->size.x + 8.0f;
  }
  // The pill is shown whole or not at all, which keeps it from running under the controls.
  if (sub && x + pill_w <= right - 8.0f) {
    const Rect pill{{x, cy - 10.0f}, {x + pill_w, cy + 10.0f}};
    paint_rect_filled(p, pill, 5, lerp_color(theme.background, theme.surface, theme.dark ? 0.5f : 0.35f));
    paint_rect_stroke(p, pill, 5, Stroke{1.0f, theme.border}, StrokeKind::inside);
    const ElidedText t = layout_elided(ctx, o.subtitle, pill_font, pill_w - 14.0f);
    paint_laid_out_text(p.with_clip(pill), t.text, {pill.min.x + 7.0f, cy - t.text->size.y * 0.5f}, theme.text_muted);
  }
  return out;
}

// ---- editor area ----

void paint_placeholder(ui_core::Region& region, const Theme& theme, Rect area, const HostedChrome& chrome) {
  ui_core::Context& ctx = region.context();
  Painter p = region.painter();
  p.rect_filled(area, chrome.area_radii, theme.background);
  const float w = area.width();
  if (!theme.reduced_motion && w > 60.0f) {
    // The fraction of one sweep, from 0 up to but not including 1. At a rate of 0.9 a sweep takes
    // about 1.1 seconds.
    const double g = std::fmod(frame_time(ctx) * 0.9, 1.0);
    const float len = std::clamp(0.28f * w, 48.0f, 180.0f);
    // The streak starts wholly left of the area at g = 0 and has just left it on the right as g
    // nears 1. The two lines below cut it to the area, so it slides in and out at the edges.
    const float x = area.min.x - len + (w + len) * static_cast<float>(g);
    const float from = std::max(area.min.x, x);
    const float to = std::min(area.max.x, x + len);
    if (to > from)
      p.line({from, area.min.y + 0.5f}, {to, area.min.y + 0.5f},
             Stroke{1.5f, at_alpha(theme.accent, theme.dark ? 145 : 125)});
    // Keeps frames coming while the streak moves. With reduced motion, or in an area 60 wide or
    // less, nothing is requested and the placeholder stands still.
    ctx.request_repaint();
  }
  const ui_core::Vec2 c = area.center();
  const Rect badge = centred({c.x, c.y - 14.0f}, 42.0f, 42.0f);
  paint_rect_filled(p, badge, 11, theme.surface);
  paint_rect_stroke(p, badge, 11, Stroke{1.0f, theme.border}, StrokeKind::inside);
  paint_icon(chrome.icon, p, centred(badge.center(), 18.0f, 18.0f), theme.accent);
  const TextLayout label = layout_single_line(ctx, hosted_label(chrome.language, 0), FontId{12.5f});
  paint_laid_out_text(p, label, {c.x - label->size.x * 0.5f, c.y + 22.0f - label->size.y * 0.5f}, theme.text_muted);
}

// The image with its bottom corners rounded like the window's: the painter draws images as
// quads, so the last `radius` points go as one-pixel rows narrowed to the arc.
void paint_rounded_image(Painter p, Rect rect, std::uint64_t texture, float radius, float pixels_per_point) {
  const float w = rect.width(), h = rect.height();
  // An image too small for two radii, or a scale that cannot be used, is drawn as one plain quad
  // with square corners.
  if (!(w > 2.0f * radius && h > 2.0f * radius) || !std::isfinite(pixels_per_point) || pixels_per_point <= 0.0f) {
    p.image(rect, texture);
    return;
  }
  const float body = rect.max.y - radius;
  // The upper part needs no rounding and is drawn as one quad. Its texture range stops at the
  // matching height, so that the rows below carry on without a seam.
  p.image({rect.min, {rect.max.x, body}}, texture, Color{255, 255, 255, 255}, Rect{{0, 0}, {1, (body - rect.min.y) / h}});
  // One row for each physical pixel: a radius of 14 at scale 2 gives 28 rows, each half a point
  // high. The minimum of 1 also prevents a division by zero for a radius of 0.
  const int rows = std::max(1, static_cast<int>(std::ceil(radius * pixels_per_point)));
  const float step = radius / static_cast<float>(rows);
  for (int i = 0; i < rows; ++i) {
    const float y0 = body + step * static_cast<float>(i);
    const float dy = y0 + step * 0.5f - body;
    // How far the arc has moved in at the middle of the row, rounded to whole pixels. For radius
    // 14 at scale 2 the last row has dy = 13.75, which gives about 11.37 and rounds to 11.5. The
    // inner max keeps a tiny negative rounding error away from the square root.
    const float inset = std::round((radius - std::sqrt(std::max(0.0f, radius * radius - dy * dy))) * pixels_per_point) /
                        pixels_per_point;
    const Rect row{{rect.min.x + inset, y0}, {rect.max.x - inset, y0 + step}};
    // The texture is cropped by the same share as the row, so the picture is cut at the corners
    // and not squeezed.
    const Rect uv{{inset / w, (y0 - rect.min.y) / h}, {1.0f - inset / w, (y0 + step - rect.min.y) / h}};
    p.image(row, texture, Color{255, 255, 255, 255}, uv);
  }
}

// Takes the editor's frame when it is new and sane; a bad one leaves the texture as it was.
void take_frame(HostedWindowState& s, ui_core::Context& ctx, HostedEditorPort& editor, EditorHandle handle,
                std::string_view title) {
  const std::optional<EditorFrameSize> size = editor.forward_editor_frame(handle, s.frame_serial, s.frame_pixels);
  // Returns before the texture is created, so that an editor which has sent no usable frame yet
  // keeps its placeholder.
  if (!size || !hosted_frame_acceptable(*size, s.frame_pixels.size())) return;
  // Created with the first good frame. Whether this texture exists is what makes editor_area
  // choose between the image and the placeholder.
  if (!s.texture) s.texture = ctx.create_texture(std::string("velt-hosted-").append(title));
  // The frame's buffer goes to the texture as it is: no second copy on the UI thread.
  s.texture.set_image(static_cast<int>(size->width), static_cast<int>(size->height), std::move(s.frame_pixels));
}

// How the area stands towards pointer and keyboard in this pass; bridge_input uses it to decide
// which events the editor gets.
struct AreaInput {
  bool hovered = false;
  bool active = false;  // dragged or pressed
  bool focused = false;
};

void send_if_finite(HostedEditorPort& editor, EditorHandle handle, HostEvent e) {
  // Drops an event with a NaN or infinite coordinate, so the editor never gets one from a move or
  // a wheel turn. Button events have a check of their own.
  if (std::isfinite(e.x) && std::isfinite(e.y)) editor.forward_editor_event(handle, e);
}

void bridge_input(HostedWindowState& s, ui_core::Context& ctx, HostedEditorPort& editor, EditorHandle handle,
                  const ui_core::Response& r) {
  // Has to come before has_focus is read below, which takes the answer for this pass.
  if (r.clicked || r.drag_started || r.held) ctx.request_focus(r.id);
  AreaInput in;
  in.hovered = r.hovered;
  in.active = r.dragged || r.held || r.pressed;
  in.focused = ctx.has_focus(r.id);

  // The kit runs a frame in up to two passes that both see its events: they go out once.
  const bool send = s.bridged_frame != ctx.frame_number();
  s.bridged_frame = ctx.frame_number();

  const bool tell_focus = in.focused || in.hovered || in.active || s.pointer_captured;
  // The editor hears about focus only when it changes. Hovering or a running capture counts as
  // focus here, although keys are passed on under a stricter rule.
  if (tell_focus != s.focus_told) {
    s.focus_told = tell_focus;
    editor.forward_editor_focus(handle, tell_focus);
  }
  // The editor is asked for its cursor only while the pointer concerns it, so that it does not
  // override the cursor of other widgets.
  if (in.hovered || in.active || s.pointer_captured)
    ctx.set_cursor_icon(cursor_icon(editor.forward_editor_state(handle)));

  const Rect area = r.rect;
  const auto local = [&](ui_core::Vec2 p) { return p - area.min; };
  const auto inside = [&](ui_core::Vec2 p) {
    return p.x >= area.min.x && p.x <= area.max.x && p.y >= area.min.y && p.y <= area.max.y;
  };
  std::uint32_t mods = 0;  // of the latest event that carried them; typed text has none of its own
  // Taken before the loop and the update at the end, so it tells whether the pointer was inside in
  // the previous pass. A release that arrives just after the pointer left can still be passed on.
  const bool was_inside = s.pointer_inside;
  if (send) {
    for (const ui_core::Event& ev : ctx.events()) {
      // Keys and text only with keyboard focus or a capture begun inside: a key typed into
      // another field while the pointer rests here stays there.
      const bool keys = in.focused || s.pointer_captured || in.active;
      // Worked out anew for each event because the loop changes pointer_captured: a press lets the
      // moves after it through, and a release can shut them out again within the same list.
      const bool pointer = in.hovered || in.active || s.pointer_captured;
      if (const auto* k = std::get_if<ui_core::KeyEvent>(&ev)) {
        // Recorded before the key is checked, so that even a key which is not passed on updates
        // the modifiers used for text that follows it.
        mods = host_modifiers(k->modifiers);
        const std::optional<HostKey> code = host_key(k->key);
        if (!keys || !code) continue;
        HostEvent e = event(k->pressed ? HostEventKind::key_pressed : HostEventKind::key_released);
        e.modifiers = mods;
        e.code = host_key_field(*code);
        editor.forward_editor_event(handle, e);
      } else if (const auto* t = std::get_if<ui_core::TextEvent>(&ev)) {
        if (!keys) continue;
        // Sends one event for each code point, not for each byte: text holding U+00E9 gives a
        // single event with code 0xE9, though it takes two bytes in UTF-8.
        for (const char32_t c : ui_core::decode_utf8(t->text)) {
          HostEvent e = event(HostEventKind::text);
          e.modifiers = mods;
          e.code = static_cast<std::uint32_t>(c);
          editor.forward_editor_event(handle, e);
        }
      } else if (const auto* m = std::get_if<ui_core::PointerMovedEvent>(&ev)) {
        if (!pointer) continue;
        HostEvent e = event(HostEventKind::pointer_moved);
        // Positions are sent relative to the area's top left corner: a pointer at (130, 75) over
        // an area starting at (100, 60) becomes (30, 15). During a capture they can be negative or
        // lie beyond the size.
        e.x = local(m->position).x;
        e.y = local(m->position).y;
        send_if_finite(editor, handle, e);
      } else if (const auto* b = std::get_if<ui_core::PointerButtonEvent>(&ev)) {
        mods = host_modifiers(b->modifiers);
        HostEvent e = event(b->pressed ? HostEventKind::button_pressed : HostEventKind::button_released);
        e.value = static_cast<std::uint32_t>(b->button);
        e.modifiers = mods;
        e.x = local(b->position).x;
        e.y = local(b->position).y;
        const bool finite = b->position.finite();
        if (b->pressed) {
          // Inside and not under another layer (the area reacts to the pointer this frame).
          if (finite && inside(b->position) && (in.hovered || in.active)) {
            editor.forward_editor_event(handle, e);
            // From here until the release the editor gets moves and keys even when the pointer
            // leaves the area, so a drag is not cut off at the edge.
            s.pointer_captured = true;
          }
        } else {
          // More generous than the test for a press: a release also goes out after a capture, or
          // if the pointer was inside until now. Otherwise the editor could be left with a button
          // it believes is held.
          if (finite && (s.pointer_captured || in.active || was_inside || (inside(b->position) && in.hovered)))
            editor.forward_editor_event(handle, e);
          // Ends the capture even if the release itself was not passed on.
          s.pointer_captured = false;
        }
      } else if (const auto* w = std::get_if<ui_core::WheelEvent>(&ev)) {
        mods = host_modifiers(w->modifiers);
        // The wheel needs real hovering; a capture alone is not enough. x and y hold the scroll
        // distance here and not a position.
        if (!in.hovered) continue;
        HostEvent e = event(HostEventKind::wheel);
        e.modifiers = mods;
        e.x = w->delta.x;
        e.y = w->delta.y;
        send_if_finite(editor, handle, e);
      }
    }
  }

  if (in.hovered || in.active) {
    s.pointer_inside = true;
  } else if (s.pointer_inside && !s.pointer_captured) {
    if (send) editor.forward_editor_event(handle, event(HostEventKind::pointer_left));
    s.pointer_inside = false;
  }
}

void editor_area(HostedWindowState& s, ui_core::Region& region, const HostedChrome& chrome, HostedEditorPort& editor,
                 EditorHandle handle, ui_core::Id id) {
  ui_core::Context& ctx = region.context();
  const Theme theme = theme_for_ui(region);

  // A sizing pass only measures, so the editor must not be told or asked anything in it; the tests
  // further down follow the same rule.
  if (!region.is_sizing_pass()) {
    // Theme and language are sent only when they differ from what was last sent. Both go out
    // before the frame is fetched.
    if (s.sent_dark != theme.dark) {
      s.sent_dark = theme.dark;
      HostEvent e = event(HostEventKind::dark_mode);
      e.value = theme.dark ? 1u : 0u;
      e.x = theme.dark ? 1.0f : 0.0f;
      editor.forward_editor_event(handle, e);
    }
    if (s.sent_language != chrome.language) {
      s.sent_language = chrome.language;
      HostEvent e = event(HostEventKind::language);
      e.value = static_cast<std::uint32_t>(chrome.language);
      e.code = static_cast<std::uint32_t>(chrome.language);
      editor.forward_editor_event(handle, e);
    }
    // Fetched before painting, so that a new frame is visible in this same pass.
    take_frame(s, ctx, editor, handle, chrome.title);
  }

  const Rect avail = region.available_rect();
  // Never smaller than the minimum area, even when the window leaves less room.
  const ui_core::Vec2 size{std::max(avail.width(), chrome.min_area.x), std::max(avail.height(), chrome.min_area.y)};
  const Rect area = region.allocate(size);
  const ui_core::Response r = region.interact(area, id.child("editor"), ui_core::Sense::clicks_and_drags());
  ctx.describe(r.id, ui_core::Role::image, chrome.title);

  if (!region.is_sizing_pass()) {
    const float ppp = ctx.pixels_per_point();
    // The editor is given a scale between 1 and 2: a display at 3 reports 2, and a value that is
    // not finite reports 1.
    const float scale = std::isfinite(ppp) ? std::clamp(ppp, 1.0f, 2.0f) : 1.0f;
    // Width and height are sent in points, not pixels; the scale goes along separately.
    const std::uint32_t w = std::max(u32_points(area.width()), u32_points(chrome.min_area.x));
    const std::uint32_t h = std::max(u32_points(area.height()), u32_points(chrome.min_area.y));
    // Called only for a real change, with a small tolerance so that tiny differences in scale do
    // not make the editor resize again.
    if (w != s.sent_width || h != s.sent_height || std::abs(scale - s.sent_scale) > 0.01f) {
      s.sent_width = w;
      s.sent_height = h;
      s.sent_scale = scale;
      editor.forward_editor_resize(handle, w, h, scale);
    }
  }

  if (s.texture) {
    // The rectangle is snapped to pixels first, so that the narrow rows at the corners line up
    // with the screen. The bottom left radius is used for both bottom corners.
    paint_rounded_image(region.painter(), ctx.round_to_pixels(area), s.texture.id(), chrome.area_radii.sw,
                        ctx.pixels_per_point());
  } else {
    paint_placeholder(region, theme, area, chrome);
  }

  // Comes last, after any resize, so that the editor already knows the size which the event
  // positions refer to.
  if (!region.is_sizing_pass()) bridge_input(s, ctx, editor, handle, r);
}

// ---- the window's back and frame ----

void paint_window_back(ui_core::Context& ctx, ui_core::LayerId layer, Rect rect, const Theme& theme) {
  // Clips to the whole screen, not to the window, because the shadow falls outside the window's
  // rectangle.
  Painter p(ctx, layer, ctx.screen_rect());
  ui_core::Shadow shadow;
  if (theme.dark) {
    shadow = {at_alpha(kBlack, 132), 0, 14, 36, 1};
  } else {
    shadow = {at_alpha(kBlack, 36), 0, 12, 30, 0};
  }
  paint_shadow(p, rect, ui_core::Radii::same(14), shadow);
  paint_rect_filled(p, rect, 14, theme.surface_raised);
}

// The outline, inner line and resize grip over the window's content.
void paint_hosted_frame(ui_core::Context& ctx, ui_core::LayerId layer, Rect rect, const Theme& theme) {
  Painter p(ctx, layer, ctx.screen_rect());
  if (theme.dark) paint_rect_stroke(p, expanded(rect, 0.5f), 14, Stroke{1.0f, at_alpha(kBlack, 170)}, StrokeKind::centered);
  paint_rect_stroke(p, rect, 14, Stroke{1.0f, lerp_color(theme.border, theme.text_muted, theme.dark ? 0.28f : 0.22f)},
                    StrokeKind::inside);
  // Inset by 1 with a radius of 13, not 14, so that its corners run parallel to the outline.
  paint_rect_stroke(p, expanded(rect, -1.0f), 13, Stroke{1.0f, at_alpha(kWhite, theme.dark ? 14 : 170)},
                    StrokeKind::inside);
  const Stroke grip{1.0f, at_alpha(theme.text_muted, theme.dark ? 96 : 112)};
  const float r = rect.max.x, b = rect.max.y;
  // Three diagonal strokes in the bottom right corner. For d = 3.5 the line runs from (r - 8.5, b
  // - 5) to (r - 5, b - 8.5).
  for (const float d : {3.5f, 7.0f, 10.5f}) p.line({r - 5.0f - d, b - 5.0f}, {r - 5.0f, b - 5.0f - d}, grip);
}

}  // namespace

// ---- labels, geometry and keys ----

std::string_view hosted_label(Language language, std::size_t index) {
  const auto l = static_cast<std::size_t>(language);
  // Gives an empty view for an unknown language or index. The rows of kLabels must follow the
  // order of Language, and the columns are: 0 connecting, 1 active, 2 bypassed, 3 toggle bypass, 4
  // reset size, 5 close.
  if (l >= kLanguageCount || index >= 6) return {};
  return kLabels[l][index];
}

HostedWindowOptions hosted_title(HostedWindowOptions options, std::string_view text) {
  options.title = std::string(text);
  return options;
}

HostedChrome hosted_chrome(const ui_core::Context& ctx, const HostedWindowOptions& options) {
  HostedChrome c;
  c.title = options.title;
  c.icon = options.icon;
  // A language set in the options wins; kNoLanguage means the one active in the context.
  c.language = options.language == kNoLanguage ? active_language(ctx) : language_from_byte(options.language);
  return c;
}

ui_core::Id hosted_window_id(EditorHandle handle) {
  // Derived from the handle, so each editor has a window identity of its own and two open editors
  // do not share position or size.
  return ui_core::Id::global("velt-hosted").child(static_cast<std::int64_t>(handle.value));
}

HostedGeometry hosted_geometry(Rect screen, EditorFrameSize preferred) {
  const float x0 = screen.min.x, y0 = screen.min.y, x1 = screen.max.x, y1 = screen.max.y;
  const float W = x1 - x0, H = y1 - y0;
  const float wmax = std::max(W - 32.0f, 400.0f);
  const float hmax = std::max(H - 40.0f, 300.0f);
  // The smallest of three limits: what the editor prefers, a clamped share of the screen, and the
  // screen less its margins. On a screen 1280 wide these are the preferred width, 980 and 1248, so
  // an editor that prefers 700 gets 700.
  const float w = std::min({static_cast<float>(preferred.width), std::clamp(0.8f * W, 520.0f, 980.0f), wmax});
  // The strip's height is added because the preferred size covers the editor area alone.
  const float h = std::min({static_cast<float>(preferred.height) + kHostedStripHeight, std::clamp(0.78f * H, 400.0f, 680.0f), hmax});
  const auto centre = [](float lo, float hi, float side, float margin) {
    const float c = (lo + hi) * 0.5f - side * 0.5f;
    // A window wider than the screen starts at the margin and not left of it: with a screen of 300
    // and a width of 400, centring gives -50 and the result is 16. Infinite bounds can give NaN,
    // which also falls back to the margin.
    return std::isnan(c) ? lo + margin : std::max(lo + margin, c);
  };
  HostedGeometry g;
  g.default_rect = Rect::from_min_size({centre(x0, x1, w, 16.0f), centre(y0, y1, h, 20.0f)}, {w, h});
  // The minimum never exceeds the maximum, since wmax is at least 400 and hmax at least 300, while
  // the fixed floors are 320 and 240.
  g.min_size = {std::max(std::min(wmax, 480.0f), 320.0f), std::max(std::min(hmax, 320.0f), 240.0f)};
  g.max_size = {wmax, hmax};
  return g;
}

bool hosted_frame_acceptable(EditorFrameSize size, std::size_t bytes) {
  if (size.width == 0 || size.height == 0) return false;
  if (size.width > static_cast<std::uint32_t>(ui_core::kMaxTextureSide) ||
      size.height > static_cast<std::uint32_t>(ui_core::kMaxTextureSide))
    return false;
  // Widened before multiplying, so that the product cannot wrap around in 32 bits.
  const std::uint64_t pixels = std::uint64_t{size.width} * size.height;
  // Four bytes are needed for each pixel: 800 x 600 needs 1,920,000. A longer buffer is accepted,
  // a shorter one is not, as reading it would run past its end.
  return pixels <= kHostedMaxFramePixels && std::uint64_t{bytes} >= pixels * 4;
}

std::optional<HostKey> host_key(ui_core::Key key) {
  switch (key) {
    case ui_core::Key::ArrowDown: return HostKey::arrow_down;
    case ui_core::Key::ArrowLeft: return HostKey::arrow_left;
    case ui_core::Key::ArrowRight: return HostKey::arrow_right;
    case ui_core::Key::ArrowUp: return HostKey::arrow_up;
    case ui_core::Key::Escape: return HostKey::escape;
    case ui_core::Key::Tab: return HostKey::tab;
    case ui_core::Key::Backspace: return HostKey::backspace;
    case ui_core::Key::Enter: return HostKey::enter;
    case ui_core::Key::Space: return HostKey::space;
    case ui_core::Key::Insert: return HostKey::insert;
    case ui_core::Key::Delete: return HostKey::del;
    case ui_core::Key::Home: return HostKey::home;
    case ui_core::Key::End: return HostKey::end;
    case ui_core::Key::PageUp: return HostKey::page_up;
    case ui_core::Key::PageDown: return HostKey::page_down;
    case ui_core::Key::Minus: return HostKey::minus;
    case ui_core::Key::Equals: return HostKey::equals;
    case ui_core::Key::Period: return HostKey::period;
    case ui_core::Key::Comma: return HostKey::comma;
    case ui_core::Key::Num0:
    case ui_core::Key::Num1:
    case ui_core::Key::Num2:
    case ui_core::Key::Num3:
    case ui_core::Key::Num4:
    case ui_core::Key::Num5:
    case ui_core::Key::Num6:
    case ui_core::Key::Num7:
    case ui_core::Key::Num8:
    case ui_core::Key::Num9:
      // Works by distance from Num0, so Num7 becomes digit0 + 7. Both enums must keep their ten
      // digits next to each other and in order.
      return static_cast<HostKey>(static_cast<std::uint32_t>(HostKey::digit0) +
                                  (static_cast<std::uint32_t>(key) - static_cast<std::uint32_t>(ui_core::Key::Num0)));
    // Just these six letters are passed on as keys. The other letters return nothing, and typed
    // letters reach the editor through text events.
    case ui_core::Key::A: return HostKey::a;
    case ui_core::Key::C: return HostKey::c;
    case ui_core::Key::V: return HostKey::v;
    case ui_core::Key::X: return HostKey::x;
    case ui_core::Key::Y: return HostKey::y;
    case ui_core::Key::Z: return HostKey::z;
    default: return std::nullopt;
  }
}

std::uint32_t host_modifiers(ui_core::Modifiers m) {
  std::uint32_t bits = 0;
  if (m.shift) bits |= kHostModifierShift;
  // Ctrl sets two bits, so an editor that tests for either Ctrl or Command sees the shortcut.
  if (m.ctrl) bits |= kHostModifierCtrl | kHostModifierCommand;
  if (m.alt) bits |= kHostModifierAlt;
  return bits;
}

// ---- the window ----

HostedWindowResult hosted_window_ui(HostedWindowState& state, ui_core::Context& ctx, const HostedWindowOptions& options,
                                    HostedEditorPort& editor, EditorHandle handle) {
  // A closed editor draws no window and leaves the state untouched. Otherwise the order is: work
  // out geometry and opening animation, show the window with strip and editor area, paint the
  // frame over it, then act on what the strip and the Escape key reported.
  if (!editor.forward_editor_is_open(handle)) return {};
  // A copy: the editor port's calls run in between and may install another theme.
  const Theme theme = theme_for_ctx(ctx);
  const HostedChrome chrome = hosted_chrome(ctx, options);
  const Language lang = chrome.language;
  const HostedGeometry g = hosted_geometry(ctx.screen_rect(), editor.forward_editor_size(handle));

  const double now = frame_time(ctx);
  // Set on the first call with an open editor and not cleared here, so the opening animation plays
  // once for each state object.
  if (!state.open_start) state.open_start = now;
  float p = 1.0f;
  if (!theme.reduced_motion) {
    const double t = std::clamp((now - *state.open_start) / kOpenSeconds, 0.0, 1.0);
    // Fast at first and slow at the end: halfway through, at t = 0.5, the value is already 1 -
    // 0.125 = 0.875.
    p = 1.0f - static_cast<float>(std::pow(1.0 - t, 3.0));
    if (t < 1.0) ctx.request_repaint();
  }

  const ui_core::Id id = hosted_window_id(handle);
  ui_core::WindowAreaOptions wo;
  wo.order = ui_core::Order::middle;
  wo.default_rect = g.default_rect;
  wo.min_size = g.min_size;
  wo.max_size = g.max_size;
  // Carries out a reset requested in an earlier call. The flag is cleared at once, so the window
  // returns to its default place a single time and can be moved again afterwards.
  if (state.reset_pending) {
    state.reset_pending = false;
    wo.reset = true;
    ctx.request_repaint();
  }

  StripResult strip;
  const ui_core::WindowAreaShown shown = ui_core::show_window_area(ctx, id, wo, [&](ui_core::Region& r) {
    // Painted before the opacity is lowered, so that only the strip and editor area fade in.
    if (!r.is_sizing_pass()) paint_window_back(ctx, r.layer(), r.max_rect(), theme);
    // Opacity rises from 0.68 to 1 as p goes from 0 to 1; the test leaves it alone once the
    // animation has practically ended.
    if (p < 0.999f) r.multiply_opacity(0.68f + 0.32f * p);
    r.set_spacing({0, 0});
    // The strip takes its height first, and editor_area then fills what is left.
    strip = title_strip(r, theme, options, id, lang);
    editor_area(state, r, chrome, editor, handle, id);
  });
  ctx.describe(shown.background.id, ui_core::Role::window, options.title);
  // Painted after the content, so that the outline and the grip lie over the edges of the editor's
  // image.
  if (!shown.sizing_pass) paint_hosted_frame(ctx, shown.layer, shown.rect, theme);

  if (strip.reset) {
    // The strip is known only once the window has been shown, so the reset has to wait for the
    // next call; the repaint makes sure that one comes.
    state.reset_pending = true;
    ctx.request_repaint();
  }
  HostedWindowResult result;
  result.close_requested = strip.close;
  result.bypass_toggled = strip.bypass;
  // Only Escape without modifiers closes the window. The editor may already have received the same
  // key in bridge_input, which ran earlier; consume_escape comes too late to hold it back from
  // there.
  if (options.close_on_escape) {
    bool plain_escape = false;
    for (const ui_core::Event& ev : ctx.events())
      if (const auto* k = std::get_if<ui_core::KeyEvent>(&ev);
          k && k->pressed && k->key == ui_core::Key::Escape && k->modifiers == ui_core::Modifiers{})
        plain_escape = true;
    if (plain_escape) {
      ctx.consume_escape();
      result.close_requested = true;
    }
  }
  return latch_outcome(ctx, id.child("outcome"), HostedWindowResult{}, result);
}

}  // namespace velt_kit
