// The audio-thread calls of the effect units must neither allocate nor free: the shared
// allocation guard counts both on this thread while they run.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

#include "alloc-guard/alloc_guard.hpp"
#include "fx-core/primitives/biquad.hpp"
#include "fx-core/units/delay_engine.hpp"
#include "fx-core/units/master_section.hpp"
#include "fx-core/units/pattern_delay.hpp"
#include "fx-core/units/room.hpp"
#include "fx-core/units/stereo_delay.hpp"
#include "fx-core/units/true_peak_limiter.hpp"
#include "fx-core/units/dynamic_eq.hpp"
#include "fx-core/units/dynamics.hpp"
#include "fx-core/units/plate_reverb.hpp"
#include "fx-core/units/studio_compressor.hpp"
#include "fx-core/primitives/unit_storage.hpp"

namespace fx_core {
namespace {

// All units are built before the guarded section opens, since construction may allocate. Inside
// it, 4800 frames run through the ticks, with the setters called every 480th frame, ten times in
// all, so that parameter changes on live state are covered as well.
TEST(RealTime, UnitTicksAndSettersDoNotAllocate) {
  auto reverb = dattorro_reverb_new(48000.0F);
  auto comp = studio_compressor_new({}, 48000.0F);
  const std::array<double, 13> eq_values = {1000, 2, 3, -6, -24, 2.5, 6, 1, 50, 1, 12, 1, 0};
  auto eq = dynamic_eq_new(48000.0F, eq_values);
  auto filter = rate_filter_new(RateFilterKind::LowShelf, 120.0, 3.0, 0.707, 48000.0);
  DynamicsSettings settings;
  auto record = dynamics_configure(settings, 48000.0F);
  auto history = history_buffer_zeroed(64);
  CompressorDetectorOptions options;
  options.key_low_cut_hz = 80.0F;
  options.stereo_link = 0.5F;

  // The counter is cumulative, so the test compares against its value at the start and does not
  // expect zero.
  const std::uint64_t before = alloc_guard::audio_section_violations();
  // Held in an optional so that the section can be closed by hand at the end, after the deliberate
  // allocation, while the units stay alive.
  std::optional<alloc_guard::AudioSection> section(std::in_place);
  for (int i = 0; i < 4800; ++i) {
    // A sawtooth with a period of 97 frames, running from -0.5 to just under 0.5, gives the units
    // a changing signal without a generator that might allocate.
    const float x = static_cast<float>(i % 97) / 97.0F - 0.5F;
    dattorro_tick(reverb, x, -x);
    studio_compressor_tick(comp, x, x);
    dynamic_eq_tick(eq, x, -x);
    rate_filter_process_frame(filter, x, x);
    dynamics_record_step(record, x);
    history_push(history, x);
    history_read_cubic(history, 5.5);
    if (i % 480 == 0) {
      dattorro_set_damping(reverb, 0.3F);
      dattorro_set_wet_filters(reverb, 100.0, 8000.0, 1.2);
      studio_compressor_set_detector(comp, options);
      studio_compressor_set_dynamics(comp, -18, 3, 5, 80, 3, 2);
      dynamic_eq_update(eq, eq_values);
      // At the frames where this runs, i % 7 takes each value from 0 to 6, so the shelf gain
      // covers -3 to +3 dB, including a flat 0 dB.
      shelf_gain_design(filter, RateFilterKind::LowShelf, 120.0, (i % 7) - 3.0, 0.707);
      multiband_band_settings(record, -18, 3, 5, 80, 3, 2);
    }
  }
  dattorro_reset(reverb);
  studio_compressor_reset(comp);
  dynamic_eq_reset(eq);
  // Read while the section is still open, before the deliberate allocation below adds to the
  // count.
  EXPECT_EQ(alloc_guard::audio_section_violations(), before);

  // The guard itself sees an allocation and its free (direct calls: a new-expression pair
  // may be elided by the optimiser).
  ::operator delete(::operator new(16));
  section.reset();
  // One violation for the new and one for the delete. Without this check, a guard that counts
  // nothing would let the test pass.
  EXPECT_EQ(alloc_guard::audio_section_violations(), before + 2);
}

TEST(RealTime, DelaysRoomsLimiterAndMasterDoNotAllocate) {
  auto limiter = std::make_unique<TruePeakLimiter>(limiter_new({}, 48000.0F));
  MasterSection master = master_section_new(48000.0F);
  DelayEngine engine = delay_engine_new(1400.0F, 48000.0F);
  auto stereo_values = std::array<double, kStereoDelayParameters>{
      340, 435, 0.38, 0.35, 95, 6500, 0.4, 0.22, 90, 3, 250, 1.2, 0.25, 0, 1};
  StereoDelay stereo = stereo_delay_new(*stereo_history_layout(2006.0, 48000.0), stereo_values);
  auto pattern_values = pattern_delay_defaults();
  pattern_values[2] = 3;
  PatternDelay pattern = pattern_delay_new(*stereo_history_layout(6000.0, 48000.0), pattern_values);
  const RoomLayout layout = *room_layout(48000.0F);
  auto room_values = room_defaults();
  Room room = room_new(layout, room_values);
  auto acoustic_values = acoustic_room_defaults();
  Room acoustic = acoustic_room_new(layout, acoustic_values);
  std::array<float, 64> left{}, right{};

  const std::uint64_t before = alloc_guard::audio_section_violations();
  {
    alloc_guard::AudioSection section;
    for (int block = 0; block < 150; ++block) {
      // Per-block updates, as the graph and the rack make them.
      const double wobble = (block % 5) * 0.01;
      LimiterSettings ls;
      ls.input_trim_db = static_cast<float>(wobble);
      limiter_apply_settings(*limiter, ls);
      PeakGuardSettings guard;
      // Switches mode halfway, so both modes and the change between them run inside the guarded
      // section.
      guard.mode = block < 75 ? GuardMode::Live : GuardMode::TruePeak;
      guard.release_ms = static_cast<float>(60.0 + wobble);
      master_guard_configure(master, true, guard, 0.9F);
      DelayEngineSettings es;
      es.delay_ms = 300.0 + wobble;
      delay_engine_smoothing(engine, es);
      delay_engine_set_filters(engine, 90.0, 8000.0 + wobble, 1.1);
      delay_engine_set_offset(engine, 3.0 + wobble);
      stereo_values[0] = 340.0 + wobble * 100.0;
      stereo_delay_update(stereo, stereo_values);
      // Written straight into the unit's parameters, unlike the stereo delay and the rooms, which
      // take their values through an update call.
      pattern.parameters[1] = 360.0 + wobble * 100.0;
      room_values[3] = 1.0 + wobble;
      room_update(room, room_values);
      acoustic_values[3] = 0.92 + wobble;
      acoustic_room_update(acoustic, acoustic_values);
      for (std::size_t i = 0; i < left.size(); ++i) {
        const float x = static_cast<float>((block * 64 + static_cast<int>(i)) % 89) / 89.0F - 0.5F;
        left[i] = x;
        right[i] = -x;
        // Three times the sawtooth reaches -1.5 on the left, beyond full scale, while the right
        // stays within 0.5.
        limiter_tick(*limiter, 3.0F * x, x);
        stereo_delay_tick(stereo, x, -x, 120.0);
        pattern_delay_tick(pattern, x, -x, 120.0);
        room_tick(room, x, -x);
        room_tick(acoustic, x, -x);
      }
      // The copies are fixed-size arrays on the stack, so making them does not allocate. They keep
      // left and right untouched by the rooms for the delay engine and master section below. The
      // rooms run through both their per-frame and their block call.
      std::array<float, 64> room_left = left, room_right = right;
      room_process(room, room_left.data(), room_right.data(), room_left.size());
      room_process(acoustic, room_left.data(), room_right.data(), room_left.size());
      delay_engine_process(engine, left, right);
      master_gain_process(master, left, right);
      master_dynamics_process(master, left, right, false);
    }
    // The resets belong inside the section too, as they must not release or regrow any buffer.
    limiter_reset(*limiter);
    delay_engine_reset(engine);
    stereo_delay_reset(stereo);
    pattern_delay_reset(pattern);
    room_reset(room);
    room_reset(acoustic);
  }
  EXPECT_EQ(alloc_guard::audio_section_violations(), before);
}

}  // namespace
}  // namespace fx_core
