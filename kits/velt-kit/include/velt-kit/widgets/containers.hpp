// Layout containers and indicators: the split pane (two panes and a draggable divider), the
// segmented control, the progress bar (determinate or busy), the status bar with its message
// timeout, and the toolbar separator.
//
// Immediate mode like every kit widget; their only state across frames is the divider's
// drag anchor (divider handle id + "resize") and the transition and cycle records of the
// motion helpers. The split length, the selected segment and the status timeout belong to
// the caller. GUI thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui-core/region.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/theme/theme.hpp"

namespace velt_kit {

// Where the first pane lies.
enum class SplitOrientation : std::uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };

struct SplitPane {
  ui_core::Id id;
  float default_first = 240.0f;
  float min_first = 140.0f;
  float min_second = 160.0f;
  SplitOrientation orientation = SplitOrientation::Left;
};

SplitPane split_pane(std::string_view id, SplitOrientation orientation);
SplitPane split_pane_default_first(SplitPane pane, float length);       // finite, at least 48
SplitPane split_pane_min_sizes(SplitPane pane, float first, float second);  // finite, at least 40 each

struct SplitRange {
  float start = 0.0f;
  float end = 0.0f;
};
// Allowed first-pane lengths for `span` (the band's length without the divider); when the
// minimums do not fit they shrink in proportion and both ends meet.
SplitRange split_pane_range(const SplitPane& pane, float span);

struct SplitRects {
  Rect first, divider, second;
};
SplitRects split_pane_rects(const SplitPane& pane, Rect rect, float divider, float length);

// Pointer interaction on the divider: the length to use this frame (the caller's slot is
// written when it changes, and by a double click).
float split_pane_drag(const SplitPane& pane, ui_core::Region& region, const ui_core::Response& handle, float& slot,
                      SplitRange range, float current);
void split_pane_paint_divider(const SplitPane& pane, ui_core::Region& region, const ui_core::Response& handle, Rect band,
                              const Theme& theme);

// The frame of one showing, between its two bodies.
struct SplitFrame {
  ui_core::Id id;
  SplitRects rects;
  ui_core::Response handle;
  Rect whole;
};
SplitFrame split_pane_begin(const SplitPane& pane, ui_core::Region& region, float& length);
void split_pane_end(const SplitPane& pane, ui_core::Region& region, const SplitFrame& frame);

// Shows both panes and the divider over the region's whole available rectangle; `length` is
// the caller's first-pane length (not finite: none yet, the default is used).
template <class First, class Second>
void split_pane_show(const SplitPane& pane, ui_core::Region& region, float& length, First&& first, Second&& second) {
  const SplitFrame f = split_pane_begin(pane, region, length);
  ui_core::Region a = region.child(ui_core::Layout::top_down(), f.rects.first, f.id.child("primary"));
  a.set_clip_rect(f.rects.first);
  first(a);
  ui_core::Region b = region.child(ui_core::Layout::top_down(), f.rects.second, f.id.child("secondary"));
  b.set_clip_rect(f.rects.second);
  second(b);
  split_pane_end(pane, region, f);
}

struct Segment {
  std::string_view label;
  IconId icon = 230;  // none
  bool enabled = true;
};

struct SegmentedControl {
  std::optional<float> width{};
  std::string_view id;
  bool keep_focus_on_click = false;
  ControlSize size = ControlSize::Default;
};

SegmentedControl segmented_width(SegmentedControl control, float w);  // finite, at least 0
ui_core::Response segmented_control_ui(const SegmentedControl& control, ui_core::Region& region, std::size_t& selected,
                                       std::span<const Segment> segments);

struct ProgressBar {
  std::optional<std::string_view> title{};
  std::optional<std::string_view> caption{};
  std::string_view id;
  float fraction = 0.0f;
  float height = 6.0f;
  Tone tone = Tone::Accent;
  bool busy = false;
  bool show_percentage = false;
};

// The fraction clamped to 0..1, not finite read as 0.
ProgressBar progress_bar(std::string_view id, float fraction);
ProgressBar progress_bar_height(ProgressBar bar, float height);  // finite, 3..14
ui_core::Response progress_bar_ui(const ProgressBar& bar, ui_core::Region& region);

struct StatusBar {
  std::optional<std::string_view> hover_detail{};
  std::optional<std::string_view> detail{};
  std::string_view title;
  std::vector<std::string_view> detail_items;  // joined with " · " without a detail
  ui_core::Id id;
  Tone tone = Tone::Neutral;
  bool rounded = false;
};

// The bar as the bottom 29 points of the region's available rectangle.
ui_core::Response status_bar_frame_ui(const StatusBar& bar, ui_core::Region& region);
ui_core::Response status_bar_content_ui(const StatusBar& bar, ui_core::Region& region);

struct StatusTimeout {
  std::string title;
  std::string detail;
  double expires_at = 0.0;
};
struct StatusMessage {
  std::string_view title;
  std::string_view detail;
};
// True exactly when the shown message has just expired (5 s after it first appeared, or
// after its texts last changed); the caller then clears its message.
bool status_message_timeout(std::optional<StatusTimeout>& state, ui_core::Context& ctx,
                            std::optional<StatusMessage> message);

// A vertical rule in a cell 13 wide and 18 tall; rows that plan their width count this cell.
inline constexpr float kToolbarSeparatorWidth = 13.0f;
ui_core::Response toolbar_separator_ui(ui_core::Region& region);

}  // namespace velt_kit
