// Effect units against libsox's closest effects, run in this process on the same signal.
//
// Each unit processes 10 s of a stereo test signal at 48 kHz in 64-frame blocks, as the
// effect graph drives it: the unit's per-block update, then its block call where it has one
// (the rooms, the compressor node, the harmonic drive) or its tick per frame. libsox runs
// its effect in an effects chain whose buffer holds the same 64 frames, fed from memory
// and drained into memory (the chain's own input and output effects are two memcpy-sized
// handlers). Figures are ns per stereo frame, the best of 7 runs (ours and the reference
// taking turns); the ratio is sox / ours
// (above 1: ours is faster). Time is the calling thread's CPU time. Pairs: the studio compressor against `compand`, the plate and
// both rooms against `reverb`, the delay engine against `echo`, the stereo and pattern
// delays against `echos` with as many taps, the saturation (four-times oversampled) against
// `overdrive`.
// The harmonic drive has no like-for-like libsox effect: it runs three bands, each through
// its own four-times oversampled chain, where `overdrive` is one waveshaper at the base
// rate. Its `overdrive` figure is printed but not counted in the summary line; the drive is
// measured against its own filter arithmetic written as a plain loop (below), at most 1.5
// times its cost per frame.
// The expander, multiband, de-esser, envelope filter, transient shaper, resonance
// suppressor, octave generator and stereo detune have no libsox counterpart and print
// their own figures only.
//
// The signal: a harmonic tone with vibrato and a swelling level over soft noise, peaking
// near -3 dBFS, so the compressor works about half of the time and the reverbs and delays
// carry a full tail.
//
// Tails: after the signal, 60 s of silence; then the cost per frame of 10 s more silence
// against the active figure. A tail that decays into subnormal numbers would show here as a
// ratio far above 1.
//
// Modulation units: the stereo chorus (3 voices) against `chorus` with three voices, the
// flanger against `flanger`, the stereo phaser against `phaser`, stereo motion and the
// harmonic tremolo against `tremolo`; the rotary speaker has no libsox counterpart.
//
// The summary line counts only the units with a like-for-like libsox counterpart.
//
// The last line compares the true-peak limiter (384 frames of look-ahead, 8-phase
// reconstruction) with the active compressor, a second one run in turn with the limiter
// (its tick per frame, as before).
#include <sox.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "fx-core/primitives/oversampled_shaper.hpp"
#include "fx-core/units/de_esser.hpp"
#include "fx-core/units/delay_engine.hpp"
#include "fx-core/units/envelope_filter.hpp"
#include "fx-core/units/expander.hpp"
#include "fx-core/units/flanger.hpp"
#include "fx-core/units/harmonic_drive.hpp"
#include "fx-core/units/harmonic_tremolo.hpp"
#include "fx-core/units/multiband.hpp"
#include "fx-core/units/octave_generator.hpp"
#include "fx-core/units/rotary_speaker.hpp"
#include "fx-core/units/stereo_chorus.hpp"
#include "fx-core/units/stereo_motion.hpp"
#include "fx-core/units/stereo_phaser.hpp"
#include "fx-core/units/pattern_delay.hpp"
#include "fx-core/units/plate_reverb.hpp"
#include "fx-core/units/resonance.hpp"
#include "fx-core/units/room.hpp"
#include "fx-core/units/saturation.hpp"
#include "fx-core/units/stereo_delay.hpp"
#include "fx-core/units/stereo_detune.hpp"
#include "fx-core/units/studio_compressor.hpp"
#include "fx-core/units/transient_shaper.hpp"
#include "fx-core/units/true_peak_limiter.hpp"
#include "pcm-core/cpu_dispatch.hpp"
#include "pcm-core/numeric.hpp"
#include "bench_clock.hpp"

namespace {

// Thread CPU time: other work on a shared machine then costs both sides alike, instead of
// whichever run it happened to preempt.
struct Clock {
  using time_point = std::chrono::nanoseconds;
  static time_point now() {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(bench::thread_cpu_ns()));
  }
};

constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 64;
constexpr std::size_t kFrames = 10 * 48000;
constexpr std::size_t kSilenceFrames = 60 * 48000;
constexpr int kRuns = 7;

std::vector<float> test_signal() {
  std::vector<float> s(kFrames * 2);
  std::uint32_t noise = 12345;
  double phase = 0.0;
  for (std::size_t i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double f0 = 220.0 * std::pow(2.0, 0.04 * std::sin(2.0 * std::numbers::pi * 5.5 * t));
    phase += f0 / kRate;
    double tone = 0.0;
    for (int k = 1; k <= 5; ++k) tone += std::sin(2.0 * std::numbers::pi * k * phase) / std::pow(k, 1.3);
    const double swell = 0.1 + 0.9 * (0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 0.4 * t));
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    const double hiss = (static_cast<double>(noise) / 4294967296.0 - 0.5) * 0.02;
    const double x = 0.42 * swell * tone;
    s[2 * i] = static_cast<float>(x + hiss);
    s[2 * i + 1] = static_cast<float>(0.9 * x - hiss);
  }
  return s;
}

// ---- Our units, driven as the graph drives them ----

