#include "fx-core/units/room.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "fx_signals.hpp"

namespace fx_core::room_test {
namespace {

RoomLayout layout48() { return *room_layout(48000.0F); }

// Decay time from the Schroeder integral of the impulse response, fitted from -5 to -35 dB.
double measured_rt60(const std::vector<double>& energy, double rate) {
  std::vector<double> tail(energy.size() + 1, 0.0);
  for (std::size_t i = energy.size(); i-- > 0;) tail[i] = tail[i + 1] + energy[i];
  const double total = tail[0];
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  int n = 0;
  for (std::size_t i = 0; i < energy.size(); ++i) {
    const double db = 10.0 * std::log10(tail[i] / total);
    if (db > -5.0 || db < -35.0) continue;
    const double t = static_cast<double>(i) / rate;
    sx += t;
    sy += db;
    sxx += t * t;
    sxy += t * db;
    ++n;
  }
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  return -60.0 / slope;
}

template <class Tick>
std::vector<double> impulse_energy(Tick tick, std::size_t frames) {
  std::vector<double> e(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto [l, r] = tick(i == 0 ? 1.0F : 0.0F);
    e[i] = static_cast<double>(l) * l + static_cast<double>(r) * r;
  }
  return e;
}

TEST(Room, DecayTimeFollowsTheRt60Setting) {
  for (const double rt60 : {0.6, 2.1, 4.0}) {
    for (const double depth : {0.0, 0.15}) {
      SCOPED_TRACE(rt60);
      SCOPED_TRACE(depth);
      auto p = room_defaults();
      p[0] = 1.0;    // wet only
      p[2] = rt60;
      p[5] = 1.0;    // tank only
      p[6] = 1.0;    // same decay in both bands
      p[8] = 0.0;    // no low cut
      p[9] = 20000;  // open high cut
      p[12] = depth;
      Room room = room_new(layout48(), p);
      const auto e = impulse_energy([&](float x) { return room_tick(room, x, x); },
                                    static_cast<std::size_t>(48000.0 * rt60 * 1.2));
      EXPECT_NEAR(measured_rt60(e, 48000.0), rt60, 0.15 * rt60);
    }
  }
}

TEST(AcousticRoom, MidDecayFollowsTheRt60Setting) {
  for (const double rt60 : {0.8, 1.5, 3.0}) {
    SCOPED_TRACE(rt60);
    auto a = acoustic_room_defaults();
    a[0] = 1.0;
    a[1] = rt60;
    a[5] = 1.0;
    a[10] = 1.0;    // bass ratio
    a[12] = 1.0;    // treble ratio
    a[14] = 0.0;    // no low cut
    a[15] = 20000;  // open high cut
    a[16] = 0.0;    // no ducking
    Room room = acoustic_room_new(layout48(), a);
    const auto e = impulse_energy([&](float x) { return room_tick(room, x, x); },
                                  static_cast<std::size_t>(48000.0 * rt60 * 1.2));
    EXPECT_NEAR(measured_rt60(e, 48000.0), rt60, 0.15 * rt60);
  }
}

TEST(Room, DryWetZeroIsExactForBothVariants) {
  auto p = room_defaults();
  p[0] = 0.0;
  Room room = room_new(layout48(), p);
  auto a = acoustic_room_defaults();
  a[0] = 0.0;
  Room acoustic = acoustic_room_new(layout48(), a);
  test_support::Noise noise(9);
  for (int i = 0; i < 9600; ++i) {
    const float x = noise.next(), y = noise.next();
    for (Room* r : {&room, &acoustic}) {
      const auto [l, rr] = room_tick(*r, x, y);
      ASSERT_EQ(std::memcmp(&l, &x, 4), 0);
      ASSERT_EQ(std::memcmp(&rr, &y, 4), 0);
    }
  }
  // The tank kept running underneath.
  float stored = 0.0F;
  for (const float v : room.tank_lines[0].samples) stored = std::max(stored, std::fabs(v));
  EXPECT_GT(stored, 0.0F);
}

TEST(Room, ExtremeSizeAndModulationStayInsideTheLines) {
  // Size 2 with 2 ms of modulation reads the longest line at its last addressable delay;
  // size 0.5 the shortest; the acoustic room crossfades between them.
  auto p = room_defaults();
  p[3] = 2.0;
  p[12] = 2.0;
  p[11] = 4.0;
  p[1] = 250.0;
  Room room = room_new(layout48(), p);
  room.size = 2.0;
  auto a = acoustic_room_defaults();
  a[3] = 0.5;
  a[9] = 2.0;
  a[2] = 250.0;
  Room acoustic = acoustic_room_new(layout48(), a);
  test_support::Noise noise(2);
  for (int i = 0; i < 48000; ++i) {
    if (i == 100) {
      a[3] = 2.0;
      acoustic_room_update(acoustic, a);
    }
    const float x = noise.next();
    const auto [l, r] = room_tick(room, x, -x);
    const auto [al, ar] = room_tick(acoustic, x, x);
    ASSERT_TRUE(std::isfinite(l) && std::isfinite(r) && std::isfinite(al) && std::isfinite(ar));
  }
  EXPECT_EQ(acoustic.size, 2.0);
}

TEST(Room, CornersAboveNyquistStayFiniteWhenBuiltDirectly) {
  // At 8 kHz the defaults put the treble crossover and the wet high cut above Nyquist; the
  // graph clamps them, a unit built directly must too.
  auto a = acoustic_room_defaults();
  const auto p = room_defaults();
  Room acoustic = acoustic_room_new(*room_layout(8000.0F), a);
  Room room = room_new(*room_layout(8000.0F), p);
  test_support::Noise noise(5);
  for (int i = 0; i < 16000; ++i) {
    const float x = noise.next();
    const auto [al, ar] = room_tick(acoustic, x, -x);
    const auto [l, r] = room_tick(room, x, -x);
    ASSERT_TRUE(std::isfinite(al) && std::isfinite(ar) && std::isfinite(l) && std::isfinite(r)) << i;
    ASSERT_LT(std::fabs(al) + std::fabs(ar), 100.0F) << i;
  }
}

TEST(Room, ResetGivesSilenceAndRestartsAtTheTargets) {
  auto a = acoustic_room_defaults();
  Room room = acoustic_room_new(layout48(), a);
  for (int i = 0; i < 4800; ++i) room_tick(room, 0.5F, -0.5F);
  a[2] = 100.0;
  acoustic_room_update(room, a);
  room_tick(room, 0.0F, 0.0F);
  room_reset(room);
  EXPECT_EQ(room.predelay_fade.from, 4800.0);
  EXPECT_EQ(room.predelay_fade.counter, room.fade_frames);
  for (int i = 0; i < 4800; ++i) {
    const auto [l, r] = room_tick(room, 0.0F, 0.0F);
    ASSERT_EQ(l, 0.0F);
    ASSERT_EQ(r, 0.0F);
  }
}

// The block call against the frame call on twin rooms: bit for bit, through glides of
// size and predelay, coefficient changes, dry/wet 0, a non-finite input, uneven blocks,
// and rates whose short lines allow only short runs.
TEST(Room, BlockCallGivesTheFrameCallsSamples) {
  struct Case {
    const char* name;
    bool acoustic;
    float rate;
  };
  for (const Case c : {Case{"room 48k", false, 48000.0F}, Case{"acoustic 48k", true, 48000.0F},
                       Case{"room 8k", false, 8000.0F}, Case{"acoustic 8k", true, 8000.0F},
                       Case{"acoustic 192k", true, 192000.0F}}) {
    SCOPED_TRACE(c.name);
    const RoomLayout layout = *room_layout(c.rate);
    auto p = room_defaults();
    auto a = acoustic_room_defaults();
    // Crossover and high cut below 0.45 x rate, as the graph keeps them.
    p[7] = a[13] = 3000.0;
    p[9] = a[15] = 3500.0;
    Room framed = c.acoustic ? acoustic_room_new(layout, a) : room_new(layout, p);
    Room blocked = framed;
    // Per change: parameter slot (room / acoustic) and value.
    struct Change {
      std::size_t room_slot;
      std::size_t acoustic_slot;
      double value;
    };
    const Change changes[] = {{3, 3, 0.5}, {12, 9, 2.0}, {1, 2, 0.0},    {2, 1, 0.7},
                              {3, 3, 2.0}, {0, 0, 0.0},  {1, 2, 250.0}, {0, 0, 1.0},
                              {10, 7, 1.6}, {11, 8, 4.0}, {12, 9, 0.0}, {3, 3, 1.3}};
    const std::size_t blocks[] = {64, 1, 7, 256, 100, 33, 64, 500};
    test_support::Noise noise(5);
    std::vector<float> l, r, bl, br;
    std::size_t frame = 0;
    for (std::size_t k = 0; k < 3 * std::size(changes); ++k) {
      const Change& ch = changes[k % std::size(changes)];
      if (c.acoustic) {
        a[ch.acoustic_slot] = ch.value;
        acoustic_room_update(framed, a);
        acoustic_room_update(blocked, a);
      } else {
        p[ch.room_slot] = ch.value;
        room_update(framed, p);
        room_update(blocked, p);
      }
      // Past the 24 ms crossfades and the slowest size glide of each change.
      for (std::size_t b = 0; b < 2 * std::size(blocks); ++b) {
        const std::size_t n = blocks[(b + k) % std::size(blocks)];
        l.resize(n);
        r.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
          l[i] = 0.5F * noise.next();
          r[i] = frame + i == 1000 ? INFINITY : 0.5F * noise.next();
        }
        bl = l;
        br = r;
        room_process(blocked, bl.data(), br.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
          const auto [x, y] = room_tick(framed, l[i], r[i]);
          ASSERT_EQ(std::memcmp(&x, &bl[i], 4), 0) << "frame " << frame + i;
          ASSERT_EQ(std::memcmp(&y, &br[i], 4), 0) << "frame " << frame + i;
        }
        frame += n;
      }
    }
    const auto& tank = framed.tank_lines[3].samples;
    ASSERT_EQ(tank.size(), blocked.tank_lines[3].samples.size());
    EXPECT_EQ(std::memcmp(tank.data(), blocked.tank_lines[3].samples.data(), 4 * tank.size()), 0);
    EXPECT_TRUE(std::all_of(tank.begin(), tank.end(), [](float v) { return std::isfinite(v); }));
    EXPECT_EQ(framed.countdown, blocked.countdown);
  }
}

TEST(AcousticRoom, DuckingSettlesByTheInputLevel) {
  auto a = acoustic_room_defaults();
  a[16] = 24.0;
  Room room = acoustic_room_new(layout48(), a);
  for (int i = 0; i < 48000; ++i) room_tick(room, 1.0F, 1.0F);
  EXPECT_NEAR(room.duck_envelope, 1.0F / 1.125F, 1e-4F);
  const float gain = 1.0F / (room.duck_envelope * room.duck_factor + 1.0F);
  EXPECT_NEAR(gain, 0.07F, 0.005F);
}

}  // namespace
}  // namespace fx_core::room_test
