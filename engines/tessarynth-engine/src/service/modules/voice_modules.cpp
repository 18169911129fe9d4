// The modules that move pitch or reshape the voice: pitch corrector, formant shaper,
// harmonizer and doubler. Each leaves its buffer and its state alone while its mix is
// 0.001 or less.
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

#include "kernel.hpp"
#include "module_kernels.hpp"
#include "pcm-core/decibel.hpp"
#include "pitch-core/contour/yin_estimator.hpp"
#include "tessarynth-engine/service/pitch_shifter.hpp"

namespace tessarynth_engine::kernel {
namespace {

constexpr float kTwoPi = 2.0F * std::numbers::pi_v<float>;

float semitone_ratio(float semitones) {
  const float r = std::pow(2.0F, clampf(semitones, -24.0F, 24.0F) / 12.0F);
  return std::isfinite(r) ? r : 1.0F;
}

// The corrector's detector runs pitch-core's YIN at an analysis rate of its own: the input
// is averaged over `decimation` samples, so 44.1 to 192 kHz hosts all analyse at 22050 or
// 24000 Hz and the detection range is the same in hertz at every rate.
constexpr float kLowestDetectedHz = 78.0F;  // just under E2 (82 Hz), a bass voice's low note
constexpr float kHighestDetectedHz = 1000.0F;  // about B5, the top of a soprano's working range
constexpr float kLowestAnalysisRate = 22050.0F;  // 1000 Hz keeps 22 samples a period
// The voicing threshold on YIN's normalised difference the corrector has always used, a
// little above the YIN paper's 0.1 so breathier sung notes still count. (The old detector's
// second chance, its deepest lag up to 0.2 when nothing dipped below this, is gone: YIN
// takes the first dip or reports no pitch.)
constexpr float kVoicedThreshold = 0.16F;
constexpr float kSilenceMeanSquare = 4e-5F;  // about -44 dBFS RMS: quieter hops are unvoiced
// 64 analysis samples: 2.9 / 2.7 ms, the 128-sample hop the corrector had at 44.1 / 48 kHz.
constexpr std::uint32_t kHopFrames = 64;
constexpr float kConfidenceRiseSeconds = 0.012F;
constexpr float kConfidenceFallSeconds = 0.036F;
// The note being corrected toward is kept through vibrato: another note of the scale takes
// over only once the input has been nearer to it than to the kept one by this many semitones
// (0.3 past the midpoint between neighbouring semitones) for kNoteSwitchSeconds, and, once
// the note's centre is known, further from that centre than the note's own vibrato reaches.
// A note sung 45 cents flat with a vibrato of +-90 cents reaches 0.5 past the midpoint on
// every trough; that is its vibrato, not a new note.
constexpr float kNoteSwitchSemitones = 0.6F;
constexpr float kNoteSwitchSeconds = 0.04F;
// A note held nearer another for this long at any margin (longer than the half cycle of a
// slow, deep vibrato) is that note: a note's first hops, read before the detector settled,
// cannot hold it on the wrong side of a midpoint.
constexpr float kNoteDriftSeconds = 0.2F;
// A held note is left at once when the input reaches the centre of another note for
// kNoteLeaveSeconds (a legato change), again only beyond the note's vibrato once that is known.
constexpr float kNoteLeaveSemitones = 1.0F;
constexpr float kNoteLeaveSeconds = 0.01F;
// The centre of a held note is the middle of the range its pitch spanned over the last
// kCentreSeconds (a whole cycle of a vibrato down to 4 Hz), known once the note has been held
// kCentreTrustedSeconds; its reach is how far from that centre the pitch went over the last
// kReachSeconds, and a move counts only kBeyondReach further out. A vibrato of +-90 cents
// growing in over 0.2 s adds less than that from a crest to the next trough. The pitches
// are the voice's since it last fell silent, so a note just taken over knows the vibrato.
constexpr float kCentreSeconds = 0.25F;
constexpr float kCentreTrustedSeconds = 0.3F;
constexpr float kReachSeconds = 0.4F;
constexpr float kBeyondReach = 0.7F;
// Centre and reach are read from the note's pitches before the newest kMoveLookback, so a
// glide away from the note does not carry them along with it.
constexpr float kMoveLookback = 0.06F;
constexpr std::size_t kNoteRing = 256;  // above kReachSeconds and kCentreSeconds of hops at 24 kHz
// After this long without a voiced hop the next note is chosen afresh.
constexpr float kNoteForgetSeconds = 0.03F;
// A new note (after a rest or a change of note) is not held to its first hops, which may
// still be a scoop or a glide through the semitone below: the correction follows the nearest
// note until the input has held still for kStableSeconds (see stable_centre), and the note
// of that stretch is the one held. A scoop easing into a note 35 cents flat settles past the
// midpoint; a vibrato's crest or trough is flat for long enough only once it has faded in.
constexpr float kStableSeconds = 0.03F;
constexpr float kStableSemitones = 0.15F;
constexpr float kStableDrift = 0.04F;
constexpr std::size_t kStableHopsMax = 16;  // 30 ms of 64-sample hops at 24 kHz and above
constexpr float kShifterWindowMs = 26.0F;
// The two taps of the shifter are half a window (13 ms) apart, so on a voice they are as good
// as unrelated: crossfaded with weights w and 1 - w their power falls to w^2 + (1 - w)^2 of
// the voice's (2/3, -1.8 dB, on average over a sweep). The corrector weighs its crossfade by
// the taps' measured powers and cross power so the moved voice keeps the level of the taps,
// whatever their relation; smoothed over this long, under a splice of the largest shift.
constexpr float kLevelSmoothingMs = 10.0F;
constexpr float kLevelGainLimit = 2.0F;

std::uint32_t analysis_decimation(float rate) {
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(rate / kLowestAnalysisRate));
}

// YIN needs more than rate / lowest-pitch lags; half the window is its lag range. A
// multiple of 128 keeps the transform sizes FFTW likes.
std::size_t yin_window_for(float analysis_rate) {
  const auto lags = static_cast<std::size_t>(analysis_rate / kLowestDetectedHz) + 2;
  return (2 * lags + 127) / 128 * 128;
}

// The two taps of a rotating shifter sit half a window apart, so each crossfade adds the
// phase difference between them, wrapped to +-pi: the output's mean frequency is
// ratio x f + wrap(pi f window / rate) x (1 - ratio) x rate / (pi window). The ratio that
// lands on `wanted` for an input at f solves that for the ratio.
float splice_compensated_ratio(float wanted, float f, float window, float rate) {
  const double half_turns = static_cast<double>(f) * static_cast<double>(window) / static_cast<double>(rate);
  const double wrapped = std::numbers::pi * (half_turns - 2.0 * std::round(0.5 * half_turns));
  const double c = wrapped * static_cast<double>(rate) / (std::numbers::pi * static_cast<double>(window));
  const double denominator = static_cast<double>(f) - c;
  if (!(denominator > 1.0)) return wanted;
  const double r = (static_cast<double>(f) * static_cast<double>(wanted) - c) / denominator;
  return r > 0.0 && std::isfinite(r) ? static_cast<float>(r) : wanted;
}

struct PitchCorrector {
  PitchShifter shifter;
  pitch_core::YinEstimator yin;
  std::vector<float> history;  // the analysis signal written twice, so the window is contiguous
  History high_h, low_h;
  std::size_t history_index = 0;
  std::uint32_t hop_counter = 0;
  std::uint32_t decimation;
  std::uint32_t pending = 0;
  float pending_sum = 0.0F;
  float rate;
  float analysis_rate;
  Coefficients high_c, low_c;
  float retune_ms = 18.0F;
  float humanize = 0.3F;
  float shift = 0.0F;
  float mix = 1.0F;
  std::int32_t key = 0;
  std::int32_t scale = 0;
  float target_semitones = 0.0F;
  float smoothed_semitones = 0.0F;
  float confidence = 0.0F;
  float smoothing_coefficient;
  float latency;  // the shifter's delay at ratio 1, and the plain delay at mix 0
  std::optional<float> held_note;  // the MIDI note the correction pulls toward
  std::uint32_t switch_hops = 0;   // hops in a row the centre was clearly nearer another note
  std::uint32_t nearer_hops = 0;   // hops in a row it was nearer another note at all
  std::uint32_t unvoiced_hops = 0;
  std::uint32_t leave_hops = 0;    // hops in a row the input left the note's reach
  bool settled = false;            // the held note was taken from a stable stretch
  std::array<float, kStableHopsMax> recent{};  // the latest detected pitches, a ring
  std::size_t recent_next = 0;
  std::uint32_t recent_count = 0;  // of them, voiced hops in a row (at most the ring's size)
  // The voice's pitches since it last fell silent, a ring.
  std::array<float, kNoteRing> note_pitch{};
  std::size_t note_next = 0;
  std::uint32_t note_count = 0;  // pitches pushed, saturating at the ring's size
  // Level through the shifter's crossfade: the taps' powers and cross power, smoothed.
  float tap_aa = 0.0F, tap_bb = 0.0F, tap_ab = 0.0F;
  float level_coefficient;

