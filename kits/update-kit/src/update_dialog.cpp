/*
 * Draws the update modal from a copy of the phase and collects what the user asks for.
 * show_update_dialog hands modal_ui two callbacks: the body draws the status block and the
 * preference row, the footer draws the buttons that fit the phase. Both append to the same action
 * list, and nothing here touches the update record, so a click takes effect only when the caller
 * applies the list. Status blocks share one id root, which lets update_dialog_block_id name a
 * block without drawing it. Text, icon and divider helpers reserve their space even when clipped
 * and skip only the painting.
 */
#include "update-kit/update_dialog.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui-core/region.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/texts/catalogue.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/callout.hpp"
#include "velt-kit/widgets/containers.hpp"
#include "velt-kit/widgets/modal.hpp"

namespace update_kit {

namespace {

namespace uc = update_core;

// Vertical gap between the body's blocks: status, divider and preference row.
constexpr float kBlockSpacing = 14.0f;
constexpr float kPanelMarginX = 14.0f;
constexpr float kPanelMarginY = 13.0f;
constexpr std::uint8_t kPanelRadius = 10;
// A minimum: the row grows when its content is taller.
constexpr float kPreferenceRowHeight = 28.0f;

// Parent of the block ids, derived from the dialog id so that two dialogs with different ids do
// not share blocks. The panel's inner region and update_dialog_block_id must both start from it.
ui_core::Id status_root(std::string_view dialog_id) { return ui_core::Id::global(dialog_id).child("uk-status"); }

// The emphasised face: the family of the theme's Heading text style.
ui_core::FontFamily strong_family(const ui_core::Region& region) {
  // Looked up by name in the region's style; a style without a "Heading" entry falls back to the
  // proportional family.
  for (const auto& s : velt_kit::region_style(region)->text_styles)
    if (s.name == "Heading") return s.font.family;
  return ui_core::FontFamily::proportional;
}

// The text is laid out first because its measured size is the space to allocate. The space is
// taken even if the text is not visible, so scrolling does not shift what follows.
void text(ui_core::Region& r, std::string_view s, float size, velt_kit::Color color, bool strong = false) {
  const ui_core::FontId font{size, strong ? strong_family(r) : ui_core::FontFamily::proportional};
  const auto laid = r.context().layout_text(s, font);
  const ui_core::Rect at = r.allocate(laid->size);
  if (velt_kit::widget_visible(r, at)) r.painter().text(at.min, laid, color);
}

void icon(ui_core::Region& r, std::uint8_t id, float size, velt_kit::Color color) {
  const ui_core::Rect at = r.allocate({size, size});
  if (velt_kit::widget_visible(r, at)) velt_kit::paint_icon(id, r.painter(), at, color);
}

// Records a block that does not record itself, for the widget record of the frame.
void record_block(ui_core::Region& body, ui_core::Id id, ui_core::Rect rect, std::string_view label,
                  std::string_view value) {
  // Senses hover only, so the recorded area does not ask for clicks. The label and value are what
  // the widget record then reports for the block.
  body.interact(rect, id, ui_core::Sense::hover());
  body.context().describe(id, ui_core::Role::label, label, value);
}

// The status panel: inner margins, rounded fill and a hairline, drawn behind its content.
template <class Fn>
ui_core::Rect panel(ui_core::Region& body, const velt_kit::Theme& theme, std::string_view dialog_id, Fn&& content) {
  velt_kit::Painter painter = body.painter();
  // The frame's height is known only after the content is laid out, yet it must lie behind it. The
  // slot reserved here keeps that earlier place in the paint order and is filled at the end.
  const ui_core::ShapeSlot slot = painter.reserve_slot();
  const ui_core::Rect avail = body.available_rect();
  // Keeps the inner region at least 1 wide in a very narrow body: its left edge is at min + 14 and
  // its right edge never lies below min + 15.
  const float right = std::max(avail.max.x - kPanelMarginX, avail.min.x + kPanelMarginX + 1.0f);
  // The height is practically unbounded, so the content decides it. The region takes the status
  // root as its id, the parent that update_dialog_block_id uses; the bars drawn inside rely on
  // this, as no record_block call is made for them.
  ui_core::Region inner =
      body.child(ui_core::Layout::top_down(),
                 ui_core::Rect{{avail.min.x + kPanelMarginX, avail.min.y + kPanelMarginY}, {right, avail.min.y + 1e5f}},
                 status_root(dialog_id));
  content(inner);
  // Spans the full width and adds the bottom margin below the content. With the top at 10 the
  // content starts at 23; if it ends at 43 the frame ends at 56. Empty content still leaves a
  // frame of 26, the two margins.
  const ui_core::Rect frame{
      avail.min, {avail.max.x, std::max(inner.used_rect().max.y, avail.min.y + kPanelMarginY) + kPanelMarginY}};
  painter.fill_slot(slot, [&](velt_kit::Painter& p) {
    p.rect_filled(frame, ui_core::Radii::same(kPanelRadius), theme.dark ? theme.surface : theme.background);
    velt_kit::paint_rect_stroke_radii(p, frame, ui_core::Radii::same(kPanelRadius), ui_core::Stroke{1.0f, theme.border},
                                      ui_core::StrokeKind::inside);
  });
  // The inner region is a child with its own rectangle, so the body has to be told about the whole
  // frame, margins included, before the next block is placed.
  body.allocate_rect(frame);
  return frame;
}

void bar(ui_core::Region& inner, std::string_view id, std::string_view label, std::optional<std::string_view> detail,
         std::optional<float> fraction, float height) {
  // An absent fraction means the amount is unknown and makes the bar busy; the 0 passed in its
  // place is just a filler. A fraction of 0 that is present gives an ordinary bar at its start.
  velt_kit::ProgressBar b = velt_kit::progress_bar_height(velt_kit::progress_bar(id, fraction.value_or(0.0f)), height);
  b.title = label;
  b.caption = detail;
  b.busy = !fraction.has_value();
  b.tone = velt_kit::Tone::Accent;
  velt_kit::progress_bar_ui(b, inner);
}

template <class Fn>
void row(ui_core::Region& inner, float spacing, Fn&& body) {
  inner.horizontal([&](ui_core::Region& r) {
    // Changes the horizontal gap only; the vertical one is kept from the region.
    r.set_spacing({spacing, r.spacing().y});
    body(r);
  });
}

void callout(ui_core::Region& body, std::string_view dialog_id, std::string_view key, velt_kit::Tone tone,
             std::string_view title, std::string_view message) {
  // Read before the callout is drawn, since drawing moves the available area down. Together with
  // the used bottom edge afterwards it gives the rectangle to record.
  const ui_core::Vec2 top = body.available_rect().min;
  const float right = body.available_rect().max.x;
  velt_kit::Callout c;
  c.title = title;
  c.message = message;
  c.close_hint = "Dismiss";
  c.id = ui_core::Id::global(key);
  c.tone = tone;
  // The message belongs to the phase and would return on the next frame, so the callout has no
  // close control; the dialog is closed as a whole.
  c.closable = false;
  velt_kit::callout_ui(c, body);
  record_block(body, update_dialog_block_id(dialog_id, key), ui_core::Rect{top, {right, body.used_rect().max.y}}, title,
               message);
}

// "1.4.0" becomes "v1.4.0".
std::string version_text(std::string_view version) { return std::string("v").append(version); }

void status_block(ui_core::Region& body, const velt_kit::Theme& theme, std::string_view dialog_id,
                  std::string_view version, const update_core::UpdatePhase& phase, const UpdateTexts& t) {
  const std::string running = version_text(version);
  // One branch per phase with something to show. Idle has none and draws nothing, which is why the
  // caller skips both block and divider for it. A phase type without a branch here would compile
  // and leave the block empty.
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, uc::PhaseChecking>) {
          // No detail and no fraction: the check has no measurable progress, so the bar is busy.
          panel(body, theme, dialog_id,
                [&](ui_core::Region& in) { bar(in, "uk-checking-bar", t.checking, std::nullopt, std::nullopt, 6.0f); });
        } else if constexpr (std::is_same_v<P, uc::PhaseUpToDate>) {
          const ui_core::Rect r = panel(body, theme, dialog_id, [&](ui_core::Region& in) {
            row(in, 10.0f, [&](ui_core::Region& rw) {
              icon(rw, 139, 17.0f, theme.success);
              text(rw, t.up_to_date, 13.5f, theme.text, true);
              velt_kit::tone_label_ui(rw, running, velt_kit::Tone::Success);
            });
          });
          record_block(body, update_dialog_block_id(dialog_id, "uk-up-to-date"), r, t.up_to_date, running);
        } else if constexpr (std::is_same_v<P, uc::PhaseAvailable>) {
          // Named strings, because the helpers take views and the panel's content runs while these
          // are still in scope.
          const std::string size = megabytes_text(p.release.size);
          const std::string next = version_text(p.release.version);
          // Two rows: the heading with the download size, then the running version, an icon and
          // the offered version.
          const ui_core::Rect r = panel(body, theme, dialog_id, [&](ui_core::Region& in) {
            in.set_spacing({in.spacing().x, 8.0f});
            row(in, 8.0f, [&](ui_core::Region& rw) {
              text(rw, t.new_version, 13.5f, theme.text, true);
              text(rw, size, 11.5f, theme.text_muted);
            });
            row(in, 8.0f, [&](ui_core::Region& rw) {
              velt_kit::tone_label_ui(rw, running, velt_kit::Tone::Neutral);
              icon(rw, 10, 13.0f, theme.text_muted);
              velt_kit::tone_label_ui(rw, next, velt_kit::Tone::Accent);
            });
          });
          record_block(body, update_dialog_block_id(dialog_id, "uk-available"), r, t.new_version, next);
        } else if constexpr (std::is_same_v<P, uc::PhaseDownloading>) {
          const std::string detail = progress_text(p.downloaded, p.total);
          panel(body, theme, dialog_id, [&](ui_core::Region& in) {
            // A total of 0 gives a fraction of 0 rather than none, so this bar stands at its start
            // instead of turning busy.
            bar(in, "uk-download-bar", t.downloading, detail, progress_fraction(p.downloaded, p.total), 7.0f);
          });
        } else if constexpr (std::is_same_v<P, uc::PhaseReady>) {
          // An error does not replace the panel: the staged installer is still there, and the
          // footer keeps its buttons for Ready with or without an error.
          if (p.error) {
            callout(body, dialog_id, "uk-ready-err", velt_kit::Tone::Danger, t.incomplete, *p.error);
          }
          const std::string next = version_text(p.release.version);
          const std::string size = megabytes_text(p.release.size);
          const ui_core::Rect r = panel(body, theme, dialog_id, [&](ui_core::Region& in) {
            row(in, 10.0f, [&](ui_core::Region& rw) {
              icon(rw, 139, 17.0f, theme.success);
              text(rw, t.new_version, 13.5f, theme.text, true);
              velt_kit::tone_label_ui(rw, next, velt_kit::Tone::Success);
              text(rw, size, 11.5f, theme.text_muted);
            });
          });
          record_block(body, update_dialog_block_id(dialog_id, "uk-ready"), r, t.new_version, next);
        } else if constexpr (std::is_same_v<P, uc::PhaseInstalling>) {
          panel(body, theme, dialog_id, [&](ui_core::Region& in) {
            bar(in, "uk-installing-bar", t.preparing, std::nullopt, std::nullopt, 6.0f);
          });
        } else if constexpr (std::is_same_v<P, uc::PhaseInstalled>) {
          callout(body, dialog_id, "uk-done-callout", velt_kit::Tone::Success, t.ready, {});
        } else if constexpr (std::is_same_v<P, uc::PhaseFailed>) {
          // The heading is the same text as for Incomplete; the tone and the failure's own message
          // tell the two apart.
          callout(body, dialog_id, "uk-error-callout", velt_kit::Tone::Danger, t.incomplete, p.message);
        } else if constexpr (std::is_same_v<P, uc::PhaseIncomplete>) {
          callout(body, dialog_id, "uk-incomplete-callout", velt_kit::Tone::Warning, t.incomplete, {});
        }
      },
      phase);
}

