// Kit dialogs and menus benchmark, headless, one thread.
//
// 1. The shortcuts dialog (three categories of 9, 6 and 8 rows, the desktop program's
//    shape) while typing into its search field (a character a frame, then as many
//    backspaces), against raw ImGui drawing the same content: a popup modal with a text
//    filter and one ImGui::Text row per shown shortcut, typed into the same way.
// 2. The desktop program's workspace menu bar (drawn with the kit's menu rows) with its File
//    menu open, against raw ImGui's BeginMainMenuBar with six BeginMenu headings and the File
//    menu's ten MenuItem rows and four separators.
// 3. An instant dialog sheet's first frame (a measuring pass discarded, then the visible
//    pass) against the same sheet settled.
// Frames of the compared runs alternate, caches warm; R is the ratio of the medians. Each
// case prints the 95th percentile CPU time per frame; peak RSS at the end.
//
// The reference runs are the only code here that includes imgui.h.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "font-core/install_fonts.hpp"
#include "imgui.h"
#include "merrow-views/shell/workspace_menus.hpp"
#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/desktop/shortcuts_dialog.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"
#include "bench_clock.hpp"
#include "raw_imgui.hpp"

namespace {

constexpr int kFrames = 300;
constexpr int kWarmup = 36;  // whole typing cycles
const ui_core::Rect kScreen{{0, 0}, {1440, 900}};

// Runs `a` and `b` alternately, warm-up first.
template <class A, class B>
std::pair<bench::FrameTiming, bench::FrameTiming> compare(A&& a, B&& b) {
  return bench::alternate(a, b, kWarmup, kFrames);
}

void report(const char* what, const bench::FrameTiming& kit, const bench::FrameTiming& ref, const char* ref_name, double limit) {
  const double r = kit.median_wall / ref.median_wall;
  std::printf("%s: R %.2f (limit %.1f%s; median %.1f us against %.1f us a frame); p95 CPU per frame %.1f us, %s %.1f us\n",
              what, r, limit, r <= limit ? "" : ", OVER", kit.median_wall * 1e6, ref.median_wall * 1e6, kit.p95_cpu * 1e6,
              ref_name, ref.p95_cpu * 1e6);
}

ui_core::FrameInput input_at(double& t, ui_core::Vec2 pointer) {
  ui_core::FrameInput in;
  in.time = (t += 1.0 / 60.0);
  in.screen = kScreen;
  in.events.emplace_back(ui_core::PointerMovedEvent{pointer});
  return in;
}

void install(ui_core::Context& ctx) {
  const font_core::InstalledFonts fonts = font_core::install_fonts(ctx);
  velt_kit::use_font_families(ctx, fonts.button, fonts.emphasis);
}

// ---- 1. the shortcuts dialog while typing ----

const velt_kit::ShortcutRow kTools[] = {
    {"1 / F1", "Select"},  {"2 / F2", "Draw"},   {"3 / F3", "Pitch"},
    {"4 / F4", "Vibrato"}, {"5 / F5", "Drift"},  {"6 / F6", "Formant"},
    {"7 / F7", "Level"},   {"8 / F8", "Timing"}, {"9 / F9", "Harmony"}};
const velt_kit::ShortcutRow kPlayback[] = {
    {"Space", "Play / Pause"}, {"Enter", "Play from start"}, {"L", "Loop"}, {"Home", "Rewind"},
    {"Esc", "Stop"},           {"O", "Original / Edited"}};
const velt_kit::ShortcutRow kEdit[] = {
    {"Ctrl / Cmd + Z", "Undo"},       {"Ctrl / Cmd + Shift + Z", "Redo"},
    {"Ctrl / Cmd + C", "Copy notes"}, {"Ctrl / Cmd + V", "Paste notes"},
    {"Delete", "Delete notes"},       {"Ctrl / Cmd + A", "Select all"},
    {"Option+Drag", "Duplicate"},     {"S", "Split at the middle"}};
const velt_kit::ShortcutCategory kCategories[] = {
    {"Tools", kTools, 100}, {"Playback", kPlayback, 104}, {"Edit", kEdit, 115}};

// A 12-frame cycle: "pit" typed on frames 0, 2 and 4, taken back by backspaces on frames 6,
// 8 and 10; the odd frames carry no key (ImGui's input queue gives a key's press and release
// a frame each, so key frames never follow each other).
enum class Stroke { none, character, backspace };
Stroke typing_frame(int i, char& c) {
  const int k = i % 12;
  if (k % 2 == 1) return Stroke::none;
  if (k < 6) {
    c = "pit"[k / 2];
    return Stroke::character;
  }
  return Stroke::backspace;
}

// The reference: an ImGui popup modal with a text filter and a row of ImGui::Text per shown
// shortcut. With `caps`, the rows also get what the kit draws: key caps (a base, an outlined
// face, a highlight and the key), "/" and "+" between them, category chips and a hovered row's
// fill, all through the window's draw list.
struct RawShortcuts {
  RawShortcuts(ui_core::Vec2 pointer, bool with_caps) : field(pointer), caps(with_caps) {}
  bench::RawImGui raw{{kScreen.width(), kScreen.height()}};
  ImGuiTextFilter filter;
  ui_core::Vec2 field;
  bool caps = false;
  bool focus = true;
  int frame_index = 0;

