// A collapsible section: a full-width header (rotating chevron, optional icon, title and a
// right-aligned summary) over a body the caller draws only while the section is open. The
// framed style sits on a card; the plain style is a bare header with an indented body.
//
// The open flag is the only state: a bool in the context's memory under the region's id
// combined with the id salt, written only once the section differs from its default or has
// been toggled. The chevron turns over 0.2 s (id + "anim"); the body shows or hides at once.
// GUI thread only.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "ui-core/region.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/theme.hpp"

namespace velt_kit {

struct Disclosure {
  std::optional<std::string_view> summary{};
  std::string_view title{};
  std::string_view id_salt{};
  std::optional<IconId> icon{};
  bool default_open = false;
  bool framed = true;
};

// Closed by default, framed, no summary or icon.
Disclosure disclosure(std::string_view id_salt, std::string_view title);
Disclosure disclosure_summary(Disclosure d, std::string_view summary);
Disclosure disclosure_icon(Disclosure d, IconId icon);
Disclosure disclosure_default_open(Disclosure d, bool open);
Disclosure disclosure_framed(Disclosure d, bool framed);

// What showing gives: the header's response (changed when toggled this frame), whether the
// section is open after this frame, and the body's result when the body ran.
template <class R>
struct DisclosureShown {
  ui_core::Response header;
  bool open = false;
  std::optional<R> body;
};

// Header heights: 32, or 36 with comfortable density.
float disclosure_header_height(const Theme& theme);

// The chevron alone: (-2,-4), (2.2,0), (-2,4) turned clockwise by clamp(open, 0, 1) x 90
// degrees about `center`, 1.5 wide (0 for a transparent colour). Closed points right, open
// points down.
void paint_disclosure_chevron(Painter painter, Vec2 center, float open, Color color);

namespace disclosure_detail {
struct Frame {
  ui_core::Region outer;
  std::optional<ui_core::Region> body;
  ui_core::Response header;
  ui_core::Id id;
  ui_core::ShapeSlot fill_slot;
  Theme theme;
  bool open = false;
  bool activated = false;
};
Frame begin(ui_core::Region& region, const Disclosure& d);
void end(ui_core::Region& region, const Disclosure& d, Frame& f);
}  // namespace disclosure_detail

// Reads the open flag, draws the header and, while open, body(body_region); stores the flag.
template <class Fn>
auto show_disclosure(const Disclosure& d, ui_core::Region& region, Fn&& body) {
  using Raw = decltype(body(std::declval<ui_core::Region&>()));
  using R = std::conditional_t<std::is_void_v<Raw>, std::monostate, Raw>;
  disclosure_detail::Frame f = disclosure_detail::begin(region, d);
  DisclosureShown<R> out;
  if (f.body) {
    if constexpr (std::is_void_v<Raw>) {
      body(*f.body);
      out.body = std::monostate{};
    } else {
      out.body = body(*f.body);
    }
  }
  disclosure_detail::end(region, d, f);
  out.header = f.header;
  out.open = f.open;
  return out;
}

}  // namespace velt_kit