  enum Key : std::size_t { kRetune, kHumanize, kShift, kMix, kKey, kScale };
  ModuleKeys<6> keys{ModuleKind::Pitch, {"retune", "humanize", "shift", "mix", "key", "scale"}};

  explicit PitchCorrector(float r)
      : shifter(pitch_shifter_new(r, kShifterWindowMs)),
        yin(yin_window_for(r / static_cast<float>(analysis_decimation(r)))),
        history(2 * yin.window_length(), 0.0F),
        decimation(analysis_decimation(r)),
        rate(r),
        analysis_rate(r / static_cast<float>(decimation)),
        high_c(highpass(75.0, analysis_rate, 0.707)),
        low_c(lowpass(std::min(0.44F * analysis_rate, 1100.0F), analysis_rate, 0.707)),
        smoothing_coefficient(time_coefficient(4.0F, r)),
        latency(static_cast<float>(pitch_corrector_latency_samples(r))),
        level_coefficient(time_coefficient(kLevelSmoothingMs, r)) {}

  void configure(ModuleValueSpan v, const ModuleDescriptor& d) noexcept MERROW_NONBLOCKING {
    retune_ms = clampf(keys(v, d, kRetune), 0.0F, 100.0F);
    humanize = clampf(keys(v, d, kHumanize), 0.0F, 1.0F);
    shift = clampf(keys(v, d, kShift), -12.0F, 12.0F);
    mix = clampf(keys(v, d, kMix), 0.0F, 1.0F);
    key = choice_index(keys(v, d, kKey));
    scale = choice_index(keys(v, d, kScale));
  }

