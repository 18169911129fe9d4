// The player worker: owns the audition, executes the commands and polls while playing.
//
// Sections:
//   positions and loops
//   starting and stopping
//   mixes and sources
//   the worker
#include <algorithm>
#include <cmath>
#include <limits>

#include "merrow-app/player.hpp"
#include "audio-device-core/output_types.hpp"
#include "pcm-core/numeric.hpp"

namespace merrow {

// ---- positions and loops ----

namespace {

void repaint(const PlayerWorkerState& state) {
  if (state.repaint) state.repaint();
}

bool elapsed_at_least(const PlayerWorkerState& state, const std::optional<sync_core::MonotonicTime>& since,
                      std::chrono::milliseconds span) {
  return !since || state.clock->now() - *since >= span;
}

// Seconds to frames at `rate`: halves away from zero, saturating, NaN to 0.
std::uint64_t to_frames(double seconds, std::uint32_t rate) {
  return pcm_core::saturate_cast<std::uint64_t>(std::round(seconds * static_cast<double>(rate)));
}

double clamp_to_duration(double t, double duration) {
  const double lo = t > 0.0 ? t : 0.0;
  return std::min(lo, std::max(duration, 0.0));
}

double mix_seconds(const pcm_core::CellAudio* mix, std::uint32_t rate) {
  if (mix == nullptr || mix->channel_count() == 0) return 0.0;
  return static_cast<double>(mix->frames) / static_cast<double>(rate);
}

std::uint32_t mix_rate(const pcm_core::CellAudio* mix) {
  return std::max<std::uint32_t>(mix != nullptr ? mix->sample_rate : 0, 8000);
}

void write_position(PlayerWorkerState& state) {
  const double position = state.position;
  state.shared->transport.update([&](TransportState& s) { s.position = position; });
}

void apply_audition_loop(PlayerWorkerState& state, std::optional<LoopRange> range) {
  if (!state.audition) return;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> region;
  if (range) {
    const double start = std::max(range->first, 0.0);
    const std::uint64_t a = to_frames(start, state.sample_rate);
    const std::uint64_t b = to_frames(std::max(range->second, range->first), state.sample_rate);
    if (a <= b) region = std::pair{a, b};
  }
  (void)state.audition->set_loop(region, state.sample_rate);  // errors dropped
}

std::optional<LoopRange> active_loop(const PlayerWorkerState& state) {
  return state.loop_enabled ? state.loop_range : std::nullopt;
}

double restart_position(const PlayerWorkerState& state) {
  return state.loop_enabled && state.loop_range ? state.loop_range->first : 0.0;
}

void worker_seek(PlayerWorkerState& state, double t) {
  state.position = state.seek_target = clamp_to_duration(t, state.duration);
  state.seek_requested_at = state.clock->now();
  state.run_started_at = state.seek_requested_at;
  state.run_started_position = state.position;
  if (state.audition) (void)state.audition->seek(to_frames(state.position, state.sample_rate), state.sample_rate);
  write_position(state);
}

// ---- starting and stopping ----

// A failed start or a device that failed while playing: the transport returns to stopped,
// the device is let go and the failure counted, so the window says it once.
void stop_after_failure(PlayerWorkerState& state, std::string text) {
  state.audition.reset();
  state.playing = false;
  state.seen_running = false;
  state.play_requested_at.reset();
  state.seek_requested_at.reset();
  state.idle_since.reset();
  state.position = restart_position(state);
  const double position = state.position;
  state.shared->transport.update([&](TransportState& s) {
    s.playing = false;
    s.position = position;
    s.level_a = s.level_b = 0.0f;
    s.error = std::move(text);
    ++s.failed_plays;
  });
  repaint(state);
}

// One silent frame at the mix's rate: the original's place in the audition until the
// original mix comes (it is made only once Compare is first used), never heard.
std::shared_ptr<const pcm_core::CellAudio> original_not_rendered(const pcm_core::CellAudio& edited) {
  auto silence = std::make_shared<pcm_core::AudioBuffer>();
  silence->layout = pcm_core::ChannelLayout::mono();
  silence->sample_rate = edited.sample_rate;
  silence->samples.assign(1, 0.0f);
  return pcm_core::single_cell(std::move(silence));
}

// What the audition sounds: the original while Compare is on, once it is there. Until then
// the edited mix plays on (the window says the original is being prepared) and the original
// goes in where playback stands when it comes.
merrow_engine::AuditionSource heard_source(const PlayerWorkerState& state) {
  return state.compare && state.original ? merrow_engine::AuditionSource::Original
                                         : merrow_engine::AuditionSource::Preview;
}

// The reference tone played alone holds an output stream of its own: it goes with the tone.
void stop_tone(PlayerWorkerState& state) {
  state.backend->stop_tone();
  state.tone_since.reset();
}

// Starts an audition of the kept mixes with the transport's compare, loop and position.
std::expected<void, std::string> open_audition(PlayerWorkerState& state) {
  // A device taken by the tone (a hardware device has one stream) is let go first.
  if (state.tone_since) stop_tone(state);
  std::vector<merrow_engine::AuditionTrack> tracks;
  std::shared_ptr<const pcm_core::CellAudio> original = state.original;
  if (!original && state.edited) original = original_not_rendered(*state.edited);
  tracks.push_back(merrow_engine::AuditionTrack{std::string(kPlayerTrackName), 1.0f, false, false,
                                                nullptr, nullptr, std::move(original), state.edited});
  merrow_engine::AuditionOptions options;
  options.live_track = 0;
  options.revision = state.revision;
  options.source = heard_source(state);
  auto started = state.backend->start(std::move(tracks), std::move(options));
  if (!started) return std::unexpected(started.error().display());
  std::unique_ptr<RunningAudition> audition = std::move(*started);
  std::swap(state.audition, audition);  // the previous one stops as `audition` goes
  audition.reset();
  if (state.loop_enabled && state.loop_range) apply_audition_loop(state, state.loop_range);
  if (state.position > 0.0 && state.position < state.duration) {
    (void)state.audition->seek(to_frames(state.position, state.sample_rate), state.sample_rate);
  }
  return {};
}

void worker_play(PlayerWorkerState& state, bool from_position, double t) {
  if (!state.audition && state.edited) {
    // The device was let go while idle: open it again where the transport stands.
    if (auto opened = open_audition(state); !opened) return stop_after_failure(state, std::move(opened.error()));
  }
  if (!state.audition) return;
  state.idle_since.reset();
  if (from_position) {
    double target = std::max(t, 0.0);
    if (state.duration > 0.05) target = std::min(target, state.duration - 0.02);
    worker_seek(state, target);
  } else {
    const AuditionPollResult poll = state.audition->poll();
    const bool at_end = state.duration > 0.05 && state.position >= state.duration - 0.03;
    if (at_end || (poll.finished && !state.seek_requested_at)) worker_seek(state, restart_position(state));
  }
  state.playing = true;
  state.seen_running = false;
  state.play_requested_at = state.clock->now();
  state.run_started_at = state.play_requested_at;
  state.run_started_position = state.position;
  state.audition->play();
  const double position = state.position;
  state.shared->transport.update([&](TransportState& s) {
    s.playing = true;
    s.position = position;
  });
  repaint(state);
}

void worker_pause_or_stop(PlayerWorkerState& state, bool stop) {
  state.playing = false;
  state.seen_running = false;
  state.play_requested_at.reset();
  if (state.audition) state.idle_since = state.clock->now();
  const double restart = restart_position(state);
  if (!state.audition) {
    if (stop) state.position = restart;
  } else if (!stop) {
    if (!state.seek_requested_at) {
      const AuditionPollResult poll = state.audition->poll();
      if (poll.rate != 0) state.position = static_cast<double>(poll.position) / static_cast<double>(poll.rate);
    }
    state.audition->pause();
  } else {
    state.audition->pause();
    worker_seek(state, restart);
  }
  const double position = state.position;
  state.shared->transport.update([&](TransportState& s) {
    s.playing = false;
    s.position = position;
    s.level_a = s.level_b = 0.0f;
  });
  repaint(state);
}

// ---- mixes and sources ----

// The audition opened again on the kept mixes, where it stood, playing on if it played.
// A failure while playing stops the transport; otherwise it is shown and nothing changes.
bool reopen_audition(PlayerWorkerState& state) {
  if (auto opened = open_audition(state); !opened) {
    if (state.playing) {
      stop_after_failure(state, std::move(opened.error()));
      return false;
    }
    std::string text = std::move(opened.error());
    state.shared->transport.update([&](TransportState& s) { s.error = std::move(text); });
    repaint(state);
    return false;
  }
  if (state.playing) {
    state.seen_running = false;
    state.audition->play();
  } else {
    state.idle_since = state.clock->now();
  }
  return true;
}

void set_sources(PlayerWorkerState& state, PlayerSetSources& command) {
  state.sample_rate = mix_rate(command.edited.get());
  state.duration = mix_seconds(command.edited.get(), state.sample_rate);
  state.original = std::move(command.original);
  state.edited = std::move(command.edited);
  state.revision = command.revision;
  state.engine = std::move(command.engine);
  // Opened at once, so a missing device shows before anyone presses play.
  if (!reopen_audition(state)) return;
  state.shared->ready.store(true, std::memory_order_release);
  state.shared->transport.update([](TransportState& s) { s.error.reset(); });
  repaint(state);
}

void replace_render(PlayerWorkerState& state, PlayerReplaceRender& command) {
  if (state.edited && !state.shared->ready.load(std::memory_order_acquire)) {
    // No device opened yet for the mixes held: the new one is tried on it as the first was.
    PlayerSetSources sources{command.revision, state.engine, state.original, std::move(command.edited)};
    return set_sources(state, sources);
  }
  const std::uint32_t rate = mix_rate(command.edited.get());
  state.duration = std::max(mix_seconds(command.edited.get(), rate), 0.0);
  state.position = std::max(std::min(state.position, state.duration), 0.0);
  if (state.loop_range && state.duration < state.loop_range->second) {
    const double start = std::max(state.loop_range->first, 0.0);
    if (state.duration > 0.1 && start < state.duration - kMinLoopSeconds) {
      state.loop_range = LoopRange{start, state.duration};
    } else {
      state.loop_range.reset();
    }
  }
  state.edited = command.edited;
  state.revision = command.revision;
  if (state.audition) {
    (void)state.audition->replace_preview(std::move(command.edited), command.revision);
    apply_audition_loop(state, active_loop(state));
    if (!state.playing) state.reclaim_at = state.clock->now() + kReplacedMixReclaimDelay;
  }
  const double position = state.position;
  const std::optional<LoopRange> range = state.loop_range;
  state.shared->transport.update([&](TransportState& s) {
    s.position = position;
    s.loop_range = range;
  });
}

// The original goes into the running audition in place of its stand-in, where playback
// stands (no new stream, so nothing falls silent), and Compare hears it from then on; an
// audition that cannot take it opens again with it. A device let go opens with the next play.
void set_original(PlayerWorkerState& state, PlayerSetOriginal& command) {
  if (!state.edited) return;
  state.original = std::move(command.original);
  if (!state.audition) return;
  if (!state.audition->replace_original(state.original)) {
    (void)reopen_audition(state);
    return;
  }
  if (state.compare) state.audition->select_source(heard_source(state));
}

void take_cells(PlayerWorkerState& state, PlayerTakeCells& command) {
  const std::shared_ptr<const pcm_core::CellAudio> playing = state.edited;
  if (!playing || playing->cells.size() < 2 || playing->cell_frames != command.cell_frames ||
      playing->sample_rate != command.sample_rate) {
    return;
  }
  // Whole cells only, and never the last one playing: its length is where the mix ends.
  const std::size_t room = std::min(command.cells.size(), playing->cells.size() - 1);
  std::size_t taken = 0;
  while (taken < room && command.cells[taken] && command.cells[taken]->frames() == command.cell_frames) ++taken;
  if (std::equal(command.cells.begin(), command.cells.begin() + static_cast<std::ptrdiff_t>(taken),
                 playing->cells.begin())) {
    return;
  }
  auto mixed = std::make_shared<pcm_core::CellAudio>(*playing);
  std::copy_n(command.cells.begin(), taken, mixed->cells.begin());
  if (state.audition && state.audition->device_rate() == mixed->sample_rate) {
    if (!state.audition->replace_preview(mixed, state.revision)) return;  // the old mix plays on
    if (!state.playing) state.reclaim_at = state.clock->now() + kReplacedMixReclaimDelay;
  }
  state.edited = std::move(mixed);
}

void clear(PlayerWorkerState& state) {
  const bool compare = state.compare;
  state.audition.reset();
  state.original.reset();
  state.edited.reset();
  state.revision = 0;
  state.idle_since.reset();
  stop_tone(state);
  state.engine.reset();
  state.loop_range.reset();
  state.play_requested_at.reset();
  state.seek_target = 0.0;
  state.seek_requested_at.reset();
  state.duration = 0.0;
  state.position = 0.0;
  state.sample_rate = 44100;
  state.playing = false;
  state.seen_running = false;
  state.loop_enabled = false;
  state.compare = compare;
  state.shared->ready.store(false, std::memory_order_release);
  repaint(state);
}

}  // namespace

// ---- the worker ----

PlayerWorkerState player_worker_state(std::shared_ptr<PlayerShared> shared,
                                      std::shared_ptr<AuditionBackend> backend,
                                      sync_core::WaitClock& clock, PlayerRepaint repaint) {
  PlayerWorkerState state;
  state.shared = std::move(shared);
  state.backend = std::move(backend);
  state.clock = &clock;
  state.repaint = std::move(repaint);
  return state;
}

bool handle_player_command(PlayerWorkerState& state, PlayerCommand command) {
  struct Visitor {
    PlayerWorkerState& state;
    bool operator()(PlayerSetSources& c) {
      set_sources(state, c);
      return true;
    }
    bool operator()(PlayerReplaceRender& c) {
      replace_render(state, c);
      return true;
    }
    bool operator()(PlayerSetOriginal& c) {
      set_original(state, c);
      return true;
    }
    bool operator()(PlayerTakeCells& c) {
      take_cells(state, c);
      return true;
    }
    bool operator()(PlayerPlay&) {
      worker_play(state, false, 0.0);
      return true;
    }
    bool operator()(PlayerPlayAt& c) {
      worker_play(state, true, c.position);
      return true;
    }
    bool operator()(PlayerPause&) {
      worker_pause_or_stop(state, false);
      return true;
    }
    bool operator()(PlayerStop&) {
      worker_pause_or_stop(state, true);
      return true;
    }
    bool operator()(PlayerSeek& c) {
      const double t = clamp_to_duration(c.position, state.duration);
      if (state.audition) {
        worker_seek(state, t);
      } else {
        state.position = t;
        write_position(state);
      }
      repaint(state);
      return true;
    }
    bool operator()(PlayerSetCompare& c) {
      state.compare = c.compare;
      if (state.audition) state.audition->select_source(heard_source(state));
      return true;
    }
    bool operator()(PlayerSetLoop& c) {
      if (c.enabled && !c.range && state.duration > kWholeMixLoopMinSeconds) {
        c.range = LoopRange{0.0, state.duration};
        const LoopRange whole = *c.range;
        state.shared->transport.update([&](TransportState& s) { s.loop_range = whole; });
      }
      state.loop_enabled = c.enabled;
      state.loop_range = c.range;
      apply_audition_loop(state, active_loop(state));
      return true;
    }
    bool operator()(PlayerAudition& c) {
      if (state.audition) {
        (void)state.audition->play_tone(c.pitch, c.concert_pitch);
      } else if (state.backend->play_tone(c.pitch, c.concert_pitch)) {
        state.tone_since = state.clock->now();
      }
      return true;
    }
    bool operator()(PlayerClear&) {
      clear(state);
      return true;
    }
    bool operator()(PlayerShutdown&) { return false; }
  };
  return std::visit(Visitor{state}, command);
}

bool player_release_idle_device(PlayerWorkerState& state) {
  bool released = false;
  if (state.tone_since && elapsed_at_least(state, state.tone_since, kIdleDeviceRelease)) {
    stop_tone(state);
    released = true;
  }
  if (state.playing || !state.audition || !state.idle_since) return released;
  if (!elapsed_at_least(state, state.idle_since, kIdleDeviceRelease)) return released;
  state.audition.reset();
  state.idle_since.reset();
  return true;
}

void player_poll_step(PlayerWorkerState& state) {
  if (!state.audition) return;
  const AuditionPollResult poll = state.audition->poll();
  if (poll.error && state.playing) return stop_after_failure(state, *poll.error);
  const double p = poll.rate != 0 ? static_cast<double>(poll.position) / static_cast<double>(poll.rate) : 0.0;
  double reported = p;
  if (state.seek_requested_at && std::abs(p - state.seek_target) > kSeekSettleDistance &&
      !elapsed_at_least(state, state.seek_requested_at, kSeekSettleTime)) {
    reported = state.seek_target;
  } else {
    state.seek_requested_at.reset();
  }
  if (poll.running && !poll.finished) state.seen_running = true;
  state.position = reported;
  const bool grace_over = elapsed_at_least(state, state.play_requested_at, kPlayStartGrace);
  if (poll.finished && state.seen_running && state.playing && state.run_started_at) {
    // A device that takes samples as fast as it is given them plays the rest of a take in a
    // fraction of its length, often before its own clock check has decided: said as that.
    const double wall = std::chrono::duration<double>(state.clock->now() - *state.run_started_at).count();
    const double played = (p > state.run_started_position ? p : state.duration) - state.run_started_position;
    if (played > kClocklessRatio * wall + kClocklessMargin) {
      return stop_after_failure(
          state, std::string(*audio_device_core::stream_error_text(audio_device_core::kStreamNoClock)));
    }
  }
  if (poll.finished && (grace_over || state.seen_running)) {
    state.playing = false;
    state.seen_running = false;
    state.play_requested_at.reset();
    state.idle_since = state.clock->now();
  }
  const bool playing = state.playing;
  state.shared->transport.update([&](TransportState& s) {
    s.playing = playing;
    s.position = reported;
    s.level_a = playing ? poll.level_a : 0.0f;
    s.level_b = playing ? poll.level_b : 0.0f;
    if (poll.error) s.error = *poll.error;
  });
  repaint(state);
}

void player_worker_finish(PlayerWorkerState& state) {
  if (state.backend) stop_tone(state);
  state.audition.reset();
  state.engine.reset();
}

void player_worker_main(PlayerWorkerState state, sync_core::Receiver<PlayerCommand> receiver) {
  PlayerShared& shared = *state.shared;
  // Counted down once handled, so that a count of 0 also means the commands took effect.
  auto handle = [&](PlayerCommand command) {
    const bool go_on = handle_player_command(state, std::move(command));
    shared.in_flight.fetch_sub(1, std::memory_order_acq_rel);
    return go_on && !shared.stop.load(std::memory_order_acquire);
  };
  for (;;) {
    if (state.playing) state.reclaim_at.reset();  // the polls while playing free it
    std::optional<sync_core::MonotonicTime> deadline;
    if (state.playing && state.audition) {
      deadline = state.clock->now() + kPlayerPollInterval;
    } else {
      if (state.audition && state.idle_since) deadline = *state.idle_since + kIdleDeviceRelease;
      if (state.reclaim_at && (!deadline || *state.reclaim_at < *deadline)) deadline = state.reclaim_at;
    }
    if (state.tone_since && (!deadline || *state.tone_since + kIdleDeviceRelease < *deadline)) {
      deadline = *state.tone_since + kIdleDeviceRelease;
    }
    auto received = deadline ? receiver.recv_until(*deadline, *state.clock) : receiver.recv();
    if (received) {
      if (!handle(std::move(*received))) break;
      bool go_on = true;
      while (go_on) {
        auto more = receiver.try_recv();
        if (!more) break;
        go_on = handle(std::move(*more));
      }
      if (!go_on) break;
    } else if (received.error() == sync_core::RecvError::Disconnected) {
      break;
    }
    if (shared.stop.load(std::memory_order_acquire)) break;
    if (!state.playing && state.reclaim_at && state.clock->now() >= *state.reclaim_at) {
      state.reclaim_at.reset();
      if (state.audition) (void)state.audition->poll();  // frees what the audio thread gave back
    }
    (void)player_release_idle_device(state);
    if (state.playing) {
      if (state.audition) {
        player_poll_step(state);
      } else {
        state.playing = false;
        state.shared->transport.update([](TransportState& s) { s.playing = false; });
      }
    }
  }
  player_worker_finish(state);
}

}  // namespace merrow
