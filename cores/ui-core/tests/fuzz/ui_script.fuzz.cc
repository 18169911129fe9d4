// Hostile scripts against the ui-core API: frames with non-finite, huge and zero values,
// zero-sized screens and zero or backwards time steps, areas, modals, popups and scroll
// areas shown or skipped at random, resizable window areas with wild limits, textures with
// bad images and images of freed textures, window requests and zones, discards in any pass,
// shapes with wild geometry. Any failed ImGui check is a finding: it would mean ui-core let
// ImGui reach one.
//
// A script is read byte by byte in statement order (never two reads in one call's
// arguments, whose order C++ leaves open), so fuzz/corpus_gen/ui_script_seeds.py can write
// seeds that do what they say.
//
// Contexts are made once per option set and reused: making one (ImGui's font atlas, a glyph
// atlas sent whole in its first frame) costs a hundred times a short script. Before each
// script the context is put back the way a new one starts: memory, popup, clipboard and the
// layer transforms scripts set are cleared, and two settling frames release every button,
// click a widget no script can reach (so no double click spans two scripts), drop the
// focus and the pointer, and let the last script's areas lapse. What a context keeps is cache:
// shaped text and the glyphs in its atlas; a context whose atlas has grown is made anew.
//
// Work per script is capped: at most eight frames, and font sizes of at most 35 points
// besides the special values. A glyph near the text system's 1,000-point limit grows the
// atlas to 16 MiB, sent whole, which costs as much as a thousand ordinary scripts; that
// limit is the text tests' to check.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui-core/area.hpp"
#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "ui-core/text_edit.hpp"
#include "ui-core/window_area.hpp"

