#include "fx-core/room.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fx_signals.hpp"

namespace fx_core {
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
  testing::Noise noise(9);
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
  testing::Noise noise(2);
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
}  // namespace fx_core