void divider(ui_core::Region& body, const velt_kit::Theme& theme) {
  const ui_core::Rect avail = body.available_rect();
  // The row is 1 high and the line runs through its middle: for a row at y 40 the stroke is
  // centred on 40.5 and covers 40 to 41 exactly.
  const ui_core::Rect at = body.allocate({avail.width(), 1.0f});
  if (velt_kit::widget_visible(body, at))
    velt_kit::paint_hline(body.painter(), at.min.x, at.max.x, at.min.y + 0.5f, ui_core::Stroke{1.0f, theme.border});
}

void preference_row(ui_core::Region& body, const velt_kit::Theme& theme, bool automatic, bool offered,
                    const UpdateTexts& t, std::vector<DialogAction>& actions) {
  const ui_core::Rect avail = body.available_rect();
  ui_core::Region r = body.child(ui_core::Layout::left_to_right(),
                                 ui_core::Rect{avail.min, {avail.max.x, avail.min.y + kPreferenceRowHeight}});
  // Comes before the icon, label and switch, so that all of them are drawn in the disabled region.
  if (!offered) r.disable();
  icon(r, 197, 15.0f, theme.accent_strong);
  text(r, t.auto_check, 13.0f, theme.text);
  // Takes what is left of the row after the label and lays out from the right, which puts the
  // switch at the right edge.
  ui_core::Region right = r.child(ui_core::Layout::right_to_left(), ui_core::Rect{r.cursor(), r.max_rect().max});
  // The toggle edits this copy. A difference afterwards means the user flipped it in this pass,
  // and only then is an action raised; the shown state follows once the caller has stored the new
  // value and passes it in.
  bool value = automatic;
  velt_kit::toggle_ui(velt_kit::Toggle{t.auto_check, &value, velt_kit::ControlSize::Default, false}, right);
  // Counts the switch into the row's used area, which the height below is taken from.
  r.allocate_rect(right.used_rect());
  // Built in place, here and for CheckNow: from a temporary variant g++ 12 reports the other
  // alternatives' strings as maybe uninitialised once the file shares a unit with the controller.
  if (value != automatic) actions.emplace_back(std::in_place_type<SetAutomatic>, value);
  // With the top at 100 the row ends at 128, or at 135 if the content reaches that far.
  body.allocate_rect(
      ui_core::Rect{avail.min, {avail.max.x, std::max(avail.min.y + kPreferenceRowHeight, r.used_rect().max.y)}});
}