  // One analysis hop over the newest window: its pitch in Hz, or none when unvoiced.
  std::optional<float> detect() noexcept MERROW_NONBLOCKING {
    const std::size_t w = yin.window_length();
    const std::span<const float> window(history.data() + history_index, w);
    const auto whole_rate = static_cast<std::uint32_t>(std::lround(analysis_rate));
    const auto e = yin.estimate(window, whole_rate, kSilenceMeanSquare * static_cast<float>(w), 1.0F - kVoicedThreshold,
                                kLowestDetectedHz);
    if (!e) return std::nullopt;
    const float hz = e->frequency_hz * analysis_rate / static_cast<float>(whole_rate);
    if (!(hz >= kLowestDetectedHz && hz <= kHighestDetectedHz)) return std::nullopt;
    return hz;
  }

  void analyse(float sample, float retune_factor, float rise, float fall) noexcept MERROW_NONBLOCKING {
    pending_sum += sample;
    if (++pending < decimation) return;
    const float d = biquad(low_c, low_h, biquad(high_c, high_h, pending_sum / static_cast<float>(decimation)));
    pending = 0;
    pending_sum = 0.0F;
    const std::size_t w = yin.window_length();
    history[history_index] = d;
    history[history_index + w] = d;
    history_index = history_index + 1 == w ? 0 : history_index + 1;
    if (++hop_counter < kHopFrames) return;
    hop_counter = 0;
    const std::optional<float> hz = detect();
    const float voiced = hz ? 1.0F : 0.0F;
    const float k = confidence < voiced ? rise : fall;
    confidence = confidence + (voiced - confidence) * (1.0F - k);
    float m = shift;
    if (hz) {
      const float detected = 12.0F * std::log2(*hz / 440.0F) + 69.0F;
      const float correction = note_correction_semitones(choose_note(detected), detected, humanize);
      const float wanted = clampf(confidence * correction + shift, -12.0F, 12.0F);
      const float ratio = splice_compensated_ratio(std::exp2(wanted / 12.0F), *hz, shifter.window, rate);
      m = clampf(12.0F * std::log2(ratio), -12.5F, 12.5F);
    }
    target_semitones = target_semitones + (clampf(m, -12.5F, 12.5F) - target_semitones) * retune_factor;
    if (!hz) recent_count = 0;
    if (!hz && held_note && static_cast<float>(++unvoiced_hops) * hop_seconds() >= kNoteForgetSeconds) {
      held_note.reset();
      settled = false;
      note_clear();
    }
  }

  float hop_seconds() const noexcept { return static_cast<float>(kHopFrames) / analysis_rate; }