// ns per frame over `frames` frames of `input` (interleaved, wrapping), 64-frame blocks. The
// unit's calls are inlined into the loop, as the graph's unit switch makes them.
template <class Update, class Tick>
double run_ours(Update& update, Tick& tick, const float* input, std::size_t input_frames,
                std::size_t frames) {
  alignas(64) float out[2 * kBlock];
  const auto start = Clock::now();
  std::size_t pos = 0;
  float sink = 0.0F;
  for (std::size_t done = 0; done < frames; done += kBlock) {
    update();
    // The input position wraps by a compare, not a division per frame: libsox's side reads
    // its input with one copy per block, so the feed must cost ours next to nothing too.
    std::size_t at = pos % input_frames;
    if constexpr (std::is_invocable_v<Tick&, float*, float*, std::size_t>) {
      // A unit with a block call gets the block as the graph hands it: one buffer per channel.
      alignas(64) float l[kBlock];
      alignas(64) float r[kBlock];
      for (std::size_t i = 0; i < kBlock; ++i) {
        const float* x = input + 2 * at;
        if (++at == input_frames) at = 0;
        l[i] = x[0];
        r[i] = x[1];
      }
      tick(l, r, kBlock);
      for (std::size_t i = 0; i < kBlock; ++i) {
        out[2 * i] = l[i];
        out[2 * i + 1] = r[i];
      }
    } else {
      for (std::size_t i = 0; i < kBlock; ++i) {
        const float* x = input + 2 * at;
        if (++at == input_frames) at = 0;
        const auto [l, r] = tick(x[0], x[1]);
        out[2 * i] = l;
        out[2 * i + 1] = r;
      }
    }
    sink += out[0] + out[2 * kBlock - 1];
    pos += kBlock;
  }
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  if (sink == 12345.678F) std::puts("");
  return ns / static_cast<double>(frames);
}

// ---- libsox in memory ----

struct SoxFeed {
  const sox_sample_t* samples = nullptr;
  std::size_t count = 0;
  std::size_t position = 0;
};
SoxFeed g_feed;
sox_sample_t g_sink = 0;

int feed_drain(sox_effect_t*, sox_sample_t* obuf, size_t* osamp) {
  const std::size_t n = std::min(*osamp, g_feed.count - g_feed.position) / 2 * 2;
  std::memcpy(obuf, g_feed.samples + g_feed.position, n * sizeof(sox_sample_t));
  g_feed.position += n;
  *osamp = n;
  return n == 0 ? SOX_EOF : SOX_SUCCESS;
}

int sink_flow(sox_effect_t*, const sox_sample_t* ibuf, sox_sample_t*, size_t* isamp,
              size_t* osamp) {
  if (*isamp > 0) g_sink ^= ibuf[0];
  *osamp = 0;
  return SOX_SUCCESS;
}

const sox_effect_handler_t* feed_handler() {
  static const sox_effect_handler_t h = {"memory-in", nullptr, SOX_EFF_MCHAN, nullptr, nullptr,
                                         nullptr,     feed_drain, nullptr,    nullptr, 0};
  return &h;
}

const sox_effect_handler_t* sink_handler() {
  static const sox_effect_handler_t h = {"memory-out", nullptr, SOX_EFF_MCHAN, nullptr, nullptr,
                                         sink_flow,    nullptr,  nullptr,       nullptr, 0};
  return &h;
}

// ns per frame of one libsox effect over the interleaved int32 signal; -1 when it fails.
double run_sox(const std::vector<std::string>& args, const std::vector<sox_sample_t>& signal) {
  sox_signalinfo_t info{};
  info.rate = kRate;
  info.channels = 2;
  info.precision = 32;
  info.length = signal.size();
  sox_encodinginfo_t encoding{};
  encoding.encoding = SOX_ENCODING_SIGN2;
  encoding.bits_per_sample = 32;
  sox_effects_chain_t* chain = sox_create_effects_chain(&encoding, &encoding);
  sox_signalinfo_t current = info;

  sox_effect_t* e = sox_create_effect(feed_handler());
  sox_add_effect(chain, e, &current, &info);
  free(e);

  e = sox_create_effect(sox_find_effect(args[0].c_str()));
  std::vector<char*> argv;
  for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
  if (!e || sox_effect_options(e, static_cast<int>(argv.size()), argv.data()) != SOX_SUCCESS ||
      sox_add_effect(chain, e, &current, &info) != SOX_SUCCESS) {
    sox_delete_effects_chain(chain);
    return -1.0;
  }
  free(e);
  e = sox_create_effect(sink_handler());
  sox_add_effect(chain, e, &current, &info);
  free(e);

  g_feed = {signal.data(), signal.size(), 0};
  const auto start = Clock::now();
  sox_flow_effects(chain, nullptr, nullptr);
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  sox_delete_effects_chain(chain);
  return ns / static_cast<double>(signal.size() / 2);
}

// Active and tail figures of one unit: the signal, then 60 s of silence, then 10 s more.
struct Figures {
  double active = 0.0;
  double tail = 0.0;
};

