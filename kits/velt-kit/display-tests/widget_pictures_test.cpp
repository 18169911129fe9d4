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

using display_pictures::use_fixture_display;

namespace fs = std::filesystem;
using namespace ui_core;
using namespace velt_kit;
using ui_harness::Harness;
using ui_sdl_shell::Shell;
using kit_pictures::check_picture;
using kit_pictures::open_shell;

// A windowless context whose frames the shell's renderer draws and reads back.
struct WidgetCanvas {
  WidgetCanvas(int width, int height, std::unique_ptr<Shell> s, Color c)
      : w(width), h(height), shell(std::move(s)), clear(c) {}
  int w, h;
  std::unique_ptr<Shell> shell;
  Harness harness{ContextOptions{.paint_output = true}};
  Color clear;

  std::vector<std::uint8_t> frame(const std::function<void(Context&)>& ui) {
    const FrameOutput& out = harness.frame(ui);
    if (out.atlas_update) shell->renderer().upload(*out.atlas_update);
    shell->renderer().render(out.painted, 1.0f, w, h, clear);
    return shell->renderer().read_pixels(w, h);
  }
};

// ---- buttons: rows kind x size, columns state ----

constexpr int kStates = 6;  // rest, hover, pressed, focused, selected, disabled
constexpr float kCellW = 150, kCellH = 44, kMargin = 8;
const ControlSize kSizes[] = {ControlSize::Small, ControlSize::Medium, ControlSize::Large, ControlSize::Default};
const char* kKindNames[] = {"Primary", "Secondary", "Ghost", "Tinted", "Danger"};

Rect cell_rect(int row, int state) {
  const float x = kMargin + kCellW * static_cast<float>(state);
  const float y = kMargin + kCellH * static_cast<float>(row);
  return {{x, y}, {x + kCellW, y + kCellH}};
}

struct ButtonSheet {
  Theme theme;
  std::vector<Id> ids = std::vector<Id>(20 * kStates);
  std::vector<Rect> rects = std::vector<Rect>(20 * kStates);
  std::optional<Id> focus;

  void operator()(Context& ctx) {
    install_theme(theme, ctx);
    const Rect screen = ctx.screen_rect();
    Painter(ctx, LayerId{}, screen).rect_filled(screen, Radii{}, theme.background);
    for (int kind = 0; kind < 5; ++kind)
      for (int size = 0; size < 4; ++size)
        for (int state = 0; state < kStates; ++state) {
          const int row = kind * 4 + size;
          Region cell(ctx, Id::global("cell").child(row * kStates + state), cell_rect(row, state), Layout::top_down());
          if (state == 5) cell.disable();
          Button b = button_secondary(kKindNames[kind]);
          b.kind = static_cast<ButtonKind>(kind);
          b.size = kSizes[size];
          b.selected = state == 4;
          if (size == 2) b.leading_icon = 61;
          if (size == 3) b.tone = Tone::Success;
          const Response r = button_ui(b, cell);
          ids[static_cast<std::size_t>(row * kStates + state)] = r.id;
          rects[static_cast<std::size_t>(row * kStates + state)] = r.rect;
        }
    if (focus) ctx.request_focus(*focus);
  }
};

void paste_cell(std::vector<std::uint8_t>& into, const std::vector<std::uint8_t>& from, int w, Rect cell) {
  for (int y = static_cast<int>(cell.min.y); y < static_cast<int>(cell.max.y); ++y)
    for (int x = static_cast<int>(cell.min.x); x < static_cast<int>(cell.max.x); ++x)
      for (int c = 0; c < 4; ++c) {
        const auto i = static_cast<std::size_t>((y * w + x) * 4 + c);
        into[i] = from[i];
      }
}

class ButtonPictures : public ::testing::TestWithParam<bool> {};

