// Kit widget benchmark, headless, one thread.
//
// 1. 400 kit buttons a frame (every tenth label Japanese, laid out in wrapping rows, the
//    kit's fonts installed) through a ui-core context (the whole frame: input, one pass,
//    shape records, tessellation) against 400 raw ImGui::Button calls wrapped by hand in an
//    ImGui window (NewFrame to Render), frames of the two runs alternating, warm caches.
//    Prints R = kit frame / raw imgui frame of the medians.
// 2. A 300-widget gallery (buttons, icon buttons, switches, menu rows, search fields,
//    selects, segmented controls, progress bars, a split pane and a status bar): the 95th
//    percentile CPU time per frame on this one thread.
// 3. A select's search filter over 400 items (every fifth text Cyrillic, half of them with a
//    description): the kept filter, which lowers a text again only when it changed, against
//    lowering the query and every item's texts on every call (what a filter without memory
//    does), alternating, same items and query. Prints R = kept / lowered each time of the
//    medians, and the p95 CPU time of a frame with that select's popup open and searching.
// 4. Peak RSS.
//
// The reference run is the only code here that includes imgui.h.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "font-core/install_fonts.hpp"
#include "imgui.h"
#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/texts/lower_case.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/containers.hpp"
#include "velt-kit/widgets/fields.hpp"
#include "bench_clock.hpp"
#include "raw_imgui.hpp"

namespace {

// Sets the length of the labels() result as well as both button loops, so names[i] stays in range
// for i below kButtons. It also divides the frame medians into a cost per button.
constexpr int kButtons = 400;
// Measured frames per run; the 30 warm-up rounds come on top and are not sampled.
constexpr int kFrames = 300;
const ui_core::Rect kScreen{{0, 0}, {1440, 900}};

// Builds exactly kButtons labels in a fixed order, so the kit and ImGui lay out the same texts.
// Index 8 gives latin[0], "Export"; index 9 gives cjk[0]; index 19 gives cjk[1]; index 49 wraps
// round to cjk[0]. That makes 40 Japanese labels out of 400.
std::vector<std::string> labels() {
  const char* latin[] = {"Export", "Analyse", "Open take", "Correct pitch", "Render", "Save preset", "Undo", "Loop"};
  const char* cjk[] = {"書き出し", "解析", "ピッチ補正", "保存"};
  std::vector<std::string> out;
  for (int i = 0; i < kButtons; ++i)
    out.emplace_back(i % 10 == 9 ? cjk[(i / 10) % 4] : latin[i % 8]);
  return out;
}

// Advances the caller's clock by a sixtieth of a second and builds that frame's input. `t` is
// taken by reference because time has to move on from frame to frame; main passes the same clock
// to all three kit contexts. The pointer rests at (300, 200), the position the raw run queues too,
// so hovering is comparable.
ui_core::FrameInput input_at(double& t) {
  ui_core::FrameInput in;
  in.time = (t += 1.0 / 60.0);
  in.screen = kScreen;
  in.events.emplace_back(ui_core::PointerMovedEvent{{300, 200}});
  return in;
}

// One kit frame's content. The theme is installed inside the frame, so its cost is part of what is
// timed. Indices divisible by 3 become primary buttons, 134 of the 400, and the rest are
// secondary.
void kit_buttons(ui_core::Context& ctx, const std::vector<std::string>& names) {
  velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
  ui_core::Region root(ctx, ui_core::Id::global("bench"), kScreen, ui_core::Layout::wrapping());
  for (int i = 0; i < kButtons; ++i) {
    velt_kit::Button b = i % 3 == 0
                             ? velt_kit::button_primary(names[static_cast<std::size_t>(i)])
                             : velt_kit::button_secondary(names[static_cast<std::size_t>(i)]);
    velt_kit::button_ui(b, root);
  }
}

// Runs from NewFrame to Render by itself, so the caller must have made the ImGui context current
// and must have set the style and queued input beforehand: NewFrame is where queued events are
// taken in.
void raw_buttons(const std::vector<std::string>& names) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize({kScreen.width(), kScreen.height()});
  ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration);
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  const ImGuiStyle& style = ImGui::GetStyle();
  for (int i = 0; i < kButtons; ++i) {
    const std::string& label = names[static_cast<std::size_t>(i)];
    // Labels repeat, and ImGui derives a button's ID from its label, so without the index on the
    // ID stack equal labels would share one ID.
    ImGui::PushID(i);
    ImGui::Button(label.c_str());
    ImGui::PopID();
    const float last = ImGui::GetItemRectMax().x;
    // ImGui does not wrap buttons, so the next one's width is worked out ahead: its text plus the
    // frame padding on both sides. With a spacing of 8 and a padding of 4, a row ending at 1300
    // and a next text 100 wide reach 1300 + 8 + 108 = 1416; SameLine is called only if that is
    // left of `right`. The last button has no successor to measure.
    if (i + 1 < kButtons) {
      const float next = ImGui::CalcTextSize(names[static_cast<std::size_t>(i) + 1].c_str()).x + style.FramePadding.x * 2;
      if (last + style.ItemSpacing.x + next < right) ImGui::SameLine();
    }
  }
  ImGui::End();
  ImGui::Render();
}