  std::uint32_t hops_for(float seconds) const noexcept {
    return std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::ceil(seconds / hop_seconds())), 1,
                                     static_cast<std::uint32_t>(kNoteRing));
  }

  float note_at(const std::array<float, kNoteRing>& ring, std::uint32_t back) const noexcept {
    return ring[(note_next + kNoteRing - 1 - back) % kNoteRing];
  }

  void note_clear() noexcept {
    note_next = 0;
    note_count = 0;
    switch_hops = 0;
    nearer_hops = 0;
    leave_hops = 0;
  }

  void note_push(float pitch) noexcept MERROW_NONBLOCKING {
    note_pitch[note_next] = pitch;
    note_next = (note_next + 1) % kNoteRing;
    note_count = std::min<std::uint32_t>(note_count + 1, static_cast<std::uint32_t>(kNoteRing));
  }

  // The middle of the range of kCentreSeconds of the note's pitches, the newest `skip` left out.
  float note_centre(std::uint32_t skip) const noexcept MERROW_NONBLOCKING {
    const std::uint32_t n = std::min(note_count, skip + hops_for(kCentreSeconds));
    if (n <= skip) return note_at(note_pitch, 0);
    float lo = note_at(note_pitch, skip), hi = lo;
    for (std::uint32_t i = skip + 1; i < n; ++i) {
      lo = std::min(lo, note_at(note_pitch, i));
      hi = std::max(hi, note_at(note_pitch, i));
    }
    return 0.5F * (lo + hi);
  }

  bool centre_trusted() const noexcept {
    return note_count >= hops_for(kCentreTrustedSeconds) + hops_for(kMoveLookback);
  }

  // How far from `centre` the note's pitches reached over kReachSeconds, leaving out the
  // newest `skip`.
  float note_reach(float centre, std::uint32_t skip) const noexcept MERROW_NONBLOCKING {
    const std::uint32_t n = std::min(note_count, skip + hops_for(kReachSeconds));
    float reach = 0.0F;
    for (std::uint32_t i = skip; i < n; ++i) reach = std::max(reach, std::abs(note_at(note_pitch, i) - centre));
    return reach;
  }

  // The note to correct toward. A new note follows the nearest one until its first stable
  // stretch decides it; from then the decided note is kept until its centre moves nearer
  // another note, it leaves the scale, or the input leaves it for another note further than
  // its vibrato reaches (a legato change, which starts a new note).
  float choose_note(float detected) noexcept MERROW_NONBLOCKING {
    unvoiced_hops = 0;
    recent[recent_next] = detected;
    recent_next = (recent_next + 1) % recent.size();
    recent_count = std::min<std::uint32_t>(recent_count + 1, static_cast<std::uint32_t>(recent.size()));
    const float nearest = nearest_scale_note(detected, key, scale);
    if (!held_note || !scale_has_note(*held_note, key, scale)) settled = false;
    note_push(detected);
    if (!settled) {
      held_note = nearest;
      switch_hops = 0;
      nearer_hops = 0;
      leave_hops = 0;
      if (const std::optional<float> centre = stable_centre()) {
        held_note = nearest_scale_note(*centre, key, scale);
        settled = true;
      }
      return *held_note;
    }
    if (nearest == *held_note) {
      switch_hops = 0;
      nearer_hops = 0;
      leave_hops = 0;
      return nearest;
    }
    // Within the note's own vibrato the input has not left it, however far past a midpoint.
    bool beyond = true;
    if (note_count > hops_for(kStableSeconds)) {
      // Young, the voice's whole history counts (a vibrato growing in moves on from where it
      // was); once the centre is known, the newest kMoveLookback is left out (a glide away
      // from the note does not carry the centre along).
      const std::uint32_t lookback = centre_trusted() ? hops_for(kMoveLookback) : 0;
      const std::uint32_t skip = std::max({switch_hops, leave_hops, lookback}) + 1;
      const float centre = note_centre(skip);
      beyond = std::abs(detected - centre) > note_reach(centre, skip) + kBeyondReach;
    }
    const bool clearly = std::abs(detected - *held_note) - std::abs(detected - nearest) > kNoteSwitchSemitones;
    switch_hops = clearly && beyond ? switch_hops + 1 : 0;
    ++nearer_hops;
    leave_hops = std::abs(detected - *held_note) >= kNoteLeaveSemitones && beyond ? leave_hops + 1 : 0;
    if (static_cast<float>(switch_hops) * hop_seconds() >= kNoteSwitchSeconds ||
        static_cast<float>(nearer_hops) * hop_seconds() >= kNoteDriftSeconds ||
        static_cast<float>(leave_hops) * hop_seconds() >= kNoteLeaveSeconds) {
      // A new note: it too is decided by its first stable stretch.
      held_note = nearest;
      settled = false;
      recent_count = 1;
      switch_hops = 0;
      nearer_hops = 0;
      leave_hops = 0;
    }
    return *held_note;
  }

  // The pitch of the latest kStableSeconds of voiced hops when they held still: their range
  // within kStableSemitones and their newer half no more than kStableDrift from the older
  // (a scoop easing in still drifts; detector jitter and a vibrato's crest do not). The
  // newer half's mean, the nearer to where the note is going.
  std::optional<float> stable_centre() const noexcept MERROW_NONBLOCKING {
    const auto wanted = std::min<std::uint32_t>(
        static_cast<std::uint32_t>(std::ceil(kStableSeconds / hop_seconds())), static_cast<std::uint32_t>(recent.size()));
    if (recent_count < wanted || wanted < 2) return std::nullopt;
    float lo = 0.0F, hi = 0.0F, newer = 0.0F, older = 0.0F;
    const std::uint32_t half = wanted / 2;
    for (std::uint32_t i = 0; i < wanted; ++i) {
      const float v = recent[(recent_next + recent.size() - 1 - i) % recent.size()];
      lo = i == 0 ? v : std::min(lo, v);
      hi = i == 0 ? v : std::max(hi, v);
      if (i < half) {
        newer += v;
      } else if (i < 2 * half) {
        older += v;
      }
    }
    newer /= static_cast<float>(half);
    older /= static_cast<float>(half);
    if (hi - lo > kStableSemitones || std::abs(newer - older) > kStableDrift) return std::nullopt;
    return newer;
  }

  void process_mono(std::span<float> buffer) noexcept MERROW_NONBLOCKING {
    if (mix <= 0.001F) {
      // Off by its own mix, it still delays the voice as much as it does when on, so the
      // latency the host compensates stays true.
      for (float& x : buffer) x = shifter_delay_step(shifter, sanitize_sample(x), latency);
      return;
    }
    const float hop = hop_seconds();
    const float retune_factor = retune_ms <= 0.5F ? 0.92F : 1.0F - std::exp(-hop * 1000.0F / retune_ms);
    const float rise = std::exp(-hop / kConfidenceRiseSeconds);
    const float fall = std::exp(-hop / kConfidenceFallSeconds);
    for (float& x : buffer) {
      const float input = sanitize_sample(x);
      analyse(input, retune_factor, rise, fall);
      smoothed_semitones = smoothed_semitones * smoothing_coefficient + target_semitones * (1.0F - smoothing_coefficient);
      shifter.ratio = semitone_ratio(smoothed_semitones);
      const float y = level_kept(shifter_step_taps(shifter, input));
      if (mix >= 0.999F) {
        x = y;
      } else {
        // Read after the step moved the write position on: one more sample back is the
        // input as late as the shifted voice.
        const float dry = shifter_read(shifter, latency + 1.0F);
        x = dry + (y - dry) * mix;
      }
    }
  }

  // The crossfade of the taps at the level the taps have: their weighted power over the
  // power their weighted sum has, given how alike they are. 1 while a single tap sounds.
  float level_kept(const ShifterTaps& t) noexcept MERROW_NONBLOCKING {
    const float c = level_coefficient;
    tap_aa = tap_aa * c + t.a * t.a * (1.0F - c);
    tap_bb = tap_bb * c + t.b * t.b * (1.0F - c);
    tap_ab = tap_ab * c + t.a * t.b * (1.0F - c);
    const float v = 1.0F - t.w;
    const float y = t.a * t.w + t.b * v;
    const float crossfaded = t.w * t.w * tap_aa + v * v * tap_bb + 2.0F * t.w * v * tap_ab;
    const float wanted = t.w * tap_aa + v * tap_bb;
    if (!(crossfaded > 1e-12F) || !(wanted > 0.0F)) return y;
    const float gain = std::sqrt(wanted / crossfaded);
    return y * (std::isfinite(gain) ? std::min(gain, kLevelGainLimit) : 1.0F);
  }

  float gain_reduction_db() const noexcept MERROW_NONBLOCKING { return 0.0F; }
  void reset() noexcept MERROW_NONBLOCKING {
    shifter_reset(shifter);
    tap_aa = tap_bb = tap_ab = 0.0F;
    note_clear();
    std::fill(history.begin(), history.end(), 0.0F);
    high_h = low_h = {};
    history_index = 0;
    hop_counter = 0;
    pending = 0;
    pending_sum = 0.0F;
    confidence = 0.0F;
    target_semitones = smoothed_semitones = shift;
    shifter.ratio = semitone_ratio(shift);
    held_note.reset();
    unvoiced_hops = 0;
    settled = false;
    recent_count = 0;
    recent_next = 0;
  }
};

