/*
 * Runs the update flow from the GUI side. On each root-viewport pass it finds or creates the
 * record in the context's memory, copies the fields it needs under the record's mutex, then
 * schedules a check, draws the dialog and applies the returned actions with the mutex released.
 * The menu row and the controller meet in dialog_open: a click sets it, the close path clears it.
 * Job threads change the same record, so each access to phase, prefs or dialog_open takes the
 * mutex. Preference files are written outside it, and the helpers lock for themselves, so callers
 * must not already hold it.
 */
#include "update-kit/update_controller.hpp"

#include <optional>
#include <string>
#include <utility>

#include "update-core/staged_download.hpp"
#include "update-core/update_log.hpp"
#include "update-core/update_prefs.hpp"
#include "update-core/update_settings.hpp"
#include "velt-kit/widgets/buttons.hpp"

namespace update_kit {

namespace {

// Built on first use and then shared, so that storing and looking up the record go through the
// same id.
const ui_core::Id& slot_id() {
  static const ui_core::Id id = ui_core::Id::global(kUpdateSlotName);
  return id;
}

// Preference writes of the GUI thread: the short lock wait.
std::expected<update_core::PrefsChangeResult, update_core::UpdateError> change_prefs_now(
    const update_core::UpdateState& state, const update_core::PrefsChange& change) {
  // A configured path wins; without one the product name selects the file.
  const auto& path = state.config().prefs_path;
  if (path) return update_core::modify_update_prefs(*path, change, update_core::LockWaiter::Gui);
  return update_core::modify_update_prefs(std::string_view(state.product()), change, update_core::LockWaiter::Gui);
}

// Phases in which a job is at work and will write its own outcome into the phase later.
bool job_phase(const update_core::UpdatePhase& phase) {
  return std::holds_alternative<update_core::PhaseChecking>(phase) ||
         std::holds_alternative<update_core::PhaseDownloading>(phase) ||
         std::holds_alternative<update_core::PhaseInstalling>(phase);
}

// Available, Ready, Installed and Incomplete are left out along with the running jobs, so a check
// that falls due does not replace a waiting release or an unread notice. Failed is in, so an error
// does not end the daily checks.
bool schedules_checks(const update_core::UpdatePhase& phase) {
  return std::holds_alternative<update_core::PhaseIdle>(phase) ||
         std::holds_alternative<update_core::PhaseUpToDate>(phase) ||
         std::holds_alternative<update_core::PhaseFailed>(phase);
}

void set_automatic(const std::shared_ptr<update_core::UpdateState>& state, bool value) {
  // The file is written before the mutex is taken: the wait for the file lock would otherwise also
  // hold up a job that wants to update the record.
  auto written = change_prefs_now(*state, update_core::SetAutomaticPref{value});
  std::lock_guard lock(state->mutex);
  if (written) {
    // The whole set returned by the write replaces the copy in memory, not just the switch.
    state->prefs = written->prefs;
    return;
  }
  // A running job's outcome would overwrite the error, and the dialog would offer a second
  // job meanwhile: the switch keeps showing the stored value instead.
  if (job_phase(state->phase)) {
    update_core::update_log("the automatic update setting could not be saved: " + written.error().text);
    return;
  }
  state->phase = update_core::PhaseFailed{written.error().text};
}

void reveal(const std::shared_ptr<update_core::UpdateState>& state, const std::filesystem::path& staged,
            const update_core::UpdatePhase& shown) {
  auto shown_ready = std::get_if<update_core::PhaseReady>(&shown);
  auto revealed = update_core::reveal_staged_installer(staged);
  // Success needs no change. A failure is shown only if the dialog was drawn from Ready, since
  // that phase has a place for the error text.
  if (revealed || shown_ready == nullptr) return;
  std::lock_guard lock(state->mutex);
  // Staying in Ready with an error keeps the release and the staged path, so the dialog still
  // offers both installer buttons under the error callout.
  state->phase = update_core::PhaseReady{shown_ready->release, shown_ready->staged, revealed.error().display()};
}

std::shared_ptr<update_core::UpdateState> create_state(std::string_view product, std::string_view version,
                                                       const UpdateControllerSetup& setup) {
  update_core::UpdateStateConfig config = setup.base;
  // These four fields overwrite whatever the base configuration carried.
  config.product = std::string(product);
  config.version = std::string(version);
  config.clock = setup.clock;
  config.repaint = setup.wake;
  return update_core::create_update_state(std::move(config));
}

}  // namespace

std::uint64_t automatic_check_wait(std::uint64_t now, std::uint64_t last_check) {
  if (now < last_check) return 0;
  // With 100 seconds since the last check the wait is kCheckIntervalSeconds - 100; at exactly the
  // interval it is 0 and the check is due.
  const std::uint64_t since = now - last_check;
  return since >= update_core::kCheckIntervalSeconds ? 0 : update_core::kCheckIntervalSeconds - since;
}

std::shared_ptr<update_core::UpdateState> update_state_of(const ui_core::Context& ctx) {
  // An empty slot becomes a null pointer, which callers take as "no first frame yet".
  return ctx.memory().get<std::shared_ptr<update_core::UpdateState>>(slot_id()).value_or(nullptr);
}

void apply_dialog_actions(const std::shared_ptr<update_core::UpdateState>& state, std::span<const DialogAction> actions,
                          const update_core::UpdatePhase& shown) {
  for (const DialogAction& action : actions) {
    // A job that cannot start leaves its text in the phase (update-core sets Failed).
    std::visit(
        [&](const auto& a) {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, SetAutomatic>) {
            set_automatic(state, a.value);
          } else if constexpr (std::is_same_v<A, CheckNow>) {
            (void)update_core::start_check(state, false);
          } else if constexpr (std::is_same_v<A, StartDownload>) {
            (void)update_core::start_download(state, a.release);
          } else if constexpr (std::is_same_v<A, StartInstall>) {
            (void)update_core::start_install(state, a.release, a.staged);
          } else {
            reveal(state, a.staged, shown);
          }
        },
        action);
  }
}

