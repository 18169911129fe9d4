// The clip and track sections of the inspector: the harmony voices of the current clip (the
// four recipes that add voices; per voice mute, solo, remove, gain, pan, formant and its
// interval), the current track's gain and pan, and the pitch detector of the clip's analysis.
// Queues AppActions 70 to 75 and 77; a fader drag is held in the toolkit's memory and queued
// once when the drag ends, so one drag is one undo step and one render.
//
// Threads: GUI thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "merrow-app/app_action.hpp"
#include "merrow-views/shell/view_context.hpp"
#include "ui-core/region.hpp"

namespace merrow_views {

using Actions = std::vector<merrow::AppAction>;

// The recipes of AppAction 70 in their order, by catalogue key.
inline constexpr std::array<std::string_view, 4> kHarmonyRecipeKeys{
    "harmony.third_above", "harmony.third_below", "harmony.warm_double", "harmony.wide_choir"};

// A linear gain as decibels: "+0.0 dB", "-4.4 dB", "-inf dB" at 0.
std::string gain_db_text(float gain);
// A pan position: "C" in the middle, else "L35" or "R100".
std::string pan_text(float pan);

// The recipes and the current clip's voices; nothing without a current clip.
void show_harmony_section(ui_core::Region& region, const ViewContext& view, Actions& actions);
// The current track's gain and pan and the detector choice; nothing without a current clip.
void show_track_section(ui_core::Region& region, const ViewContext& view, Actions& actions);

}  // namespace merrow_views
