// The audio-thread calls of the effect units must neither allocate nor free: the shared
// allocation guard counts both on this thread while they run.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

#include "alloc-guard/alloc_guard.hpp"
#include "fx-core/biquad.hpp"
#include "fx-core/dynamic_eq.hpp"
#include "fx-core/dynamics.hpp"
#include "fx-core/plate_reverb.hpp"
#include "fx-core/studio_compressor.hpp"
#include "fx-core/unit_storage.hpp"

namespace fx_core {
namespace {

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

  const std::uint64_t before = alloc_guard::audio_section_violations();
  std::optional<alloc_guard::AudioSection> section(std::in_place);
  for (int i = 0; i < 4800; ++i) {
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
      shelf_gain_design(filter, RateFilterKind::LowShelf, 120.0, (i % 7) - 3.0, 0.707);
      multiband_band_settings(record, -18, 3, 5, 80, 3, 2);
    }
  }
  dattorro_reset(reverb);
  studio_compressor_reset(comp);
  dynamic_eq_reset(eq);
  EXPECT_EQ(alloc_guard::audio_section_violations(), before);

  // The guard itself sees an allocation and its free (direct calls: a new-expression pair
  // may be elided by the optimiser).
  ::operator delete(::operator new(16));
  section.reset();
  EXPECT_EQ(alloc_guard::audio_section_violations(), before + 2);
}

}  // namespace
}  // namespace fx_core