// 300 widgets of every kind.
struct Gallery {
  // Widget state lives here, outside the frame, because the kit's widgets are handed pointers and
  // references into it. The vectors keep their 20 elements, so those pointers stay valid while a
  // frame is drawn.
  std::vector<std::string> texts = std::vector<std::string>(20, std::string("vocal"));
  std::vector<std::size_t> selections = std::vector<std::size_t>(20, 1);
  std::vector<std::size_t> segments_selected = std::vector<std::size_t>(20, 0);
  // One flag for each of the 40 toggles; the loop bound in the right pane must not exceed this
  // size.
  bool switches[40] = {};
  float split = 320.0f;
  const std::vector<velt_kit::SelectItem> items{{std::nullopt, "Lead vocal", std::nullopt, true},
                                                {"Doubled, wide", "Harmony", std::nullopt, true},
                                                {std::nullopt, "Drums", std::nullopt, true}};
  const std::vector<velt_kit::Segment> segs{
      {"A", 230, true}, {"B", 230, true}, {"Original", 230, true}};

  // Draws the whole gallery for one frame. The left pane holds 40 menu rows and a progress bar;
  // the right one 100 buttons, 60 icon buttons, 40 toggles, 20 search fields, 20 selects, 18
  // segmented controls and a status bar. That adds up to 300 without the split pane itself;
  // changing a loop bound changes the total the printout in main states.
  void operator()(ui_core::Context& ctx) {
    velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
    ui_core::Region root(ctx, ui_core::Id::global("gallery"), kScreen);
    velt_kit::split_pane_show(
        velt_kit::split_pane("gallery-split", velt_kit::SplitOrientation::Left), root, split,
        [&](ui_core::Region& left) {
          for (int i = 0; i < 40; ++i) {
            velt_kit::MenuItem m = velt_kit::menu_item(i % 2 ? "Open recent" : "Export audio…");
            m.checked = i % 5 == 0;
            velt_kit::menu_item_ui(m, left);
          }
          velt_kit::progress_bar_ui(velt_kit::progress_bar("p", 0.4f), left);
        },
        [&](ui_core::Region& right) {
          ui_core::Region grid = right.child(ui_core::Layout::wrapping());
          for (int i = 0; i < 100; ++i) {
            velt_kit::Button b = velt_kit::button_secondary(i % 7 == 0 ? "書き出し" : "Analyse");
            b.leading_icon = static_cast<velt_kit::IconId>(i % 200);
            // Replaces the kind set by button_secondary, so the 100 buttons go through five kinds,
            // 20 of each.
            b.kind = static_cast<velt_kit::ButtonKind>(i % 5);
            velt_kit::button_ui(b, grid);
          }
          for (int i = 0; i < 60; ++i)
            velt_kit::icon_button_ui(
                velt_kit::IconButton{"Tool", static_cast<velt_kit::IconId>(i), std::nullopt,
                                     velt_kit::ButtonKind::Ghost, velt_kit::ControlSize::Medium,
                                     i % 9 == 0},
                grid);
          for (int i = 0; i < 40; ++i)
            velt_kit::toggle_ui(
                velt_kit::Toggle{"Snap", &switches[i], velt_kit::ControlSize::Default, false},
                grid);
          for (int i = 0; i < 20; ++i) {
            velt_kit::SearchField f;
            f.width = 180;
            f.id_salt = "search";
            f.text = &texts[static_cast<std::size_t>(i)];
            f.placeholder = "Search";
            f.key_hint = "Ctrl+F";
            // All the search fields use the same id_salt, so each gets a region with an id of its
            // own, numbered by `i`, to keep their identities apart. The selects and segmented
            // controls below do likewise under other prefixes.
            ui_core::Region cell = grid.child(ui_core::Layout::left_to_right(), std::nullopt,
                                              ui_core::Id::global("sf").child(i));
            velt_kit::search_field_ui(f, cell);
            // The field was drawn into the child region, so the grid is told which rectangle it
            // took up before the next cell is placed.
            grid.allocate_rect(cell.used_rect());
            velt_kit::Select s;
            s.id_salt = "sel";
            ui_core::Region cell2 = grid.child(ui_core::Layout::left_to_right(), std::nullopt,
                                               ui_core::Id::global("se").child(i));
            velt_kit::select_ui(s, cell2, selections[static_cast<std::size_t>(i)], items);
            grid.allocate_rect(cell2.used_rect());
          }
          // 18 controls bring the gallery to 300 widgets; the index must stay below the 20 entries
          // of segments_selected.
          for (int i = 0; i < 18; ++i) {
            ui_core::Region cell = grid.child(ui_core::Layout::left_to_right(), std::nullopt,
                                              ui_core::Id::global("seg").child(i));
            velt_kit::segmented_control_ui(velt_kit::SegmentedControl{.id = "ab"}, cell,
                                           segments_selected[static_cast<std::size_t>(i)], segs);
            grid.allocate_rect(cell.used_rect());
          }
          velt_kit::StatusBar bar;
          bar.title = "Analysis finished";
          bar.detail = "44.1 kHz · 2 ch";
          bar.id = ui_core::Id::global("merrow-status");
          bar.tone = velt_kit::Tone::Success;
          velt_kit::status_bar_frame_ui(bar, right);
        });
  }
};

