// Runs under a CTest Xvfb fixture (Mesa's software GL): pictures of the kit's widgets drawn
// by the shell's GL3 renderer match their committed PNGs. Buttons in five kinds, four sizes
// and six states (rest, hover, pressed, focused, selected, disabled) in both themes; fields
// and containers in English, Japanese and Russian (the kit's fonts installed); a modal.
// UI_PICTURES_UPDATE=1 writes the pictures instead (look at them before committing).
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "font-core/install_fonts.hpp"
#include "ui-core/area.hpp"
#include "ui-core/region.hpp"
#include "ui-harness/harness.hpp"
#include "ui-sdl-shell/shell.hpp"
#include "velt-kit/hosted/hosted_window.hpp"
#include "velt-kit/texts/catalogue.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/texts/texts.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/containers.hpp"
#include "velt-kit/widgets/fields.hpp"
#include "velt-kit/widgets/modal.hpp"
#include "display_pictures.hpp"
#include "kit_pictures.hpp"

namespace widget_pictures_test {

namespace fs = std::filesystem;

// A windowless context whose frames the shell's renderer draws and reads back.
struct WidgetCanvas {
  // The shell may arrive null when it could not be opened, so each test asserts canvas.shell
  // before the first call to frame, which dereferences it.
  WidgetCanvas(int width, int height, std::unique_ptr<ui_sdl_shell::Shell> s, ui_core::Color c)
      : w(width), h(height), shell(std::move(s)), clear(c) {}
  // Size in pixels for both drawing and reading back; the tests open the shell with the same two
  // numbers.
  int w, h;
  std::unique_ptr<ui_sdl_shell::Shell> shell;
  // paint_output must be on: frame() passes out.painted straight to the renderer.
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  ui_core::Color clear;

  // Runs one toolkit frame, draws it at one pixel per point and returns the pixels, four bytes
  // each. The atlas upload comes before the render because the painted output may use glyphs that
  // were added in this very frame. Only the atlas is uploaded here; a ui that also produces
  // texture_updates needs its own loop, as in HostedPictures.
  std::vector<std::uint8_t> frame(const std::function<void(ui_core::Context&)>& ui) {
    const ui_core::FrameOutput& out = harness.frame(ui);
    if (out.atlas_update) shell->renderer().upload(*out.atlas_update);
    shell->renderer().render(out.painted, 1.0f, w, h, clear);
    return shell->renderer().read_pixels(w, h);
  }
};

// ---- buttons: rows kind x size, columns state ----

constexpr int kStates = 6;  // rest, hover, pressed, focused, selected, disabled
constexpr float kCellW = 150, kCellH = 44, kMargin = 8;
// Indexed by the size loop in ButtonSheet, which also gives index 2 a leading icon and index 3 the
// Success tone, so reordering this list changes which size shows them.
const velt_kit::ControlSize kSizes[] = {velt_kit::ControlSize::Small, velt_kit::ControlSize::Medium,
                                        velt_kit::ControlSize::Large, velt_kit::ControlSize::Default};
// The kind index picks the label here and is also cast to ButtonKind, so the names have to follow
// the order of that enum.
const char* kKindNames[] = {"Primary", "Secondary", "Ghost", "Tinted", "Danger"};

// Cell of the button grid, in points. Row 5 (kind 1, size 1) in state 2 starts at x = 8 + 150 * 2
// = 308 and y = 8 + 44 * 5 = 228 and ends at (458, 272). The sheet lays its buttons out with this
// and the test cuts its pictures with it, so both agree on the borders.
ui_core::Rect cell_rect(int row, int state) {
  const float x = kMargin + kCellW * static_cast<float>(state);
  const float y = kMargin + kCellH * static_cast<float>(row);
  return {{x, y}, {x + kCellW, y + kCellH}};
}

// Draws all 120 buttons in one frame and records where each one landed. Rest, selected and
// disabled are set through the button or its region; hover, pressed and focused need real input,
// which the test sends using the recorded rectangles and ids.
struct ButtonSheet {
  velt_kit::Theme theme;
  // One entry per cell at row * kStates + state, with 20 rows from 5 kinds times 4 sizes. Every
  // frame overwrites both lists.
  std::vector<ui_core::Id> ids = std::vector<ui_core::Id>(20 * kStates);
  std::vector<ui_core::Rect> rects = std::vector<ui_core::Rect>(20 * kStates);
  // When set, the button with this id is asked to take the focus at the end of the next frame.
  std::optional<ui_core::Id> focus;

