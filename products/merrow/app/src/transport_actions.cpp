// The executor's transport actions: each goes to the player as it is (none: nothing happens).
#include <optional>

#include "action_handlers.hpp"

namespace merrow::actions {

// Each action type has its own overload of handle, so the type of the action selects the code. The
// hooks are not used by these handlers.
void handle(App& app, ExecutorHooks&, const A::Play&) {
  if (app.player) player_play(*app.player);
}

void handle(App& app, ExecutorHooks&, const A::Pause&) {
  if (app.player) player_pause(*app.player);
}

void handle(App& app, ExecutorHooks&, const A::Stop&) {
  if (app.player) player_stop(*app.player);
}

void handle(App& app, ExecutorHooks&, const A::Seek& a) {
  if (app.player) player_seek(*app.player, a.seconds);
}

void handle(App& app, ExecutorHooks&, const A::TogglePlayAt& a) {
  if (app.player) player_toggle_play_at(*app.player, a.seconds);
}

void handle(App& app, ExecutorHooks&, const A::ToggleLoop&) {
  if (app.player) player_toggle_loop(*app.player);
}

void handle(App& app, ExecutorHooks&, const A::SetLoopRange& a) {
  if (app.player) {
    // An action without a range is passed on as nullopt; otherwise start and end are copied
    // unchanged into the player's own range type.
    player_set_loop(*app.player, a.range ? std::optional(LoopRange{a.range->start, a.range->end}) : std::nullopt);
  }
}

// Without a player neither step runs. With one, the switch comes first, then the original mix is
// requested and the outcome of that request goes to show_launch.
void handle(App& app, ExecutorHooks&, const A::SwitchCompare&) {
  if (!app.player) return;
  player_switch_compare(*app.player);
  show_launch(app, request_original_mix(app));
}

void handle(App& app, ExecutorHooks&, const A::AuditionPitch& a) {
  const auto current = project(app);
  // The pitch is sounded against the project's own tuning, such as 442 Hz; with no project, 440 Hz
  // is used.
  const double concert = current ? current->tuning.concert_pitch.hz() : 440.0;
  if (app.player) player_audition_pitch(*app.player, a.pitch, static_cast<float>(concert));
}

}  // namespace merrow::actions
