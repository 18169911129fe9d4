// The demo take moved at every whole shift from an octave down to an octave up, both
// methods: no click the input does not have. Its last note decays for some 30 ms after the
// tracker's last period before the take falls silent; read on from laid periods, that decay
// ended on a step 23 to 26 dB over the input's frame at every raised shift from a fifth up.
//
// Click events are the test's own arithmetic: 2 ms frames whose second difference's energy
// lies 15 dB above its median over 100 ms and above -70 dB, with no input event within two
// frames, louder than the input's frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "merrow-engine/api/demo_vocal.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/contour/yin_detection.hpp"
#include "pitch-core/correction/pitch_contour.hpp"
#include "pitch-core/synthesis/synthesis.hpp"

namespace merrow_engine {
namespace resynthesis_demo_end_test {

constexpr double kFrameSeconds = 0.002;
constexpr std::size_t kMedianReach = 25;  // frames either side: 100 ms in all
constexpr double kRiseDb = 15.0;
constexpr double kFloorDb = -70.0;
constexpr std::size_t kExcuseFrames = 2;

double db(double power) { return 10.0 * std::log10(std::max(power, 1e-30)); }

std::vector<double> curvature_db(const std::vector<float>& x, std::uint32_t rate) {
  const auto frame = static_cast<std::size_t>(kFrameSeconds * rate);
  std::vector<double> out(x.size() / frame);
  for (std::size_t f = 0; f < out.size(); ++f) {
    double sum = 0.0;
    for (std::size_t n = std::max<std::size_t>(f * frame, 2); n < (f + 1) * frame; ++n) {
      const double d = static_cast<double>(x[n]) - 2.0 * static_cast<double>(x[n - 1]) + static_cast<double>(x[n - 2]);
      sum += d * d;
    }
    out[f] = db(sum / static_cast<double>(frame));
  }
  return out;
}

std::vector<std::size_t> click_events(const std::vector<double>& level) {
  std::vector<std::size_t> events;
  std::vector<double> around;
  for (std::size_t f = 0; f < level.size(); ++f) {
    if (level[f] <= kFloorDb) continue;
    const std::size_t from = f >= kMedianReach ? f - kMedianReach : 0;
    const std::size_t to = std::min(f + kMedianReach + 1, level.size());
    around.assign(level.begin() + static_cast<std::ptrdiff_t>(from), level.begin() + static_cast<std::ptrdiff_t>(to));
    const auto middle = around.begin() + static_cast<std::ptrdiff_t>(around.size() / 2);
    std::nth_element(around.begin(), middle, around.end());
    if (level[f] > *middle + kRiseDb) events.push_back(f);
  }
  return events;
}

TEST(ResynthesisDemoEnd, NoShiftOfTheDemoTakeClicksWhereTheInputDoesNot) {
  const pcm_core::AudioBuffer pcm = demo_vocal_pcm();
  const auto track = pitch_core::run_yin_detection(pcm, pitch_core::PitchDetectionSettings{}, {}, {});
  ASSERT_TRUE(track.has_value());
  const auto contour = pitch_core::pitch_contour_from_track(*track);
  ASSERT_TRUE(contour.has_value());
  const std::vector<double> input = curvature_db(pcm.samples, pcm.sample_rate);
  const std::vector<std::size_t> input_events = click_events(input);
  for (const pitch_core::SynthesisMethodValue method :
       {pitch_core::SynthesisMethodValue::TdPsola, pitch_core::SynthesisMethodValue::PeriodSplice}) {
    const char* name = method == pitch_core::SynthesisMethodValue::TdPsola ? "natural" : "classic";
    for (int st = -12; st <= 12; ++st) {
      if (st == 0) continue;
      pitch_core::PitchContour target = *contour;
      for (pitch_core::ContourPoint& p : target.points) {
        if (p.pitch) p.pitch = static_cast<float>(static_cast<double>(*p.pitch) * std::exp2(st / 12.0));
      }
      const pitch_core::SynthesisRequest request{std::nullopt, pcm, *contour, target, 0};
      const auto out = pitch_core::synthesize_from_pcm(method, request, {});
      ASSERT_TRUE(out.has_value()) << out.error().display();
      const std::vector<double> render = curvature_db(out->pcm.samples, pcm.sample_rate);
      for (const std::size_t f : click_events(render)) {
        const bool excused = std::any_of(input_events.begin(), input_events.end(), [&](std::size_t g) {
          return (g > f ? g - f : f - g) <= kExcuseFrames;
        });
        if (excused || f >= input.size() || render[f] <= input[f]) continue;
        ADD_FAILURE() << name << " at " << st << " st: a click at " << static_cast<double>(f) * kFrameSeconds << " s, "
                      << render[f] - input[f] << " dB over the input's frame";
      }
    }
  }
}

}  // namespace resynthesis_demo_end_test
}  // namespace merrow_engine
