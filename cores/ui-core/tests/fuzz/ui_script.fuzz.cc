// Hostile scripts against the ui-core API: frames with non-finite, huge and zero values,
// zero-sized screens and zero or backwards time steps, areas, modals, popups and scroll
// areas shown or skipped at random, resizable window areas with wild limits, textures with
// bad images and images of freed textures, window requests and zones, discards in any pass,
// shapes with wild geometry. Any failed ImGui check is a finding: it would mean ui-core let
// ImGui reach one.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>

#include "ui-core/area.hpp"
#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "ui-core/text_edit.hpp"
#include "ui-core/window_area.hpp"

namespace {

using namespace ui_core;

struct Bytes {
  std::span<const std::uint8_t> data;
  std::size_t at = 0;
  bool empty() const { return at >= data.size(); }
  std::uint8_t byte() { return at < data.size() ? data[at++] : 0; }
  float number() {
    switch (byte() % 12) {
      case 0: return std::numeric_limits<float>::quiet_NaN();
      case 1: return std::numeric_limits<float>::infinity();
      case 2: return -std::numeric_limits<float>::infinity();
      case 3: return 0.0f;
      case 4: return 1e30f;
      case 5: return -1e30f;
      case 6: return std::numeric_limits<float>::denorm_min();
      default: return static_cast<float>(static_cast<std::int16_t>(byte() | (byte() << 8))) / 8.0f;
    }
  }
  Vec2 vec() { return {number(), number()}; }
  Rect rect() { return {vec(), vec()}; }
  Color color() { return {byte(), byte(), byte(), byte()}; }
};

Key key_of(std::uint8_t b) { return static_cast<Key>(b % (static_cast<int>(Key::Slash) + 1)); }

void widgets(Bytes& in, Context& ctx, Region& r, int depth);

void one(Bytes& in, Context& ctx, Region& r, int depth) {
  const Id id = Id::global("fuzz").child(in.byte());
  switch (in.byte() % 18) {
    case 0: r.allocate(in.vec()); break;
    case 1: r.allocate_response(in.vec(), id, Sense::clicks_and_drags()); break;
    case 2: if (depth < 4) r.scope(Layout{static_cast<Direction>(in.byte() % 4), (in.byte() & 1) != 0, static_cast<Align>(in.byte() % 3), (in.byte() & 1) != 0}, [&](Region& c) { widgets(in, ctx, c, depth + 1); }); break;
    case 3: r.disable(); break;
    case 4: r.multiply_opacity(in.number()); break;
    case 5: r.set_clip_rect(in.rect()); break;
    case 6: {
      Painter p = r.painter();
      switch (in.byte() % 9) {
        case 0: p.rect_filled(in.rect(), Radii{in.byte(), in.byte(), in.byte(), in.byte()}, in.color()); break;
        case 1: p.rect_stroke(in.rect(), Radii::same(in.byte()), Stroke{in.number(), in.color()}, static_cast<StrokeKind>(in.byte() % 3)); break;
        case 2: p.circle_filled(in.vec(), in.number(), in.color()); break;
        case 3: p.line(in.vec(), in.vec(), Stroke{in.number(), in.color()}); break;
        case 4: {
          std::vector<Vec2> pts(in.byte() % 12);
          for (Vec2& v : pts) v = in.vec();
          p.path(pts, (in.byte() & 1) != 0, in.color(), Stroke{in.number(), in.color()});
          break;
        }
        case 5: p.shadow(in.rect(), Radii::same(in.byte()), Shadow{in.color(), static_cast<std::int8_t>(in.byte()), static_cast<std::int8_t>(in.byte()), in.byte(), in.byte()}); break;
        case 6: {
          std::vector<MeshVertex> v(in.byte() % 6);
          for (MeshVertex& m : v) m = {in.vec(), in.color()};
          std::vector<std::uint32_t> idx(in.byte() % 9);
          for (auto& i : idx) i = in.byte() % 8;
          p.mesh(v, idx);
          break;
        }
        case 7: {
          std::string t;
          for (int i = in.byte() % 12; i > 0; --i) t += static_cast<char>(in.byte());
          const FontId font{in.number(), FontFamily{static_cast<std::uint16_t>(in.byte() & 3)}};
          if (in.byte() & 1) p.text(in.vec(), ctx.layout_text(t, font, in.number()), in.color());
          else p.text(in.vec(), ctx.text_system().layout_elided(t, font, in.number(), in.byte() % 4).text, in.color());
          break;
        }
        default: {
          const ShapeSlot slot = p.reserve_slot();
          if (in.byte() & 1) p.fill_slot(slot, [&](Painter& q) { q.circle_filled(in.vec(), in.number(), in.color()); });
          break;
        }
      }
      break;
    }
    case 7: if (depth < 4) { AreaOptions o; o.order = static_cast<Order>(in.byte() % 4); o.position = in.vec(); if (in.byte() & 1) o.anchor = in.vec(); o.max_size = in.vec(); show_area(ctx, id, o, [&](Region& c) { widgets(in, ctx, c, depth + 1); }); } break;
    case 8: if (depth < 4) show_modal(ctx, id, [&](Region& c) { widgets(in, ctx, c, depth + 1); }); break;
    case 9: if (in.byte() & 1) ctx.open_popup(id); else ctx.close_popup(id); break;
    case 10: if (depth < 4) show_popup_below(ctx, id, in.rect(), [&](Region& c) { widgets(in, ctx, c, depth + 1); }); break;
    case 11: if (depth < 4) scroll_area(r, id, in.number(), [&](Region& c) { widgets(in, ctx, c, depth + 1); }); break;
    case 12: ctx.request_discard("fuzz"); break;
    case 13: ctx.consume_key(key_of(in.byte()), Modifiers{(in.byte() & 1) != 0, (in.byte() & 2) != 0, (in.byte() & 4) != 0}); break;
    case 14:
      if (in.byte() & 1) ctx.set_layer_transform(LayerId{static_cast<Order>(in.byte() % 4), id}, {in.vec(), in.number()});
      else hover_text(ctx, ctx.interact(in.rect(), id, Sense::clicks(), true, r.layer()), "tip");
      break;
    case 15:
      if (depth < 4) {
        WindowAreaOptions o;
        o.order = static_cast<Order>(in.byte() % 4);
        o.default_rect = in.rect();
        o.min_size = in.vec();
        o.max_size = in.vec();
        if (in.byte() & 1) o.bounds = in.rect();
        o.reset = (in.byte() & 1) != 0;
        o.edge = in.number();
        if (in.byte() & 1) set_window_rect(ctx, id, in.rect());
        show_window_area(ctx, id, o, [&](Region& c) { widgets(in, ctx, c, depth + 1); });
      }
      break;
    case 16: {
      TextureHandle t = ctx.create_texture("fuzz");
      std::vector<std::uint8_t> pixels(in.byte() % 64);
      t.set_image(static_cast<int>(static_cast<std::int8_t>(in.byte())), in.byte() % 5, pixels);
      r.painter().image(in.rect(), (in.byte() & 1) ? t.id() : in.byte(), in.color(), in.rect());
      ctx.mark_window_zone(in.rect(), static_cast<WindowZoneKind>(in.byte() % 2));
      ctx.request_window_command(static_cast<WindowCommand>(in.byte() % 4));
      (void)ctx.round_to_pixels(in.rect());
      break;
    }
    default:
      if (in.byte() & 8) {
        std::string edited(in.byte() % 6, static_cast<char>(in.byte()));
        text_edit(ctx, Painter(ctx, r.layer(), in.rect()), in.rect(), id, edited);
      }
      if (in.byte() & 1) ctx.memory().insert<float>(id, in.number());
      else (void)ctx.memory().take<float>(id);
      ctx.request_repaint_after(in.number());
      break;
  }
}

void widgets(Bytes& in, Context& ctx, Region& r, int depth) {
  const int n = in.byte() % 8;
  for (int i = 0; i < n && !in.empty(); ++i) one(in, ctx, r, depth);
}

Event event_of(Bytes& in) {
  switch (in.byte() % 9) {
    case 7: return SystemThemeEvent{static_cast<SystemTheme>(in.byte() % 3)};
    case 0: return KeyEvent{key_of(in.byte()), (in.byte() & 1) != 0, (in.byte() & 2) != 0, Modifiers{(in.byte() & 1) != 0, (in.byte() & 2) != 0, (in.byte() & 4) != 0}};
    case 1: return TextEvent{std::string(1, static_cast<char>(in.byte()))};
    case 2: return ImeEvent{static_cast<ImeEvent::Kind>(in.byte() % 4), "x"};
    case 3: return PointerMovedEvent{in.vec()};
    case 4: return PointerButtonEvent{in.vec(), static_cast<PointerButton>(in.byte() % 3), (in.byte() & 1) != 0, {}};
    case 5: return PointerGoneEvent{};
    case 6: return WheelEvent{in.vec(), {}};
    default: return WindowFocusEvent{(in.byte() & 1) != 0};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in{{data, size}};
  const std::uint64_t failures_before = imgui_check_failures();
  Context ctx(ContextOptions{.max_passes = 1 + (in.byte() & 1), .capture_painted = (in.byte() & 1) != 0});
  double time = 0.0;
  for (int frame = 0; frame < 16 && !in.empty(); ++frame) {
    FrameInput input;
    switch (in.byte() % 4) {
      case 0: time += 1.0 / 60.0; break;
      case 1: break;                                   // zero delta time
      case 2: time -= 1.0; break;                      // backwards
      default: time = static_cast<double>(in.number()); break;  // NaN, huge
    }
    input.time = time;
    input.screen = (in.byte() & 1) ? in.rect() : Rect{{0, 0}, {800, 600}};
    input.pixels_per_point = in.number();
    const int events = in.byte() % 8;
    for (int i = 0; i < events; ++i) input.events.push_back(event_of(in));
    const std::size_t script_at = in.at;
    ctx.run_frame(input, [&](Context& c) {
      in.at = script_at;  // every pass runs the same script
      Region root(c, Id::global("root"), input.screen);
      widgets(in, c, root, 0);
    });
  }
  if (imgui_check_failures() != failures_before) std::abort();
  return 0;
}
