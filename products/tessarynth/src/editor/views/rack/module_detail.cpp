/*
 * Lays out the drawer under a module card: a reserved place for the module's screen, a main grid
 * of controls, and folding sections for the remaining parameters. A control is addressed by its
 * index in the module's descriptor, and grids and sections are half-open ranges of those indices.
 * card_main_count says where the main grid stops and module_detail_sections divides what follows,
 * so the two must agree. The screen is not painted here; its rectangle is returned to the caller.
 * A separate step, run once a frame's controls are drawn, ends an edit gesture whose control was
 * not seen in that frame.
 */
#include "tessarynth/editor/views/rack/module_detail.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "tessarynth/editor/plugin_catalog.hpp"
#include "tessarynth/editor/views/panels/palette.hpp"
#include "tessarynth/editor/views/rack/detail_controls.hpp"
#include "ui-core/area.hpp"
#include "velt-kit/disclosure/disclosure.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth {

namespace {

constexpr float kCellGap = 4.0f;
// Grid cells: 72 by default, 92 for the wider modules, 126 for the room's sizes; three beside a
// 124-point column, or four in the width less 12, never narrower than 72.
constexpr float kDefaultCell = 72.0f, kWideCell = 92.0f, kRoomCell = 126.0f;
constexpr float kBesideColumn = 124.0f, kFourCellsInset = 12.0f;
// The drawer stacks its screen above the grid below these widths; stacked the screen is the
// drawer's width by 74, beside the grid 184 × 84, 12 from it.
constexpr float kStackBelowWide = 576.0f, kStackBelow = 420.0f;
constexpr float kStackedScreenHeight = 74.0f, kDetailScreenWidth = 184.0f, kDetailScreenHeight = 84.0f,
                kScreenToGrid = 12.0f;
constexpr float kBelowGrid = 3.0f, kAboveSections = 4.0f;
constexpr float kRevealMargin = 5.0f;  // an opened section is scrolled into view with this much beside it

// Finds a parameter's index by key, for use as a section boundary. Indices are held in 8 bits, so
// a module's parameter list has to stay below 256 entries.
std::uint8_t index_of(const tessarynth_engine::ModuleDescriptor& d, std::string_view key) {
  // The boundary keys are fixed members of the catalogue; a miss reads as the list's end.
  const std::optional<std::size_t> i = tessarynth_engine::find_parameter_spec(d, key);
  return static_cast<std::uint8_t>(i ? *i : d.params.size());
}

// A missing parameter gives NaN, which fails both >= and == tests, so the callers read it as
// switched off.
float value_or_nan(const tessarynth_engine::ModuleDescriptor& d, const tessarynth_engine::ModuleValues& v,
                   std::string_view key) {
  const std::optional<std::size_t> i = tessarynth_engine::find_parameter_spec(d, key);
  return i && *i < v.values.size() ? v.values[*i] : std::nanf("");
}

// Appends sections in drawing order. The count is not checked against the array, so a longer list
// needs room in DetailSections first. Titles are catalogue keys, translated when they are drawn.
struct Builder {
  DetailSections out;
  void add(std::string_view title, std::uint8_t start, std::uint8_t end) {
    out.sections[out.count++] = DetailSection{title, {{{start, end}, {}}}, 1};
  }
  // One title over two separate index ranges, for controls that belong together but are not
  // neighbours in the descriptor.
  void add2(std::string_view title, DetailRange a, DetailRange b) {
    out.sections[out.count++] = DetailSection{title, {{a, b}}, 2};
  }
};

// The smallest rectangle holding both. An empty one still counts with its corner, which
// show_module_detail uses to keep the starting point inside its result.
ui_core::Rect union_of(ui_core::Rect a, ui_core::Rect b) {
  return {{std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y)}, {std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y)}};
}

}  // namespace