// Installs the fonts, then tells the kit which families to use, in that order because the second
// call needs the first one's result. main spells out the same steps for the button context, as it
// also reports whether the CJK font was found.
void with_kit_fonts(ui_core::Context& ctx) {
  const font_core::InstalledFonts fonts = font_core::install_fonts(ctx);
  velt_kit::use_font_families(ctx, fonts.button, fonts.emphasis);
}

// A select's items for the filter run: every fifth text Cyrillic, every other one described.
struct FilterItems {
  // Owns the characters that `items` refers to through string views. The struct must outlive any
  // use of its items, and a copy's items would still point into the original's strings.
  std::vector<std::string> labels, descriptions;
  std::vector<velt_kit::SelectItem> items;
  FilterItems() {
    const char* latin[] = {"Lead Vocal", "Doubled Harmony", "Wide Chorus", "Tape Delay", "Plate Reverb", "De-Esser"};
    const char* cyrillic[] = {"Основной вокал", "Бэк-вокал", "Задержка"};
    for (int i = 0; i < 400; ++i) {
      // The index makes each label unique. Item 4 is cyrillic[1] with " 4" appended, item 9 is
      // cyrillic[0] with " 9", and item 6 is "Lead Vocal 6".
      labels.push_back(std::string(i % 5 == 4 ? cyrillic[i % 3] : latin[i % 6]) + " " + std::to_string(i));
      descriptions.push_back(i % 5 == 4 ? "Пресет пользователя" : "Factory voice, " + std::to_string(i % 7) + " modules");
    }
    // A second loop, run once all strings are in place: growing a vector moves its strings, and
    // views taken during the first loop could be left dangling. Odd indices get a description,
    // even ones none.
    for (std::size_t i = 0; i < labels.size(); ++i)
      items.push_back({i % 2 ? std::optional<std::string_view>(descriptions[i]) : std::nullopt, labels[i], std::nullopt, true});
  }
};