struct Formant {
  std::vector<float> ring;
  std::array<History, 4> h{};
  std::size_t comb_index = 0;
  std::size_t comb_delay;
  float rate;
  std::array<Coefficients, 4> c;
  float output_gain = 1.0F;
  float mix = 0.75F;
  bool robot = false;

  enum Key : std::size_t { kShift, kThroat, kBright, kMix, kCharacter };
  ModuleKeys<5> keys{ModuleKind::Formant, {"shift", "throat", "bright", "mix", "character"}};

  explicit Formant(float r)
      : ring(std::max<std::size_t>(static_cast<std::size_t>(0.025F * r), 64), 0.0F),
        comb_delay(std::clamp<std::size_t>(static_cast<std::size_t>(r / 180.0F), 16, ring.size() - 1)),
        rate(r),
        c{peaking(580.0, 0.0, r, 2.0), peaking(1750.0, 0.0, r, 2.4), peaking(2900.0, 0.0, r, 2.6),
          high_shelf(3500.0, 0.0, r, 0.707)} {}

  void configure(ModuleValueSpan v, const ModuleDescriptor& d) noexcept MERROW_NONBLOCKING {
    const float s = clampf(keys(v, d, kShift), -12.0F, 12.0F);
    const float t = clampf(keys(v, d, kThroat), -1.0F, 1.0F);
    const float b = clampf(keys(v, d, kBright), -1.0F, 1.0F);
    mix = clampf(keys(v, d, kMix), 0.0F, 1.0F);
    const std::int32_t ch = choice_index(keys(v, d, kCharacter));
    const bool natural = ch < 1 || ch > 3;
    const float e = ch == 1 ? s - 2.5F : ch == 2 ? s + 2.5F : s;
    const float k = std::pow(2.0F, e / 18.0F);
    const float cap = 0.44F * rate;
    const float f1 = std::min(cap, std::max(200.0F, 580.0F * k * (1.0F + 0.25F * t)));
    const float f2 = std::min(cap, std::max(500.0F, 1750.0F * k));
    const float f3 = std::min(cap, std::max(900.0F, 2950.0F * k));
    const float depth = std::min(9.0F, 0.45F * std::abs(s) + 3.5F * std::abs(t) + (natural ? 0.0F : 2.5F));
    const float sign = e < -0.5F ? -1.0F : 1.0F;
    const float f1_factor = e < -0.5F ? 1.0F : -0.45F;
    c[0] = peaking(f1, f1_factor * depth, rate, 2.2);
    c[1] = peaking(f2, 0.85F * depth * sign, rate, 2.5);
    c[2] = peaking(f3, 0.7F * depth * sign, rate, 2.8);
    c[3] = high_shelf(std::min(cap, 3600.0F), 0.35F * s + 7.5F * b, rate, 0.707);
    robot = ch == 3;
    output_gain = robot ? 1.42F : pcm_core::db_to_gain(-std::min(0.28F * depth, 3.4F));
    const float pitch_hz = clampf(180.0F * std::pow(2.0F, s / 12.0F), 70.0F, 480.0F);
    comb_delay = std::clamp<std::size_t>(static_cast<std::size_t>(rate / pitch_hz), 16, ring.size() - 1);
  }