// Picks the cell width for one range of controls; the key of the range's first parameter tells
// which range it is. Reordering parameters or moving a section boundary can therefore change cell
// sizes.
float grid_cell_width(tessarynth_engine::ModuleKind kind, std::string_view first_key, float W) noexcept {
  // Three cells beside a 124-point column, or four in the width less 12.
  const auto three = [W](float hi) { return std::clamp(std::isfinite(W) ? std::floor((W - kBesideColumn) / 3.0f) : kDefaultCell, kDefaultCell, hi); };
  // With an upper limit of 92, W = 340 gives floor(328 / 4) = 82. Four such cells and three gaps
  // of 4 take 340 exactly.
  const auto four = [W](float hi) { return std::clamp(std::isfinite(W) ? std::floor((W - kFourCellsInset) / 4.0f) : kDefaultCell, kDefaultCell, hi); };
  switch (kind) {
    case tessarynth_engine::ModuleKind::DynamicEq: return first_key == "rms_mix" ? three(kWideCell) : kWideCell;
    case tessarynth_engine::ModuleKind::Expander:
      if (first_key == "key_hp" || first_key == "peak_decay") return three(kWideCell);
      if (first_key == "threshold" || first_key == "hysteresis") return four(kWideCell);
      return kWideCell;
    case tessarynth_engine::ModuleKind::AcousticRoom: return first_key == "mix" ? kWideCell : four(kRoomCell);
    case tessarynth_engine::ModuleKind::StereoDetune: return four(kWideCell);
    default:
      return kDefaultCell;
  }
}