bool clicked(ui_core::Region& r, const velt_kit::Button& b) {
  const ui_core::Response response = velt_kit::button_ui(b, r);
  velt_kit::keyboard_activated(r, response);
  return response.clicked;
}

// Without a leading icon the button keeps whatever its builder set, as the close button does.
velt_kit::Button sized(velt_kit::Button b, std::optional<std::uint8_t> leading) {
  b.size = velt_kit::ControlSize::Medium;
  if (leading) b.leading_icon = *leading;
  return b;
}

// Draws the buttons for the phase and returns whether the close button was clicked. Checking,
// Downloading, Installing and Installed match no branch, so they get the close button alone and no
// second job can be asked for while one runs.
bool footer(ui_core::Region& f, const update_core::UpdatePhase& phase, bool offered, const UpdateTexts& t,
            std::string_view close_label, std::vector<DialogAction>& actions) {
  bool closed = false;
  const auto* ready = std::get_if<uc::PhaseReady>(&phase);
  // The installer's button takes a row of its own: beside the other two it leaves the card.
  if (ready) {
    f.horizontal([&](ui_core::Region& r) {
      if (clicked(r, sized(velt_kit::button_ghost(t.show_installer), 50)))
        actions.push_back(RevealInstaller{ready->staged});
    });
  }
  f.horizontal([&](ui_core::Region& r) {
    r.set_spacing({8.0f, r.spacing().y});
    if (!offered) {
      // Only the close button: nothing here can update this build.
    } else if (std::holds_alternative<uc::PhaseIdle>(phase) || std::holds_alternative<uc::PhaseUpToDate>(phase) ||
               std::holds_alternative<uc::PhaseFailed>(phase) || std::holds_alternative<uc::PhaseIncomplete>(phase)) {
      if (clicked(r, sized(velt_kit::button_primary(t.check_for_updates), 93)))
        actions.emplace_back(std::in_place_type<CheckNow>);
    } else if (const auto* available = std::get_if<uc::PhaseAvailable>(&phase)) {
      if (clicked(r, sized(velt_kit::button_primary(t.download_update), 61)))
        actions.push_back(StartDownload{available->release});
    } else if (ready) {
      if (clicked(r, sized(velt_kit::button_primary(t.install_update), 61)))
        actions.push_back(StartInstall{ready->release, ready->staged});
    }
    // Outside the phase branches, so there is a way to close in each phase and in a build without
    // updates.
    if (clicked(r, sized(velt_kit::button_secondary(close_label), std::nullopt))) closed = true;
  });
  return closed;
}

}  // namespace

