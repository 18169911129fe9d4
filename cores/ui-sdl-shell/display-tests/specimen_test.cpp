// Runs under the CTest Xvfb fixture (Mesa's software GL): the specimen drawn by the shell's
// GL3 renderer matches its committed PNG, and a settled window draws nothing while idle.
//
// Sections:
//   window and fonts
//   the specimen
//   colour scheme, textures and addresses
//   wakes, close requests and sizes
#include <gtest/gtest.h>

#include <SDL_syswm.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "project-core/files/path_opener.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "ui-core/painter.hpp"
#include "ui-core/region.hpp"
#include "ui-core/text.hpp"
#include "ui-core/text_edit.hpp"
#include "fake_portal.hpp"
#include "test-bus/test_bus.hpp"
#include "ui-sdl-shell/shell.hpp"
#include "display_pictures.hpp"
#include "test_paths.hpp"

namespace specimen_test {

namespace {

// ---- window and fonts ----

constexpr int kWidth = 640;
constexpr int kHeight = 400;

#define REQUIRE_DISPLAY()                                                                      \
  if (!display_pictures::use_fixture_display()) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)"

const std::vector<unsigned char>& font_file(const std::string& path) {
  static std::map<std::string, std::vector<unsigned char>> files;
  auto [it, inserted] = files.try_emplace(path);
  if (inserted) {
    std::ifstream in(path, std::ios::binary);
    it->second.assign(std::istreambuf_iterator<char>(in), {});
  }
  return it->second;
}

void install_fonts(ui_core::TextSystem& text) {
  const auto& inter = font_file(UI_TEST_INTER_FONT);
  const auto& cjk = font_file(UI_TEST_NOTO_CJK_FONT);
  if (!inter.empty())
    (void)text.add_font(
        "inter", ui_core::FontData{inter, 0, {{{'w', 'g', 'h', 't'}, 400.0f}, {{'o', 'p', 's', 'z'}, 14.0f}}},
        std::array{ui_core::FamilyPlacement{ui_core::FontFamily::proportional, ui_core::FontPriority::first}});
  if (!cjk.empty())
    (void)text.add_font(
        "cjk", ui_core::FontData{cjk, 0, {}},
        std::array{ui_core::FamilyPlacement{ui_core::FontFamily::proportional, ui_core::FontPriority::last}});
  text.set_language("zh-Hans");
}

// Shapes, shadows, ten languages and rows in both directions.
void specimen(ui_core::Context& ctx) {
  const ui_core::Rect screen{{0, 0}, {static_cast<float>(kWidth), static_cast<float>(kHeight)}};
  ui_core::Painter p(ctx, ui_core::LayerId{}, screen);
  p.rect_filled(screen, ui_core::Radii{}, ui_core::Color::opaque(246, 247, 250));
  p.shadow({{24, 24}, {224, 124}}, ui_core::Radii::same(12),
           ui_core::Shadow{ui_core::Color::from_straight(0, 0, 0, 60), 0, 8, 24, 0});
  p.rect_filled({{24, 24}, {224, 124}}, ui_core::Radii::same(12), ui_core::Color::opaque(255, 255, 255));
  p.rect_stroke({{24, 24}, {224, 124}}, ui_core::Radii::same(12),
                ui_core::Stroke{1.0f, ui_core::Color::opaque(210, 214, 222)}, ui_core::StrokeKind::inside);
  p.circle_filled({284, 74}, 30, ui_core::Color::opaque(64, 120, 240));
  p.circle_stroke({364, 74}, 28, ui_core::Stroke{3.0f, ui_core::Color::opaque(230, 80, 60)});
  p.line({410, 40}, {480, 110}, ui_core::Stroke{2.0f, ui_core::Color::opaque(40, 40, 40)});
  const std::array<ui_core::Vec2, 10> star{
      {{560, 30}, {572, 62}, {606, 62}, {578, 82}, {590, 116}, {560, 95}, {530, 116}, {542, 82}, {514, 62}, {548, 62}}};
  p.path(star, true, ui_core::Color::opaque(250, 190, 40), ui_core::Stroke{1.5f, ui_core::Color::opaque(120, 80, 0)});
  p.rect_filled({{500, 130}, {620, 160}}, ui_core::Radii{14, 0, 0, 14},
                ui_core::Color::from_straight(64, 120, 240, 128));

  const char* languages[] = {"English: Export audio", "Deutsch: Audio exportieren", "Español: Exportar audio",
                             "Français : Exporter l’audio", "Italiano: Esporta audio", "Português: Exportar áudio",
                             "简体中文：导出音频", "繁體中文：匯出音訊", "日本語：オーディオを書き出す", "한국어: 오디오 내보내기"};
  float y = 150;
  for (const char* l : languages) {
    p.text({24, y}, ctx.layout_text(l, ui_core::FontId{15.0f}), ui_core::Color::opaque(30, 32, 38));
    y += 22;
  }
  // Rows: left to right from the left edge, right to left from the right edge.
  for (const auto& [layout, top] :
       {std::pair{ui_core::Layout::left_to_right(), 300.0f}, std::pair{ui_core::Layout::right_to_left(), 340.0f}}) {
    ui_core::Region row(ctx, ui_core::Id::global("row").child(static_cast<std::int64_t>(top)),
                        {{320, top}, {620, top + 30}}, layout);
    for (int i = 0; i < 3; ++i) {
      const ui_core::Rect r = row.allocate({70, 28});
      p.rect_filled(r, ui_core::Radii::same(6),
                    i == 0 ? ui_core::Color::opaque(64, 120, 240) : ui_core::Color::opaque(200, 206, 216));
      p.text({r.min.x + 10, r.min.y + 5}, ctx.layout_text("Chip " + std::to_string(i + 1), ui_core::FontId{13.0f}),
             ui_core::Color::opaque(20, 20, 20));
    }
  }
}

struct Frame {
  std::unique_ptr<ui_sdl_shell::Shell> shell;
  ui_core::Context ctx{ui_core::ContextOptions{.paint_output = true}};
};

std::unique_ptr<Frame> open_window(bool follow_color_scheme = false, bool resizable = false) {
  auto f = std::make_unique<Frame>();
  ui_sdl_shell::ShellOptions options;
  options.title = "specimen";
  options.width = kWidth;
  options.height = kHeight;
  options.resizable = resizable;
  options.follow_color_scheme = follow_color_scheme;
  options.color_scheme_read_timeout_ms = 60'000;  // the fake portal answers at once, whatever the load
  auto shell = ui_sdl_shell::Shell::open(options);
  if (!shell) {
    ADD_FAILURE() << shell.error().display();
    return nullptr;
  }
  f->shell = std::move(*shell);
  f->ctx.set_clipboard(f->shell->clipboard());
  install_fonts(f->ctx.text_system());
  return f;
}

// ---- the specimen ----

TEST(Specimen, MatchesItsPicture) {
  REQUIRE_DISPLAY();
  auto f = open_window();
  ASSERT_TRUE(f);
  ui_core::FrameInput in = f->shell->frame_input();
  in.screen = {{0, 0}, {static_cast<float>(kWidth), static_cast<float>(kHeight)}};
  const ui_core::FrameOutput out = f->ctx.run_frame(in, [](ui_core::Context& c) { specimen(c); });
  f->shell->present(out, ui_core::Color::opaque(0, 0, 0));
  // What was drawn is read back from the front buffer's copy: draw once more without swapping.
  if (out.atlas_update) f->shell->renderer().upload(*out.atlas_update);
  f->shell->renderer().render(out.painted, 1.0f, kWidth, kHeight, ui_core::Color::opaque(0, 0, 0));
  const auto pixels = f->shell->renderer().read_pixels(kWidth, kHeight);

  display_pictures::check_picture(UI_SPECIMEN_DIR, UI_SPECIMEN_OUT_DIR, "specimen.png", pixels, kWidth, kHeight,
                                  "UI_SPECIMEN_UPDATE");
}

// What a picture may differ by: levels a CPU's maths library or GL code moves, and a few lone
// edge pixels; not a shifted edge, a lost glyph or a wash of colour.
TEST(Specimen, ThePictureComparisonForgivesLoneEdgePixelsOnly) {
  constexpr int w = 100, h = 100;
  const std::vector<std::uint8_t> golden(std::size_t{w} * h * 4, 100);
  const auto with = [&](std::initializer_list<std::pair<int, int>> points, std::uint8_t value) {
    std::vector<std::uint8_t> p = golden;
    for (auto [x, y] : points) p[(static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 4] = value;
    return p;
  };
  std::vector<std::uint8_t> noise = golden;
  for (std::size_t i = 0; i < noise.size(); i += 12) noise[i] = 102;
  std::vector<std::uint8_t> wash = golden;
  for (std::size_t i = 0; i < 20 * 4; i += 4) wash[i] = 103;  // 20 of 10,000 pixels
  std::vector<std::pair<int, int>> nine;
  for (int k = 0; k < 9; ++k) nine.emplace_back(2 + 10 * k, 2 + 3 * (k % 3));
  std::vector<std::uint8_t> nine_lone = golden;
  for (auto [x, y] : nine) nine_lone[(static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 4] = 200;
  const struct {
    const char* what;
    std::vector<std::uint8_t> made;
    bool ok;
  } cases[] = {
      {"the same picture", golden, true},
      {"two levels everywhere", noise, true},
      {"two lone edge pixels", with({{3, 4}, {20, 25}}, 160), true},
      {"two far pixels side by side", with({{3, 4}, {4, 5}}, 160), false},
      {"nine lone far pixels", nine_lone, false},
      {"three levels on more than a thousandth", wash, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_pictures::compare_pixels(c.made.data(), golden.data(), w, h, {}).ok, c.ok) << c.what;
  }
}

// Kept meshes drawn from the renderer's own buffers, moved by their offsets, give the pixels
// of the same frame drawn from its copy: in the frame that keeps them, in those that replay
// them, and once a new content replaced one.
TEST(Specimen, KeptMeshesByReferenceDrawTheCopysPixels) {
  REQUIRE_DISPLAY();
  auto f = open_window();
  ASSERT_TRUE(f);
  const auto body = [](ui_core::Painter& q, int shapes, std::uint8_t shade) {
    for (int i = 0; i < shapes; ++i) {
      const ui_core::Vec2 at{static_cast<float>(8 + (i % 30) * 12), static_cast<float>(8 + (i / 30) * 9)};
      const ui_core::Color c =
          ui_core::Color::from_straight(shade, static_cast<std::uint8_t>(40 + i % 200), 90, i % 2 ? 255 : 140);
      if (i % 3 == 0)
        q.circle_filled(at, 3.5f, c);
      else if (i % 3 == 1)
        q.rect_filled({at, at + ui_core::Vec2{9, 6}}, ui_core::Radii::same(2), c);
      else
        q.line(at, at + ui_core::Vec2{8, 3}, ui_core::Stroke{1.5f, c});
    }
  };
  std::uint64_t content = 1;
  const auto scene = [&](ui_core::Context& c) {
    ui_core::Painter p(c, ui_core::LayerId{}, c.screen_rect());
    p.rect_filled(c.screen_rect(), ui_core::Radii{}, ui_core::Color::opaque(246, 247, 250));
    p.kept_group(4, content, ui_core::Vec2{},
                 [&](ui_core::Painter& q) { body(q, 300, static_cast<std::uint8_t>(20 * content)); });
    p.with_clip({{30, 20}, {620, 380}})
        .placed_group(5, 1, {211.5f, 163.25f}, {{0, 0}, {380, 200}}, [&](ui_core::Painter& q) { body(q, 1100, 200); });
    p.text({20, 370}, c.layout_text("Kept 保持", ui_core::FontId{15.0f}), ui_core::Color::opaque(30, 32, 38));
  };
  ui_core::Context copy{ui_core::ContextOptions{.paint_output = true}};
  install_fonts(copy.text_system());
  ui_sdl_shell::Gl3Renderer& r = f->shell->renderer();
  const auto draw = [&](ui_core::Context& ctx, bool expect_meshes) {
    ui_core::FrameInput in = f->shell->frame_input();
    in.screen = {{0, 0}, {static_cast<float>(kWidth), static_cast<float>(kHeight)}};
    const ui_core::FrameOutput out = ctx.run_frame(in, scene);
    EXPECT_EQ(out.painted.meshes.size(), expect_meshes ? 2u : 0u);
    if (out.atlas_update) r.upload(*out.atlas_update);
    r.render(out.painted, 1.0f, kWidth, kHeight, ui_core::Color::opaque(0, 0, 0));
    return r.read_pixels(kWidth, kHeight);
  };
  ui_core::Context refer{ui_core::ContextOptions{.paint_output = true, .kept_meshes = true}};
  install_fonts(refer.text_system());
  // Each context keeps its own per-size meshes: the two tessellate alike from their first frame.
  for (const std::uint64_t c : {1u, 1u, 1u, 2u, 2u}) {
    content = c;
    const auto want = draw(copy, false);
    const auto got = draw(refer, true);
    ASSERT_EQ(got.size(), want.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < got.size(); ++i) differ += got[i] != want[i];
    EXPECT_EQ(differ, 0u) << "content " << c;
  }
}

TEST(Specimen, ASettledWindowDrawsNoFrameWhileIdle) {
  REQUIRE_DISPLAY();
  auto f = open_window();
  ASSERT_TRUE(f);
  std::optional<double> repaint_after = 0.0;
  // Settle: draw while anything asks (the first exposure, focus, the atlas's first frame).
  for (int i = 0; i < 200 && f->shell->wait(repaint_after, 0.5); ++i) {
    const ui_core::FrameOutput out =
        f->ctx.run_frame(f->shell->frame_input(), [](ui_core::Context& c) { specimen(c); });
    f->shell->present(out, ui_core::Color::opaque(0, 0, 0));
    repaint_after = out.repaint_after;
  }
  const std::uint64_t before = f->shell->frames_presented();
  EXPECT_GT(before, 0u);
  while (f->shell->wait(repaint_after, 3.0)) {
    const ui_core::FrameOutput out =
        f->ctx.run_frame(f->shell->frame_input(), [](ui_core::Context& c) { specimen(c); });
    f->shell->present(out, ui_core::Color::opaque(0, 0, 0));
    repaint_after = out.repaint_after;
    if (f->shell->frames_presented() > before + 10) break;
  }
  EXPECT_EQ(f->shell->frames_presented(), before);
}

// ---- colour scheme, textures and addresses ----

// The portal's colour scheme reaches the frames as the toolkit's event: the value at start,
// then one event per change, none for a repeated value.
TEST(ShellServices, ColorSchemeChangesArriveOnceEach) {
  REQUIRE_DISPLAY();
  test_bus::PrivateBus bus;
  ASSERT_TRUE(bus.running());
  ui_sdl_shell::test_support::FakePortal portal(bus.address(), 2);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  auto f = open_window(true);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(f);
  std::vector<ui_core::SystemTheme> seen;
  const auto drain = [&](std::size_t want) {
    // Frames while events arrive; gives up after 10 s without one (a hang guard, not a timing).
    while (seen.size() < want && f->shell->wait(std::nullopt, 10.0)) {
      for (const ui_core::Event& e : f->shell->frame_input().events)
        if (const auto* t = std::get_if<ui_core::SystemThemeEvent>(&e)) seen.push_back(t->theme);
    }
  };
  drain(1);
  portal.change("org.freedesktop.appearance", "color-scheme", 2);
  portal.change("org.freedesktop.appearance", "color-scheme", 1);
  drain(2);
  EXPECT_EQ(seen, (std::vector{ui_core::SystemTheme::light, ui_core::SystemTheme::dark}));
}

// Images and their frees reach the renderer; title bar zones and window requests reach the
// shell.
TEST(ShellServices, TexturesZonesAndRequestsArePresented) {
  REQUIRE_DISPLAY();
  auto f = open_window();
  ASSERT_TRUE(f);
  const std::size_t base = f->shell->renderer().texture_count();
  auto texture = std::make_unique<ui_core::TextureHandle>(f->ctx.create_texture("velt-hosted-test"));
  const std::vector<std::uint8_t> red = [] {
    std::vector<std::uint8_t> p(8 * 8 * 4);
    for (std::size_t i = 0; i < p.size(); i += 4) p[i] = p[i + 3] = 255;
    return p;
  }();
  texture->set_image(8, 8, red);
  const auto ui = [&](ui_core::Context& c) {
    ui_core::Region root(c, ui_core::Id::global("root"), c.screen_rect());
    if (texture) root.painter().image(ui_core::Rect::from_min_size({10, 10}, {64, 64}), texture->id());
    c.mark_window_zone({{0, 0}, {static_cast<float>(kWidth), 32}}, ui_core::WindowZoneKind::move);
    c.mark_window_zone({{static_cast<float>(kWidth) - 60, 0}, {static_cast<float>(kWidth), 32}},
                       ui_core::WindowZoneKind::control);
  };
  ui_core::FrameInput in = f->shell->frame_input();
  ui_core::FrameOutput out = f->ctx.run_frame(in, ui);
  f->shell->present(out, ui_core::Color::opaque(0, 0, 0));
  const std::size_t shown = f->shell->renderer().texture_count();
  EXPECT_GT(shown, base);  // the image (and the glyph atlas when the frame sent it)
  f->shell->renderer().render(out.painted, 1.0f, kWidth, kHeight, ui_core::Color::opaque(0, 0, 0));
  const auto pixels = f->shell->renderer().read_pixels(kWidth, kHeight);
  const std::size_t at = (static_cast<std::size_t>(40) * kWidth + 40) * 4;
  EXPECT_EQ((std::array{pixels[at], pixels[at + 1], pixels[at + 2]}), (std::array<std::uint8_t, 3>{255, 0, 0}));
  EXPECT_EQ(f->shell->zones().move.size(), 1u);
  EXPECT_EQ(f->shell->zones().controls.size(), 1u);

  texture.reset();
  out = f->ctx.run_frame(f->shell->frame_input(), ui);
  f->shell->present(out, ui_core::Color::opaque(0, 0, 0));
  EXPECT_EQ(f->shell->renderer().texture_count(), shown - 1);
}

// A patch replaces its rectangle of the image the renderer holds and nothing else; a patch
// outside the image or of a texture never uploaded changes nothing.
TEST(ShellServices, TexturePatchesReplaceTheirRectangleOnly) {
  REQUIRE_DISPLAY();
  auto f = open_window();
  ASSERT_TRUE(f);
  constexpr std::uint64_t kImage = 77;
  const auto solid = [](int w, int h, std::array<std::uint8_t, 4> rgba, std::optional<std::array<int, 2>> at) {
    ui_core::TextureUpdate u{kImage, w, h, {}, at};
    for (int i = 0; i < w * h; ++i) u.pixels.insert(u.pixels.end(), rgba.begin(), rgba.end());
    return u;
  };
  const std::array<std::uint8_t, 4> red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};
  const ui_core::FrameOutput out = f->ctx.run_frame(f->shell->frame_input(), [](ui_core::Context& c) {
    ui_core::Painter(c, ui_core::LayerId{}, c.screen_rect())
        .image(ui_core::Rect::from_min_size({10, 10}, {64, 64}), kImage);
  });
  ui_sdl_shell::Gl3Renderer& r = f->shell->renderer();
  r.upload(solid(8, 8, red, std::nullopt));
  const std::size_t held = r.texture_count();
  r.upload(solid(4, 4, green, std::array{4, 0}));  // the top right quarter
  r.upload(solid(4, 4, blue, std::array{6, 6}));   // reaches past the image
  r.upload(ui_core::TextureUpdate{kImage + 1, 1, 1, {0, 0, 255, 255}, std::array{0, 0}});
  EXPECT_EQ(r.texture_count(), held);
  r.render(out.painted, 1.0f, kWidth, kHeight, ui_core::Color::opaque(0, 0, 0));
  const auto pixels = r.read_pixels(kWidth, kHeight);
  const auto at = [&](int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 4;
    return std::array{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
  };
  EXPECT_EQ(at(26, 26), red);
  EXPECT_EQ(at(58, 26), green);
  EXPECT_EQ(at(26, 58), red);
  EXPECT_EQ(at(62, 62), red);  // where the refused patch would have been
}

// A frame's address goes to the desktop's handler as one argument, and the handler holds
// none of our descriptors open (one left without close-on-exec stands for a library's).
TEST(ShellServices, AddressesReachTheHandlerWithOnlyTheStandardStreams) {
  REQUIRE_DISPLAY();
  auto f = open_window();
  ASSERT_TRUE(f);
  scratch_dir::ScratchDir scratch("shell-open-url");
  const std::filesystem::path bin = scratch / "bin";
  std::filesystem::create_directory(bin);
  const std::filesystem::path args = scratch / "args", fds = scratch / "fds", marker = scratch / "held-open";
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\n"
                                  << "for f in /proc/$$/fd/*; do PATH=/usr/bin:/bin readlink \"$f\"; done > '" << fds.native() << "'\n"
                                  << "printf '%s\\n' \"$@\" > '" << args.native() << "'\n";
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  std::ofstream(marker) << "x";
  const int held = ::open(marker.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  const std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", bin.c_str(), 1);

  const ui_core::FrameOutput out = f->ctx.run_frame(
      f->shell->frame_input(), [](ui_core::Context& c) { c.open_url("https://example.org/a b?c=1&d='2'"); });
  ASSERT_EQ(out.open_urls.size(), 1u);
  f->shell->present(out, ui_core::Color::opaque(0, 0, 0));
  project_core::wait_for_path_workers();
  ::setenv("PATH", saved_path.c_str(), 1);
  ::close(held);

  const auto lines = [](const std::filesystem::path& p) {
    std::vector<std::string> read;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) read.push_back(line);
    return read;
  };
  EXPECT_EQ(lines(args), std::vector<std::string>{"https://example.org/a b?c=1&d='2'"});
  const std::vector<std::string> targets = lines(fds);
  EXPECT_GE(targets.size(), 3u);  // the standard streams
  EXPECT_EQ(std::count(targets.begin(), targets.end(), marker.native()), 0);
}

}  // namespace

// ---- wakes, close requests and sizes ----

namespace {

// Draws frames until the window settles (nothing asks for another within `idle` seconds).
void settle(Frame& f, double idle) {
  std::optional<double> repaint_after = 0.0;
  for (int i = 0; i < 200 && f.shell->wait(repaint_after, idle); ++i) {
    const ui_core::FrameOutput out = f.ctx.run_frame(f.shell->frame_input(), [](ui_core::Context& c) { specimen(c); });
    f.shell->present(out, ui_core::Color::opaque(0, 0, 0));
    repaint_after = out.repaint_after;
    (void)f.shell->take_close_request();
  }
}

}  // namespace

// Wakes from other threads reach a settled window as a frame; a burst collapses into one
// pending wake, and a waker that outlives its shell does nothing.
TEST(ShellServices, WakersFromOtherThreadsDrawAFrame) {
  REQUIRE_DISPLAY();
  std::function<void()> wake;
  {
    auto f = open_window();
    ASSERT_TRUE(f);
    settle(*f, 0.5);
    wake = f->shell->waker();
    std::thread([&] {
      for (int i = 0; i < 1000; ++i) wake();
    }).join();
    ASSERT_TRUE(f->shell->wait(std::nullopt, 5.0));
    (void)f->shell->frame_input();
    // The burst was one wake: nothing more is waiting.
    EXPECT_FALSE(f->shell->wait(std::nullopt, 0.3));
    std::thread([&] { wake(); }).join();
    EXPECT_TRUE(f->shell->wait(std::nullopt, 5.0));
  }
  wake();  // the shell is gone
}

// A close request is one event the application may refuse: taken, it does not come back
// until the user asks again. The X11 window id names the window for dialogs' parents.
TEST(ShellServices, CloseRequestsArePerRequestAndTheWindowHasAnX11Id) {
  REQUIRE_DISPLAY();
  auto f = open_window();
  ASSERT_TRUE(f);
  settle(*f, 0.3);
  EXPECT_FALSE(f->shell->close_requested());
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  ASSERT_TRUE(f->shell->wait(std::nullopt, 5.0));
  EXPECT_TRUE(f->shell->close_requested());
  EXPECT_TRUE(f->shell->take_close_request());
  EXPECT_FALSE(f->shell->close_requested());
  (void)f->shell->frame_input();
  EXPECT_FALSE(f->shell->wait(std::nullopt, 0.3)) << "a refused close must not keep the window busy";
  EXPECT_FALSE(f->shell->close_requested());
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  ASSERT_TRUE(f->shell->wait(std::nullopt, 5.0));
  EXPECT_TRUE(f->shell->close_requested());

  const auto id = f->shell->x11_window_id();
  ASSERT_TRUE(id.has_value());
  EXPECT_NE(*id, 0u);
}

// Keys typed through the X server (XTEST, as a desktop's input sends them) reach a focused
// text field as text: the shell turns SDL's text input on while a field asks for it and off
// once none does, and then the same keys bring no text.
TEST(ShellServices, TypedKeysReachTheFocusedTextFieldOnly) {
  REQUIRE_DISPLAY();
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
  auto f = open_window();
  ASSERT_TRUE(f);
  const ui_core::Id field = ui_core::Id::global("typed-field");
  std::string text;
  bool shown = true;
  bool focus = false;
  std::size_t texts_seen = 0, q_pressed = 0;
  const auto frame = [&] {
    const ui_core::FrameInput in = f->shell->frame_input();
    for (const ui_core::Event& e : in.events) {
      texts_seen += std::holds_alternative<ui_core::TextEvent>(e) ? 1u : 0u;
      const auto* k = std::get_if<ui_core::KeyEvent>(&e);
      q_pressed += k != nullptr && k->pressed && k->key == ui_core::Key::Q ? 1u : 0u;
    }
    const ui_core::FrameOutput out = f->ctx.run_frame(in, [&](ui_core::Context& c) {
      if (std::exchange(focus, false)) c.request_focus(field);
      if (!shown) return;
      ui_core::Painter p(c, ui_core::LayerId{}, c.screen_rect());
      (void)ui_core::text_edit(c, p, {{20, 20}, {400, 50}}, field, text);
    });
    f->shell->present(out, ui_core::Color::opaque(0, 0, 0));
  };
  const auto x11 = f->shell->x11_window_id();
  ASSERT_TRUE(x11.has_value());
  const auto type = [&](const std::string& keys) {
    const std::string command = "xdotool windowfocus --sync " + std::to_string(*x11) + " type --delay 20 '" + keys + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  };
  // Frames until `done`, for at most 20 s of input.
  const auto frames_until = [&](const std::function<bool()>& done) {
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20); !done();) {
      if (std::chrono::steady_clock::now() > until) return false;
      if (f->shell->wait(std::nullopt, 0.05)) frame();
    }
    return true;
  };