  static float cap_width(std::string_view key) {
    return std::max(ImGui::CalcTextSize(key.data(), key.data() + key.size()).x + 16.0f, 26.0f);
  }
  void key_caps(std::string_view keys, float right) {
    std::vector<std::string_view> parts;  // keys and separators in drawing order
    std::size_t from = 0;
    for (std::size_t at; (at = keys.find(" / ", from)) != std::string_view::npos; from = at + 3) {
      for (const std::string_view k : velt_kit::split_shortcut_keys(keys.substr(from, at - from)))
        parts.push_back(k);
      parts.push_back("/");
    }
    for (const std::string_view k : velt_kit::split_shortcut_keys(keys.substr(from)))
      parts.push_back(k);
    float width = 0;
    for (const std::string_view part : parts) width += (part == "/" ? ImGui::CalcTextSize("/").x : cap_width(part)) + 4.0f;
    ImGui::SameLine(std::max(right - width, 200.0f));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float x = at.x;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::string_view part = parts[i];
      if (i > 0 && part != "/" && parts[i - 1] != "/") {  // "+" between keys
        dl->AddText({x, at.y + 4}, IM_COL32(140, 140, 150, 190), "+");
        x += ImGui::CalcTextSize("+").x + 4.0f;
      }
      if (part == "/") {
        dl->AddText({x, at.y + 4}, IM_COL32(140, 140, 150, 150), "/");
        x += ImGui::CalcTextSize("/").x + 4.0f;
        continue;
      }
      const float w = cap_width(part);
      dl->AddRectFilled({x, at.y}, {x + w, at.y + 24}, IM_COL32(70, 72, 80, 255), 6.0f);
      dl->AddRectFilled({x, at.y}, {x + w, at.y + 22}, IM_COL32(96, 98, 108, 255), 5.0f);
      dl->AddRectFilled({x + 1, at.y + 1}, {x + w - 1, at.y + 21}, IM_COL32(52, 54, 62, 255), 4.0f);
      dl->AddLine({x + 5, at.y + 1}, {x + w - 5, at.y + 1}, IM_COL32(255, 255, 255, 24));
      dl->AddText({x + 8, at.y + 4}, IM_COL32(230, 230, 235, 255), part.data(), part.data() + part.size());
      x += w + 4.0f;
    }
    ImGui::Dummy({x - at.x, 24});
  }

