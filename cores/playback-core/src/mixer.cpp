#include "playback-core/mixer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "pcm-core/numeric.hpp"
#include "playback-core/track_read.hpp"

namespace playback_core {
namespace {

// Frames transported ahead of the track pass. The tracks are then mixed one after the
// other over the chunk (same additions in the same order as frame by frame, so the samples
// are identical), which keeps each track's reads and its strip state hot.
constexpr std::size_t kChunk = 128;

// The block's transport, fixed at the block start (commands and live tracks only land
// there).
struct Plan {
  bool loop_valid = false;
  std::uint64_t loop_a = 0;
  std::uint64_t loop_e = 0;  // min(loop end, length)
  double loop_a_d = 0.0;
  double loop_e_d = 0.0;
  bool skip_present = false;
  bool skip_active = false;  // present and s < b
  std::uint64_t skip_s = 0;
  std::uint64_t skip_end = 0;  // as sent
  double skip_s_d = 0.0;
  double skip_b_d = 0.0;  // min(skip end, length)
  EndMode mode = EndMode::Hold;
  std::uint64_t end = 0;  // min(stop_frame, length) for StopAt, else length
  double end_d = 0.0;
  double read_limit = 0.0;  // max(end - 1, 0), further cut by the loop end
  double length_d = 0.0;
  std::uint64_t length = 0;
};

Plan make_plan(const MixerState& s) noexcept {
  Plan p;
  p.length = s.length;
  p.length_d = static_cast<double>(s.length);
  if (s.loop_region && s.loop_region->start < s.loop_region->end &&
      s.loop_region->start < s.length) {
    p.loop_valid = true;
    p.loop_a = s.loop_region->start;
    p.loop_e = std::min(s.loop_region->end, s.length);
    p.loop_a_d = static_cast<double>(p.loop_a);
    p.loop_e_d = static_cast<double>(p.loop_e);
  }
  if (s.skip_region) {
    p.skip_present = true;
    p.skip_s = s.skip_region->start;
    p.skip_end = s.skip_region->end;
    const std::uint64_t b = std::min(s.skip_region->end, s.length);
    p.skip_active = p.skip_s < b;
    p.skip_s_d = static_cast<double>(p.skip_s);
    p.skip_b_d = static_cast<double>(b);
  }
  p.mode = s.end_mode <= 3 ? static_cast<EndMode>(s.end_mode) : EndMode::Hold;
  p.end = p.mode == EndMode::StopAt ? std::min(s.stop_frame, s.length) : s.length;
  p.end_d = static_cast<double>(p.end);
  p.read_limit = static_cast<double>(p.end == 0 ? 0 : p.end - 1);
  if (p.loop_valid) p.read_limit = std::min(p.read_limit, static_cast<double>(p.loop_e - 1));
  return p;
}

// Floating-point remainder made non-negative.
double rem(double a, double b) noexcept {
  double r = std::fmod(a, b);
  if (r < 0.0) r += b;
  return r;
}

void loop_wrap(const Plan& p, double& playhead) noexcept {
  if (p.loop_valid && playhead >= p.loop_e_d) {
    playhead = p.loop_a_d + rem(playhead - p.loop_e_d, p.loop_e_d - p.loop_a_d);
  }
}

enum class Skip { None, Jumped, Silent };

// Jumps a playhead inside the skip range to its end, or to the loop start when the
// range reaches the loop end. In a rendered frame (`per_frame`), a jump that lands on
// the loop start of a loop lying wholly inside the range leaves the frame silent.
Skip skip_jump(const Plan& p, double& playhead, bool per_frame) noexcept {
  if (!p.skip_active || playhead < p.skip_s_d || !(playhead < p.skip_b_d)) return Skip::None;
  if (p.loop_valid && p.skip_end >= p.loop_e) {
    playhead = p.loop_a_d;
    if (per_frame && p.skip_s <= p.loop_a) return Skip::Silent;
    return Skip::Jumped;
  }
  playhead = p.skip_b_d;
  return Skip::Jumped;
}

float fade_at(const Plan& p, double playhead, double fade_frames, double speed) noexcept {
  if (p.loop_valid) {
    if (!(fade_frames > 0.0) || playhead < p.loop_a_d || !(playhead < p.loop_e_d)) return 1.0f;
    const double half = ((p.loop_e_d - p.loop_a_d) / speed) * 0.5;
    const double f = std::min(fade_frames, half);
    if (!(f > 0.0)) return 1.0f;
    const double u = std::clamp(((playhead - p.loop_a_d) / speed) / f, 0.0, 1.0);
    const double v = std::min(std::max((p.loop_e_d - playhead) / speed - 1.0, 0.0) / f, 1.0);
    return std::min(edge_fade_curve(u), edge_fade_curve(v));
  }
  if (p.mode == EndMode::StopAt) {
    const double half = (p.end_d / speed) * 0.5;
    const double f = std::min(fade_frames, half);
    if (!(f > 0.0)) return 1.0f;
    return edge_fade_curve(std::min(std::max((p.end_d - playhead) / speed - 1.0, 0.0) / f, 1.0));
  }
  return 1.0f;
}

bool rolling(const MixerState& s) noexcept { return s.playing != 0 && s.ended == 0; }

std::uint64_t longest_track(const MixerState& s) noexcept {
  std::uint64_t length = 0;
  for (const PlayerTrack& t : s.tracks) length = std::max(length, track_frames(t));
  return length;
}

void take_live_track(MixerState& s, LiveTrackState& live) noexcept {
  if (live.lease) {
    if (rolling(s)) return;  // a crossfade is running
    live.lease.reset();      // paused: the replaced track goes back now
  }
  std::optional<sync_core::Lease<PlayerTrack>> lease = live.mailbox.take_lease();
  if (!lease) return;
  if (live.index >= s.tracks.size()) return;  // the factory never builds this; the lease goes back
  // The new track plays from now on; the lease carries the replaced one back.
  using std::swap;
  swap(lease->value(), s.tracks[live.index]);
  live.crossfade_count = 0;
  live.paged = std::holds_alternative<PagedTrack>(s.tracks[live.index]) ? 1 : 0;
  if (rolling(s)) {
    live.lease = std::move(lease);
  } else {
    lease.reset();
  }
  s.length = longest_track(s);
}

// The live part crossfading into track `t`, if any.
LiveTrackState* crossfading_into(std::optional<LiveTrackState>& live, std::size_t t) noexcept {
  return live && live->index == t && live->lease ? &*live : nullptr;
}

void read_live_pages(MixerState& s, const std::optional<LiveTrackState>& live) noexcept {
  if (!live || live->paged == 0 || live->index >= s.tracks.size()) return;
  if (auto* paged = std::get_if<PagedTrack>(&s.tracks[live->index])) read_track_frames(*paged, s.playhead);
}

void take_seek(MixerState& s) noexcept {
  const std::uint64_t seek = s.shared->seek.exchange(kNoSeek, std::memory_order_acq_rel);
  if (seek == kNoSeek) return;
  s.playhead = static_cast<double>(std::min(seek, s.length == 0 ? 0 : s.length - 1));
  if (s.end_mode == static_cast<std::uint64_t>(EndMode::Rewind)) s.ended = 0;
  for (auto& strip : s.strips) {
    if (strip) mix_core::stem_strip_snap(*strip);
  }
}

void publish_snapshot(MixerState& s) noexcept {
  PlayerSharedBlock& sh = *s.shared;
  const bool audible = rolling(s);
  bool time_valid = false;
  std::uint64_t time_ns = 0;
  if (s.device_time) {
    const MonotonicInstant t = *std::exchange(s.device_time, std::nullopt);
    const pcm_core::i128 ns =
        (static_cast<pcm_core::i128>(t.seconds) - static_cast<pcm_core::i128>(sh.base_seconds)) *
            1'000'000'000 +
        (static_cast<pcm_core::i128>(t.nanoseconds) -
         static_cast<pcm_core::i128>(sh.base_nanoseconds));
    if (ns >= 0 && ns <= static_cast<pcm_core::i128>(~std::uint64_t{0})) {
      time_valid = true;
      time_ns = static_cast<std::uint64_t>(ns);
    }
  }
  if (audible && sh.first_audible_set.load(std::memory_order_relaxed) == 0) {
    sh.first_audible_position.store(s.playhead, std::memory_order_relaxed);
    sh.first_audible_time_ns.store(time_ns, std::memory_order_relaxed);
    sh.first_audible_time_valid.store(time_valid ? 1 : 0, std::memory_order_relaxed);
    sh.first_audible_set.store(1, std::memory_order_release);
  }
  // Sequence lock: odd while the fields change. Each field is a release store, so a
  // reader that acquires a new value also sees the odd sequence (no fence needed, which
  // keeps the thread sanitizer able to follow it).
  const std::uint64_t seq = sh.sequence.load(std::memory_order_relaxed);
  sh.sequence.store(seq + 1, std::memory_order_relaxed);
  sh.block_position.store(s.playhead, std::memory_order_release);
  sh.block_time_ns.store(time_ns, std::memory_order_release);
  sh.audible.store(audible ? 1 : 0, std::memory_order_release);
  sh.block_time_valid.store(time_valid ? 1 : 0, std::memory_order_release);
  sh.sequence.store(seq + 2, std::memory_order_release);
}

// Per-frame transport of one chunk: which frames sound, where the tracks are read and
// the edge fade. Advances the playhead.
std::size_t transport_chunk(MixerState& s, const Plan& p, std::size_t n,
                            std::array<double, kChunk>& read_at, std::array<float, kChunk>& fade,
                            std::array<std::uint8_t, kChunk>& sounds) noexcept {
  std::size_t sounding = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sounds[i] = 0;
    if (!rolling(s)) continue;
    double& ph = s.playhead;
    loop_wrap(p, ph);
    if (skip_jump(p, ph, true) == Skip::Silent) continue;
    if (ph >= p.end_d) {
      if (p.mode == EndMode::Wrap && p.length > 0) {
        ph = rem(ph, p.length_d);
        if (skip_jump(p, ph, true) == Skip::Silent) continue;
        if (!(ph < p.length_d)) continue;
      } else {
        ph = std::min(ph, p.end_d);
        s.ended = 1;
        s.playing = 0;
        continue;
      }
    }
    double r = std::min(ph, p.read_limit);
    if (p.skip_present && ph < p.skip_s_d && p.skip_s_d < p.skip_b_d) {
      r = std::min(r, static_cast<double>(p.skip_s == 0 ? 0 : p.skip_s - 1));
    }
    read_at[i] = r;
    fade[i] = fade_at(p, ph, s.fade_frames, s.speed);
    sounds[i] = 1;
    ++sounding;
    ph += s.speed;
  }
  return sounding;
}

// Tracks gathered, run through their strips and summed together, so strips resting on
// their settings share vector registers (stem_strip_process_blocks).
constexpr std::size_t kTrackGroup = 8;

// One track's sounding frames of a chunk, packed, and its gain per frame.
struct TrackChunk {
  std::array<float, kChunk> left;
  std::array<float, kChunk> right;
  std::array<float, kChunk> gain;
};

// Whether every frame of the chunk sounds and reads whole frames one after the other from
// `read_at[0]`, as at speed 1 from a whole-frame playhead.
bool contiguous_whole_frames(const std::array<double, kChunk>& read_at, std::size_t n,
                             std::size_t sounding) noexcept {
  if (sounding != n || n == 0) return false;
  const double first = read_at[0];
  if (!(first >= 0.0) || first != std::floor(first) || first >= 9007199254740992.0) return false;
  for (std::size_t i = 1; i < n; ++i) {
    if (read_at[i] != first + static_cast<double>(i)) return false;
  }
  return true;
}

// Gathers track `t`'s sounding frames into `c` (the gain ramp steps here too: its one-pole
// recurrence then overlaps the reads instead of making the summing loop wait on it frame
// after frame). `contiguous` from contiguous_whole_frames for this chunk.
void gather_track(MixerState& s, std::size_t t, std::size_t n,
                  const std::array<double, kChunk>& read_at,
                  const std::array<std::uint8_t, kChunk>& sounds, bool contiguous,
                  TrackChunk& c) noexcept {
  GainRamp& g = s.track_gains[t];
  const PlayerTrack& track = s.tracks[t];
  LiveTrackState* live = crossfading_into(s.live, t);
  if (live == nullptr) live = crossfading_into(s.second_live, t);
  // A ramp resting on its target with a finite coefficient steps by exactly 0: only a -0
  // gain would change, so the step is skipped otherwise.
  const bool finite_coefficient = std::isfinite(g.coefficient);
  // Resolved once per chunk: the variant and the source's buffer are looked up here, not
  // on every frame.
  const TrackReader reader = track_reader_for(track);
  if (contiguous && live == nullptr && reader.kind == TrackReader::Kind::StereoInterleaved) {
    // Whole frames read alone, all inside the track and its samples: a plain copy gives
    // what the frame reads give.
    const auto first = static_cast<std::uint64_t>(read_at[0]);
    const std::uint64_t held =
        std::min<std::uint64_t>(reader.layout.frames, reader.sample_count / 2);
    if (first < held && n <= held - first) {
      const float* frames = reader.samples + 2 * first;
      if (g.current != g.target || std::signbit(g.current) || !finite_coefficient) {
        for (std::size_t i = 0; i < n; ++i) {
          g.current += (g.target - g.current) * g.coefficient;
          c.gain[i] = g.current;
        }
      } else {
        std::fill_n(c.gain.begin(), n, g.current);
      }
      for (std::size_t i = 0; i < n; ++i) {
        c.left[i] = frames[2 * i];
        c.right[i] = frames[2 * i + 1];
      }
      return;
    }
  }
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (sounds[i] == 0) continue;
    if (g.current != g.target || std::signbit(g.current) || !finite_coefficient) {
      g.current += (g.target - g.current) * g.coefficient;
    }
    c.gain[k] = g.current;
    StereoFrame x = track_reader_sample_at(reader, read_at[i]);
    if (live != nullptr && live->lease) {
      const StereoFrame old = track_sample_at(live->lease->value(), read_at[i]);
      live->crossfade_count += 1;
      const float w =
          static_cast<float>(live->crossfade_count) / static_cast<float>(live->crossfade_frames);
      if (live->crossfade_count >= live->crossfade_frames) live->lease.reset();
      x = {x.left * w + old.left * (1.0f - w), x.right * w + old.right * (1.0f - w)};
    }
    c.left[k] = x.left;
    c.right[k] = x.right;
    ++k;
  }
}