// The references run between our active runs, so a change of load on a shared machine
// falls on both sides alike.
template <class Update, class Tick>
Figures measure(const std::vector<float>& signal, Update update, Tick tick,
                const std::vector<std::function<double()>>& references,
                std::vector<double>& reference_best) {
  static const std::vector<float> silence(2 * kBlock, 0.0F);
  Figures f;
  f.active = 1e300;
  f.tail = 1e300;
  reference_best.assign(references.size(), 1e300);
  for (int run = 0; run < bench::runs(kRuns); ++run) {
    f.active = std::min(f.active, run_ours(update, tick, signal.data(), kFrames, kFrames));
    for (std::size_t i = 0; i < references.size(); ++i) {
      reference_best[i] = std::min(reference_best[i], references[i]());
    }
  }
  run_ours(update, tick, silence.data(), kBlock, kSilenceFrames);
  for (int run = 0; run < bench::runs(kRuns); ++run) {
    f.tail = std::min(f.tail, run_ours(update, tick, silence.data(), kBlock, kFrames));
  }
  return f;
}

// ---- The harmonic drive's own arithmetic as a plain loop ----
//
// Per stereo frame: the same ten crossover filter steps (double), and per band and channel
// the same three 24-tap half-band interpolations, the three curves blended on the four
// oversampled samples, two 24-tap half-band decimations, the 80-tap low-pass (79 taps and a
// zero), the 5 Hz DC cut, the dry delay and the band sums, with the unit's own taps and
// coefficients. Written as tight loops: the oversampling filters have no feedback, so each
// stage runs over the whole block before the next, over straight buffers whose history
// moves to their front once per block. The dot products keep eight partial sums and the
// square roots are the same vector instruction as the unit's, so both sides do the same
// multiply-adds at the same width; the ratio is what the unit's per-frame steps, rings,
// glides, transient protection and monitor weights cost on top. Built for AVX2 where the
// CPU has it, as the unit is.
struct PlainSvf {
  double a1 = 0.0, a2 = 0.0, a3 = 0.0, k = 0.0, ic1 = 0.0, ic2 = 0.0;
};

[[gnu::always_inline]] inline std::pair<double, double> plain_svf(PlainSvf& f, double x) {
  const double s = x - f.ic2;
  const double band = f.a1 * f.ic1 + f.a2 * s;
  const double low = f.ic2 + f.a2 * f.ic1 + f.a3 * s;
  f.ic1 = 2.0 * band - f.ic1;
  f.ic2 = 2.0 * low - f.ic2;
  f.ic1 = std::fabs(f.ic1) < DBL_MIN ? 0.0 : f.ic1;
  f.ic2 = std::fabs(f.ic2) < DBL_MIN ? 0.0 : f.ic2;
  return {band, low};
}

// One band channel's buffers: each holds the history its filter reaches back over, then
// this block's samples.
struct PlainChain {
  float input[23 + kBlock] = {};      // base rate
  float twice[23 + 2 * kBlock] = {};  // after the first interpolation
  float even[23 + 2 * kBlock] = {};   // shaped samples 0 and 2 of each input
  float odd[12 + 2 * kBlock] = {};    // shaped samples 1 and 3
  float half[79 + 2 * kBlock] = {};   // after the first decimation
  float dry[fx_core::kShaperDryDelay + kBlock] = {};
  float dc = 0.0F;
};

struct PlainBand {
  std::array<PlainChain, 2> chains;
  float drive = 1.0F, compensation = 1.0F, mix = 0.0F, level = 1.0F, dc_coefficient = 0.0F;
  float w0 = 0.0F, w1 = 0.0F, w2 = 0.0F, solo = 0.0F;
};

struct PlainDrive {
  alignas(32) float halfband[24] = {};  // oldest sample first
  alignas(32) float lowpass[80] = {};   // oldest first; [0] = 0
  std::array<std::array<PlainSvf, 5>, 2> split;
  std::array<PlainBand, 3> bands;
  float parallel_mix = 1.0F, output_gain = 1.0F, w_all = 1.0F, w_added = 0.0F;
};

PlainDrive plain_drive_from(const fx_core::HarmonicDrive& unit) {
  PlainDrive p;
  const fx_core::OversampledShaperChannel& c = unit.bands[0].channels[0];
  for (std::size_t j = 0; j < 24; ++j) p.halfband[j] = c.halfband_taps[23 - j];
  for (std::size_t j = 1; j < 80; ++j) p.lowpass[j] = c.lowpass_taps[79 - j];
  for (std::size_t ch = 0; ch < 2; ++ch) {
    for (std::size_t i = 0; i < 5; ++i) {
      const fx_core::SvfFilter& f = unit.splitters[ch].section[i];
      p.split[ch][i] = {f.a1, f.a2, f.a3, f.k, 0.0, 0.0};
    }
  }
  for (std::size_t b = 0; b < 3; ++b) {
    const fx_core::DriveBand& u = unit.bands[b];
    PlainBand& band = p.bands[b];
    band.drive = u.drive_gain;
    band.compensation = u.compensation_gain;
    band.mix = u.mix;
    band.level = u.level_gain;
    band.dc_coefficient = u.dc_coefficient;
    band.w0 = static_cast<float>(u.curve_weights[0].current);
    band.w1 = static_cast<float>(u.curve_weights[1].current);
    band.w2 = static_cast<float>(u.curve_weights[2].current);
    band.solo = static_cast<float>(unit.monitor_weights[2 + b].current);
  }
  p.parallel_mix = unit.parallel_mix;
  p.output_gain = unit.output_gain;
  p.w_all = static_cast<float>(unit.monitor_weights[0].current);
  p.w_added = static_cast<float>(unit.monitor_weights[1].current);
  return p;
}

