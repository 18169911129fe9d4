// The GUI side of the player: transport updates, the command queue and the worker's life.
#include "merrow-app/player.hpp"

#include <cmath>
#include <system_error>

#include "sync-core/named_thread.hpp"

namespace merrow {

// Gives back a copy taken under the mutex, so the caller can read it without holding anything.
// Once failed_ is set the kept state is no longer handed out, and a default snapshot takes its
// place; a copy that throws ends the same way, which lets the method be noexcept.
TransportSnapshot Transport::snapshot() const noexcept {
  const std::lock_guard lock(mutex_);
  if (failed_) return {};
  try {
    return state_;
  } catch (...) {  // the error text could not be copied
    return {};
  }
}

bool Transport::failed() const noexcept {
  const std::lock_guard lock(mutex_);
  return failed_;
}

namespace {

double non_negative(double t) { return t > 0.0 ? t : 0.0; }  // NaN gives 0

void request_repaint(const Player& player) {
  if (player.repaint) player.repaint();
}

// True means the command is used up, whether delivered or dropped because the worker is gone.
// False means the channel is full and the command has not been moved from, so the caller can keep
// it.
bool try_send_now(Player& player, PlayerCommand& command) {
  PlayerShared& shared = *player.shared;
  // Only this thread sends, so a count below the capacity means the send cannot wait.
  if (shared.in_flight.load(std::memory_order_acquire) >= kPlayerChannelCapacity) return false;
  // Counted before the send: the worker counts down after handling, and could otherwise do so
  // before this thread had counted up.
  shared.in_flight.fetch_add(1, std::memory_order_acq_rel);
  if (!player.sender.send(std::move(command))) {
    shared.in_flight.fetch_sub(1, std::memory_order_acq_rel);  // worker gone: dropped
  }
  return true;
}

void send(Player& player, PlayerCommand command) {
  if (!player.shared || !player.sender.valid()) return;  // no worker: dropped
  // Older waiting commands go first, and the new one is sent directly only if none are left, so
  // the worker sees commands in the order they were given.
  player_flush(player);
  if (player.waiting.empty() && try_send_now(player, command)) return;
  // Neighbouring seeks collapse into the latest. With Seek 3, Play, Seek 5 waiting, a Seek 7
  // replaces only the 5; the 3 must stay, because Play starts from it.
  if (std::holds_alternative<PlayerSeek>(command) && !player.waiting.empty() &&
      std::holds_alternative<PlayerSeek>(player.waiting.back())) {
    player.waiting.back() = std::move(command);
    return;
  }
  player.waiting.push_back(std::move(command));
}

}  // namespace

// Never waits: it stops at a full channel and leaves the rest for the next call, which send() also
// makes before each new command.
void player_flush(Player& player) {
  while (!player.waiting.empty()) {
    if (!player.shared || !player.sender.valid()) {
      player.waiting.clear();
      return;
    }
    if (!try_send_now(player, player.waiting.front())) return;
    player.waiting.pop_front();
  }
}

std::unique_ptr<Player> player_new(PlayerRepaint repaint, PlayerOptions options) {
  auto player = std::make_unique<Player>();
  player->shared = std::make_shared<PlayerShared>();
  // Copied here and moved into the worker below: both sides call it, so it has to work from either
  // thread.
  player->repaint = repaint;
  auto [sender, receiver] = sync_core::make_channel<PlayerCommand>(kPlayerChannelCapacity);
  std::shared_ptr<AuditionBackend> backend =
      options.backend ? std::move(options.backend) : engine_audition_backend();
  // The worker keeps a pointer to this clock, so one passed in the options must live until the
  // worker has been joined.
  sync_core::WaitClock& clock = options.clock ? *options.clock : sync_core::steady_wait_clock();

  // The worker state owns its audition through a unique_ptr and cannot be copied; shared pointers
  // keep the closure itself copyable. The body moves both values out, so it can run only once.
  auto body = [state = std::make_shared<PlayerWorkerState>(
                   player_worker_state(player->shared, std::move(backend), clock, std::move(repaint))),
               rx = std::make_shared<sync_core::Receiver<PlayerCommand>>(std::move(receiver))]() mutable {
    player_worker_main(std::move(*state), std::move(*rx));
  };
  try {
    if (options.start_thread) {
      player->worker = options.start_thread(std::move(body));
    } else {
      player->worker = sync_core::spawn_named_thread(std::string(kPlayerThreadName), std::move(body));
    }
  } catch (const std::system_error&) {
    // A thread that cannot start is not reported to the caller. Only the worker sets ready, so
    // play requests are then refused.
    player->worker = std::thread();
  }
  // Without a worker the receiver went with the body: sends fail and are dropped.
  if (player->worker.joinable()) player->sender = std::move(sender);
  return player;
}

// Joins before the members go, since destroying a joinable std::thread ends the program.
Player::~Player() { player_shutdown(*this); }

void player_play(Player& player) {
  if (!player_ready(player)) return;
  // Written before the command is sent, so the window reacts at once; the worker writes the
  // transport again when it gets there, and takes playing back if the device fails.
  player.shared->transport.update([](TransportState& s) { s.playing = true; });
  send(player, PlayerPlay{});
  request_repaint(player);
}

void player_play_at(Player& player, double t) {
  if (!player_ready(player)) return;
  // Only the lower bound is known here. For a 10 second mix, 12 is shown as 12 until the worker
  // starts it at 9.98.
  const double at = non_negative(t);
  player.shared->transport.update([&](TransportState& s) {
    s.position = at;
    s.playing = true;
  });
  send(player, PlayerPlayAt{at});
  request_repaint(player);
}

void player_pause(Player& player) {
  if (!player.shared) return;
  player.shared->transport.update([](TransportState& s) {
    s.playing = false;
    // The worker polls levels only while playing, so they are zeroed here and do not stay at their
    // last value.
    s.level_a = s.level_b = 0.0f;
  });
  send(player, PlayerPause{});
  request_repaint(player);
}

void player_stop(Player& player) {
  if (!player.shared) return;
  player.shared->transport.update([](TransportState& s) {
    // Shown as 0 at first; with a loop from 4 to 8 switched on, the worker then moves the position
    // to 4.
    s.position = 0.0;
    s.level_a = s.level_b = 0.0f;
    s.playing = false;
  });
  send(player, PlayerStop{});
  request_repaint(player);
}

void player_seek(Player& player, double t) {
  if (!player.shared) return;
  const double at = non_negative(t);
  player.shared->transport.update([&](TransportState& s) { s.position = at; });
  send(player, PlayerSeek{at});
  request_repaint(player);
}

void player_toggle_play_at(Player& player, double t) {
  if (!player_ready(player)) return;
  bool playing = false;
  // Reads the transport, which play and pause change before sending, so a second quick press sees
  // the first even if the worker has not handled it yet.
  player.shared->transport.update([&](TransportState& s) { playing = s.playing; });
  if (playing) {
    player_pause(player);
  } else {
    player_play_at(player, t);
  }
}

void player_switch_compare(Player& player) {
  if (!player.shared) return;
  bool compare = false;
  // The command carries the resulting value, not a request to flip, and is not sent if the update
  // did not go through.
  if (!player.shared->transport.update([&](TransportState& s) { compare = s.compare = !s.compare; })) return;
  send(player, PlayerSetCompare{compare});
  request_repaint(player);
}

void player_toggle_loop(Player& player) {
  if (!player.shared) return;
  PlayerSetLoop command;
  if (!player.shared->transport.update([&](TransportState& s) {
        s.loop_enabled = !s.loop_enabled;
        // The range may be empty. The worker then loops the whole mix if it is long enough and
        // writes that range back to the transport.
        command = PlayerSetLoop{s.loop_enabled, s.loop_range};
      })) {
    return;
  }
  send(player, std::move(command));
  request_repaint(player);
}

void player_set_loop(Player& player, std::optional<LoopRange> range) {
  if (!player.shared) return;
  // NaN bounds fail the comparison and clear the loop.
  const bool accepted = range && range->second - range->first >= kMinLoopSeconds;
  // Reset before both uses below, so neither the transport nor the command carries a refused
  // range.
  if (!accepted) range.reset();
  player.shared->transport.update([&](TransportState& s) {
    s.loop_range = range;
    s.loop_enabled = accepted;
  });
  send(player, PlayerSetLoop{accepted, range});
  request_repaint(player);
}

void player_audition_pitch(Player& player, float pitch, float concert_pitch) {
  // Needs no mix: without a running audition the worker plays the tone through the back end.
  send(player, PlayerAudition{pitch, concert_pitch});
}

void player_set_sources(Player& player, std::shared_ptr<merrow_engine::Engine> engine,
                        std::shared_ptr<const pcm_core::CellAudio> original,
                        std::shared_ptr<const pcm_core::CellAudio> edited, std::uint64_t revision) {
  player.holds_mix = edited != nullptr;
  // An original counts only beside an edited mix. These flags record what was handed over, not
  // what the worker has opened.
  player.holds_original = player.holds_mix && original != nullptr;
  player.mix_revision = revision;
  send(player, PlayerSetSources{revision, std::move(engine), std::move(original), std::move(edited)});
}

void player_replace_render(Player& player, std::shared_ptr<const pcm_core::CellAudio> edited,
                           std::uint64_t revision) {
  player.mix_revision = revision;
  send(player, PlayerReplaceRender{revision, std::move(edited)});
}

void player_set_original(Player& player, std::shared_ptr<const pcm_core::CellAudio> original) {
  if (!player.holds_mix || !original) return;
  player.holds_original = true;
  send(player, PlayerSetOriginal{std::move(original)});
}

void player_take_cells(Player& player, std::vector<std::shared_ptr<const pcm_core::AudioBuffer>> cells,
                       std::uint64_t cell_frames, std::uint32_t sample_rate) {
  // The revision stays as it is. The worker takes leading full cells only and keeps the last one
  // playing: a mix of four takes at most three.
  send(player, PlayerTakeCells{std::move(cells), cell_frames, sample_rate});
}

void player_set_sources(Player& player, std::shared_ptr<merrow_engine::Engine> engine,
                        std::shared_ptr<const pcm_core::AudioBuffer> original,
                        std::shared_ptr<const pcm_core::AudioBuffer> edited, std::uint64_t revision) {
  player_set_sources(player, std::move(engine), pcm_core::single_cell(std::move(original)),
                     pcm_core::single_cell(std::move(edited)), revision);
}

void player_replace_render(Player& player, std::shared_ptr<const pcm_core::AudioBuffer> edited,
                           std::uint64_t revision) {
  player_replace_render(player, pcm_core::single_cell(std::move(edited)), revision);
}

void player_clear(Player& player) {
  if (!player.shared) return;
  player.holds_mix = false;
  player.holds_original = false;
  player.mix_revision = 0;
  // Refuses play from now on. The worker stores false again when it handles the clear, which
  // undoes a true from sources still queued ahead of it.
  player.shared->ready.store(false, std::memory_order_release);
  player.shared->transport.update([](TransportState& s) {
    // Compare outlives the mix, as it does in the worker's own clear.
    const bool compare = s.compare;
    s = TransportState{};
    s.compare = compare;
  });
  send(player, PlayerClear{});
  request_repaint(player);
}

void player_shutdown(Player& player) {
  if (!player.shared) return;
  player.holds_mix = false;
  player.holds_original = false;
  player.shared->ready.store(false, std::memory_order_release);
  player.waiting.clear();  // nothing queued matters any more
  // Set before the wake-up below, because the worker checks it after every command and then skips
  // whatever is left in the channel.
  player.shared->stop.store(true, std::memory_order_release);
  if (player.sender.valid()) {
    PlayerCommand shutdown = PlayerShutdown{};
    try_send_now(player, shutdown);  // a full channel: the stop mark and the disconnect end it
    // Disconnecting wakes a worker blocked in a receive even when the shutdown command did not
    // fit. It must come before the join, which would otherwise wait forever.
    player.sender.reset();
  }
  if (player.worker.joinable()) player.worker.join();
}

TransportSnapshot transport_snapshot(const Player& player) {
  if (!player.shared) return {};
  return player.shared->transport.snapshot();
}

bool player_ready(const Player& player) {
  // Pairs with the worker's release store, made after it has opened an audition.
  return player.shared && player.shared->ready.load(std::memory_order_acquire);
}

bool player_holds_mix(const Player& player) { return player.shared && player.holds_mix; }

bool player_wants_original(const Player& player) {
  // Can be true with no mix at all; player_preparing_original adds that condition.
  return player.shared && !player.holds_original && transport_snapshot(player).compare;
}

bool player_preparing_original(const Player& player) {
  return player.shared && player.holds_mix && player_wants_original(player);
}

}  // namespace merrow