  void operator()(ui_core::Context& ctx) {
    velt_kit::install_theme(theme, ctx);
    const ui_core::Rect screen = ctx.screen_rect();
    // Painted before the cells so that it lies beneath the buttons.
    ui_core::Painter(ctx, ui_core::LayerId{}, screen).rect_filled(screen, ui_core::Radii{}, theme.background);
    for (int kind = 0; kind < 5; ++kind)
      for (int size = 0; size < 4; ++size)
        for (int state = 0; state < kStates; ++state) {
          const int row = kind * 4 + size;
          // The id comes from the cell's index and so stays the same from frame to frame; the
          // focus request relies on that, since it uses an id recorded in an earlier frame.
          ui_core::Region cell(ctx, ui_core::Id::global("cell").child(row * kStates + state), cell_rect(row, state),
                               ui_core::Layout::top_down());
          // The region is disabled before the button is added to it, so the button is built in an
          // already disabled cell.
          if (state == 5) cell.disable();
          // The secondary button is only a starting value: its kind and size are replaced just
          // below.
          velt_kit::Button b = velt_kit::button_secondary(kKindNames[kind]);
          b.kind = static_cast<velt_kit::ButtonKind>(kind);
          b.size = kSizes[size];
          b.selected = state == 4;
          if (size == 2) b.leading_icon = 61;
          if (size == 3) b.tone = velt_kit::Tone::Success;
          const ui_core::Response r = button_ui(b, cell);
          ids[static_cast<std::size_t>(row * kStates + state)] = r.id;
          rects[static_cast<std::size_t>(row * kStates + state)] = r.rect;
        }
    // This comes after all the buttons have run, so the test draws one more frame before it takes
    // the focused picture.
    if (focus) ctx.request_focus(*focus);
  }
};

// Copies one cell between two frames of the same size. Here w is the row length in pixels, and the
// cell must lie inside both buffers, as nothing is checked. The right and bottom edges are
// excluded. With w = 916, the cell at (158, 8) starts at byte (8 * 916 + 158) * 4 = 29944.
void paste_cell(std::vector<std::uint8_t>& into, const std::vector<std::uint8_t>& from, int w, ui_core::Rect cell) {
  for (int y = static_cast<int>(cell.min.y); y < static_cast<int>(cell.max.y); ++y)
    for (int x = static_cast<int>(cell.min.x); x < static_cast<int>(cell.max.x); ++x)
      for (int c = 0; c < 4; ++c) {
        const auto i = static_cast<std::size_t>((y * w + x) * 4 + c);
        into[i] = from[i];
      }
}

class ButtonPictures : public ::testing::TestWithParam<bool> {};

// Builds one picture out of many frames. A frame without input supplies the rest, selected and
// disabled columns; then, for each row, the hover, pressed and focused cells are pasted in from
// frames drawn with that input, because one pointer and one focus cannot show all rows at once.
TEST_P(ButtonPictures, MatchTheirPicture) {
  if (!display_pictures::use_fixture_display()) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  const bool dark = GetParam();
  // 8 * 2 + 150 * 6 = 916 pixels wide and, below, 8 * 2 + 44 * 20 = 896 high.
  const int w = static_cast<int>(kMargin * 2 + kCellW * kStates);
  const int h = static_cast<int>(kMargin * 2 + kCellH * 20);
  WidgetCanvas canvas(w, h, kit_pictures::open_shell("buttons", w, h), ui_core::Color{});
  ASSERT_TRUE(canvas.shell);
  ButtonSheet sheet;
  sheet.theme = dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults();
  sheet.theme.reduced_motion = true;  // every state at once
  // The canvas was made with a default colour because the theme was not chosen yet.
  canvas.clear = sheet.theme.background;
  // The lambda refers to the sheet instead of handing it over as the callable: std::function would
  // store a copy, and the ids and rectangles recorded in that copy would never reach this test.
  auto ui = [&](ui_core::Context& ctx) { sheet(ctx); };
  // The pixels of this first frame are dropped; it has already filled sheet.rects and sheet.ids
  // when the second one is drawn as the base picture.
  canvas.frame(ui);
  std::vector<std::uint8_t> picture = canvas.frame(ui);
  for (int row = 0; row < 20; ++row) {
    const auto at = [&](int state) { return static_cast<std::size_t>(row * kStates + state); };
    // Taken by value, since the next frame writes sheet.rects again.
    const ui_core::Vec2 hover = sheet.rects[at(1)].center();
    canvas.harness.move_to(hover);
    paste_cell(picture, canvas.frame(ui), w, cell_rect(row, 1));
    const ui_core::Vec2 press = sheet.rects[at(2)].center();
    // The button is not released until its cell has been copied, so the frame shows it held down.
    canvas.harness.move_to(press).press(press);
    paste_cell(picture, canvas.frame(ui), w, cell_rect(row, 2));
    // The pointer is let go and then removed, so that no hover or press is left over while the
    // focused cell is drawn.
    canvas.harness.release(press).event(ui_core::PointerGoneEvent{});
    // Focus takes two frames: the first makes the request, the second is the one copied. Clearing
    // the request in between keeps later frames from asking again.
    sheet.focus = sheet.ids[at(3)];
    canvas.frame(ui);
    sheet.focus.reset();
    // Only this one cell is copied, so whatever the input changed elsewhere on the sheet does not
    // reach the picture.
    paste_cell(picture, canvas.frame(ui), w, cell_rect(row, 3));
  }
  kit_pictures::check_picture(dark ? "buttons-dark.png" : "buttons-light.png", picture, w, h);
}

INSTANTIATE_TEST_SUITE_P(Themes, ButtonPictures, ::testing::Values(true, false),
                         [](const auto& param_info) { return param_info.param ? std::string("dark") : std::string("light"); });

// ---- fields and containers in a language ----

struct FieldsSheet {
  // Has no default: the test sets it before the first frame.
  velt_kit::Language language;
  // The values the widgets edit live in the sheet, not in the call, so they last from frame to
  // frame. query stays empty to show the placeholder, while typed is filled in by the test.
  std::string query = "";
  std::string typed;
  std::string popup_query;
  // chosen is the "menu.edit" item, and segment is the dark one. prompt points past the end of the
  // empty list it is used with, so it matches no item.
  std::size_t chosen = 1, prompt = 9, segment = 1;
  bool snap = true, grid = false;
  float split = 300;