// n inputs of one band channel (already in `c.input` after its history) to n outputs, each
// stage over the block.
[[gnu::always_inline]] inline void plain_chain(const PlainDrive& p, const PlainBand& band, PlainChain& c,
                                               std::size_t n, float* out) {
  const float* in = c.input + 23;
  float* tw = c.twice + 23;
  for (std::size_t f = 0; f < n; ++f) {
    tw[2 * f] = 2.0F * fx_core::dot_f32<24>(p.halfband, in + f - 23);
    tw[2 * f + 1] = in[f - 11];
  }
  alignas(32) float four[4 * kBlock];
  for (std::size_t m = 0; m < 2 * n; ++m) {
    four[2 * m] = 2.0F * fx_core::dot_f32<24>(p.halfband, tw + m - 23);
    four[2 * m + 1] = tw[m - 11];
  }
  const fx_core::F32x4 one = fx_core::F32x4{} + 1.0F;
  const fx_core::F32x4 drive = fx_core::F32x4{} + band.drive;
  const fx_core::F32x4 w0 = fx_core::F32x4{} + band.w0;
  const fx_core::F32x4 w1 = fx_core::F32x4{} + band.w1;
  const fx_core::F32x4 w2 = fx_core::F32x4{} + band.w2;
  float* ev = c.even + 23;
  float* od = c.odd + 12;
  for (std::size_t f = 0; f < n; ++f) {
    const fx_core::F32x4 u = fx_core::load_f32x4(four + 4 * f) * drive;
    const fx_core::F32x4 clipped = fx_core::clamp_unit_f32x4(u);
    const fx_core::F32x4 v = u + 0.42F;
    const fx_core::F32x4 s =
        w0 * (u / fx_core::sqrt_f32x4(u * u + one)) +
        w1 * (clipped - clipped * clipped * clipped / (fx_core::F32x4{} + 3.0F)) +
        w2 * ((v / fx_core::sqrt_f32x4(v * v + one) - 0.38723248F) * 1.2759466F);
    ev[2 * f] = s[0];
    od[2 * f] = s[1];
    ev[2 * f + 1] = s[2];
    od[2 * f + 1] = s[3];
  }
  float* hf = c.half + 79;
  for (std::size_t m = 0; m < 2 * n; ++m) {
    hf[m] = 0.5F * od[static_cast<std::ptrdiff_t>(m) - 12] + fx_core::dot_f32<24>(p.halfband, ev + m - 23);
  }
  const float* dry = c.dry + fx_core::kShaperDryDelay;
  for (std::size_t f = 0; f < n; ++f) {
    float y = fx_core::dot_f32<80>(p.lowpass, hf + 2 * f - 78);
    c.dc += (y - c.dc) * band.dc_coefficient;
    c.dc = std::fabs(c.dc) < FLT_MIN || !std::isfinite(c.dc) ? 0.0F : c.dc;
    y -= c.dc;
    const float d =
        dry[static_cast<std::ptrdiff_t>(f) - static_cast<std::ptrdiff_t>(fx_core::kShaperDryDelay)];
    out[f] = ((y * band.compensation - d) * band.mix + d) * band.level;
  }
}

template <std::size_t N>
void keep_history(float* buffer, std::size_t appended) {
  std::memmove(buffer, buffer + appended, N * sizeof(float));
}