  void process_mono(std::span<float> buffer) noexcept MERROW_NONBLOCKING {
    if (mix <= 0.001F) return;
    const std::size_t length = ring.size();
    for (float& x : buffer) {
      float y = x;
      for (std::size_t i = 0; i < 4; ++i) y = biquad(c[i], h[i], y);
      if (robot) {
        y += 0.72F * ring[(comb_index + length - comb_delay) % length];
        y = clampf(y, -1.4F, 1.4F);
        ring[comb_index] = y;
        comb_index = (comb_index + 1) % length;
        y *= 0.68F;
      }
      x = x + (y * output_gain - x) * mix;
    }
  }

  float gain_reduction_db() const noexcept MERROW_NONBLOCKING { return 0.0F; }
  void reset() noexcept MERROW_NONBLOCKING {
    h = {};
    std::fill(ring.begin(), ring.end(), 0.0F);
    comb_index = 0;
  }
};

constexpr float kVoice1Steps[] = {-12, -7, -5, -3, 3, 4, 5, 7, 12};
constexpr float kVoice2Steps[] = {0, -12, -5, 3, 5, 7, 12};  // index 0: off

std::size_t option_index(float value, std::size_t last) {
  const float rounded = std::round(value);
  if (!(rounded > 0.0F)) return 0;
  return std::min(static_cast<std::size_t>(std::min(rounded, 1e6F)), last);
}