void sum_track(std::size_t n, const std::array<std::uint8_t, kChunk>& sounds, std::size_t sounding,
               const TrackChunk& c, std::array<float, kChunk>& mix_l,
               std::array<float, kChunk>& mix_r) noexcept {
  if (sounding == n) {
    for (std::size_t i = 0; i < n; ++i) {
      mix_l[i] += c.gain[i] * c.left[i];
      mix_r[i] += c.gain[i] * c.right[i];
    }
    return;
  }
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (sounds[i] == 0) continue;
    mix_l[i] += c.gain[k] * c.left[k];
    mix_r[i] += c.gain[k] * c.right[k];
    ++k;
  }
}

// Tracks [first, first + count) of the chunk into the mix, in track order.
void mix_tracks(MixerState& s, std::size_t first, std::size_t count, std::size_t n,
                const std::array<double, kChunk>& read_at,
                const std::array<std::uint8_t, kChunk>& sounds, std::size_t sounding,
                bool contiguous, std::array<float, kChunk>& mix_l,
                std::array<float, kChunk>& mix_r) noexcept {
  std::array<TrackChunk, kTrackGroup> chunks;
  std::array<mix_core::StemStrip*, kTrackGroup> strips;
  std::array<float*, kTrackGroup> left;
  std::array<float*, kTrackGroup> right;
  for (std::size_t j = 0; j < count; ++j) {
    const std::size_t t = first + j;
    gather_track(s, t, n, read_at, sounds, contiguous, chunks[j]);
    strips[j] = t < s.strips.size() && s.strips[t] ? &*s.strips[t] : nullptr;
    left[j] = chunks[j].left.data();
    right[j] = chunks[j].right.data();
  }
  mix_core::stem_strip_process_blocks({strips.data(), count}, {left.data(), count},
                                      {right.data(), count}, sounding);
  for (std::size_t j = 0; j < count; ++j) sum_track(n, sounds, sounding, chunks[j], mix_l, mix_r);
}