void update_controller(ui_core::Context& ctx, std::string_view product, std::string_view version,
                       const UpdateControllerSetup& setup) {
  if (ctx.viewport_id() != ui_core::kRootViewport) return;
  std::shared_ptr<update_core::UpdateState> state = update_state_of(ctx);
  if (!state) {
    // Stored at once, so later passes and the menu row find this record instead of creating a
    // second one.
    state = create_state(product, version, setup);
    ctx.memory().insert(slot_id(), state);
  }

  // A build that names no update origins is updated by its packages: nothing to check.
  const bool offered = update_core::origins_configured(state->config().settings);
  bool automatic = false;
  bool dialog_open = false;
  bool may_schedule = false;
  std::optional<update_core::UpdatePhase> shown;
  std::uint64_t wait = 0;
  {
    // The clock is read before locking, so an injected clock function does not run under the
    // mutex.
    const std::uint64_t now = state->now();
    std::lock_guard lock(state->mutex);
    automatic = state->prefs.automatic;
    dialog_open = state->dialog_open;
    may_schedule = schedules_checks(state->phase);
    // Only an open dialog needs the phase itself (it may hold texts and a release record).
    if (dialog_open) shown = state->phase;
    wait = automatic_check_wait(now, state->prefs.last_check);
  }

  if (offered && automatic && may_schedule) {
    // The copy in `shown` was taken before this start, so an open dialog still draws the earlier
    // phase in this pass.
    if (wait == 0) {
      (void)update_core::start_check(state, true);
    } else {
      // Without this request an idle window might draw no frame at the due time, and the check is
      // started only from a frame.
      ctx.request_repaint_after(static_cast<double>(wait));
    }
  }

  if (!dialog_open) return;
  const DialogResult result =
      show_update_dialog(ctx, kUpdateDialogId, state->version(), automatic, *shown, update_texts(ctx), offered);
  // The pass runs again with the same input; its twin applies the requests once.
  if (ctx.will_discard()) return;
  apply_dialog_actions(state, result.actions, *shown);
  if (!result.closed) return;

  std::optional<std::string> pending;
  {
    std::lock_guard lock(state->mutex);
    // The phase is tested again under the lock rather than taken from `shown`, because the actions
    // just applied may have changed it. Closing Incomplete returns to Idle and moves the pending
    // version out of the record, which leaves `pending` empty in the other cases.
    state->dialog_open = false;
    if (std::holds_alternative<update_core::PhaseIncomplete>(state->phase)) {
      state->phase = update_core::PhaseIdle{};
      pending = std::exchange(state->prefs.pending, std::nullopt);
    }
  }
  if (!pending) return;
  // A failure leaves the version in the file; the next start shows Incomplete again.
  if (auto cleared = change_prefs_now(*state, update_core::ClearPendingUpdate{*pending})) {
    std::lock_guard lock(state->mutex);
    state->prefs = cleared->prefs;
  }
}

std::uint8_t update_menu_icon(const update_core::UpdatePhase& phase) {
  const bool waiting = std::holds_alternative<update_core::PhaseAvailable>(phase) ||
                       std::holds_alternative<update_core::PhaseReady>(phase);
  return waiting ? 61 : 93;
}

bool update_menu_item(ui_core::Region& region) {
  ui_core::Context& ctx = region.context();
  const std::shared_ptr<update_core::UpdateState> state = update_state_of(ctx);
  if (!state) return false;
  velt_kit::IconId icon = 93;
  {
    // Locked only for the read; drawing the row happens after release.
    std::lock_guard lock(state->mutex);
    icon = update_menu_icon(state->phase);
  }
  velt_kit::MenuItem item = velt_kit::menu_item(update_texts(ctx).title);
  item.icon = icon;
  if (!velt_kit::menu_item_ui(item, region).clicked) return false;
  {
    std::lock_guard lock(state->mutex);
    // Only the flag is set here; the dialog is drawn by update_controller when it next reads it.
    state->dialog_open = true;
  }
  ctx.close_open_popup();
  return true;
}

bool update_menu_row(void* /*unused*/, ui_core::Region& region) { return update_menu_item(region); }

}  // namespace update_kit