TEST_P(ButtonPictures, MatchTheirPicture) {
  if (!use_fixture_display()) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  const bool dark = GetParam();
  const int w = static_cast<int>(kMargin * 2 + kCellW * kStates);
  const int h = static_cast<int>(kMargin * 2 + kCellH * 20);
  WidgetCanvas canvas(w, h, open_shell("buttons", w, h), Color{});
  ASSERT_TRUE(canvas.shell);
  ButtonSheet sheet;
  sheet.theme = dark ? theme_dark_defaults() : theme_light_defaults();
  sheet.theme.reduced_motion = true;  // every state at once
  canvas.clear = sheet.theme.background;
  auto ui = [&](Context& ctx) { sheet(ctx); };
  canvas.frame(ui);
  std::vector<std::uint8_t> picture = canvas.frame(ui);
  for (int row = 0; row < 20; ++row) {
    const auto at = [&](int state) { return static_cast<std::size_t>(row * kStates + state); };
    const Vec2 hover = sheet.rects[at(1)].center();
    canvas.harness.move_to(hover);
    paste_cell(picture, canvas.frame(ui), w, cell_rect(row, 1));
    const Vec2 press = sheet.rects[at(2)].center();
    canvas.harness.move_to(press).press(press);
    paste_cell(picture, canvas.frame(ui), w, cell_rect(row, 2));
    canvas.harness.release(press).event(PointerGoneEvent{});
    sheet.focus = sheet.ids[at(3)];
    canvas.frame(ui);
    sheet.focus.reset();
    paste_cell(picture, canvas.frame(ui), w, cell_rect(row, 3));
  }
  check_picture(dark ? "buttons-dark.png" : "buttons-light.png", picture, w, h);
}

INSTANTIATE_TEST_SUITE_P(Themes, ButtonPictures, ::testing::Values(true, false),
                         [](const auto& param_info) { return param_info.param ? std::string("dark") : std::string("light"); });

// ---- fields and containers in a language ----

struct FieldsSheet {
  Language language;
  std::string query = "";
  std::string typed;
  std::string popup_query;
  std::size_t chosen = 1, prompt = 9, segment = 1;
  bool snap = true, grid = false;
  float split = 300;

  void operator()(Context& ctx) {
    Theme theme = theme_dark_defaults();
    theme.reduced_motion = true;  // still pictures: no sheen, no moving busy segment
    install_theme(theme, ctx);
    store_active_language(ctx, language);
    const Catalog cat = kit_catalog(ctx);
    auto t = [&](std::string_view key) { return catalog_text(cat, key); };
    const Rect screen = ctx.screen_rect();
    Painter(ctx, LayerId{}, screen).rect_filled(screen, Radii{}, theme.background);
    Region root(ctx, Id::global("fields"), {{8, 8}, {screen.max.x - 8, screen.max.y - 8}});
    root.set_spacing({10, 10});
    split_pane_show(split_pane("sheet-split", SplitOrientation::Left), root, split,
                    [&](Region& left) {
                      left.set_spacing({8, 2});
                      MenuItem undo = menu_item(t("action.undo"));
                      undo.shortcut = KeyboardShortcut{{.ctrl = true}, ShortcutKey::Z};
                      menu_item_ui(undo, left);
                      MenuItem redo = menu_item(t("action.redo"));
                      redo.shortcut = KeyboardShortcut{{.ctrl = true, .shift = true}, ShortcutKey::Z};
                      redo.enabled = false;
                      menu_item_ui(redo, left);
                      MenuItem copy = menu_item(t("action.copy"));
                      copy.checked = true;
                      menu_item_ui(copy, left);
                      MenuItem cut = menu_item(t("action.cut"));
                      cut.danger = true;
                      menu_item_ui(cut, left);
                      left.allocate({0, 10});
                      toggle_ui(Toggle{t("roll.snap"), &snap, ControlSize::Default, true}, left);
                      toggle_ui(Toggle{t("roll.show_beats"), &grid, ControlSize::Default, true}, left);
                    },
                    [&](Region& right) {
                      Region col(ctx, Id::global("col"), {right.max_rect().min + Vec2{16, 0}, right.max_rect().max});
                      col.set_spacing({10, 12});
                      SearchField empty;
                      empty.width = 320;
                      empty.id_salt = "empty";
                      empty.text = &query;
                      empty.placeholder = t("search.placeholder");
                      empty.clear_label = t("search.clear");
                      empty.key_hint = "Ctrl+F";
                      search_field_ui(empty, col);
                      SearchField filled = empty;
                      filled.id_salt = "filled";
                      filled.text = &typed;
                      search_field_ui(filled, col);
                      const std::vector<SelectItem> items{{std::nullopt, t("menu.file"), 2, true},
                                                          {t("appearance.system_hint"), t("menu.edit"), std::nullopt, true},
                                                          {std::nullopt, t("menu.help"), std::nullopt, false}};
                      col.horizontal([&](Region& row) {
                        Select s;
                        s.id_salt = "prompt";
                        select_ui(s, row, prompt, std::span<const SelectItem>{});
                        Select c;
                        c.id_salt = "chosen";
                        c.search = SelectSearch{&popup_query, t("search.placeholder")};
                        select_ui(c, row, chosen, items);
                      });
                      col.allocate({0, 150});  // room for the open popup
                      const std::vector<Segment> segs{{t("appearance.light"), 230, true},
                                                      {t("appearance.dark"), 230, true},
                                                      {t("appearance.system"), 230, true}};
                      segmented_control_ui(SegmentedControl{.id = "appearance"}, col, segment, segs);
                      col.horizontal([&](Region& row) {
                        button_ui(button_secondary(t("action.cancel")), row);
                        button_ui(button_primary(t("action.save")), row);
                        toolbar_separator_ui(row);
                        icon_button_ui(IconButton{t("zoom.in"), 30, Tone::Accent, ButtonKind::Secondary, ControlSize::Medium, false},
                                       row);
                      });
                      ProgressBar p = progress_bar("export", 0.42f);
                      p.title = t("transport.starting");
                      p.show_percentage = true;
                      Region bars = col.child(Layout::top_down(), Rect{col.cursor(), {col.cursor().x + 360, col.cursor().y + 100}});
                      bars.set_spacing({8, 12});
                      progress_bar_ui(p, bars);
                      ProgressBar busy = progress_bar("busy", 0);
                      busy.busy = true;
                      busy.tone = Tone::Warning;
                      progress_bar_ui(busy, bars);
                      col.allocate_rect(bars.used_rect());
                      StatusBar bar;
                      bar.title = t("appearance.system_hint");
                      bar.detail_items = {"44.1 kHz", "24 bit"};
                      bar.id = Id::global("merrow-status");
                      bar.tone = Tone::Success;
                      bar.rounded = true;
                      status_bar_frame_ui(bar, col);
                    });
  }
};

