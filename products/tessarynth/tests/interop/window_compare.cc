// Finds the plug-in's own child window inside a host's top-level window (the descendant of
// the golden's size made by another X client) and compares its pixels (GetImage on
// $DISPLAY) with the golden PNG: at least 99.9 % of the pixels within 2 levels on every
// channel and none beyond 24. Prints the child's id; writes what it read when asked.
// With --close it asks a top-level window to close as a window manager's close button does
// (WM_DELETE_WINDOW), for a display that has no window manager.
// Usage: tessarynth-window-compare <host window id> <golden.png> [capture.png]
//        tessarynth-window-compare --close <window id>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "png_io.hpp"

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return a;
}

int close_window(xcb_window_t window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 2;
  xcb_client_message_event_t m{};
  m.response_type = XCB_CLIENT_MESSAGE;
  m.format = 32;
  m.window = window;
  m.type = atom(c, "WM_PROTOCOLS");
  m.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
  m.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--close") {
    return close_window(static_cast<xcb_window_t>(std::strtoul(argv[2], nullptr, 0)));
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <window id> <golden.png> [capture.png]\n", argv[0]);
    return 2;
  }
  const auto top = static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 0));
  const auto golden = raster_kit::test_support::read_png(argv[2], raster_kit::ChannelOrder::Rgba);
  if (!golden) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  // Resource ids carry their client's base in the bits above the server's id mask.
  const std::uint32_t mask = xcb_get_setup(c)->resource_id_mask;
  xcb_window_t window = 0;
  std::vector<xcb_window_t> todo{top};
  while (!todo.empty() && window == 0) {
    const xcb_window_t at = todo.back();
    todo.pop_back();
    xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, at), nullptr);
    if (!t) continue;
    const xcb_window_t* kids = xcb_query_tree_children(t);
    for (int i = 0; i < xcb_query_tree_children_length(t); ++i) {
      todo.push_back(kids[i]);
      if ((kids[i] & ~mask) == (top & ~mask)) continue;
      xcb_get_geometry_reply_t* k = xcb_get_geometry_reply(c, xcb_get_geometry(c, kids[i]), nullptr);
      if (k && k->width == golden->width && k->height == golden->height) window = kids[i];
      std::free(k);
    }
    std::free(t);
  }
  if (window == 0) {
    std::printf("no window of another client sized %zu x %zu inside %s\n", golden->width, golden->height, argv[1]);
    return 1;
  }
  std::printf("child window %u\n", window);
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
  if (!g) return 1;
  const std::size_t w = g->width, h = g->height;
  const int depth = g->depth;
  std::free(g);
  if (depth != 24 && depth != 32) {
    std::printf("window depth %d\n", depth);
    return 1;
  }
  xcb_get_image_reply_t* r = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0u),
      nullptr);
  if (!r || static_cast<std::size_t>(xcb_get_image_data_length(r)) < w * h * 4) {
    std::printf("GetImage failed (is the window viewable?)\n");
    return 1;
  }
  std::vector<std::uint32_t> shown(w * h);
  std::memcpy(shown.data(), xcb_get_image_data(r), shown.size() * 4);
  std::free(r);
  xcb_disconnect(c);

  std::size_t close = 0, far = 0;
  int worst = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // Shown: 0xXXRRGGBB words; golden: R, G, B, A bytes.
    const std::uint32_t s = shown[i], want = golden->words[i];
    int diff = 0;
    for (int ch = 0; ch < 3; ++ch) {
      const int a = static_cast<int>((s >> (16 - 8 * ch)) & 0xFF);
      const int b = static_cast<int>((want >> (8 * ch)) & 0xFF);
      diff = std::max(diff, std::abs(a - b));
    }
    worst = std::max(worst, diff);
    if (diff <= 2) ++close;
    if (diff > 24) ++far;
  }
  if (argc > 3) {
    raster_kit::test_support::PngImage out{w, h, {}};
    out.words.reserve(shown.size());
    for (std::uint32_t s : shown) {
      out.words.push_back(((s >> 16) & 0xFF) | (s & 0xFF00) | ((s & 0xFF) << 16) | 0xFF000000u);
    }
    raster_kit::test_support::write_png(argv[3], out, raster_kit::ChannelOrder::Rgba);
  }
  const double share = 100.0 * static_cast<double>(close) / static_cast<double>(shown.size());
  std::printf("%zu x %zu: %.3f %% within 2 levels, %zu beyond 24, largest difference %d\n", w, h, share, far, worst);
  return close * 1000 >= shown.size() * 999 && far == 0 ? 0 : 1;
}