namespace {

// Bundles references for the length of one show_module_detail call; it must not be kept beyond it.
struct DetailFrame {
  const ModuleDetailInputs& in;
  const tessarynth_engine::ModuleDescriptor& descriptor;
  const tessarynth_engine::ModuleValues& values;  // with the enabled flag the drawer was given
};

// Gathers what one knob or selector needs. The index must lie within the descriptor's list.
ParameterControl control_for(const DetailFrame& f, std::uint8_t index) {
  const tessarynth_engine::ParameterSpec& spec = f.descriptor.params[index];
  // A value list shorter than the descriptor's shows the parameter's default for the missing
  // entries.
  const float plain = index < f.values.values.size() ? f.values.values[index] : spec.default_value;
  return ParameterControl{.kind = f.in.kind,
                          .index = index,
                          .spec = spec,
                          .plain = plain,
                          .active = control_is_active(f.descriptor, f.values, spec.key),
                          .language = f.in.language,
                          .ui_state = f.in.ui_state,
                          .requests = f.in.requests};
}

// The control grid over first..end: knob and chip cells in rows, then each selector on a
// row of its own. `skip` is a parameter already shown above the grid.
void show_parameter_grid(ui_core::Region& region, const DetailFrame& f, std::size_t first, std::size_t end,
                         std::optional<std::uint8_t> skip = std::nullopt) {
  const std::span<const tessarynth_engine::ParameterSpec> params = f.descriptor.params;
  end = std::min(end, params.size());
  // Also covers a section whose starting key was not found, since its start then equals the end of
  // the list.
  if (first >= end) return;
  // The partition holds indices into the whole parameter list, not offsets from `first`.
  const ControlPartition parts = partition_card_controls(params, first, end);
  // A plain index (-1: none) rather than the optional, which GCC 12 at -O3 reports as maybe
  // uninitialised once the lambda that passes it is inlined.
  const int skipped = skip ? int{*skip} : -1;
  const float W = region.available_rect().width();
  const float w = grid_cell_width(f.in.kind, params[first].key, W);
  // Never less than one cell, so a very narrow region still gets one knob per row.
  const float row_limit = std::max(W, w);

  const std::span<const std::uint8_t> cells = parts.knob_list();
  std::optional<float> bottom;  // of the last row drawn
  std::size_t i = 0;
  // Each pass measures how many cells fit, draws them, then moves on. The first cell is taken
  // whatever its width, so `n` is at least 1 and the loop ends.
  while (i < cells.size()) {
    // Cells of this row.
    std::size_t n = 0;
    float width = 0.0f;
    while (i + n < cells.size()) {
      // A skipped cell is counted in `n`, so the index moves past it, but adds no width and leaves
      // no hole in the row.
      if (int{cells[i + n]} == skipped) {
        ++n;
        continue;
      }
      const float cw = params[cells[i + n]].scale == tessarynth_engine::ScaleKind::Choice ? kChoiceCellWidth : w;
      const float next = width == 0.0f ? cw : width + kCellGap + cw;
      // An exact fit stays on the row. With 72-point cells and W = 300 the width runs 72, 148,
      // 224, 300; a fifth cell would need 376 and starts the next row.
      if (width > 0.0f && next > row_limit) break;
      width = next;
      ++n;
    }
    const ui_core::Rect row_rect =
        ui_core::Rect::from_min_size(region.cursor(), {std::max(W, 0.0f), kDetailCellHeight});
    ui_core::Region row = region.child(ui_core::Layout::left_to_right(ui_core::Align::min), row_rect);
    row.set_spacing({kCellGap, kCellGap});
    bool drawn = false;
    for (std::size_t k = i; k < i + n; ++k) {
      if (int{cells[k]} == skipped) continue;
      const ParameterControl c = control_for(f, cells[k]);
      if (c.spec.scale == tessarynth_engine::ScaleKind::Choice)
        show_choice_chips(row, c);
      else show_parameter_knob(row, c, w);
      drawn = true;
    }
    // A row made up of skipped cells takes no space.
    if (drawn) {
      region.allocate_rect(row.used_rect());
      bottom = row.used_rect().max.y;
    }
    i += n;
  }
  for (const std::uint8_t s : parts.selector_list()) {
    if (int{s} == skipped) continue;
    // 3 points under what the grid drew last, not the region's item spacing.
    const float top = bottom ? std::min(region.cursor().y, *bottom + kBelowGrid) : region.cursor().y;
    ui_core::Region wide =
        region.child(region.layout(), ui_core::Rect{{region.max_rect().min.x, top}, region.max_rect().max});
    show_parameter_choice(wide, control_for(f, s));
    region.allocate_rect(wide.used_rect());
    bottom = wide.used_rect().max.y;
  }
}

// Built from a global id and the module kind, not from the region, so the ids of a module's drawer
// and sections do not depend on where the card is drawn.
ui_core::Id detail_base(tessarynth_engine::ModuleKind kind) {
  static const ui_core::IdText kDetail("module-detail");
  static const ui_core::Id kBase = ui_core::Id::global("ty-module-detail");
  return kBase.child(kDetail, static_cast<std::int64_t>(kind));
}

void show_sections(ui_core::Region& region, const DetailFrame& f) {
  const DetailSections sections = module_detail_sections(f.in.kind, f.values, f.values.enabled);
  if (sections.count == 0) return;
  ui_core::Context& ctx = region.context();
  region.allocate({0.0f, kAboveSections});
  const ui_core::Id base = detail_base(f.in.kind);
  // The chorus shows this selector in an untitled section of its own, and Voice Timing begins at
  // the same index 6. Passing it as the one to skip keeps it out of the titled sections.
  const std::optional<std::uint8_t> engine = f.in.kind == tessarynth_engine::ModuleKind::Chorus
                                                 ? std::optional(index_of(f.descriptor, "engine"))
                                                 : std::nullopt;
  // A section is identified by its place among the titled ones and not by its title, so it stays
  // the same section when the title switches to a monitoring text. There are five salts, so a
  // module may have at most five titled sections.
  static constexpr std::string_view kSalts[] = {"section-0", "section-1", "section-2", "section-3", "section-4"};
  std::size_t titled = 0;
  for (const DetailSection& s : sections.list()) {
    // An untitled section is drawn straight into the drawer, with no header to fold it.
    if (s.title.empty()) {
      show_parameter_grid(region, f, s.ranges[0].start, s.ranges[0].end);
      continue;
    }
    const std::string_view salt = kSalts[titled++];
    ui_core::Region host = region.child(ui_core::Layout::top_down(), std::nullopt, base);
    host.set_spacing({host.spacing().x, 0.0f});
    velt_kit::Disclosure d = velt_kit::disclosure(salt, plugin_text(f.in.language, s.title));
    d = velt_kit::disclosure_framed(d, false);
    const auto shown = velt_kit::show_disclosure(d, host, [&](ui_core::Region& body) {
      body.set_spacing({body.spacing().x, kCellGap});
      // Each range is a grid of its own, with its own cell width and rows.
      for (std::uint8_t r = 0; r < s.range_count; ++r) show_parameter_grid(body, f, s.ranges[r].start, s.ranges[r].end, engine);
      return body.used_rect();
    });
    region.allocate_rect(host.used_rect());

    const ui_core::Id opened = base.child(salt).child("opened-frame");
    // Forgetting the frame on close makes the next opening count as new.
    if (!shown.open) {
      ctx.memory().remove<std::uint64_t>(opened);
      continue;
    }
    const std::uint64_t now = ctx.frame_number();
    // Stores the current frame number the first time the section is seen open and returns the
    // stored one afterwards.
    const std::uint64_t at = ctx.memory().update<std::uint64_t>(opened, now, [](std::uint64_t& v) { return v; });
    // Scrolls on the frame of opening and the one after it, when the difference is 0 or 1. Later
    // frames leave the scroll position to the user.
    if (now - at >= 2 || !f.in.scroll_area) continue;
    ui_core::Rect target = shown.header.rect;
    if (shown.body && !shown.body->empty()) target = union_of(target, *shown.body);
    target.min.x -= kRevealMargin;
    target.max.x += kRevealMargin;
    if (const std::optional<ui_core::Align> align = section_reveal_align(target, region.clip_rect()))
      ui_core::scroll_area_reveal(ctx, *f.in.scroll_area, target, *align);
  }
}

// An enabled module's controls in its own colour: the accent becomes the module's colour
// (made readable on the light theme's surfaces). Kept per module in the toolkit's memory and
// made again only when the theme changes, so a steady frame shares the same object.
struct TintCache {
  // The theme the tint was made from, compared by value.
  velt_kit::Theme base;
  // Compared as a pointer. Holding a share of it also keeps its address from being reused by a
  // different style, which would look unchanged.
  std::shared_ptr<const velt_kit::Style> style;
  std::shared_ptr<const velt_kit::ScopedTheme> scoped;
};

// Tags the region with a theme whose accents come from the module's colour. It has to run before
// the controls are drawn, and on a region that does not yet carry the tint, since the theme read
// here becomes the base.
void tint_for_module(ui_core::Region& region, tessarynth_engine::ModuleKind kind,
                     const tessarynth_engine::ModuleDescriptor& descriptor) {
  const velt_kit::RegionTheme current = velt_kit::region_theme(region);
  const ui_core::Id key = ui_core::Id::global("ty-grid-tint").child(static_cast<std::int64_t>(kind));
  std::shared_ptr<const velt_kit::ScopedTheme> scoped =
      region.context().memory().update<TintCache>(key, TintCache{}, [&](TintCache& c) {
        // Made again when there is none yet, the style object is another one, or the theme differs
        // in value.
        if (!c.scoped || c.style != current.style || !(c.base == current.theme)) {
          const ui_core::Color colour = parse_module_colour(descriptor.colour);
          velt_kit::Theme t = current.theme;
          // The dark theme takes the colour as it is. The strong accent below is adjusted for
          // contrast in both.
          t.accent = t.dark ? colour : ensure_contrast(colour, t.surface_raised);
          t.accent_strong = ensure_contrast(colour, t.surface);
          c.base = current.theme;
          c.style = current.style;
          // A new object replaces the old one instead of changing it, so a holder of the old one
          // keeps what it had.
          c.scoped = std::make_shared<const velt_kit::ScopedTheme>(velt_kit::ScopedTheme{t, current.style});
        }
        return c.scoped;
      });
  region.set_tag(velt_kit::kScopedThemeTag, std::move(scoped));
}

}  // namespace