float finish(float v) noexcept {
  if (!std::isfinite(v)) return 0.0f;
  return std::clamp(v, -1.0f, 1.0f);
}

}  // namespace

float edge_fade_curve(double x) noexcept { return static_cast<float>((3.0 - 2.0 * x) * x * x); }

void mix_output_block(MixerState& state, std::span<float> left,
                      std::span<float> right) noexcept MERROW_NONBLOCKING {
  const std::size_t n = std::min(left.size(), right.size());

  state.commands.service(
      [&state](TransportCommand& command) noexcept { apply_transport_command(state, command); });
  if (state.live) take_live_track(state, *state.live);
  if (state.second_live) take_live_track(state, *state.second_live);
  take_seek(state);
  if (state.ended != 0 && state.playing != 0 &&
      state.end_mode == static_cast<std::uint64_t>(EndMode::Rewind)) {
    state.playhead = 0.0;
    state.ended = 0;
  }

  const Plan plan = make_plan(state);
  if (rolling(state)) {
    loop_wrap(plan, state.playhead);
    skip_jump(plan, state.playhead, false);
  }
  read_live_pages(state, state.live);
  read_live_pages(state, state.second_live);
  publish_snapshot(state);

  std::array<double, kChunk> read_at;
  std::array<float, kChunk> fade;
  std::array<std::uint8_t, kChunk> sounds;
  std::array<float, kChunk> mix_l;
  std::array<float, kChunk> mix_r;
  const std::size_t track_count = std::min(state.tracks.size(), state.track_gains.size());
  for (std::size_t base = 0; base < n; base += kChunk) {
    const std::size_t m = std::min(kChunk, n - base);
    const std::size_t sounding = transport_chunk(state, plan, m, read_at, fade, sounds);
    if (sounding == 0) {
      std::fill_n(left.begin() + static_cast<std::ptrdiff_t>(base), m, 0.0f);
      std::fill_n(right.begin() + static_cast<std::ptrdiff_t>(base), m, 0.0f);
      continue;
    }
    std::fill_n(mix_l.begin(), m, 0.0f);
    std::fill_n(mix_r.begin(), m, 0.0f);
    const bool contiguous = contiguous_whole_frames(read_at, m, sounding);
    for (std::size_t t = 0; t < track_count; t += kTrackGroup) {
      mix_tracks(state, t, std::min(kTrackGroup, track_count - t), m, read_at, sounds, sounding,
                 contiguous, mix_l, mix_r);
    }
    GainRamp& master = state.master_gain;
    for (std::size_t i = 0; i < m; ++i) {
      if (sounds[i] == 0) {
        left[base + i] = 0.0f;
        right[base + i] = 0.0f;
        continue;
      }
      master.current += (master.target - master.current) * master.coefficient;
      left[base + i] = finish(mix_l[i] * master.current) * fade[i];
      right[base + i] = finish(mix_r[i] * master.current) * fade[i];
    }
  }

  if (rolling(state)) skip_jump(plan, state.playhead, false);

  PlayerSharedBlock& sh = *state.shared;
  const std::uint64_t position =
      std::min(pcm_core::saturate_cast<std::uint64_t>(state.playhead), state.length);
  sh.position.store(position, std::memory_order_release);
  sh.playing.store(rolling(state) ? 1 : 0, std::memory_order_release);
  sh.ended.store(state.ended, std::memory_order_release);
}

}  // namespace playback_core