ui_core::Id update_dialog_block_id(std::string_view dialog_id, std::string_view key) {
  return status_root(dialog_id).child(key);
}

// A phase added or removed stops the build at the static_assert. Reordering keeps the count at ten
// and passes, so the cases must then be moved by hand.
PhaseHeader phase_header(const update_core::UpdatePhase& phase) {
  // The cases follow the phases' order in the variant.
  static_assert(std::variant_size_v<update_core::UpdatePhase> == 10);
  switch (phase.index()) {
    case 0: return {209, 1};  // Idle
    case 1: return {209, 1};  // Checking
    case 2: return {139, 2};  // UpToDate
    case 3: return {61, 1};   // Available
    case 4: return {61, 1};   // Downloading
    case 5: return {61, 1};   // Ready
    case 6: return {61, 1};   // Installing
    case 7: return {139, 2};  // Installed
    case 8: return {134, 4};  // Failed
    default: return {134, 3};  // Incomplete
  }
}

// 52,428,800 bytes give "52.4 MB" and anything below about 50,000 gives "0.0 MB". The largest
// 64-bit count needs 19 characters, well within the buffer.
std::string megabytes_text(std::uint64_t bytes) {
  char out[48];
  std::snprintf(out, sizeof out, "%.1f MB", static_cast<double>(bytes) / 1'000'000.0);
  return out;
}

