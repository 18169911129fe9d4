// Studio widgets in a windowless frame for the tests: a theme installed, a root region over
// `root`, the shapes and texts of the kept pass captured.
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

#include "ui-core/region.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/theme/theme.hpp"

namespace studio_test {

struct Scene {
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  velt_kit::Theme theme = velt_kit::theme_dark_defaults();
  ui_core::Rect root{{0, 0}, {800, 600}};

  template <class Fn>
  const ui_core::FrameOutput& frame(Fn&& body) {
    return h.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(theme, ctx);
      ui_core::Region region(ctx, ui_core::Id::global("root"), root);
      body(region);
    });
  }

  // The shapes of `kind`, and of those the ones stroked `width` wide.
  std::vector<ui_core::ShapeRecord> shapes(ui_core::ShapeKind kind) const {
    std::vector<ui_core::ShapeRecord> out;
    for (const auto& s : h.last().shapes)
      if (s.kind == kind) out.push_back(s);
    return out;
  }
  std::vector<ui_core::ShapeRecord> strokes(ui_core::ShapeKind kind, float width) const {
    std::vector<ui_core::ShapeRecord> out;
    for (const auto& s : shapes(kind))
      if (s.stroke_width == width) out.push_back(s);
    return out;
  }
  const ui_core::TextRecord* text(std::string_view t) const {
    for (const auto& r : h.last().texts)
      if (r.text == t) return &r;
    return nullptr;
  }
  bool has_text(std::string_view t) const { return text(t) != nullptr; }
};

// Whether a press of `key` is still among the frame's events.
inline bool key_left(const ui_core::Context& ctx, ui_core::Key key) {
  const auto events = ctx.events();
  return std::any_of(events.begin(), events.end(), [&](const ui_core::Event& e) {
    const auto* k = std::get_if<ui_core::KeyEvent>(&e);
    return k && k->pressed && k->key == key;
  });
}

}  // namespace studio_test