  void operator()() {
    ImGuiIO& io = raw.io();
    io.AddMousePosEvent(field.x, field.y);
    char c = 0;
    switch (typing_frame(frame_index++, c)) {
      case Stroke::character: io.AddInputCharacter(static_cast<unsigned>(c)); break;
      case Stroke::backspace:
        io.AddKeyEvent(ImGuiKey_Backspace, true);
        io.AddKeyEvent(ImGuiKey_Backspace, false);  // handed over in the next frame
        break;
      case Stroke::none: break;
    }
    raw.frame([&] {
      if (!ImGui::IsPopupOpen("Keyboard Shortcuts")) ImGui::OpenPopup("Keyboard Shortcuts");
      ImGui::SetNextWindowPos({kScreen.width() / 2, kScreen.height() / 2}, ImGuiCond_Always, {0.5f, 0.5f});
      ImGui::SetNextWindowSize({620, 0});
      if (!ImGui::BeginPopupModal("Keyboard Shortcuts", nullptr, ImGuiWindowFlags_NoTitleBar)) return;
      ImGui::TextUnformatted("Keyboard Shortcuts");
      ImGui::TextDisabled("Quick reference for transport, editing, and navigation");
      if (focus) ImGui::SetKeyboardFocusHere();
      focus = false;
      filter.Draw("##filter", 580);
      ImDrawList* dl = ImGui::GetWindowDrawList();
      if (caps) {
        for (const velt_kit::ShortcutCategory& cat : kCategories) {
          const ImVec2 at = ImGui::GetCursorScreenPos();
          const ImVec2 size = ImGui::CalcTextSize(cat.title.data(), cat.title.data() + cat.title.size());
          dl->AddRectFilled(at, {at.x + size.x + 38, at.y + 24}, IM_COL32(44, 46, 54, 255), 12.0f);
          dl->AddText({at.x + 28, at.y + 5}, IM_COL32(230, 230, 235, 255), cat.title.data(), cat.title.data() + cat.title.size());
          ImGui::Dummy({size.x + 38, 24});
          ImGui::SameLine();
        }
        ImGui::NewLine();
      }
      const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
      for (const velt_kit::ShortcutCategory& cat : kCategories) {
        const bool title = filter.PassFilter(cat.title.data(), cat.title.data() + cat.title.size());
        bool header = false;
        for (const velt_kit::ShortcutRow& row : cat.rows) {
          const std::string keys = velt_kit::platform_shortcut_text(row.keys);
          if (!title && !filter.PassFilter(row.label.data(), row.label.data() + row.label.size()) &&
              !filter.PassFilter(keys.c_str()))
            continue;
          if (!header) {
            ImGui::Separator();
            ImGui::Text("%.*s", static_cast<int>(cat.title.size()), cat.title.data());
            header = true;
          }
          if (caps) {
            const ImVec2 at = ImGui::GetCursorScreenPos();
            if (ImGui::IsMouseHoveringRect(at, {right, at.y + 32}))
              dl->AddRectFilled(at, {right, at.y + 32}, IM_COL32(60, 62, 70, 200), 7.0f);
          }
          ImGui::Text("%.*s", static_cast<int>(row.label.size()), row.label.data());
          if (caps) {
            key_caps(keys, ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x - ImGui::GetWindowPos().x);
          } else {
            ImGui::SameLine(400);
            ImGui::TextUnformatted(keys.c_str());
          }
        }
      }
      ImGui::EndPopup();
    });
  }
};