class FieldPictures : public ::testing::TestWithParam<Language> {};

TEST_P(FieldPictures, MatchTheirPicture) {
  if (!use_fixture_display()) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  const int w = 900, h = 560;
  WidgetCanvas canvas(w, h, open_shell("fields", w, h), theme_dark_defaults().background);
  ASSERT_TRUE(canvas.shell);
  const font_core::InstalledFonts fonts = font_core::install_fonts(canvas.harness.context());
  if (!fonts.cjk) GTEST_SKIP() << "no CJK font (fonts-noto-cjk): the pictures need one";
  canvas.harness.set_screen({{0, 0}, {static_cast<float>(w), static_cast<float>(h)}});
  FieldsSheet sheet;
  sheet.language = GetParam();
  sheet.typed = std::string(kit_text(sheet.language, "menu.edit"));
  auto ui = [&](Context& ctx) { sheet(ctx); };
  canvas.frame(ui);
  canvas.frame(ui);
  // Open the second select's popup.
  const WidgetRecord* chosen = canvas.harness.widget_labelled(kit_text(sheet.language, "menu.edit"));
  ASSERT_NE(chosen, nullptr);
  canvas.harness.click_at(chosen->rect.center());
  canvas.frame(ui);
  canvas.harness.event(PointerGoneEvent{});
  const std::vector<std::uint8_t> picture = canvas.frame(ui);
  check_picture("fields-" + std::string(language_code(sheet.language)) + ".png", picture, w, h);
}

INSTANTIATE_TEST_SUITE_P(Languages, FieldPictures, ::testing::Values(Language::en, Language::ja, Language::ru),
                         [](const auto& param_info) { return std::string(language_code(param_info.param)); });

// ---- a modal ----

TEST(ModalPicture, MatchesItsPicture) {
  if (!use_fixture_display()) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  const int w = 800, h = 560;
  WidgetCanvas canvas(w, h, open_shell("modal", w, h), theme_dark_defaults().background);
  ASSERT_TRUE(canvas.shell);
  font_core::install_fonts(canvas.harness.context());
  canvas.harness.set_screen({{0, 0}, {static_cast<float>(w), static_cast<float>(h)}});
  bool remember = true;
  auto ui = [&](Context& ctx) {
    Theme theme = theme_dark_defaults();
    theme.reduced_motion = true;
    install_theme(theme, ctx);
    const Rect screen = ctx.screen_rect();
    Region back(ctx, Id::global("workspace"), screen);
    Painter(ctx, LayerId{}, screen).rect_filled(screen, Radii{}, theme.background);
    back.allocate({0, 40});
    back.horizontal([&](Region& row) {
      for (const char* label : {"File", "Edit", "View"}) button_ui(button_ghost(label), row);
    });
    Modal m = modal_width(modal("merrow-export-modal", "Export audio"), 400);
    m.subtitle = "Lead vocal, corrected, 44.1 kHz";
    m.icon = 61;
    m.tone = static_cast<std::uint8_t>(Tone::Accent);
    modal_ui(m, ctx,
             [&](Region& body) {
               const TextLayout text = ctx.layout_text(
                   "The corrected take is rendered with every note edit and written as a new file beside the project.",
                   FontId{13.0f}, 360.0f);
               const Rect at = body.allocate(text->size);
               body.painter().text(at.min, text, theme.text_muted);
               toggle_ui(Toggle{"Normalise to -1 dBFS", &remember, ControlSize::Default, true}, body);
               progress_bar_ui(progress_bar("export-progress", 0.6f), body);
             },
             [&](Region& footer) {
               footer.horizontal([&](Region& row) {
                 button_ui(button_secondary("Cancel"), row);
                 button_ui(button_primary("Export"), row);
               });
             });
  };
  canvas.frame(ui);
  canvas.frame(ui);
  const std::vector<std::uint8_t> picture = canvas.frame(ui);
  check_picture("modal.png", picture, w, h);
}

