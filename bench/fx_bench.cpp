// Effect units against libsox's closest effects, run in this process on the same signal.
//
// Each unit processes 10 s of a stereo test signal at 48 kHz in 64-frame blocks, as the
// effect graph drives it: the unit's per-block update, then its block call where it has one
// (the rooms, the compressor node) or its tick per frame. libsox runs
// its effect in an effects chain whose buffer holds the same 64 frames, fed from memory
// and drained into memory (the chain's own input and output effects are two memcpy-sized
// handlers). Figures are ns per stereo frame, the best of 7 runs (ours and the reference
// taking turns); the ratio is sox / ours
// (above 1: ours is faster). Time is the calling thread's CPU time. Pairs: the studio compressor against `compand`, the plate and
// both rooms against `reverb`, the delay engine against `echo`, the stereo and pattern
// delays against `echos` with as many taps, the saturation and the harmonic drive (both
// four-times oversampled) against `overdrive`.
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
// The last line compares the true-peak limiter (384 frames of look-ahead, 8-phase
// reconstruction) with the active compressor, a second one run in turn with the limiter
// (its tick per frame, as before).
#include <sox.h>

#include <algorithm>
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
#include "pcm-core/numeric.hpp"
#include "bench_clock.hpp"

namespace {

using namespace fx_core;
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

// The reference effect runs between our active runs, so a change of load on a shared
// machine falls on both sides alike.
template <class Update, class Tick>
Figures measure(const std::vector<float>& signal, Update update, Tick tick,
                const std::function<double()>& reference, double& reference_best) {
  static const std::vector<float> silence(2 * kBlock, 0.0F);
  Figures f;
  f.active = 1e300;
  f.tail = 1e300;
  reference_best = 1e300;
  for (int run = 0; run < kRuns; ++run) {
    f.active = std::min(f.active, run_ours(update, tick, signal.data(), kFrames, kFrames));
    if (reference) reference_best = std::min(reference_best, reference());
  }
  run_ours(update, tick, silence.data(), kBlock, kSilenceFrames);
  for (int run = 0; run < kRuns; ++run) {
    f.tail = std::min(f.tail, run_ours(update, tick, silence.data(), kBlock, kFrames));
  }
  return f;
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
  auto plate = std::make_shared<DattorroReverb>(dattorro_reverb_new(48000.0F));
  dattorro_set_level(*plate, 0.3F);
  const RoomLayout room_layout48 = *room_layout(48000.0F);
  auto room_values = std::make_shared<std::array<double, kRoomParameters>>(room_defaults());
  auto room = std::make_shared<Room>(room_new(room_layout48, *room_values));
  auto acoustic_values =
      std::make_shared<std::array<double, kAcousticRoomParameters>>(acoustic_room_defaults());
  auto acoustic = std::make_shared<Room>(acoustic_room_new(room_layout48, *acoustic_values));
  auto engine = std::make_shared<DelayEngine>(delay_engine_new(1400.0F, 48000.0F));
  auto engine_settings = std::make_shared<DelayEngineSettings>();
  auto stereo_values = std::make_shared<std::array<double, kStereoDelayParameters>>(
      std::array<double, kStereoDelayParameters>{340, 435, 0.38, 0.35, 95, 6500, 0.4, 0.22, 90,
                                                 0, 250, 1, 0.25, 0, 0});
  auto stereo = std::make_shared<StereoDelay>(
      stereo_delay_new(*stereo_history_layout(2006.0, kRate), *stereo_values));
  auto pattern = std::make_shared<PatternDelay>(
      pattern_delay_new(*stereo_history_layout(6000.0, kRate), pattern_delay_defaults()));
  auto limiter = std::make_shared<TruePeakLimiter>(limiter_new({}, 48000.0F));

  const auto none = [] {};
  struct Result {
    const char* name;
    Figures ours;
    std::vector<std::string> sox;
    double sox_ns = -1.0;
  };
  std::vector<Result> results;
  const auto add = [&](const char* name, auto update, auto tick, std::vector<std::string> sox,
                       std::function<double()> reference = {}) {
    if (!only.empty() && std::string(name).find(only) == std::string::npos) return;
    Result r{name, {}, std::move(sox)};
    if (!r.sox.empty()) reference = [&] { return run_sox(r.sox, sox_signal); };
    r.ours = measure(signal, update, tick, reference, r.sox_ns);
    results.push_back(std::move(r));
  };
  // As the graph's compressor node at these dynamics, fully wet.
  auto compressor_node = std::make_shared<CompressorNode>(compressor_node_new(
      std::array<double, kCompressorNodeValueCount>{-20, 4, 10, 120, 6, 0, 1, 0, 0, 12, 0, 0,
                                                    0, 0, 1, 0},
      48000.0F));
  add("studio compressor",
      none,
      [&](float* l, float* r, std::size_t n) { compressor_node_process(*compressor_node, l, r, n); },
      {"compand", "0.01,0.12", "6:-20,-20,0,-15", "0", "-90", "0"});
  add("plate reverb",
      none, [&](float l, float r) { return dattorro_tick(*plate, l, r); },
      {"reverb", "50", "50", "100", "100", "20", "0"});
  add("room",
      [&] { room_update(*room, *room_values); },
      [&](float* l, float* r, std::size_t n) { room_process(*room, l, r, n); },
      {"reverb", "50", "50", "100", "100", "16", "0"});
  add("acoustic room",
      [&] { acoustic_room_update(*acoustic, *acoustic_values); },
      [&](float* l, float* r, std::size_t n) { room_process(*acoustic, l, r, n); },
      {"reverb", "50", "50", "100", "100", "18", "0"});
  add("delay engine",
      [&] { delay_engine_smoothing(*engine, *engine_settings); },
      [&](float l, float r) {
        delay_engine_process(*engine, std::span<float>(&l, 1),
                             std::span<float>(&r, 1));
        return std::make_pair(l, r);
      },
      {"echo", "0.8", "0.9", "350", "0.35"});
  add("stereo delay",
      [&] { stereo_delay_update(*stereo, *stereo_values); },
      [&](float l, float r) { return stereo_delay_tick(*stereo, l, r, 120.0); },
      {"echos", "0.8", "0.7", "340", "0.38", "435", "0.3"});
  add("pattern delay",
      none,
      [&](float l, float r) { return pattern_delay_tick(*pattern, l, r, 120.0); },
      {"echos", "0.8", "0.7", "180", "0.84", "270", "0.39", "360", "0.53", "540", "0.26"});
  // The limiter hears the signal 12 dB hotter, so it limits most of the time. Its reference
  // is a second compressor on the plain signal, run in turn with it.
  auto reference_compressor = std::make_shared<StudioCompressor>(
      studio_compressor_new({-20.0F, 4.0F, 10.0F, 120.0F, 6.0F, 0.0F}, 48000.0F));
  auto reference_update = none;
  auto reference_tick = [&](float l, float r) {
    const CompressorFrame f = studio_compressor_tick(*reference_compressor, l, r);
    return std::make_pair(l * f.gain[0], r * f.gain[1]);
  };
  add("true-peak limiter",
      none,
      [&](float l, float r) { return limiter_tick(*limiter, 4.0F * l, 4.0F * r); },
      {},
      [&] { return run_ours(reference_update, reference_tick, signal.data(), kFrames, kFrames); });

  // Dynamics units without a libsox counterpart: plain ns per frame.
  auto expander = std::make_shared<LookaheadExpander>(expander_new(2, expander_defaults(), 48000.0F));
  auto multiband = std::make_shared<MultibandCompressor>(multiband_new(multiband_defaults(), 48000.0F));
  auto de_esser = std::make_shared<DeEsser>(de_esser_new(48000.0F, de_esser_defaults()));
  auto envelope = std::make_shared<EnvelopeFilter>(envelope_filter_new(48000.0F, envelope_filter_defaults()));
  auto shaper = std::make_shared<TransientShaper>(transient_shaper_new(48000.0F, transient_shaper_defaults()));
  const auto expander_values = expander_defaults();
  const auto multiband_values = multiband_defaults();
  const auto de_esser_values = de_esser_defaults();
  const auto envelope_values = envelope_filter_defaults();
  const auto shaper_values = transient_shaper_defaults();
  add("expander",
      [&] { expander_update(*expander, expander_values); },
      [&](float l, float r) { return expander_tick(*expander, l, r); },
      {});
  add("multiband",
      [&] { multiband_update(*multiband, multiband_values); },
      [&](float l, float r) { return multiband_tick(*multiband, l, r); },
      {});
  add("de-esser",
      [&] { de_esser_update(*de_esser, de_esser_values); },
      [&](float l, float r) { return de_esser_tick(*de_esser, l, r); },
      {});
  add("envelope filter",
      [&] { envelope_filter_update(*envelope, envelope_values); },
      [&](float l, float r) { return envelope_filter_tick(*envelope, l, r); },
      {});
  add("transient shaper",
      [&] { transient_shaper_update(*shaper, shaper_values); },
      [&](float l, float r) { return transient_shaper_tick(*shaper, l, r); },
      {});

  // Modulation units at their node defaults, fully wet where the default is dry/wet 0..1.
  auto chorus_settings = std::make_shared<StereoChorusSettings>();
  chorus_settings->dry_wet = 0.5;
  auto chorus = std::make_shared<StereoChorus>(
      stereo_chorus_new(*stereo_history_layout(78.0, kRate), *chorus_settings));
  add("stereo chorus", [&] { stereo_chorus_update(*chorus, *chorus_settings); },
      [&](float l, float r) {
        stereo_chorus_set_tempo(*chorus, 120.0);
        return stereo_chorus_tick(*chorus, true, l, r);
      },
      // libsox wants delays above 20 ms.
      {"chorus", "0.6", "0.5", "25", "0.4", "0.65", "3.2", "-s", "32", "0.4", "0.65",
       "3.2", "-s", "28", "0.4", "0.65", "3.2", "-s"});
  auto flanger_values =
      std::make_shared<std::array<double, kFlangerParameters>>(flanger_defaults());
  auto flanger = std::make_shared<Flanger>(
      flanger_new(*stereo_history_layout(20.0, kRate), *flanger_values));
  add("flanger", [&] { flanger_update(*flanger, *flanger_values); },
      [&](float l, float r) { return flanger_tick(*flanger, l, r); },
      {"flanger", "3.8", "2.9", "50", "50", "0.24", "sine", "25", "quadratic"});
  auto phaser_values =
      std::make_shared<std::array<double, kStereoPhaserParameters>>(stereo_phaser_defaults());
  auto phaser = std::make_shared<StereoPhaser>(stereo_phaser_new(*phaser_values, 48000.0F));
  add("stereo phaser", [&] { stereo_phaser_update(*phaser, *phaser_values); },
      [&](float l, float r) { return stereo_phaser_tick(*phaser, l, r, 120.0); },
      {"phaser", "0.8", "0.74", "3", "0.4", "0.45", "-s"});
  auto motion_values = std::make_shared<std::array<double, kStereoMotionParameters>>(
      stereo_motion_defaults(0));
  auto motion = std::make_shared<StereoMotion>(stereo_motion_new(*motion_values, 48000.0F, 0));
  add("stereo motion", [&] { stereo_motion_update(*motion, *motion_values); },
      [&](float l, float r) { return stereo_motion_tick(*motion, l, r, 120.0); },
      {"tremolo", "3.8", "55"});
  auto tremolo_values = std::make_shared<std::array<double, kHarmonicTremoloParameters>>(
      harmonic_tremolo_defaults());
  auto tremolo = std::make_shared<HarmonicTremolo>(harmonic_tremolo_new(*tremolo_values, 48000.0F));
  add("harmonic tremolo", [&] { harmonic_tremolo_update(*tremolo, *tremolo_values); },
      [&](float l, float r) { return harmonic_tremolo_tick(*tremolo, l, r, 120.0); },
      {"tremolo", "3.2", "70"});
  auto rotary_values = std::make_shared<std::array<double, kRotarySpeakerParameters>>(
      rotary_speaker_defaults());
  auto rotary = std::make_shared<RotarySpeaker>(
      rotary_speaker_new(*history_buffer_new(25, 0, 48000.0F), *rotary_values));
  add("rotary speaker", [&] { rotary_speaker_update(*rotary, *rotary_values); },
      [&](float l, float r) { return rotary_speaker_tick(*rotary, l, r); },
      {});

  // Waveshapers against libsox's overdrive.
  auto saturation_values = std::make_shared<std::array<double, kSaturationParameters>>(saturation_defaults());
  auto saturation = std::make_shared<Saturation>(saturation_new(*saturation_values, 48000.0F));
  add("saturation", [&] { saturation_update(*saturation, *saturation_values); },
      [&](float l, float r) { return saturation_frame(*saturation, l, r); },
      {"overdrive", "7", "20"});
  auto drive_values =
      std::make_shared<std::array<double, kHarmonicDriveParameters>>(harmonic_drive_defaults());
  auto drive = std::make_shared<HarmonicDrive>(harmonic_drive_new(*drive_values, 48000.0F));
  add("harmonic drive", [&] { harmonic_drive_update(*drive, *drive_values); },
      [&](float l, float r) { return harmonic_drive_tick(*drive, l, r); },
      {"overdrive", "8", "20"});

  // Spectral and pitch units without a libsox counterpart.
  auto resonance_values = std::make_shared<std::array<double, kResonanceParameters>>(resonance_defaults());
  auto resonance = std::make_shared<ResonanceUnit>(
      *resonance_new(history_buffer_new(30, 0, 48000.0F)->resonance, *resonance_values));
  add("resonance", [&] { resonance_update(*resonance, *resonance_values); },
      [&](float l, float r) { return resonance_tick(*resonance, l, r); },
      {});
  auto octave_values = std::make_shared<std::array<double, kOctaveParameters>>(octave_defaults());
  auto octave = std::make_shared<OctaveGenerator>(octave_new(*octave_values, 48000.0F));
  add("octave generator", [&] { octave_update(*octave, *octave_values); },
      [&](float l, float r) { return octave_tick(*octave, l, r); },
      {});
  auto detune_values = std::make_shared<std::array<double, kStereoDetuneParameters>>(stereo_detune_defaults());
  auto detune = std::make_shared<StereoDetune>(
      stereo_detune_new(*stereo_history_layout(kStereoDetuneLineMs, kRate), *detune_values));
  add("stereo detune", [&] { stereo_detune_update(*detune, *detune_values); },
      [&](float l, float r) { return stereo_detune_tick(*detune, l, r); },
      {});

  std::printf("\n%-18s %10s %12s %10s %8s %12s\n", "unit", "ours ns", "sox effect", "sox ns",
              "sox/ours", "tail/active");
  double compressor_ns = 0.0;
  double limiter_ns = 0.0;
  bool all_faster = true;
  int compared = 0;
  for (const Result& r : results) {
    const std::string name = r.name;
    if (name == "studio compressor") compressor_ns = r.ours.active;
    if (name == "true-peak limiter") {
      limiter_ns = r.ours.active;
      compressor_ns = r.sox_ns;  // the compressor run in turn with it
    }
    if (r.sox.empty()) {
      std::printf("%-18s %10.1f %12s %10s %8s %12.2f\n", r.name, r.ours.active, "-", "-", "-",
                  r.ours.tail / r.ours.active);
      continue;
    }
    const double theirs = r.sox_ns;
    const double ratio = theirs / r.ours.active;
    all_faster = all_faster && ratio >= 1.0;
    ++compared;
    std::printf("%-18s %10.1f %12s %10.1f %8.2f %12.2f\n", r.name, r.ours.active,
                r.sox[0].c_str(), theirs, ratio, r.ours.tail / r.ours.active);
  }
  sox_quit();
  if (compared > 0) {
    std::printf("\nevery unit with a libsox counterpart at least as fast: %s\n",
                all_faster ? "yes" : "no");
  }
  if (limiter_ns > 0.0 && compressor_ns > 0.0) {
    std::printf("active compressor in turn with the limiter: %.1f ns/frame\n", compressor_ns);
    std::printf("limiter ns/frame vs active compressor: %.2f\n", limiter_ns / compressor_ns);
  }
  return 0;
}
