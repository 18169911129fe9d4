// The note section of the inspector: what the selection holds (nothing, one note, several),
// read from the clip contour, with a readout, faders and pitch-nudge buttons. Every edit is an
// AppAction: 57 to 61 for one note (its own offset, the shown value minus what does not belong
// to the note), 62 to reset a setting, 63 to nudge several, 64 to 67 for several (the shown
// value itself), 44 when a fader drag ends.
//
// Value texts use ASCII signs and a point for the decimals, whatever the process locale.
//
// Threads: GUI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "merrow-app/app_action.hpp"
#include "merrow-views/shell/view_context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/theme/theme.hpp"

namespace merrow_views {

using Actions = std::vector<merrow::AppAction>;

struct FaderSpec {
  std::string_view id;
  std::string_view label;
  std::string value_text;
  float min = 0.0f;
  float max = 1.0f;
  bool bipolar = false;     // the bar starts at 0 instead of the minimum
  bool overridden = false;  // the note(s) carry an own value
  std::string_view inherit_text;
  std::string_view reset_text;
};

struct FaderOutcome {
  bool changed = false;  // moved by more than 0.0001
  bool from_drag = false;
  bool drag_ended = false;
  bool reset = false;  // the reset button or a double click; the value is left alone
};

// One fader: a header row (override dot or inherit badge, label, reset button, value text)
// over a track. A drag with Shift held moves a quarter as far as the pointer. A press focuses
// it; focused, it keeps its arrow keys, as a knob does: Up and Right move it up a hundredth of
// its range, Down and Left down, a fifth as far with Shift (with Ctrl or Alt they are the
// window's).
FaderOutcome fader_ui(ui_core::Region& region, const FaderSpec& spec, float& value);

// "+1.50 st", "-3.0 dB", "150%".
std::string signed_value_text(float value, int decimals, std::string_view unit);
std::string percent_text(float value);

// The nudge buttons' layout for an available width: one row of six from 252 points, else two
// rows of three.
struct CentsButtonsLayout {
  std::size_t per_row = 6;
  float width = 34.0f;
  float gap = 3.0f;
};
CentsButtonsLayout cents_buttons_layout(float available_width);

// One note (its key and its own pitch offset in cents) or several notes.
// The notes an inspector control acts on; an action copies them only when it is queued.
using NoteKeySpan = std::span<const velt_pitch_kit::BlobKey>;

struct CentsTarget {
  NoteKeySpan keys;
  std::optional<float> own_offset;  // set for one note
};
void show_cents_buttons(ui_core::Region& region, const CentsTarget& target, Actions& actions);

// The note name with its cents, then the frequency and the length.
void show_note_readout(ui_core::Region& region, std::string_view name, float frequency_hz, std::uint32_t length_ms,
                       const velt_kit::Theme& theme);

void show_note_inspector(ui_core::Region& region, const ViewContext& view, const ViewState& state, Actions& actions);

}  // namespace merrow_views