// Both amounts share one unit at the end. Two of the largest counts take 38 characters, so the
// text is not cut.
std::string progress_text(std::uint64_t downloaded, std::uint64_t total) {
  char out[80];
  std::snprintf(out, sizeof out, "%.1f / %.1f MB", static_cast<double>(downloaded) / 1'000'000.0,
                static_cast<double>(total) / 1'000'000.0);
  return out;
}

float progress_fraction(std::uint64_t downloaded, std::uint64_t total) {
  if (total == 0) return 0.0f;
  // Divided as doubles, since integer division would give 0 until the end. 400,000 of 1,234,567
  // gives about 0.32; a count above the total, such as 1,300,000, is clamped to 1.
  const double f = static_cast<double>(downloaded) / static_cast<double>(total);
  return std::isfinite(f) ? static_cast<float>(std::clamp(f, 0.0, 1.0)) : 0.0f;
}

DialogResult show_update_dialog(ui_core::Context& ctx, std::string_view dialog_id, std::string_view version,
                                bool automatic, const update_core::UpdatePhase& phase, const UpdateTexts& texts,
                                bool offered) {
  const velt_kit::Catalog catalog = velt_kit::kit_catalog(ctx);
  const std::string_view close_label = velt_kit::catalog_text(catalog, "window.close");
  const std::string subtitle = version_text(version);
  // A build without updates gets the same header as Idle, whatever phase is passed in.
  const PhaseHeader header = offered ? phase_header(phase) : PhaseHeader{209, 1};

  velt_kit::Modal m = velt_kit::modal_width(velt_kit::modal(dialog_id, texts.title), 420.0f);
  m.subtitle = subtitle;
  m.close_label = close_label;
  m.icon = header.icon;
  m.tone = header.tone;

  DialogResult result;
  bool footer_closed = false;
  // The callbacks capture locals by reference, so `result` and `footer_closed` must outlive this
  // call. The actions end up in the order in which the modal runs the two callbacks.
  const velt_kit::ModalOutcome outcome = velt_kit::modal_ui(
      m, ctx,
      [&](ui_core::Region& body) {
        const velt_kit::Theme theme = velt_kit::theme_for_ui(body);
        body.set_spacing({body.spacing().x, kBlockSpacing});
        // The package notice takes the place of the status block, so the phase is not shown at all
        // in such a build.
        if (!offered) {
          callout(body, dialog_id, "uk-package-managed", velt_kit::Tone::Accent, texts.package_managed, {});
          divider(body, theme);
        } else if (!std::holds_alternative<uc::PhaseIdle>(phase)) {
          status_block(body, theme, dialog_id, version, phase, texts);
          divider(body, theme);
        }
        // Passing `offered && automatic` shows the switch as off without updates, even if the
        // stored preference is on. The row compares against this same value, so the difference
        // raises no action.
        preference_row(body, theme, offered && automatic, offered, texts, result.actions);
      },
      [&](ui_core::Region& f) { footer_closed = footer(f, phase, offered, texts, close_label, result.actions); });
  // Either way of closing counts. Actions raised in the same pass are returned with it and are not
  // dropped.
  result.closed = outcome.closed || footer_closed;
  return result;
}

}  // namespace update_kit