void shortcuts_case() {
  ui_core::Context ctx;
  install(ctx);
  double t = 0.0;
  const ui_core::Id dialog_id = ui_core::Id::global("merrow-shortcuts-modal");
  auto draw = [&](ui_core::Context& c) {
    velt_kit::install_theme(velt_kit::theme_dark_defaults(), c);
    velt_kit::ShortcutsDialog d;
    d.id = dialog_id;
    d.categories = kCategories;
    d.width = 620;
    velt_kit::show_shortcuts_dialog(d, c);
  };
  // Focus the search field: a few frames to settle, then a click on it.
  ui_core::FrameOutput out;
  for (int i = 0; i < 4; ++i) out = ctx.run_frame(input_at(t, {5, 5}), draw);
  ui_core::Vec2 field{};
  for (const ui_core::WidgetRecord& w : out.widgets)
    if (w.label == "Filter shortcuts or keys…") field = w.rect.center();
  ui_core::FrameInput click = input_at(t, field);
  click.events.emplace_back(
      ui_core::PointerButtonEvent{field, ui_core::PointerButton::Primary, true, {}});
  click.events.emplace_back(
      ui_core::PointerButtonEvent{field, ui_core::PointerButton::Primary, false, {}});
  ctx.run_frame(click, draw);
  int kit_i = 0;
  int kit_passes = 0;
  std::size_t kit_widgets = 0;
  auto kit = [&] {
    ui_core::FrameInput in = input_at(t, field);
    char c = 0;
    switch (typing_frame(kit_i++, c)) {
      case Stroke::character: in.events.emplace_back(ui_core::TextEvent{std::string(1, c)}); break;
      case Stroke::backspace:
        in.events.emplace_back(ui_core::KeyEvent{ui_core::Key::Backspace, true, false, {}});
        in.events.emplace_back(ui_core::KeyEvent{ui_core::Key::Backspace, false, false, {}});
        break;
      case Stroke::none: break;
    }
    const ui_core::FrameOutput& o = ctx.run_frame(in, draw);
    kit_passes = std::max(kit_passes, o.passes);
    kit_widgets = std::max(kit_widgets, o.widgets.size());
  };

  RawShortcuts plain(field, false);
  RawShortcuts caps(field, true);
  const ui_core::TextSystem::CacheStats before = ctx.text_cache_stats();
  const auto [k, r] = compare(kit, plain);
  const ui_core::TextSystem::CacheStats after = ctx.text_cache_stats();
  const auto [k2, r2] = compare(kit, caps);
  std::printf("  kit frames: at most %d passes, %zu widget records\n", kit_passes, kit_widgets);
  std::printf("  text layouts made per kit frame: %.2f (cache misses over %d frames)\n",
              static_cast<double>(after.misses - before.misses) / (kFrames + kWarmup), kFrames + kWarmup);
  const velt_kit::ShortcutSearch typed = velt_kit::read_shortcut_search(ctx, dialog_id, 3);
  std::printf("shortcuts dialog, typing (query now \"%s\" in the kit, \"%s\" and \"%s\" in raw imgui)\n", typed.query.c_str(),
              plain.filter.InputBuf, caps.filter.InputBuf);
  report("  kit dialog / raw imgui popup modal of text rows", k, r, "raw", 4.0);
  report("  kit dialog / raw imgui with the kit's key caps, chips and row fills (context)", k2, r2, "raw", 4.0);
}

// ---- 2. the File menu open ----

void menu_case() {
  ui_core::Context ctx;
  install(ctx);
  double t = 0.0;
  merrow_views::WorkspaceMenuState state;
  state.catalog = velt_kit::Catalog{merrow_views::workspace_menu_texts(), {}, 0};
  state.ready = true;
  const ui_core::Vec2 pointer{60, 48};  // over the open menu's first row in both runs
  bool kit_open = false;
  auto kit = [&] {
    const ui_core::FrameOutput& o = ctx.run_frame(input_at(t, pointer), [&](ui_core::Context& c) {
      velt_kit::install_theme(velt_kit::theme_dark_defaults(), c);
      state.actions.clear();
      merrow_views::workspace_menus_frame(c, state, merrow_views::WorkspaceMenu::file);
    });
    kit_open = std::any_of(o.widgets.begin(), o.widgets.end(),
                           [](const ui_core::WidgetRecord& w) { return w.label == "Quit"; });
  };
  const char* headings[] = {"File", "Edit", "Tune", "Playback", "View", "Help"};
  const char* rows[] = {"Open Vocal Audio…", "Open Project…", "Load Starlight Demo", nullptr, "Save", "Save As…", nullptr,
                        "Export Audio…",     "Export MIDI…",  "Record Microphone",   nullptr, "Settings…", nullptr, "Quit"};
  const char* shortcuts[] = {"Ctrl+O", "Ctrl+Shift+O", nullptr, nullptr, "Ctrl+S", "Ctrl+Shift+S", nullptr,
                             "Ctrl+E", nullptr,        nullptr, nullptr, "Ctrl+,", nullptr,        "Ctrl+Q"};
  bench::RawImGui raw{{kScreen.width(), kScreen.height()}};
  int raw_frame = 0;
  bool file_open = false;
  auto reference = [&] {
    ImGuiIO& io = raw.io();
    // Open File with a click on its heading once the bar exists, then rest on a row.
    if (raw_frame < 2) {
      io.AddMousePosEvent(15, 8);
    } else if (raw_frame == 2) {
      io.AddMouseButtonEvent(0, true);
    } else if (raw_frame == 3) {
      io.AddMouseButtonEvent(0, false);
    } else {
      io.AddMousePosEvent(pointer.x, pointer.y);
    }
    ++raw_frame;
    raw.frame([&] {
      if (ImGui::BeginMainMenuBar()) {
        for (int h = 0; h < 6; ++h) {
          if (!ImGui::BeginMenu(headings[h])) continue;
          if (h == 0) {
            file_open = raw_frame > 10;
            for (int i = 0; i < 14; ++i) {
              if (rows[i] == nullptr) ImGui::Separator();
              else ImGui::MenuItem(rows[i], shortcuts[i]);
            }
          }
          ImGui::EndMenu();
        }
        ImGui::EndMainMenuBar();
      }
    });
  };
  const auto [k, r] = compare(kit, reference);
  std::printf("File menu open (%s in the kit, %s in raw imgui)\n", kit_open ? "open" : "NOT open",
              file_open ? "open" : "NOT open");
  report("  kit menus / raw imgui menus", k, r, "raw", 4.0);
}