// ---- the hosted editor window ----

// An editor that presents one frame (or none: the placeholder).
struct PatternEditor final : HostedEditorPort {
  std::vector<std::uint8_t> frame;
  EditorFrameSize frame_size;
  EditorFrameSize forward_editor_size(EditorHandle) override { return {560, 340}; }
  bool forward_editor_is_open(EditorHandle) override { return true; }
  void forward_editor_resize(EditorHandle, std::uint32_t, std::uint32_t, float) override {}
  std::optional<EditorFrameSize> forward_editor_frame(EditorHandle, std::uint64_t& serial,
                                                      std::vector<std::uint8_t>& pixels) override {
    if (frame.empty() || serial == 1) return std::nullopt;
    serial = 1;
    pixels = frame;
    return frame_size;
  }
  void forward_editor_event(EditorHandle, const HostEvent&) override {}
  std::uint32_t forward_editor_state(EditorHandle) override { return 0; }
  void forward_editor_focus(EditorHandle, bool) override {}
};

// Colour bars in R, G, B order over a grey ramp and a one-pixel checker: a swapped channel,
// a half-pixel offset or a filtered edge all show.
std::vector<std::uint8_t> test_pattern(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  const std::uint8_t bars[7][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0},
                                   {0, 255, 255}, {255, 0, 255}, {255, 255, 255}};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      if (y < h / 2) {
        const std::uint8_t* c = bars[x * 7 / w];
        p[0] = c[0], p[1] = c[1], p[2] = c[2];
      } else if (y < h * 3 / 4) {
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

class HostedPictures : public ::testing::TestWithParam<bool> {};

TEST_P(HostedPictures, MatchTheirPicture) {
  if (!use_fixture_display()) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  const bool with_frame = GetParam();
  const int w = 800, h = 560;
  const Theme theme = with_frame ? theme_dark_defaults() : theme_light_defaults();
  WidgetCanvas canvas(w, h, open_shell("hosted", w, h), theme.background);
  ASSERT_TRUE(canvas.shell);
  font_core::install_fonts(canvas.harness.context());
  canvas.harness.set_screen({{0, 0}, {static_cast<float>(w), static_cast<float>(h)}});
  PatternEditor editor;
  if (with_frame) {
    editor.frame_size = {560, 340};  // the editor area at one pixel per point
    editor.frame = test_pattern(560, 340);
  }
  HostedWindowState state;
  HostedWindowOptions options = hosted_title({}, "Tessarynth");
  options.subtitle = "Lead vocal";
  options.language = static_cast<std::uint8_t>(Language::en);
  options.bypass = with_frame ? HostedBypass::active : HostedBypass::bypassed;
  auto ui = [&](Context& ctx) {
    install_theme(theme, ctx);
    const Rect screen = ctx.screen_rect();
    Painter(ctx, LayerId{}, screen).rect_filled(screen, Radii{}, theme.background);
    hosted_window_ui(state, ctx, options, editor, EditorHandle{1});
  };
  std::vector<std::uint8_t> picture;
  for (int i = 0; i < 3; ++i) {
    const FrameOutput& out = canvas.harness.frame(ui);
    if (out.atlas_update) canvas.shell->renderer().upload(*out.atlas_update);
    for (const TextureUpdate& t : out.texture_updates) canvas.shell->renderer().upload(t);
    canvas.shell->renderer().render(out.painted, 1.0f, w, h, canvas.clear);
    picture = canvas.shell->renderer().read_pixels(w, h);
    canvas.harness.advance(0.5);  // past the opening fade
  }
  check_picture(with_frame ? "hosted-pattern.png" : "hosted-placeholder.png", picture, w, h);
}

INSTANTIATE_TEST_SUITE_P(Content, HostedPictures, ::testing::Values(true, false),
                         [](const auto& param_info) { return param_info.param ? std::string("pattern") : std::string("placeholder"); });

}  // namespace widget_pictures_test