// How many leading parameters the main grid shows. The first section in module_detail_sections
// starts at the same number, written out there, so change both together or controls go missing or
// appear twice. Kinds not listed show all their parameters and get no sections.
std::size_t card_main_count(tessarynth_engine::ModuleKind kind) noexcept {
  switch (kind) {
    case tessarynth_engine::ModuleKind::Comp: return 7;
    case tessarynth_engine::ModuleKind::Chorus: return 6;
    case tessarynth_engine::ModuleKind::Delay: return 6;
    case tessarynth_engine::ModuleKind::Reverb: return 7;
    case tessarynth_engine::ModuleKind::DynamicEq:
    case tessarynth_engine::ModuleKind::Expander:
    case tessarynth_engine::ModuleKind::AcousticRoom:
    case tessarynth_engine::ModuleKind::ResonanceSuppressor:
    case tessarynth_engine::ModuleKind::StereoDetune: return 4;
    default: return tessarynth_engine::module_descriptor(kind).params.size();
  }
}

float drawer_stack_threshold(tessarynth_engine::ModuleKind kind) noexcept {
  return kind == tessarynth_engine::ModuleKind::Expander || kind == tessarynth_engine::ModuleKind::StereoDetune
             ? kStackBelowWide
             : kStackBelow;
}

// Divides the parameters after the main grid into sections, as half-open index ranges. Some depend
// on current values, so the list is made anew on each draw.
DetailSections module_detail_sections(tessarynth_engine::ModuleKind kind, const tessarynth_engine::ModuleValues& values,
                                      bool enabled) noexcept {
  const tessarynth_engine::ModuleDescriptor& d = tessarynth_engine::module_descriptor(kind);
  const std::uint8_t n = static_cast<std::uint8_t>(card_main_count(kind));
  const std::uint8_t count = static_cast<std::uint8_t>(d.params.size());
  Builder b;
  if (n >= count) return b.out;
  const auto at = [&](std::string_view key) { return index_of(d, key); };
  switch (kind) {
    case tessarynth_engine::ModuleKind::Comp:
      b.add("Sidechain", 7, 12);
      b.add("Envelope & Stereo", 12, 18);
      break;
    case tessarynth_engine::ModuleKind::Chorus: {
      // The empty title marks a section without a header, here a single control. The other chorus
      // sections appear while "engine" is 0.5 or more.
      b.add("", 6, 7);
      const float engine = value_or_nan(d, values, "engine");
      if (engine >= 0.5f) {
        b.add("Voice Timing", 6, at("phase"));
        b.add("Modulation", at("phase"), at("lowcut"));
        b.add("Wet Return", at("lowcut"), count);
      }
      break;
    }
    case tessarynth_engine::ModuleKind::Delay: b.add("Echo Shaping", 6, 11); break;
    case tessarynth_engine::ModuleKind::Reverb: b.add("Tail Shaping", 7, 12); break;
    case tessarynth_engine::ModuleKind::DynamicEq:
      b.add("Dynamic Response", 4, at("rms_mix"));
      b.add("Sidechain", at("rms_mix"), count);
      break;
    case tessarynth_engine::ModuleKind::Expander: {
      b.add("Timing", 4, at("peak_decay"));
      // A bypassed module keeps the plain title even if its listen switch is on.
      const bool monitor = enabled && value_or_nan(d, values, "listen") >= 0.5f;
      b.add(monitor ? "Sidechain monitor on" : "Sidechain", at("peak_decay"), at("mix"));
      b.add("Parallel Mix", at("mix"), count);
      break;
    }
    case tessarynth_engine::ModuleKind::AcousticRoom:
      b.add("Reflections & Tail", 4, at("mod_rate"));
      b.add("Modulation", at("mod_rate"), at("bass_ratio"));
      b.add("Decay by Band", at("bass_ratio"), at("lowcut"));
      b.add("Wet Return", at("lowcut"), count);
      break;
    case tessarynth_engine::ModuleKind::ResonanceSuppressor: {
      b.add("Peak Tracking", 4, at("attack"));
      b.add("Timing", at("attack"), at("mix"));
      // Counts as on at exactly 1; any other value keeps the usual title.
      const bool monitor = enabled && value_or_nan(d, values, "difference") == 1.0f;
      b.add(monitor ? "Difference monitoring on" : "Blend & Listen", at("mix"), count);
      break;
    }
    case tessarynth_engine::ModuleKind::StereoDetune:
      b.add("Voice A", 4, at("delay_b"));
      b.add("Voice B", at("delay_b"), at("low_cut"));
      // The range from drift up to voice_input is left out here and shown under Motion & Onsets
      // below, so the two sections together cover everything from low_cut to the end once.
      b.add2("Wet Tone", {at("low_cut"), at("drift")}, {at("voice_input"), count});
      b.add("Motion & Onsets", at("drift"), at("voice_input"));
      break;
    default:
      b.add("Shaping", n, count);
      break;
  }
  return b.out;
}