struct Harmonizer {
  PitchShifter a;
  PitchShifter b;
  bool voice2_on = true;
  float voice2_semitones = 7.0F;
  std::array<History, 2> high_h{};
  std::array<History, 2> low_h{};
  Coefficients high_c, low_c;
  float voice1_semitones = 3.0F;
  float spread = 0.78F;
  float mix = 0.38F;

  enum Key : std::size_t { kVoice1, kVoice2, kDetune, kSpread, kMix };
  ModuleKeys<5> keys{ModuleKind::Harmonizer, {"voice1", "voice2", "detune", "spread", "mix"}};

  explicit Harmonizer(float r)
      : a(pitch_shifter_new(r, 34.0F)),
        b(pitch_shifter_new(r, 38.0F)),
        high_c(highpass(std::min(0.44F * r, 185.0F), r, 0.707)),
        low_c(lowpass(std::min(0.44F * r, 7800.0F), r, 0.707)) {
    a.ratio = semitone_ratio(3.0F);
    b.ratio = semitone_ratio(7.0F);
  }

  void configure(ModuleValueSpan v, const ModuleDescriptor& d) noexcept MERROW_NONBLOCKING {
    const float voice1 = kVoice1Steps[option_index(keys(v, d, kVoice1), 8)];
    const std::size_t voice2_index = option_index(keys(v, d, kVoice2), 6);
    const float detune = clampf(keys(v, d, kDetune), 0.0F, 30.0F) / 100.0F;
    const float s1 = voice1 - detune;
    if (std::abs(s1 - voice1_semitones) > 0.005F) {
      voice1_semitones = s1;
      a.ratio = semitone_ratio(s1);
    }
    const bool on = voice2_index != 0;
    const float s2 = kVoice2Steps[voice2_index] + detune;
    if (on != voice2_on || (on && s2 != voice2_semitones)) {
      voice2_on = on;
      voice2_semitones = s2;
      if (on) b.ratio = semitone_ratio(s2);
    }
    spread = clampf(keys(v, d, kSpread), 0.0F, 1.0F);
    mix = clampf(keys(v, d, kMix), 0.0F, 1.0F);
  }

  void process_stereo(std::span<float> left, std::span<float> right) noexcept MERROW_NONBLOCKING {
    if (mix <= 0.001F) return;
    const std::size_t n = std::min(left.size(), right.size());
    const float g_spread = 0.42F * spread;
    for (std::size_t i = 0; i < n; ++i) {
      const float x = sanitize_sample((left[i] + right[i]) * 0.5F);
      const float a1 = shifter_step(a, x);
      float a2 = 0.0F;
      float g = 0.88F;
      if (voice2_on) {
        a2 = shifter_step(b, x);
        g = 0.62F;
      }
      float lv = ((0.5F - g_spread) * a2 + (0.5F + g_spread) * a1) * g;
      float rv = ((0.5F + g_spread) * a2 + (0.5F - g_spread) * a1) * g;
      lv = biquad(low_c, low_h[0], biquad(high_c, high_h[0], lv));
      rv = biquad(low_c, low_h[1], biquad(high_c, high_h[1], rv));
      left[i] = 0.76F * mix * lv + left[i] * (1.0F - 0.16F * mix);
      right[i] = 0.76F * mix * rv + right[i] * (1.0F - 0.16F * mix);
    }
  }

  float gain_reduction_db() const noexcept MERROW_NONBLOCKING { return 0.0F; }
  void reset() noexcept MERROW_NONBLOCKING {
    shifter_reset(a);
    shifter_reset(b);
    high_h = {};
    low_h = {};
  }
};

struct Doubler {
  std::vector<float> ring;
  std::size_t write_index = 0;
  float rate;
  float lfo_phase = 0.0F;
  float width = 0.75F;
  float detune_ms = 1.5F;
  float delay_ms = 18.0F;
  float motion = 0.4F;
  float mix = 0.35F;
  std::int32_t mode = 0;