  void operator()(ui_core::Context& ctx) {
    velt_kit::Theme theme = velt_kit::theme_dark_defaults();
    theme.reduced_motion = true;  // still pictures: no sheen, no moving busy segment
    velt_kit::install_theme(theme, ctx);
    // The language is stored before the catalogue is taken from the same context, so that the
    // texts below follow it.
    velt_kit::store_active_language(ctx, language);
    const velt_kit::Catalog cat = velt_kit::kit_catalog(ctx);
    auto t = [&](std::string_view key) { return velt_kit::catalog_text(cat, key); };
    const ui_core::Rect screen = ctx.screen_rect();
    ui_core::Painter(ctx, ui_core::LayerId{}, screen).rect_filled(screen, ui_core::Radii{}, theme.background);
    // Inset by 8 points on every side: on the 900 x 560 screen the content runs from (8, 8) to
    // (892, 552).
    ui_core::Region root(ctx, ui_core::Id::global("fields"), {{8, 8}, {screen.max.x - 8, screen.max.y - 8}});
    root.set_spacing({10, 10});
    velt_kit::split_pane_show(
        velt_kit::split_pane("sheet-split", velt_kit::SplitOrientation::Left), root, split,
        [&](ui_core::Region& left) {
          left.set_spacing({8, 2});
          // The four menu items each show something different: a plain shortcut, a disabled item
          // with a two-modifier shortcut, a check mark and the danger look.
          velt_kit::MenuItem undo = velt_kit::menu_item(t("action.undo"));
          undo.shortcut = velt_kit::KeyboardShortcut{{.ctrl = true}, velt_kit::ShortcutKey::Z};
          velt_kit::menu_item_ui(undo, left);
          velt_kit::MenuItem redo = velt_kit::menu_item(t("action.redo"));
          redo.shortcut = velt_kit::KeyboardShortcut{{.ctrl = true, .shift = true}, velt_kit::ShortcutKey::Z};
          redo.enabled = false;
          menu_item_ui(redo, left);
          velt_kit::MenuItem copy = velt_kit::menu_item(t("action.copy"));
          copy.checked = true;
          menu_item_ui(copy, left);
          velt_kit::MenuItem cut = velt_kit::menu_item(t("action.cut"));
          cut.danger = true;
          menu_item_ui(cut, left);
          left.allocate({0, 10});
          velt_kit::toggle_ui(velt_kit::Toggle{t("roll.snap"), &snap, velt_kit::ControlSize::Default, true}, left);
          velt_kit::toggle_ui(velt_kit::Toggle{t("roll.show_beats"), &grid, velt_kit::ControlSize::Default, true},
                              left);
        },
        [&](ui_core::Region& right) {
          // Starts 16 points in from the left edge of the pane, which keeps the column clear of
          // the divider.
          ui_core::Region col(ctx, ui_core::Id::global("col"),
                              {right.max_rect().min + ui_core::Vec2{16, 0}, right.max_rect().max});
          col.set_spacing({10, 12});
          velt_kit::SearchField empty;
          empty.width = 320;
          empty.id_salt = "empty";
          empty.text = &query;
          empty.placeholder = t("search.placeholder");
          empty.clear_label = t("search.clear");
          empty.key_hint = "Ctrl+F";
          velt_kit::search_field_ui(empty, col);
          // The copy carries over the salt and the text pointer of the empty field. Both must be
          // replaced, or the two fields would share one identity and edit the same string.
          velt_kit::SearchField filled = empty;
          filled.id_salt = "filled";
          filled.text = &typed;
          search_field_ui(filled, col);
          // Index 1 is the item that the test looks up by its label to open the popup; changing
          // the order here means changing chosen too.
          const std::vector<velt_kit::SelectItem> items{
              {std::nullopt, t("menu.file"), 2, true},
              {t("appearance.system_hint"), t("menu.edit"), std::nullopt, true},
              {std::nullopt, t("menu.help"), std::nullopt, false}};
          col.horizontal([&](ui_core::Region& row) {
            velt_kit::Select s;
            s.id_salt = "prompt";
            // An empty list, so this select has nothing to show as chosen.
            velt_kit::select_ui(s, row, prompt, std::span<const velt_kit::SelectItem>{});
            velt_kit::Select c;
            c.id_salt = "chosen";
            c.search = velt_kit::SelectSearch{&popup_query, t("search.placeholder")};
            select_ui(c, row, chosen, items);
          });
          col.allocate({0, 150});  // room for the open popup
          const std::vector<velt_kit::Segment> segs{{t("appearance.light"), 230, true},
                                                    {t("appearance.dark"), 230, true},
                                                    {t("appearance.system"), 230, true}};
          velt_kit::segmented_control_ui(velt_kit::SegmentedControl{.id = "appearance"}, col, segment, segs);
          col.horizontal([&](ui_core::Region& row) {
            velt_kit::button_ui(velt_kit::button_secondary(t("action.cancel")), row);
            button_ui(velt_kit::button_primary(t("action.save")), row);
            velt_kit::toolbar_separator_ui(row);
            velt_kit::icon_button_ui(
                velt_kit::IconButton{t("zoom.in"), 30, velt_kit::Tone::Accent, velt_kit::ButtonKind::Secondary,
                                     velt_kit::ControlSize::Medium, false},
                row);
          });
          velt_kit::ProgressBar p = velt_kit::progress_bar("export", 0.42f);
          p.title = t("transport.starting");
          p.show_percentage = true;
          // The bars get a child region of 360 x 100 points at the column's cursor, which keeps
          // them narrower than the column.
          ui_core::Region bars = col.child(ui_core::Layout::top_down(),
                                           ui_core::Rect{col.cursor(), {col.cursor().x + 360, col.cursor().y + 100}});
          bars.set_spacing({8, 12});
          velt_kit::progress_bar_ui(p, bars);
          velt_kit::ProgressBar busy = velt_kit::progress_bar("busy", 0);
          busy.busy = true;
          busy.tone = velt_kit::Tone::Warning;
          progress_bar_ui(busy, bars);
          // Claims in the column the space the bars really used, so the status bar is placed below
          // them and not on top.
          col.allocate_rect(bars.used_rect());
          velt_kit::StatusBar bar;
          bar.title = t("appearance.system_hint");
          bar.detail_items = {"44.1 kHz", "24 bit"};
          bar.id = ui_core::Id::global("merrow-status");
          bar.tone = velt_kit::Tone::Success;
          bar.rounded = true;
          velt_kit::status_bar_frame_ui(bar, col);
        });
  }
};

class FieldPictures : public ::testing::TestWithParam<velt_kit::Language> {};

// Draws the sheet until the select can be found by its label, clicks it and compares the frame in
// which its popup is open. Running it once per language checks that the layout holds with texts of
// different lengths and scripts.
TEST_P(FieldPictures, MatchTheirPicture) {
  if (!display_pictures::use_fixture_display()) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  const int w = 900, h = 560;
  WidgetCanvas canvas(w, h, kit_pictures::open_shell("fields", w, h), velt_kit::theme_dark_defaults().background);
  ASSERT_TRUE(canvas.shell);
  const font_core::InstalledFonts fonts = font_core::install_fonts(canvas.harness.context());
  // Applies to every language, English included, so without this font no fields picture is
  // compared at all.
  if (!fonts.cjk) GTEST_SKIP() << "no CJK font (fonts-noto-cjk): the pictures need one";
  // The screen in points equals the canvas in pixels, matching the scale of 1.0 used when
  // rendering.
  canvas.harness.set_screen({{0, 0}, {static_cast<float>(w), static_cast<float>(h)}});
  FieldsSheet sheet;
  sheet.language = GetParam();
  // The same word as the select's chosen item, copied into a string the search field can edit.
  sheet.typed = std::string(velt_kit::kit_text(sheet.language, "menu.edit"));
  auto ui = [&](ui_core::Context& ctx) { sheet(ctx); };
  canvas.frame(ui);
  canvas.frame(ui);
  // Open the second select's popup.
  const ui_core::WidgetRecord* chosen = canvas.harness.widget_labelled(kit_text(sheet.language, "menu.edit"));
  ASSERT_NE(chosen, nullptr);
  // The click is handled by the next frame, which opens the popup. The pointer is then taken away
  // so that the compared frame shows no hover.
  canvas.harness.click_at(chosen->rect.center());
  canvas.frame(ui);
  canvas.harness.event(ui_core::PointerGoneEvent{});
  const std::vector<std::uint8_t> picture = canvas.frame(ui);
  kit_pictures::check_picture("fields-" + std::string(velt_kit::language_code(sheet.language)) + ".png", picture, w, h);
}

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique,
// so the language codes have to keep to that.
INSTANTIATE_TEST_SUITE_P(Languages, FieldPictures,
                         ::testing::Values(velt_kit::Language::en, velt_kit::Language::ja, velt_kit::Language::ru),
                         [](const auto& param_info) { return std::string(language_code(param_info.param)); });

// ---- a modal ----

TEST(ModalPicture, MatchesItsPicture) {
  // The modal is drawn over a small workspace with three ghost buttons, so the picture also shows
  // how it covers what lies behind it.
  if (!display_pictures::use_fixture_display()) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  const int w = 800, h = 560;
  WidgetCanvas canvas(w, h, kit_pictures::open_shell("modal", w, h), velt_kit::theme_dark_defaults().background);
  ASSERT_TRUE(canvas.shell);
  font_core::install_fonts(canvas.harness.context());
  canvas.harness.set_screen({{0, 0}, {static_cast<float>(w), static_cast<float>(h)}});
  // Declared outside the lambda because the toggle holds a pointer to it in every frame.
  bool remember = true;
  auto ui = [&](ui_core::Context& ctx) {
    velt_kit::Theme theme = velt_kit::theme_dark_defaults();
    theme.reduced_motion = true;
    velt_kit::install_theme(theme, ctx);
    const ui_core::Rect screen = ctx.screen_rect();
    ui_core::Region back(ctx, ui_core::Id::global("workspace"), screen);
    ui_core::Painter(ctx, ui_core::LayerId{}, screen).rect_filled(screen, ui_core::Radii{}, theme.background);
    back.allocate({0, 40});
    back.horizontal([&](ui_core::Region& row) {
      for (const char* label : {"File", "Edit", "View"}) velt_kit::button_ui(velt_kit::button_ghost(label), row);
    });
    velt_kit::Modal m = velt_kit::modal_width(velt_kit::modal("merrow-export-modal", "Export audio"), 400);
    m.subtitle = "Lead vocal, corrected, 44.1 kHz";
    m.icon = 61;
    m.tone = static_cast<std::uint8_t>(velt_kit::Tone::Accent);
    velt_kit::modal_ui(
        m, ctx,
        [&](ui_core::Region& body) {
          // The text is wrapped at 360 points to fit the 400-point modal. It is laid out first
          // because its size decides how much room is allocated, and only then painted at the top
          // left of that room.
          const velt_kit::TextLayout text = ctx.layout_text(
              "The corrected take is rendered with every note edit and written as a new file beside the project.",
              ui_core::FontId{13.0f}, 360.0f);
          const ui_core::Rect at = body.allocate(text->size);
          body.painter().text(at.min, text, theme.text_muted);
          velt_kit::toggle_ui(velt_kit::Toggle{"Normalise to -1 dBFS", &remember, velt_kit::ControlSize::Default, true},
                              body);
          velt_kit::progress_bar_ui(velt_kit::progress_bar("export-progress", 0.6f), body);
        },
        [&](ui_core::Region& footer) {
          footer.horizontal([&](ui_core::Region& row) {
            velt_kit::button_ui(velt_kit::button_secondary("Cancel"), row);
            button_ui(velt_kit::button_primary("Export"), row);
          });
        });
  };
  // Three frames are drawn and only the last is compared, which gives the modal two frames to
  // settle.
  canvas.frame(ui);
  canvas.frame(ui);
  const std::vector<std::uint8_t> picture = canvas.frame(ui);
  kit_pictures::check_picture("modal.png", picture, w, h);
}

// ---- the hosted editor window ----

// An editor that presents one frame (or none: the placeholder).
struct PatternEditor final : velt_kit::HostedEditorPort {
  // Empty means that the editor has nothing to present, which leads to the placeholder.
  std::vector<std::uint8_t> frame;
  velt_kit::EditorFrameSize frame_size;
  // The same size as the test pattern, so the picture can be shown without scaling.
  velt_kit::EditorFrameSize forward_editor_size(velt_kit::EditorHandle) override { return {560, 340}; }
  bool forward_editor_is_open(velt_kit::EditorHandle) override { return true; }
  void forward_editor_resize(velt_kit::EditorHandle, std::uint32_t, std::uint32_t, float) override {}
  // Hands the frame over once per serial. A caller starting with serial 0 gets the pixels and
  // serial 1; its next call, now with 1, gets nothing, meaning that nothing has changed. The
  // pixels are copied, so the editor keeps its own.
  std::optional<velt_kit::EditorFrameSize> forward_editor_frame(velt_kit::EditorHandle, std::uint64_t& serial,
                                                                std::vector<std::uint8_t>& pixels) override {
    if (frame.empty() || serial == 1) return std::nullopt;
    serial = 1;
    pixels = frame;
    return frame_size;
  }
  void forward_editor_event(velt_kit::EditorHandle, const velt_kit::HostEvent&) override {}
  std::uint32_t forward_editor_state(velt_kit::EditorHandle) override { return 0; }
  void forward_editor_focus(velt_kit::EditorHandle, bool) override {}
};

// Colour bars in R, G, B order over a grey ramp and a one-pixel checker: a swapped channel,
// a half-pixel offset or a filtered edge all show.
std::vector<std::uint8_t> test_pattern(std::uint32_t w, std::uint32_t h) {
  // Widened to size_t before multiplying, so the byte count is not limited to 32 bits. Four bytes
  // per pixel, in R, G, B, A order.
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  const std::uint8_t bars[7][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0},
                                   {0, 255, 255}, {255, 0, 255}, {255, 255, 255}};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      // For 560 x 340 the bars fill rows 0 to 169, the ramp rows 170 to 254 and the checker rows
      // 255 to 339.
      if (y < h / 2) {
        // Splits the width into seven equal bars: at 560 pixels each is 80 wide, so x = 79 gives
        // 0, x = 80 gives 1 and x = 559 gives 6, the last one.
        const std::uint8_t* c = bars[x * 7 / w];
        p[0] = c[0], p[1] = c[1], p[2] = c[2];
      } else if (y < h * 3 / 4) {
        // Dividing by w - 1 lets the ramp reach both ends: 0 at the left and exactly 255 at x =
        // 559. The width must therefore be at least 2.
        const auto v = static_cast<std::uint8_t>(x * 255 / (w - 1));
        p[0] = p[1] = p[2] = v;
      } else {
        const std::uint8_t v = ((x + y) % 2 == 0) ? 255 : 0;
        p[0] = p[1] = p[2] = v;
      }
      p[3] = 255;
    }
  return px;
}