// The reference: the query and every text lowered on every call.
std::vector<std::size_t> lowered_each_call(std::span<const velt_kit::SelectItem> items,
                                           std::string_view query) {
  std::vector<std::size_t> out;
  out.reserve(items.size());
  // The query is lowered once per call, outside the loop. An empty query is found at position 0 of
  // any text, so it would let all items through.
  const std::string q = velt_kit::lower_case(query);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const velt_kit::SelectItem& it = items[i];
    // The description is lowered only when the label does not match. The result holds item indices
    // in ascending order.
    if (velt_kit::lower_case(it.label).find(q) != std::string::npos ||
        (it.description && velt_kit::lower_case(*it.description).find(q) != std::string::npos))
      out.push_back(i);
  }
  return out;
}

}  // namespace

int main() {
  std::printf("velt_kit_bench: threads 1 (the calling thread; no pool), %d buttons, %d frames\n", kButtons, kFrames);
  const std::vector<std::string> names = labels();

  ui_core::Context ctx;
  const font_core::InstalledFonts fonts = font_core::install_fonts(ctx);
  velt_kit::use_font_families(ctx, fonts.button, fonts.emphasis);
  std::printf("fonts: CJK font %s\n", fonts.cjk ? "installed" : "missing (Japanese labels show as boxes)");
  double t = 0.0;

  // Held in an optional so that it can be destroyed before the later sections, while main is still
  // running.
  std::optional<bench::RawImGui> raw_imgui(std::in_place, ImVec2{kScreen.width(), kScreen.height()});

  auto kit = [&] {
    ctx.run_frame(input_at(t), [&](ui_core::Context& c) { kit_buttons(c, names); });
  };
  // Two references: ImGui's default square buttons, and the same buttons with the kit's
  // corner radius (5), so that both sides tessellate rounded rectangles.
  auto raw_with = [&](float rounding) {
    // `rounding` is captured by value because the parameter is gone once raw_with returns; the
    // rest refers to main's locals, which outlive the returned lambda.
    return [&, rounding] {
      raw_imgui->within([&] {
        // Set on each call because both raw runs share one ImGui context and alternate; otherwise
        // each would draw with the radius the other left behind.
        ImGui::GetStyle().FrameRounding = rounding;
        raw_imgui->io().AddMousePosEvent(300, 200);
        raw_buttons(names);
      });
    };
  };
  auto raw = raw_with(0.0f);
  auto raw_rounded = raw_with(5.0f);
  for (int i = 0; i < 30; ++i) {
    kit();
    raw();
    raw_rounded();
  }
  bench::FrameSamples sk, sr, srr;
  // The three runs take turns within each round, so a slow spell of the machine falls on all of
  // them rather than skewing one side of the ratio.
  for (int i = 0; i < kFrames; ++i) {
    sk.run(kit);
    sr.run(raw);
    srr.run(raw_rounded);
  }
  const bench::FrameTiming k = sk.timing(), r = sr.timing(), rr = srr.timing();
  std::printf("kit frame / raw imgui frame: R %.2f (kit %.1f us, raw %.1f us a frame, median, warm; %.2f us and %.2f us a button)\n",
              k.median_wall / r.median_wall, k.median_wall * 1e6, r.median_wall * 1e6, k.median_wall * 1e6 / kButtons,
              r.median_wall * 1e6 / kButtons);
  std::printf("kit frame / raw imgui frame with the kit's corner radius: R %.2f (raw %.1f us a frame, median, warm)\n",
              k.median_wall / rr.median_wall, rr.median_wall * 1e6);
  std::printf("p95 CPU per frame, 400 buttons: kit %.1f us, raw %.1f us, raw rounded %.1f us\n", k.p95_cpu * 1e6,
              r.p95_cpu * 1e6, rr.p95_cpu * 1e6);
  // From here on `raw` and `raw_rounded` must not be called, since both reach through this
  // optional.
  raw_imgui.reset();

  ui_core::Context gallery_ctx;
  with_kit_fonts(gallery_ctx);
  Gallery gallery;
  std::size_t widgets = 0;
  auto gallery_frame = [&] { widgets = gallery_ctx.run_frame(input_at(t), gallery).widgets.size(); };
  const bench::FrameTiming g = bench::sample(gallery_frame, 30, kFrames);
  std::printf("gallery of 300 widgets (%zu interactive records): p95 CPU per frame %.2f ms on one core, median %.2f ms\n",
              widgets, g.p95_cpu * 1e3, g.median_wall * 1e3);

  // The select's search filter.
  const FilterItems filter_items;
  // Upper case on purpose for the comparison: it matches only after lowering. By the reference, 54
  // items pass: 67 indices are multiples of 6 ("Lead Vocal"), less the 13 that are Cyrillic
  // instead (24, 54, up to 384). "Factory voice" does not contain "vocal".
  const std::string query = "VOCAL";
  // Declared outside the timed lambda so that what it remembers survives from call to call; one
  // made inside would start empty each time.
  velt_kit::SelectFilter kept;
  // Both counts are printed side by side, so a difference between the two filters shows in the
  // output.
  std::size_t shown_kept = 0, shown_lowered = 0;
  const auto run_kept = [&] { shown_kept = kept.visible(filter_items.items, query).size(); };
  const auto run_lowered = [&] { shown_lowered = lowered_each_call(filter_items.items, query).size(); };
  const auto [kf, lf] = bench::alternate(run_kept, run_lowered, 30, kFrames);
  std::printf("select filter, 400 items, %zu shown (%zu by the reference): kept / lowered each call R %.3f "
              "(kept %.1f us, lowered %.1f us a call, median)\n",
              shown_kept, shown_lowered, kf.median_wall / lf.median_wall, kf.median_wall * 1e6, lf.median_wall * 1e6);

  ui_core::Context select_ctx;
  with_kit_fonts(select_ctx);
  // A mutable copy, because the search field takes a pointer to its text. No text events are sent,
  // so the query stays as it is.
  std::string typed = query;
  std::size_t chosen = 0;
  const ui_core::Id select_root = ui_core::Id::global("select-bench");
  std::size_t select_records = 0;
  auto select_frame = [&] {
    select_records = select_ctx
                         .run_frame(input_at(t),
                                    [&](ui_core::Context& c) {
                                      velt_kit::install_theme(velt_kit::theme_dark_defaults(), c);
                                      ui_core::Region root(c, select_root, kScreen);
                                      // The popup is addressed by id: the root region's id, then
                                      // the select's id_salt, then "popup". "voices" here and in
                                      // id_salt below must stay the same. Asking for it in each
                                      // frame keeps the popup part of what is measured, without a
                                      // click to open it.
                                      c.open_popup(select_root.child("voices").child("popup"));
                                      velt_kit::Select sel;
                                      sel.id_salt = "voices";
                                      sel.search = velt_kit::SelectSearch{&typed, "Find"};
                                      velt_kit::select_ui(sel, root, chosen, filter_items.items);
                                    })
                         .widgets.size();
  };
  const bench::FrameTiming sf = bench::sample(select_frame, 30, kFrames);
  std::printf("frame with the select's popup open and searching (%zu interactive records): p95 CPU %.1f us, median %.1f us\n",
              select_records, sf.p95_cpu * 1e6, sf.median_wall * 1e6);

  // Peak memory is a high-water mark for the whole process, so it is read last and covers all the
  // sections, including the raw ImGui context already destroyed.
  std::printf("peak RSS %.1f MiB\n", bench::peak_rss_mib());
  return 0;
}