// Says how to scroll so that the target shows, or nothing when it already fits vertically. For a
// clip from 100 to 400, a target at 350 to 450 is aligned to the bottom. One at 350 to 700 is
// taller than the clip, so its top is aligned and the header stays in view.
std::optional<ui_core::Align> section_reveal_align(ui_core::Rect target, ui_core::Rect clip) noexcept {
  if (target.min.y < clip.min.y) return ui_core::Align::min;
  if (target.max.y > clip.max.y) return target.height() > clip.height() ? ui_core::Align::min : ui_core::Align::max;
  return std::nullopt;
}

ModuleDetailShown show_module_detail(ui_core::Region& region, const ModuleDetailInputs& in) {
  // A kind outside the catalogue has no controls to draw or edit.
  if (tessarynth_engine::kind_index(in.kind) >= tessarynth_engine::kModuleCount) {
    // An empty rectangle at the cursor for both results, with nothing allocated.
    const ui_core::Rect at = ui_core::Rect::from_min_size(region.cursor(), {0.0f, 0.0f});
    return {at, at};
  }
  const tessarynth_engine::ModuleDescriptor& descriptor = tessarynth_engine::module_descriptor(in.kind);
  // A copy, so the enabled flag given for the drawer can replace the one in the values. The frame
  // below refers to this copy.
  tessarynth_engine::ModuleValues values = in.values;
  values.enabled = in.enabled;
  const DetailFrame f{in, descriptor, values};
  const std::size_t main = card_main_count(in.kind);
  const float W = region.available_rect().width();
  // Taken before anything is allocated, so it marks the drawer's top left corner.
  const ui_core::Rect start = ui_core::Rect::from_min_size(region.cursor(), {0.0f, 0.0f});

  ui_core::Region drawer = region.child(ui_core::Layout::top_down(), std::nullopt, detail_base(in.kind).child("drawer"));
  // A bypassed module keeps the surrounding theme's accent.
  if (in.enabled) tint_for_module(drawer, in.kind, descriptor);
  ui_core::Rect screen;
  // Negated so that a NaN width also takes the stacked layout. At 500 wide the expander stacks
  // (below 576) while the delay does not; its grid gets 500 - 184 - 12 = 304, room for four
  // 72-point knobs.
  if (!(W >= drawer_stack_threshold(in.kind))) {
    screen = drawer.allocate({std::max(W, 0.0f), kStackedScreenHeight});
    show_parameter_grid(drawer, f, 0, main);
  } else {
    ui_core::Region row = drawer.child(ui_core::Layout::left_to_right(ui_core::Align::min));
    row.set_spacing({kScreenToGrid, row.spacing().y});
    // Space is reserved here and left empty; the caller paints the screen into it.
    screen = row.allocate({kDetailScreenWidth, kDetailScreenHeight});
    ui_core::Region grid = row.child(ui_core::Layout::top_down());
    grid.set_spacing({kCellGap, kCellGap});
    show_parameter_grid(grid, f, 0, main);
    // Sizes are passed outward step by step, grid to row to drawer, so the sections below start
    // under the taller of screen and grid.
    row.allocate_rect(grid.used_rect());
    drawer.allocate_rect(row.used_rect());
  }
  show_sections(drawer, f);
  region.allocate_rect(drawer.used_rect());
  return {screen, union_of(drawer.used_rect(), start)};
}

// Ends a gesture whose control was not drawn this frame, for example because its drawer was closed
// in mid-drag. Call it after the frame's controls have been drawn; earlier, a gesture still in
// progress would look vanished.
void end_vanished_gestures(std::uint64_t frame, EditorUiState& ui_state, std::vector<EditRequest>& requests) {
  if (ui_state.gesture_module == kNoModule || ui_state.gesture_seen_frame == frame) return;
  // Values above kNoModule stand for a gesture that was noted but not begun, so it is cleared
  // without a request.
  if (ui_state.gesture_module > kNoModule) {  // never begun: nothing to end
    ui_state.gesture_module = kNoModule;
    return;
  }
  requests.push_back(request::EndGesture{tessarynth_engine::parameter_address(
      static_cast<tessarynth_engine::ModuleKind>(ui_state.gesture_module), ui_state.gesture_parameter)});
  // Cleared after the request is queued, so the end is sent once and not again on the next frame.
  ui_state.gesture_module = kNoModule;
}

}  // namespace tessarynth