MERROW_TARGET_CLONES("avx2", "default")
void plain_drive_block(PlainDrive& p, float* left, float* right, std::size_t n) {
  n = std::min(n, kBlock);
  float* io[2] = {left, right};
  for (std::size_t f = 0; f < n; ++f) {
    for (std::size_t ch = 0; ch < 2; ++ch) {
      std::array<PlainSvf, 5>& s = p.split[ch];
      const double x = static_cast<double>(io[ch][f]);
      const auto [band1, low1] = plain_svf(s[0], x);
      const auto [band2, low2] = plain_svf(s[1], low1);
      const double high = x - 2.0 * s[0].k * band1 - low2;
      const auto [band3, low3] = plain_svf(s[2], high);
      const auto [band4, low4] = plain_svf(s[3], low3);
      const auto [band5, low5] = plain_svf(s[4], low2);
      (void)band2;
      (void)band4;
      (void)low5;
      const float bands[3] = {static_cast<float>(low2 - 2.0 * s[4].k * band5), static_cast<float>(low4),
                              static_cast<float>(high - 2.0 * s[2].k * band3 - low4)};
      for (std::size_t b = 0; b < 3; ++b) {
        PlainChain& c = p.bands[b].chains[ch];
        c.input[23 + f] = bands[b];
        c.dry[fx_core::kShaperDryDelay + f] = bands[b];
      }
    }
  }
  alignas(32) float sum[2][kBlock] = {};
  for (std::size_t b = 0; b < 3; ++b) {
    PlainBand& band = p.bands[b];
    for (std::size_t ch = 0; ch < 2; ++ch) {
      PlainChain& c = band.chains[ch];
      alignas(32) float o[kBlock];
      plain_chain(p, band, c, n, o);
      const float* dry = c.dry + fx_core::kShaperDryDelay;
      for (std::size_t f = 0; f < n; ++f) {
        const float d = dry[static_cast<std::ptrdiff_t>(f) -
                            static_cast<std::ptrdiff_t>(fx_core::kShaperDryDelay)];
        const float parallel = d + p.parallel_mix * (o[f] - d);
        sum[ch][f] += (p.w_all + band.solo) * parallel + p.w_added * p.parallel_mix * (o[f] - d);
      }
      keep_history<23>(c.input, n);
      keep_history<23>(c.twice, 2 * n);
      keep_history<23>(c.even, 2 * n);
      keep_history<12>(c.odd, 2 * n);
      keep_history<79>(c.half, 2 * n);
      keep_history<fx_core::kShaperDryDelay>(c.dry, n);
    }
  }
  for (std::size_t f = 0; f < n; ++f) {
    left[f] = sum[0][f] * p.output_gain;
    right[f] = sum[1][f] * p.output_gain;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // An argument runs only the units whose name holds it ("room", "delay").
  const std::string only = argc > 1 ? argv[1] : "";
  std::printf("threads: 1 (every unit and every libsox effect on the calling thread)\n");
  std::printf("rate %.0f Hz, %zu-frame blocks, %zu frames per run, best of %d\n", kRate, kBlock,
              kFrames, kRuns);
  if (sox_init() != SOX_SUCCESS) {
    std::printf("libsox failed to initialise\n");
    return 1;
  }
  sox_get_globals()->bufsiz = 2 * kBlock;  // 64 stereo frames per flow, as our blocks
  sox_get_globals()->verbosity = 0;

  const std::vector<float> signal = test_signal();
  std::vector<sox_sample_t> sox_signal(signal.size());
  for (std::size_t i = 0; i < signal.size(); ++i) {
    sox_signal[i] = pcm_core::saturate_cast<sox_sample_t>(std::round(signal[i] * 2147483647.0));
  }

  // Units, each with its own state.
  auto plate = std::make_shared<fx_core::DattorroReverb>(fx_core::dattorro_reverb_new(48000.0F));
  fx_core::dattorro_set_level(*plate, 0.3F);
  const fx_core::RoomLayout room_layout48 = *fx_core::room_layout(48000.0F);
  auto room_values =
      std::make_shared<std::array<double, fx_core::kRoomParameters>>(fx_core::room_defaults());
  auto room = std::make_shared<fx_core::Room>(fx_core::room_new(room_layout48, *room_values));
  auto acoustic_values = std::make_shared<std::array<double, fx_core::kAcousticRoomParameters>>(
      fx_core::acoustic_room_defaults());
  auto acoustic =
      std::make_shared<fx_core::Room>(fx_core::acoustic_room_new(room_layout48, *acoustic_values));
  auto engine =
      std::make_shared<fx_core::DelayEngine>(fx_core::delay_engine_new(1400.0F, 48000.0F));
  auto engine_settings = std::make_shared<fx_core::DelayEngineSettings>();
  auto stereo_values = std::make_shared<std::array<double, fx_core::kStereoDelayParameters>>(
      std::array<double, fx_core::kStereoDelayParameters>{340, 435, 0.38, 0.35, 95, 6500, 0.4, 0.22,
                                                          90, 0, 250, 1, 0.25, 0, 0});
  auto stereo = std::make_shared<fx_core::StereoDelay>(
      fx_core::stereo_delay_new(*fx_core::stereo_history_layout(2006.0, kRate), *stereo_values));
  auto pattern = std::make_shared<fx_core::PatternDelay>(fx_core::pattern_delay_new(
      *fx_core::stereo_history_layout(6000.0, kRate), fx_core::pattern_delay_defaults()));
  auto limiter = std::make_shared<fx_core::TruePeakLimiter>(fx_core::limiter_new({}, 48000.0F));

  const auto none = [] {};
  struct Result {
    const char* name;
    Figures ours;
    std::vector<std::string> sox;
    bool like_for_like = true;  // counted in the summary line
    double sox_ns = -1.0;
    double own_reference_ns = -1.0;  // the unit's own reference run in turn with it
  };
  std::vector<Result> results;
  const auto add = [&](const char* name, auto update, auto tick, std::vector<std::string> sox,
                       std::function<double()> own_reference = {}, bool like_for_like = true) {
    if (!only.empty() && std::string(name).find(only) == std::string::npos) return;
    Result r{name, {}, std::move(sox), like_for_like};
    std::vector<std::function<double()>> references;
    if (!r.sox.empty()) references.emplace_back([&] { return run_sox(r.sox, sox_signal); });
    if (own_reference) references.push_back(own_reference);
    std::vector<double> best;
    r.ours = measure(signal, update, tick, references, best);
    if (!r.sox.empty()) r.sox_ns = best.front();
    if (own_reference) r.own_reference_ns = best.back();
    results.push_back(std::move(r));
  };
  // As the graph's compressor node at these dynamics, fully wet.
  auto compressor_node = std::make_shared<fx_core::CompressorNode>(fx_core::compressor_node_new(
      std::array<double, fx_core::kCompressorNodeValueCount>{-20, 4, 10, 120, 6, 0, 1, 0, 0, 12, 0,
                                                             0, 0, 0, 1, 0},
      48000.0F));
  add("studio compressor", none,
      [&](float* l, float* r, std::size_t n) {
        fx_core::compressor_node_process(*compressor_node, l, r, n);
      },
      {"compand", "0.01,0.12", "6:-20,-20,0,-15", "0", "-90", "0"});
  add("plate reverb", none, [&](float l, float r) { return fx_core::dattorro_tick(*plate, l, r); },
      {"reverb", "50", "50", "100", "100", "20", "0"});
  add(
      "room", [&] { fx_core::room_update(*room, *room_values); },
      [&](float* l, float* r, std::size_t n) { fx_core::room_process(*room, l, r, n); },
      {"reverb", "50", "50", "100", "100", "16", "0"});
  add(
      "acoustic room", [&] { fx_core::acoustic_room_update(*acoustic, *acoustic_values); },
      [&](float* l, float* r, std::size_t n) { fx_core::room_process(*acoustic, l, r, n); },
      {"reverb", "50", "50", "100", "100", "18", "0"});
  add(
      "delay engine", [&] { fx_core::delay_engine_smoothing(*engine, *engine_settings); },
      [&](float l, float r) {
        fx_core::delay_engine_process(*engine, std::span<float>(&l, 1), std::span<float>(&r, 1));
        return std::make_pair(l, r);
      },
      {"echo", "0.8", "0.9", "350", "0.35"});
  add(
      "stereo delay", [&] { fx_core::stereo_delay_update(*stereo, *stereo_values); },
      [&](float l, float r) { return fx_core::stereo_delay_tick(*stereo, l, r, 120.0); },
      {"echos", "0.8", "0.7", "340", "0.38", "435", "0.3"});
  add("pattern delay", none,
      [&](float l, float r) { return fx_core::pattern_delay_tick(*pattern, l, r, 120.0); },
      {"echos", "0.8", "0.7", "180", "0.84", "270", "0.39", "360", "0.53", "540", "0.26"});
  // The limiter hears the signal 12 dB hotter, so it limits most of the time. Its reference
  // is a second compressor on the plain signal, run in turn with it.
  auto reference_compressor = std::make_shared<fx_core::StudioCompressor>(
      fx_core::studio_compressor_new({-20.0F, 4.0F, 10.0F, 120.0F, 6.0F, 0.0F}, 48000.0F));
  auto reference_update = none;
  auto reference_tick = [&](float l, float r) {
    const fx_core::CompressorFrame f = studio_compressor_tick(*reference_compressor, l, r);
    return std::make_pair(l * f.gain[0], r * f.gain[1]);
  };
  add(
      "true-peak limiter", none,
      [&](float l, float r) { return fx_core::limiter_tick(*limiter, 4.0F * l, 4.0F * r); }, {},
      [&] { return run_ours(reference_update, reference_tick, signal.data(), kFrames, kFrames); });

  // Dynamics units without a libsox counterpart: plain ns per frame.
  auto expander = std::make_shared<fx_core::LookaheadExpander>(
      fx_core::expander_new(2, fx_core::expander_defaults(), 48000.0F));
  auto multiband = std::make_shared<fx_core::MultibandCompressor>(
      fx_core::multiband_new(fx_core::multiband_defaults(), 48000.0F));
  auto de_esser = std::make_shared<fx_core::DeEsser>(
      fx_core::de_esser_new(48000.0F, fx_core::de_esser_defaults()));
  auto envelope = std::make_shared<fx_core::EnvelopeFilter>(
      fx_core::envelope_filter_new(48000.0F, fx_core::envelope_filter_defaults()));
  auto shaper = std::make_shared<fx_core::TransientShaper>(
      fx_core::transient_shaper_new(48000.0F, fx_core::transient_shaper_defaults()));
  const auto expander_values = fx_core::expander_defaults();
  const auto multiband_values = fx_core::multiband_defaults();
  const auto de_esser_values = fx_core::de_esser_defaults();
  const auto envelope_values = fx_core::envelope_filter_defaults();
  const auto shaper_values = fx_core::transient_shaper_defaults();
  add(
      "expander", [&] { fx_core::expander_update(*expander, expander_values); },
      [&](float l, float r) { return fx_core::expander_tick(*expander, l, r); }, {});
  add(
      "multiband", [&] { fx_core::multiband_update(*multiband, multiband_values); },
      [&](float l, float r) { return fx_core::multiband_tick(*multiband, l, r); }, {});
  add(
      "de-esser", [&] { fx_core::de_esser_update(*de_esser, de_esser_values); },
      [&](float l, float r) { return fx_core::de_esser_tick(*de_esser, l, r); }, {});
  add(
      "envelope filter", [&] { fx_core::envelope_filter_update(*envelope, envelope_values); },
      [&](float l, float r) { return fx_core::envelope_filter_tick(*envelope, l, r); }, {});
  add(
      "transient shaper", [&] { fx_core::transient_shaper_update(*shaper, shaper_values); },
      [&](float l, float r) { return fx_core::transient_shaper_tick(*shaper, l, r); }, {});

  // Modulation units at their node defaults, fully wet where the default is dry/wet 0..1.
  auto chorus_settings = std::make_shared<fx_core::StereoChorusSettings>();
  chorus_settings->dry_wet = 0.5;
  auto chorus = std::make_shared<fx_core::StereoChorus>(
      fx_core::stereo_chorus_new(*fx_core::stereo_history_layout(78.0, kRate), *chorus_settings));
  add(
      "stereo chorus", [&] { fx_core::stereo_chorus_update(*chorus, *chorus_settings); },
      [&](float l, float r) {
        fx_core::stereo_chorus_set_tempo(*chorus, 120.0);
        return fx_core::stereo_chorus_tick(*chorus, true, l, r);
      },
      // libsox wants delays above 20 ms.
      {"chorus", "0.6", "0.5", "25", "0.4", "0.65", "3.2", "-s", "32", "0.4", "0.65", "3.2", "-s",
       "28", "0.4", "0.65", "3.2", "-s"});
  auto flanger_values = std::make_shared<std::array<double, fx_core::kFlangerParameters>>(
      fx_core::flanger_defaults());
  auto flanger = std::make_shared<fx_core::Flanger>(
      fx_core::flanger_new(*fx_core::stereo_history_layout(20.0, kRate), *flanger_values));
  add(
      "flanger", [&] { fx_core::flanger_update(*flanger, *flanger_values); },
      [&](float l, float r) { return fx_core::flanger_tick(*flanger, l, r); },
      {"flanger", "3.8", "2.9", "50", "50", "0.24", "sine", "25", "quadratic"});
  auto phaser_values = std::make_shared<std::array<double, fx_core::kStereoPhaserParameters>>(
      fx_core::stereo_phaser_defaults());
  auto phaser =
      std::make_shared<fx_core::StereoPhaser>(fx_core::stereo_phaser_new(*phaser_values, 48000.0F));
  add(
      "stereo phaser", [&] { fx_core::stereo_phaser_update(*phaser, *phaser_values); },
      [&](float l, float r) { return fx_core::stereo_phaser_tick(*phaser, l, r, 120.0); },
      {"phaser", "0.8", "0.74", "3", "0.4", "0.45", "-s"});
  auto motion_values = std::make_shared<std::array<double, fx_core::kStereoMotionParameters>>(
      fx_core::stereo_motion_defaults(0));
  auto motion = std::make_shared<fx_core::StereoMotion>(
      fx_core::stereo_motion_new(*motion_values, 48000.0F, 0));
  add(
      "stereo motion", [&] { fx_core::stereo_motion_update(*motion, *motion_values); },
      [&](float l, float r) { return fx_core::stereo_motion_tick(*motion, l, r, 120.0); },
      {"tremolo", "3.8", "55"});
  auto tremolo_values = std::make_shared<std::array<double, fx_core::kHarmonicTremoloParameters>>(
      fx_core::harmonic_tremolo_defaults());
  auto tremolo = std::make_shared<fx_core::HarmonicTremolo>(
      fx_core::harmonic_tremolo_new(*tremolo_values, 48000.0F));
  add(
      "harmonic tremolo", [&] { fx_core::harmonic_tremolo_update(*tremolo, *tremolo_values); },
      [&](float l, float r) { return fx_core::harmonic_tremolo_tick(*tremolo, l, r, 120.0); },
      {"tremolo", "3.2", "70"});
  auto rotary_values = std::make_shared<std::array<double, fx_core::kRotarySpeakerParameters>>(
      fx_core::rotary_speaker_defaults());
  auto rotary = std::make_shared<fx_core::RotarySpeaker>(
      fx_core::rotary_speaker_new(*fx_core::history_buffer_new(25, 0, 48000.0F), *rotary_values));
  add(
      "rotary speaker", [&] { fx_core::rotary_speaker_update(*rotary, *rotary_values); },
      [&](float l, float r) { return fx_core::rotary_speaker_tick(*rotary, l, r); }, {});

  // Waveshapers against libsox's overdrive.
  auto saturation_values = std::make_shared<std::array<double, fx_core::kSaturationParameters>>(
      fx_core::saturation_defaults());
  auto saturation =
      std::make_shared<fx_core::Saturation>(fx_core::saturation_new(*saturation_values, 48000.0F));
  add(
      "saturation", [&] { fx_core::saturation_update(*saturation, *saturation_values); },
      [&](float l, float r) { return fx_core::saturation_frame(*saturation, l, r); },
      {"overdrive", "7", "20"});
  auto drive_values = std::make_shared<std::array<double, fx_core::kHarmonicDriveParameters>>(
      fx_core::harmonic_drive_defaults());
  auto drive = std::make_shared<fx_core::HarmonicDrive>(
      fx_core::harmonic_drive_new(*drive_values, 48000.0F));
  // Its reference: the same arithmetic as a plain loop, with the same taps and coefficients.
  auto plain = std::make_shared<PlainDrive>(
      plain_drive_from(fx_core::harmonic_drive_new(*drive_values, 48000.0F)));
  auto plain_block = [&](float* l, float* r, std::size_t n) { plain_drive_block(*plain, l, r, n); };
  add(
      "harmonic drive", [&] { fx_core::harmonic_drive_update(*drive, *drive_values); },
      [&](float* l, float* r, std::size_t n) { fx_core::harmonic_drive_process(*drive, l, r, n); },
      {"overdrive", "8", "20"},
      [&] { return run_ours(none, plain_block, signal.data(), kFrames, kFrames); },
      /*like_for_like=*/false);

  // Spectral and pitch units without a libsox counterpart.
  auto resonance_values = std::make_shared<std::array<double, fx_core::kResonanceParameters>>(
      fx_core::resonance_defaults());
  auto resonance = std::make_shared<fx_core::ResonanceUnit>(*fx_core::resonance_new(
      fx_core::history_buffer_new(30, 0, 48000.0F)->resonance, *resonance_values));
  add(
      "resonance", [&] { fx_core::resonance_update(*resonance, *resonance_values); },
      [&](float l, float r) { return fx_core::resonance_tick(*resonance, l, r); }, {});
  auto octave_values =
      std::make_shared<std::array<double, fx_core::kOctaveParameters>>(fx_core::octave_defaults());
  auto octave =
      std::make_shared<fx_core::OctaveGenerator>(fx_core::octave_new(*octave_values, 48000.0F));
  add(
      "octave generator", [&] { fx_core::octave_update(*octave, *octave_values); },
      [&](float l, float r) { return fx_core::octave_tick(*octave, l, r); }, {});
  auto detune_values = std::make_shared<std::array<double, fx_core::kStereoDetuneParameters>>(
      fx_core::stereo_detune_defaults());
  auto detune = std::make_shared<fx_core::StereoDetune>(fx_core::stereo_detune_new(
      *fx_core::stereo_history_layout(fx_core::kStereoDetuneLineMs, kRate), *detune_values));
  add(
      "stereo detune", [&] { fx_core::stereo_detune_update(*detune, *detune_values); },
      [&](float l, float r) { return fx_core::stereo_detune_tick(*detune, l, r); }, {});

  std::printf("\n%-18s %10s %12s %10s %8s %12s\n", "unit", "ours ns", "sox effect", "sox ns",
              "sox/ours", "tail/active");
  double compressor_ns = 0.0;
  double limiter_ns = 0.0;
  double drive_ns = 0.0;
  double drive_arithmetic_ns = 0.0;
  bool all_faster = true;
  int compared = 0;
  for (const Result& r : results) {
    const std::string name = r.name;
    if (name == "studio compressor") compressor_ns = r.ours.active;
    if (name == "true-peak limiter") {
      limiter_ns = r.ours.active;
      compressor_ns = r.own_reference_ns;  // the compressor run in turn with it
    }
    if (name == "harmonic drive") {
      drive_ns = r.ours.active;
      drive_arithmetic_ns = r.own_reference_ns;
    }
    if (r.sox.empty()) {
      std::printf("%-18s %10.1f %12s %10s %8s %12.2f\n", r.name, r.ours.active, "-", "-", "-",
                  r.ours.tail / r.ours.active);
      continue;
    }
    const double theirs = r.sox_ns;
    const double ratio = theirs / r.ours.active;
    if (r.like_for_like) {
      all_faster = all_faster && ratio >= 1.0;
      ++compared;
    }
    std::printf("%-18s %10.1f %12s %10.1f %8.2f %12.2f%s\n", r.name, r.ours.active,
                r.sox[0].c_str(), theirs, ratio, r.ours.tail / r.ours.active,
                r.like_for_like ? "" : "  (not like-for-like, not counted)");
  }
  sox_quit();
  if (compared > 0) {
    std::printf("\nevery unit with a like-for-like libsox counterpart at least as fast (%d units): %s\n",
                compared, all_faster ? "yes" : "no");
  }
  if (drive_ns > 0.0 && drive_arithmetic_ns > 0.0) {
    std::printf("harmonic drive's filter arithmetic as a plain loop, in turn with it: %.1f ns/frame\n",
                drive_arithmetic_ns);
    std::printf("harmonic drive ns/frame vs its filter arithmetic: %.2f (at most 1.5)\n",
                drive_ns / drive_arithmetic_ns);
  }
  if (limiter_ns > 0.0 && compressor_ns > 0.0) {
    std::printf("active compressor in turn with the limiter: %.1f ns/frame\n", compressor_ns);
    std::printf("limiter ns/frame vs active compressor: %.2f\n", limiter_ns / compressor_ns);
  }
  return 0;
}