  frame();
  EXPECT_FALSE(SDL_IsTextInputActive()) << "text input is on with no field focused";
  focus = true;
  frame();
  EXPECT_TRUE(SDL_IsTextInputActive()) << "the focused field did not turn text input on";
  type("Xyz");
  EXPECT_TRUE(frames_until([&] { return text == "Xyz"; })) << "the field holds \"" << text << "\"";

  shown = false;  // the field goes, and with it the text input
  frame();
  EXPECT_FALSE(SDL_IsTextInputActive());
  const std::size_t before = texts_seen;
  type("q");
  // The key's text would come with its press, from the same X event.
  ASSERT_TRUE(frames_until([&] { return q_pressed > 0; })) << "the key did not reach the window";
  EXPECT_EQ(texts_seen, before) << "text came with no field asking for it";
}

// Without a window manager nothing keeps a client from sizing the window past the screen (a
// 16384-point square stalled the software renderer for seconds and kept hundreds of
// megabytes): the shell takes such a size back at once, and its frames never see it nor are
// drawn at it.
TEST(ShellServices, AWindowSizedPastTheDisplayIsTakenBack) {
  REQUIRE_DISPLAY();
  auto f = open_window(false, true);
  ASSERT_TRUE(f);
  settle(*f, 0.3);
  SDL_Rect bounds{};
  ASSERT_EQ(SDL_GetDisplayBounds(0, &bounds), 0);
  const auto [max_w, max_h] = f->shell->max_size();
  EXPECT_EQ(max_w, std::max(bounds.w, kWidth));
  EXPECT_EQ(max_h, std::max(bounds.h, kHeight));

  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(f->shell->window(), &info));
  ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
  for (const int side : {16384, 8192}) {
    SCOPED_TRACE(side);
    XResizeWindow(info.info.x11.display, info.info.x11.window, static_cast<unsigned>(side), static_cast<unsigned>(side));
    XSync(info.info.x11.display, False);
    // Before the shell has read the resize, a frame is still not drawn at that size.
    const std::uint64_t presented = f->shell->frames_presented();
    f->shell->present(f->ctx.run_frame(f->shell->frame_input(), [](ui_core::Context& c) { specimen(c); }),
                      ui_core::Color::opaque(0, 0, 0));
    EXPECT_EQ(f->shell->frames_presented(), presented);
    bool back = false;
    for (int i = 0; i < 100 && !back; ++i) {
      (void)f->shell->wait(std::nullopt, 0.05);
      const ui_core::FrameInput in = f->shell->frame_input();
      EXPECT_LE(in.screen.width(), static_cast<float>(max_w));
      EXPECT_LE(in.screen.height(), static_cast<float>(max_h));
      XSync(info.info.x11.display, False);
      XWindowAttributes a{};
      XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &a);
      back = a.width <= max_w && a.height <= max_h;
    }
    EXPECT_TRUE(back) << "the window stayed larger than the display";
  }
}