  enum Key : std::size_t { kWidth, kDetune, kDelay, kDepth, kMix, kMode };
  ModuleKeys<6> keys{ModuleKind::Doubler, {"width", "detune", "delay", "depth", "mix", "mode"}};

  explicit Doubler(float r) : ring(std::max<std::size_t>(static_cast<std::size_t>(0.085F * r), 512), 0.0F), rate(r) {}

  void configure(ModuleValueSpan v, const ModuleDescriptor& d) noexcept MERROW_NONBLOCKING {
    width = clampf(keys(v, d, kWidth), 0.0F, 1.0F);
    detune_ms = clampf(keys(v, d, kDetune), 0.0F, 25.0F) / 25.0F * 3.2F + 0.25F;
    delay_ms = clampf(keys(v, d, kDelay), 5.0F, 45.0F);
    motion = clampf(keys(v, d, kDepth), 0.0F, 1.0F);
    mix = clampf(keys(v, d, kMix), 0.0F, 1.0F);
    mode = choice_index(keys(v, d, kMode));
  }

  float read(float ms) const noexcept MERROW_NONBLOCKING {
    const std::size_t length = ring.size();
    const float d = clampf(ms * rate / 1000.0F, 1.0F, static_cast<float>(length - 2));
    const float whole = std::floor(d);
    const auto i = static_cast<std::size_t>(whole);
    const float p = ring[(write_index + length - i) % length];
    const float q = ring[(write_index + 2 * length - i - 1) % length];
    return p + (q - p) * (d - whole);
  }

  void process_stereo(std::span<float> left, std::span<float> right) noexcept MERROW_NONBLOCKING {
    if (mix <= 0.001F) return;
    const std::size_t n = std::min(left.size(), right.size());
    const float step = kTwoPi * (mode == 2 ? 0.78F : mode == 1 ? 0.42F : 0.58F) / rate;
    const float sweep = (0.75F * motion + 0.25F) * detune_ms;
    const float delay = delay_ms;
    const float near = 0.5F - 0.5F * width;
    const float far = 0.5F + 0.5F * width;
    for (std::size_t i = 0; i < n; ++i) {
      ring[write_index] = (left[i] + right[i]) * 0.5F;
      const float sn = std::sin(lfo_phase);
      const float cs = std::cos(lfo_phase);
      float tap_a = read(std::max(0.85F * delay + sn * sweep, 1.0F));
      float tap_b = read(std::max(1.18F * delay + cs * sweep, 1.0F));
      if (mode == 2) {
        tap_a = 0.58F * (tap_a + read(std::max(1.2325F * delay - cs * sweep, 1.0F)));
        tap_b = 0.58F * (tap_b + read(std::max(1.6284F * delay - sn * sweep, 1.0F)));
      }
      left[i] = (near * tap_b + far * tap_a) * mix + left[i] * (1.0F - 0.25F * mix);
      right[i] = (near * tap_a + far * tap_b) * mix + right[i] * (1.0F - 0.25F * mix);
      write_index = (write_index + 1) % ring.size();
      lfo_phase = std::fmod(lfo_phase + step, kTwoPi);
    }
  }

  float gain_reduction_db() const noexcept MERROW_NONBLOCKING { return 0.0F; }
  void reset() noexcept MERROW_NONBLOCKING {
    std::fill(ring.begin(), ring.end(), 0.0F);
    write_index = 0;
    lfo_phase = 0.0F;
  }
};

}  // namespace

}  // namespace tessarynth_engine::kernel

namespace tessarynth_engine {

std::uint32_t pitch_corrector_latency_samples(float sample_rate) noexcept {
  const float rate = std::isfinite(sample_rate) ? std::max(sample_rate, 8000.0F) : 48000.0F;
  return static_cast<std::uint32_t>(pitch_shifter_window(rate, kernel::kShifterWindowMs) / 2.0F) + 2;
}

}  // namespace tessarynth_engine

namespace tessarynth_engine::kernel {

ModuleProcessor make_pitch(float rate) { return {&mono_ops<PitchCorrector>, new PitchCorrector(rate)}; }
ModuleProcessor make_formant(float rate) { return {&mono_ops<Formant>, new Formant(rate)}; }
ModuleProcessor make_harmonizer(float rate) { return {&stereo_ops<Harmonizer>, new Harmonizer(rate)}; }
ModuleProcessor make_doubler(float rate) { return {&stereo_ops<Doubler>, new Doubler(rate)}; }

}  // namespace tessarynth_engine::kernel