namespace {

struct Bytes {
  std::span<const std::uint8_t> data;
  std::size_t at = 0;
  bool empty() const { return at >= data.size(); }
  std::uint8_t byte() { return at < data.size() ? data[at++] : 0; }
  bool bit() { return (byte() & 1) != 0; }
  float number() {
    switch (byte() % 12) {
      case 0: return std::numeric_limits<float>::quiet_NaN();
      case 1: return std::numeric_limits<float>::infinity();
      case 2: return -std::numeric_limits<float>::infinity();
      case 3: return 0.0f;
      case 4: return 1e30f;
      case 5: return -1e30f;
      case 6: return std::numeric_limits<float>::denorm_min();
      default: {
        const std::uint8_t low = byte();
        const std::uint8_t high = byte();
        return static_cast<float>(static_cast<std::int16_t>(low | (high << 8))) / 8.0f;
      }
    }
  }
  // A font size: a special value, or 4 to 35 points.
  float font_size() {
    const std::uint8_t b = byte();
    switch (b % 8) {
      case 0: return std::numeric_limits<float>::quiet_NaN();
      case 1: return std::numeric_limits<float>::infinity();
      case 2: return 0.0f;
      case 3: return -4.0f;
      case 4: return std::numeric_limits<float>::denorm_min();
      default: return 4.0f + static_cast<float>(b >> 3);
    }
  }
  // Braced lists evaluate in order.
  ui_core::Vec2 vec() { return {number(), number()}; }
  ui_core::Rect rect() { return {vec(), vec()}; }
  ui_core::Color color() { return {byte(), byte(), byte(), byte()}; }
  ui_core::Stroke stroke() { return {number(), color()}; }
  ui_core::Modifiers modifiers() {
    const std::uint8_t b = byte();
    return {(b & 1) != 0, (b & 2) != 0, (b & 4) != 0};
  }
};

ui_core::Key key_of(std::uint8_t b) {
  return static_cast<ui_core::Key>(b % (static_cast<int>(ui_core::Key::Slash) + 1));
}

// The layers a script moved, put back before the next one.
std::vector<ui_core::LayerId>& moved_layers() {
  static std::vector<ui_core::LayerId> layers;
  return layers;
}

void widgets(Bytes& in, ui_core::Context& ctx, ui_core::Region& r, int depth);

void shape(Bytes& in, ui_core::Context& ctx, ui_core::Painter& p) {
  switch (in.byte() % 9) {
    case 0: {
      const ui_core::Rect rect = in.rect();
      const ui_core::Radii radii{in.byte(), in.byte(), in.byte(), in.byte()};
      const ui_core::Color color = in.color();
      p.rect_filled(rect, radii, color);
      break;
    }
    case 1: {
      const ui_core::Rect rect = in.rect();
      const ui_core::Radii radii = ui_core::Radii::same(in.byte());
      const ui_core::Stroke stroke = in.stroke();
      const auto kind = static_cast<ui_core::StrokeKind>(in.byte() % 3);
      p.rect_stroke(rect, radii, stroke, kind);
      break;
    }
    case 2: {
      const ui_core::Vec2 centre = in.vec();
      const float radius = in.number();
      const ui_core::Color color = in.color();
      p.circle_filled(centre, radius, color);
      break;
    }
    case 3: {
      const ui_core::Vec2 from = in.vec();
      const ui_core::Vec2 to = in.vec();
      const ui_core::Stroke stroke = in.stroke();
      p.line(from, to, stroke);
      break;
    }
    case 4: {
      std::vector<ui_core::Vec2> points(in.byte() % 12);
      for (ui_core::Vec2& v : points) v = in.vec();
      const bool closed = in.bit();
      const ui_core::Color fill = in.color();
      const ui_core::Stroke stroke = in.stroke();
      p.path(points, closed, fill, stroke);
      break;
    }
    case 5: {
      const ui_core::Rect rect = in.rect();
      const ui_core::Radii radii = ui_core::Radii::same(in.byte());
      const ui_core::Shadow shadow{in.color(), static_cast<std::int8_t>(in.byte()), static_cast<std::int8_t>(in.byte()),
                                   in.byte(), in.byte()};
      p.shadow(rect, radii, shadow);
      break;
    }
    case 6: {
      std::vector<ui_core::MeshVertex> vertices(in.byte() % 6);
      for (ui_core::MeshVertex& m : vertices) m = {in.vec(), in.color()};
      std::vector<std::uint32_t> indices(in.byte() % 9);
      for (auto& i : indices) i = in.byte() % 8;
      p.mesh(vertices, indices);
      break;
    }
    case 7: {
      std::string text;
      for (int i = in.byte() % 12; i > 0; --i) text += static_cast<char>(in.byte());
      const ui_core::FontId font{in.font_size(), ui_core::FontFamily{static_cast<std::uint16_t>(in.byte() & 3)}};
      if (in.bit()) {
        const ui_core::Vec2 at = in.vec();
        const float wrap = in.number();
        const auto laid = ctx.layout_text(text, font, wrap);
        p.text(at, laid, in.color());
      } else {
        const ui_core::Vec2 at = in.vec();
        const float width = in.number();
        const auto rows = static_cast<std::uint32_t>(in.byte() % 4);
        const auto laid = ctx.text_system().layout_elided(text, font, width, rows).text;
        p.text(at, laid, in.color());
      }
      break;
    }
    default: {
      const ui_core::ShapeSlot slot = p.reserve_slot();
      if (in.bit()) {
        p.fill_slot(slot, [&](ui_core::Painter& q) {
          const ui_core::Vec2 centre = in.vec();
          const float radius = in.number();
          q.circle_filled(centre, radius, in.color());
        });
      }
      break;
    }
  }
}

void one(Bytes& in, ui_core::Context& ctx, ui_core::Region& r, int depth) {
  const ui_core::Id id = ui_core::Id::global("fuzz").child(in.byte());
  switch (in.byte() % 18) {
    case 0: r.allocate(in.vec()); break;
    case 1: r.allocate_response(in.vec(), id, ui_core::Sense::clicks_and_drags()); break;
    case 2:
      if (depth < 4) {
        const ui_core::Layout layout{static_cast<ui_core::Direction>(in.byte() % 4), in.bit(),
                                     static_cast<ui_core::Align>(in.byte() % 3), in.bit()};
        r.scope(layout, [&](ui_core::Region& c) { widgets(in, ctx, c, depth + 1); });
      }
      break;
    case 3: r.disable(); break;
    case 4: r.multiply_opacity(in.number()); break;
    case 5: r.set_clip_rect(in.rect()); break;
    case 6: {
      ui_core::Painter p = r.painter();
      shape(in, ctx, p);
      break;
    }
    case 7:
      if (depth < 4) {
        ui_core::AreaOptions o;
        o.order = static_cast<ui_core::Order>(in.byte() % 4);
        o.position = in.vec();
        if (in.bit()) o.anchor = in.vec();
        o.max_size = in.vec();
        ui_core::show_area(ctx, id, o, [&](ui_core::Region& c) { widgets(in, ctx, c, depth + 1); });
      }
      break;
    case 8:
      if (depth < 4) ui_core::show_modal(ctx, id, [&](ui_core::Region& c) { widgets(in, ctx, c, depth + 1); });
      break;
    case 9: if (in.bit()) ctx.open_popup(id); else ctx.close_popup(id); break;
    case 10:
      if (depth < 4)
        ui_core::show_popup_below(ctx, id, in.rect(), [&](ui_core::Region& c) { widgets(in, ctx, c, depth + 1); });
      break;
    case 11:
      if (depth < 4)
        ui_core::scroll_area(r, id, in.number(), [&](ui_core::Region& c) { widgets(in, ctx, c, depth + 1); });
      break;
    case 12: ctx.request_discard("fuzz"); break;
    case 13: {
      const ui_core::Key key = key_of(in.byte());
      ctx.consume_key(key, in.modifiers());
      break;
    }
    case 14:
      if (in.bit()) {
        const ui_core::LayerId layer{static_cast<ui_core::Order>(in.byte() % 4), id};
        const ui_core::LayerTransform transform{in.vec(), in.number()};
        ctx.set_layer_transform(layer, transform);
        moved_layers().push_back(layer);
      } else {
        ui_core::hover_text(ctx, ctx.interact(in.rect(), id, ui_core::Sense::clicks(), true, r.layer()), "tip");
      }
      break;
    case 15:
      if (depth < 4) {
        ui_core::WindowAreaOptions o;
        o.order = static_cast<ui_core::Order>(in.byte() % 4);
        o.default_rect = in.rect();
        o.min_size = in.vec();
        o.max_size = in.vec();
        if (in.bit()) o.bounds = in.rect();
        o.reset = in.bit();
        o.edge = in.number();
        if (in.bit()) ui_core::set_window_rect(ctx, id, in.rect());
        ui_core::show_window_area(ctx, id, o, [&](ui_core::Region& c) { widgets(in, ctx, c, depth + 1); });
      }
      break;
    case 16: {
      ui_core::TextureHandle t = ctx.create_texture("fuzz");
      std::vector<std::uint8_t> pixels(in.byte() % 64);
      const int width = static_cast<std::int8_t>(in.byte());
      const int height = in.byte() % 5;
      t.set_image(width, height, pixels);
      const ui_core::Rect rect = in.rect();
      const std::uint64_t texture = in.bit() ? t.id() : in.byte();
      const ui_core::Color tint = in.color();
      const ui_core::Rect uv = in.rect();
      r.painter().image(rect, texture, tint, uv);
      const ui_core::Rect zone = in.rect();
      ctx.mark_window_zone(zone, static_cast<ui_core::WindowZoneKind>(in.byte() % 2));
      ctx.request_window_command(static_cast<ui_core::WindowCommand>(in.byte() % 4));
      (void)ctx.round_to_pixels(in.rect());
      break;
    }
    default:
      if (in.byte() & 8) {
        const std::size_t length = in.byte() % 6;
        std::string edited(length, static_cast<char>(in.byte()));
        const ui_core::Painter painter(ctx, r.layer(), in.rect());
        ui_core::text_edit(ctx, painter, in.rect(), id, edited);
      }
      if (in.bit()) ctx.memory().insert<float>(id, in.number());
      else (void)ctx.memory().take<float>(id);
      ctx.request_repaint_after(in.number());
      break;
  }
}

void widgets(Bytes& in, ui_core::Context& ctx, ui_core::Region& r, int depth) {
  const int n = in.byte() % 8;
  for (int i = 0; i < n && !in.empty(); ++i) one(in, ctx, r, depth);
}

ui_core::Event event_of(Bytes& in) {
  switch (in.byte() % 9) {
    case 7: return ui_core::SystemThemeEvent{static_cast<ui_core::SystemTheme>(in.byte() % 3)};
    case 0: return ui_core::KeyEvent{key_of(in.byte()), in.bit(), (in.byte() & 2) != 0, in.modifiers()};
    case 1: return ui_core::TextEvent{std::string(1, static_cast<char>(in.byte()))};
    case 2: return ui_core::ImeEvent{static_cast<ui_core::ImeEvent::Kind>(in.byte() % 4), "x"};
    case 3: return ui_core::PointerMovedEvent{in.vec()};
    case 4:
      return ui_core::PointerButtonEvent{in.vec(), static_cast<ui_core::PointerButton>(in.byte() % 3), in.bit(), {}};
    case 5: return ui_core::PointerGoneEvent{};
    case 6: return ui_core::WheelEvent{in.vec(), {}};
    default: return ui_core::WindowFocusEvent{in.bit()};
  }
}

// Where the settling frames click: no script coordinate (eighths within an int16, or a
// limit) lands there.
constexpr ui_core::Vec2 kSettlePoint{-5000.0f, -5000.0f};
constexpr ui_core::Rect kSettleRect{{-5000.5f, -5000.5f}, {-4999.5f, -4999.5f}};

// Two frames with no areas: every button up, then a click on a widget no script has (so
// the remembered click never makes a double click across scripts), no pointer, no focus.
// The last script's areas miss these passes and come back as new. The press and release
// go in separate frames, as ImGui would otherwise keep the release queued for a later
// frame, and its queue would grow script after script. A script widget left over the point
// on a higher layer, or a modal still up, takes the press; the two frames then run again
// with nothing left, and a click missed then is a fault.
void settle(ui_core::Context& ctx) {
  ctx.memory().clear();
  ctx.close_open_popup();
  ctx.set_clipboard_text("");
  for (const ui_core::LayerId layer : moved_layers()) ctx.set_layer_transform(layer, {});
  moved_layers().clear();
  ui_core::FrameInput press;
  press.time = std::numeric_limits<double>::quiet_NaN();  // the context's last time again
  press.screen = ui_core::Rect{{0, 0}, {800, 600}};
  ui_core::FrameInput release = press;
  for (const ui_core::PointerButton b :
       {ui_core::PointerButton::Primary, ui_core::PointerButton::Secondary, ui_core::PointerButton::Middle})
    press.events.push_back(ui_core::PointerButtonEvent{kSettlePoint, b, false, {}});
  press.events.push_back(ui_core::PointerButtonEvent{kSettlePoint, ui_core::PointerButton::Primary, true, {}});
  release.events.push_back(ui_core::PointerButtonEvent{kSettlePoint, ui_core::PointerButton::Primary, false, {}});
  release.events.push_back(ui_core::PointerGoneEvent{});
  release.events.push_back(ui_core::WindowFocusEvent{true});
  const ui_core::Id settle_id = ui_core::Id::global("fuzz-settle");
  for (int round = 0; round < 2; ++round) {
    bool clicked = false;
    ctx.run_frame(press, [&](ui_core::Context& c) {
      (void)c.interact(kSettleRect, settle_id, ui_core::Sense{true, false, false});
    });
    ctx.run_frame(release, [&](ui_core::Context& c) {
      clicked = c.interact(kSettleRect, settle_id, ui_core::Sense{true, false, false}).clicked;
      if (const auto focused = c.focused()) c.surrender_focus(*focused);
    });
    if (clicked) return;
  }
  std::abort();
}

ui_core::Context& context_for(int max_passes, bool capture_painted) {
  struct Reused {
    std::unique_ptr<ui_core::Context> context;
    std::size_t fresh_atlas_bytes = 0;
  };
  static std::array<Reused, 4> contexts;
  Reused& slot = contexts[static_cast<std::size_t>((max_passes - 1) * 2 + (capture_painted ? 1 : 0))];
  // Glyphs of many scripts fill the atlas, which then grows and is sent whole on every reset.
  if (!slot.context || slot.context->atlas_bytes() > slot.fresh_atlas_bytes) {
    slot.context = std::make_unique<ui_core::Context>(
        ui_core::ContextOptions{.max_passes = max_passes, .capture_painted = capture_painted});
    slot.fresh_atlas_bytes = slot.context->atlas_bytes();
  }
  return *slot.context;
}

}  // namespace