// A window that may take a while to build its first frame is not shown black meanwhile: it
// is mapped by the first frame presented.
TEST(ShellServices, AWindowCanWaitForItsFirstFrameToBeShown) {
  REQUIRE_DISPLAY();
  ui_sdl_shell::ShellOptions options;
  options.title = "first frame";
  options.width = kWidth;
  options.height = kHeight;
  options.follow_color_scheme = false;
  options.show_after_first_frame = true;
  auto shell = ui_sdl_shell::Shell::open(options);
  ASSERT_TRUE(shell) << shell.error().display();
  EXPECT_EQ(SDL_GetWindowFlags((*shell)->window()) & SDL_WINDOW_SHOWN, 0u);
  (void)(*shell)->wait(std::nullopt, 0.2);
  EXPECT_EQ(SDL_GetWindowFlags((*shell)->window()) & SDL_WINDOW_SHOWN, 0u) << "shown before anything was drawn";
  ui_core::Context ctx{ui_core::ContextOptions{.paint_output = true}};
  const ui_core::FrameOutput out = ctx.run_frame((*shell)->frame_input(), [](ui_core::Context& c) { specimen(c); });
  (*shell)->present(out, ui_core::Color::opaque(0, 0, 0));
  EXPECT_NE(SDL_GetWindowFlags((*shell)->window()) & SDL_WINDOW_SHOWN, 0u);
}

// An icon of the wrong size is not handed to SDL; the window still opens.
TEST(ShellServices, AMalformedIconLeavesTheWindowWithoutOne) {
  REQUIRE_DISPLAY();
  ui_sdl_shell::ShellOptions options;
  options.width = 200;
  options.height = 100;
  options.follow_color_scheme = false;
  options.icon = ui_sdl_shell::WindowIcon{16, 16, std::vector<std::uint8_t>(10, 255)};
  auto shell = ui_sdl_shell::Shell::open(options);
  ASSERT_TRUE(shell) << shell.error().display();
  options.icon = ui_sdl_shell::WindowIcon{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 200)};
  shell->reset();
  auto second = ui_sdl_shell::Shell::open(options);
  EXPECT_TRUE(second) << second.error().display();
}

}  // namespace specimen_test

#undef REQUIRE_DISPLAY