// The parameter says whether the editor has a frame. It also selects the theme and the bypass
// state, so two pictures cover both values of each.
class HostedPictures : public ::testing::TestWithParam<bool> {};

TEST_P(HostedPictures, MatchTheirPicture) {
  if (!display_pictures::use_fixture_display()) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  const bool with_frame = GetParam();
  const int w = 800, h = 560;
  const velt_kit::Theme theme = with_frame ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults();
  WidgetCanvas canvas(w, h, kit_pictures::open_shell("hosted", w, h), theme.background);
  ASSERT_TRUE(canvas.shell);
  font_core::install_fonts(canvas.harness.context());
  canvas.harness.set_screen({{0, 0}, {static_cast<float>(w), static_cast<float>(h)}});
  PatternEditor editor;
  // Without this the editor's frame stays empty and forward_editor_frame returns nothing in every
  // frame.
  if (with_frame) {
    editor.frame_size = {560, 340};  // the editor area at one pixel per point
    editor.frame = test_pattern(560, 340);
  }
  // Lives outside the lambda so that the window keeps its state over the three frames.
  velt_kit::HostedWindowState state;
  velt_kit::HostedWindowOptions options = velt_kit::hosted_title({}, "Tessarynth");
  options.subtitle = "Lead vocal";
  options.language = static_cast<std::uint8_t>(velt_kit::Language::en);
  options.bypass = with_frame ? velt_kit::HostedBypass::active : velt_kit::HostedBypass::bypassed;
  auto ui = [&](ui_core::Context& ctx) {
    velt_kit::install_theme(theme, ctx);
    const ui_core::Rect screen = ctx.screen_rect();
    ui_core::Painter(ctx, ui_core::LayerId{}, screen).rect_filled(screen, ui_core::Radii{}, theme.background);
    velt_kit::hosted_window_ui(state, ctx, options, editor, velt_kit::EditorHandle{1});
  };
  std::vector<std::uint8_t> picture;
  // The frame loop is written out here because WidgetCanvas::frame uploads only the atlas. The
  // clock moves half a second after each frame, so the third and last picture is taken one second
  // after the first.
  for (int i = 0; i < 3; ++i) {
    const ui_core::FrameOutput& out = canvas.harness.frame(ui);
    if (out.atlas_update) canvas.shell->renderer().upload(*out.atlas_update);
    // Uploaded before the render that draws them, and in every frame: the editor gives its pixels
    // only once, so it would not supply a skipped update again.
    for (const ui_core::TextureUpdate& t : out.texture_updates) canvas.shell->renderer().upload(t);
    canvas.shell->renderer().render(out.painted, 1.0f, w, h, canvas.clear);
    picture = canvas.shell->renderer().read_pixels(w, h);
    canvas.harness.advance(0.5);  // past the opening fade
  }
  kit_pictures::check_picture(with_frame ? "hosted-pattern.png" : "hosted-placeholder.png", picture, w, h);
}

INSTANTIATE_TEST_SUITE_P(Content, HostedPictures, ::testing::Values(true, false),
                         [](const auto& param_info) { return param_info.param ? std::string("pattern") : std::string("placeholder"); });

}  // namespace widget_pictures_test