// libFuzzer's entropic schedule keeps a frequency for every feature an input touches; one
// script touches tens of thousands (ImGui is instrumented too), and that bookkeeping took
// three quarters of the run. The plain schedule runs, unless the command line picks one.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args(*argv, *argv + *argc);
  static char plain[] = "-entropic=0";
  if (std::none_of(args.begin(), args.end(), [](const char* a) { return std::string_view(a).starts_with("-entropic="); }))
    args.insert(args.begin() + 1, plain);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size() - 1);
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in{{data, size}};
  const std::uint64_t failures_before = ui_core::imgui_check_failures();
  const int max_passes = 1 + (in.byte() & 1);
  const bool capture_painted = in.bit();
  ui_core::Context& ctx = context_for(max_passes, capture_painted);
  settle(ctx);
  double time = 0.0;
  for (int frame = 0; frame < 8 && !in.empty(); ++frame) {
    ui_core::FrameInput input;
    switch (in.byte() % 4) {
      case 0: time += 1.0 / 60.0; break;
      case 1: break;                                   // zero delta time
      case 2: time -= 1.0; break;                      // backwards
      default: time = static_cast<double>(in.number()); break;  // NaN, huge
    }
    input.time = time;
    input.screen = in.bit() ? in.rect() : ui_core::Rect{{0, 0}, {800, 600}};
    input.pixels_per_point = in.number();
    const int events = in.byte() % 8;
    for (int i = 0; i < events; ++i) input.events.push_back(event_of(in));
    const std::size_t script_at = in.at;
    ctx.run_frame(input, [&](ui_core::Context& c) {
      in.at = script_at;  // every pass runs the same script
      ui_core::Region root(c, ui_core::Id::global("root"), input.screen);
      widgets(in, c, root, 0);
    });
  }
  if (ui_core::imgui_check_failures() != failures_before) std::abort();
  return 0;
}