// ---- 3. an instant sheet's first frame ----

void sheet_case() {
  // Two contexts: frames of the one keep showing new sheets, the other's sheet stays shown
  // (a sheet missing from one frame is new again in the next).
  ui_core::Context ctx, settled_ctx;
  install(ctx);
  install(settled_ctx);
  double t = 0.0, settled_t = 0.0;
  std::int64_t fresh = 0;
  int passes = 0;
  auto draw = [&](ui_core::Context& c, ui_core::Id id) {
    velt_kit::install_theme(velt_kit::theme_dark_defaults(), c);
    velt_kit::DialogSheet sheet;
    sheet.header = velt_kit::SheetHeader::none(true);
    sheet.id = id;
    sheet.width = 520;
    sheet.instant = true;
    show_dialog_sheet(
        sheet, c,
        [&](ui_core::Region& body, const velt_kit::SheetMotion&) {
          for (const char* line : {"Open a vocal take", "Recent", "lead-vocal-final.wav", "harmony-sketch.merrow",
                                   "chorus-double.flac", "Drop files anywhere on the workspace to open directly."}) {
            const auto text = c.layout_text(line, ui_core::FontId{13.0f}, 476.0f);
            const ui_core::Rect at = body.allocate(text->size);
            body.painter().text(at.min, text, ui_core::Color::opaque(230, 230, 235));
          }
          body.horizontal([](ui_core::Region& row) {
            velt_kit::button_ui(velt_kit::button_secondary("Try Demo"), row);
            velt_kit::button_ui(velt_kit::button_secondary("Start Blank"), row);
          });
        },
        [](ui_core::Region& footer) {
          footer.horizontal([](ui_core::Region& row) {
            velt_kit::button_ui(velt_kit::button_ghost("Show on launch"), row);
            button_ui(velt_kit::button_primary("Open…"), row);
          });
        });
  };
  // Every frame a sheet id never shown before: its first frame, measured and shown at once.
  auto first = [&] {
    const ui_core::Id id = ui_core::Id::global("bench-instant-sheet").child(fresh++);
    passes = ctx.run_frame(input_at(t, {5, 5}), [&](ui_core::Context& c) { draw(c, id); }).passes;
  };
  int settled_passes = 0;
  auto settled = [&] {
    settled_passes = settled_ctx
                         .run_frame(input_at(settled_t, {5, 5}),
                                    [&](ui_core::Context& c) {
                                      draw(c, ui_core::Id::global("bench-settled-sheet"));
                                    })
                         .passes;
  };
  const auto [f, s] = compare(first, settled);
  std::printf("instant sheet (%d passes in its first frame, %d once settled)\n", passes, settled_passes);
  report("  first frame / settled frame", f, s, "settled", 2.2);
}

}  // namespace

// Optional argument: one case ("shortcuts", "menu" or "sheet"), for profiling.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  std::printf("velt_dialogs_bench: threads 1 (the calling thread; no pool), %d frames a run after %d warm-up\n", kFrames,
              kWarmup);
  if (only.empty() || only == "shortcuts") shortcuts_case();
  if (only.empty() || only == "menu") menu_case();
  if (only.empty() || only == "sheet") sheet_case();
  std::printf("peak RSS %.1f MiB\n", bench::peak_rss_mib());
  return 0;
}
