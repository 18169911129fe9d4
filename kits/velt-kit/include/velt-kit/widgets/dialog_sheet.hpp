// The dialog sheet: the one surface every kit dialog is drawn on. A rounded card centred
// over a dimmed screen on the modal layer, with an optional titled header, a scrolling body
// and an optional footer band, an entrance, and the usual ways to ask for dismissal (close
// button, Escape, a click outside the card). The sheet reports dismissal; the caller closes
// the dialog by no longer showing it.
//
// Sizing: the card is fitted to the screen each frame; the footer's measured height is kept
// under the sheet id with "dk-footer-h" and used from the next pass on. An `instant` sheet
// asks for its first pass to be discarded, so it is measured and shown settled in the frame
// it first appears in.
//
// Memory (temporary, under the sheet id): "dk-footer-h", "dk-entrance", the area under
// "dialog" and the body's scroll offset under "dk-body-scroll". GUI thread only.
#pragma once

#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/motion.hpp"

namespace velt_kit {

// A borrowed callable: the sheet calls it within show_dialog_sheet only, so nothing is
// copied or allocated per frame.
template <class Sig>
class CallbackRef;
template <class R, class... A>
class CallbackRef<R(A...)> {
 public:
  CallbackRef() = default;
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, CallbackRef> && std::is_invocable_r_v<R, F&, A...>)
  CallbackRef(F&& f)  // NOLINT: implicit on purpose, like a function reference
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...); }) {}
  explicit operator bool() const { return call_ != nullptr; }
  R operator()(A... a) const { return call_(object_, std::forward<A>(a)...); }

 private:
  void* object_ = nullptr;
  R (*call_)(void*, A...) = nullptr;
};

struct SheetHeader {
  enum class Kind : std::uint8_t { none, titled };
  Kind kind = Kind::none;
  bool closable = true;
  IconId icon = 0;
  Tone tone = Tone::Neutral;
  std::string_view title{};
  std::string_view subtitle{};  // empty: none

  static SheetHeader none(bool closable) { return SheetHeader{Kind::none, closable, 0, Tone::Neutral, {}, {}}; }
  static SheetHeader titled(IconId icon, Tone tone, bool closable, std::string_view title, std::string_view subtitle) {
    return SheetHeader{Kind::titled, closable, icon, tone, title, subtitle};
  }
};

struct DialogSheet {
  std::optional<float> max_height{};  // a limit for the card's height
  SheetHeader header{};
  ui_core::Id id{};
  std::string_view close_hint = "Close";
  std::optional<ui_core::Id> shake_id{};
  float width = 520.0f;
  bool dismiss_on_outside_click = true;
  bool close_on_escape = true;
  bool instant = false;  // no entrance; measured and shown in its first frame
};

struct SheetOutcome {
  Rect card_rect;
  bool dismissed = false;
};

using SheetBody = CallbackRef<void(ui_core::Region&, const SheetMotion&)>;
using SheetFooter = CallbackRef<void(ui_core::Region&)>;

// The discard reason of an instant sheet's first pass.
inline constexpr std::string_view kSheetMeasureReason = "measure velt_kit::dialogs sheet before presenting workspace";
// The footer height assumed before one is measured, and its floor.
inline constexpr float kSheetFooterDefault = 58.0f;

// The card's width and height limit on a screen (its content rectangle).
struct SheetSize {
  float width = 0.0f;
  float height_limit = 0.0f;
};
SheetSize sheet_size(Rect screen, float width, std::optional<float> max_height);

// Call once per frame while the dialog is open; stop calling to close it. The body runs in
// the card's scroll area, the footer (when given) in the footer band's row.
SheetOutcome show_dialog_sheet(const DialogSheet& sheet, ui_core::Context& ctx, SheetBody body, SheetFooter footer = {});

// True when the backdrop took a primary click whose position lies outside the card (its
// edges count as inside); a click without any position counts as outside.
bool clicked_outside_sheet(const ui_core::Context& ctx, const ui_core::Response& backdrop, Rect card);

// The sheet's close button: a 28 x 28 ghost icon button; true when activated.
bool sheet_close_button(ui_core::Region& region, std::string_view close_hint);

// The kit dialogs' full-width 1-point separator in `border`.
void dialog_separator_ui(ui_core::Region& region, const Theme& theme);

// Small pieces the kit's dialogs share.
// The family of the emphasised (strong) text: the style's "Heading" family.
ui_core::FontFamily strong_font_family(const ui_core::Region& region);
// Vertical (or, in a row, horizontal) empty space.
void dialog_space(ui_core::Region& region, float amount);
// Lays the text out (wrapped at `wrap`, unbounded by default), allocates its size and paints
// it in `color`; returns where it went.
Rect dialog_text_ui(ui_core::Region& region, std::string_view text, ui_core::FontId font, Color color,
                    float wrap = std::numeric_limits<float>::infinity());

}  // namespace velt_kit
