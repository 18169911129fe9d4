// The update controller: the self-update flow as the window sees it. Once per frame it
// creates the shared update record on the first frame (preferences loaded, a completed
// update's installer discarded, the running AppImage located), starts the daily check when
// it is due (or asks for a frame when it will be), shows the update dialog while it is open
// and turns the dialog's requests into preference writes and jobs. The record lives in the
// context's memory, one per context, so the Help menu's row reaches it without a handle.
//
// The first-frame load, the switch and closing an Incomplete dialog write the preferences
// on the GUI thread with the bounded lock wait, so another copy of the program holding the
// lock never freezes the window. Jobs (check, download, install) run on their own threads
// and wake the window through the injected wake after each change.
//
// Threads: GUI thread, except `wake`, which the jobs call from theirs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "update-core/update_state.hpp"
#include "update-kit/update_dialog.hpp"

namespace update_kit {

// What the controller needs from the program; read on the first frame only.
struct UpdateControllerSetup {
  std::function<std::uint64_t()> clock;  // Unix seconds; empty: the system clock
  std::function<void()> wake;            // any thread: asks the window for a frame
  // Origins, preference path, platform, thread starter and install options (tests); its
  // product, version, clock and repaint are the controller's.
  update_core::UpdateStateConfig base;
};

// The debug name of the context's slot holding the record.
inline constexpr std::string_view kUpdateSlotName = "Website updates";

// The per-frame entry, after the window's own views and actions. Does nothing outside the
// root viewport.
void update_controller(ui_core::Context& ctx, std::string_view product, std::string_view version,
                       const UpdateControllerSetup& setup = {});

// The Help menu's "Software Update" row; nothing (and false) before the controller's first
// frame. A click opens the dialog, closes the enclosing menu and returns true.
bool update_menu_item(ui_core::Region& region);

// update_menu_item in the form of the Help menu's row hook (a function and a context
// pointer, which the row does not need).
bool update_menu_row(void* unused, ui_core::Region& region);

// The row's icon: 61 while a release waits (Available, Ready), else 93.
std::uint8_t update_menu_icon(const update_core::UpdatePhase& phase);

// The context's record, or null before the first frame (the program stops its jobs at exit
// through it: update_core::stop_update_jobs).
std::shared_ptr<update_core::UpdateState> update_state_of(const ui_core::Context& ctx);

// Applies the dialog's actions in order; `shown` is the phase the dialog was drawn from.
void apply_dialog_actions(const std::shared_ptr<update_core::UpdateState>& state, std::span<const DialogAction> actions,
                          const update_core::UpdatePhase& shown);

// Seconds until the automatic check is due: 0 when the clock went back or a day has passed.
std::uint64_t automatic_check_wait(std::uint64_t now, std::uint64_t last_check);

}  // namespace update_kit
