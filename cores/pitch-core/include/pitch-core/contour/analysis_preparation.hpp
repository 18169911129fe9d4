// Analysis audio and frame assembly: the common ground of both pitch detectors.
//
// A detector turns a source recording into analysis audio once (`prepare_analysis_pcm`:
// mono, 16000 Hz), asks its own estimator for a pitch per frame of 256 analysis samples,
// hands every estimate to `build_pitch_frame` in frame order (0, 1, 2, ...) and ends with
// `finish_pitch_track`. Everything that decides where a frame sits, how loud it is and
// whether it is voiced lives here, so every detector's tracks share geometry and voicing
// rules.
//
// Units: analysis samples at 16000 Hz; source positions in source frames at the source's
// rate; pitches in Hz; levels in dBFS of the analysis audio; confidences 0..=1.
//
// Threads: plain computations on the caller's thread without shared state; any number of
// calls may run at once on different data. Cancellation is the detectors' business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/contour/pitch_analysis_error.hpp"
#include "pitch-core/contour/pitch_track.hpp"

namespace pitch_core {

inline constexpr std::uint32_t kAnalysisRate = 16000;
inline constexpr std::uint32_t kAnalysisHop = 256;  // frame k starts at analysis sample k x 256
inline constexpr std::uint32_t kMinSourceRate = 8000;
// A frame whose samples all stay below this magnitude is silent: never voiced.
inline constexpr float kSilentFramePeak = 0.001f;
inline constexpr std::uint32_t kMaxSourceRate = 192000;

// InvalidInput reasons of the preparation and the frame assembly.
inline constexpr std::string_view kInvalidSourcePcmReason =
    "expected finite mono or stereo PCM with complete frames";
inline constexpr std::string_view kUnsupportedSourceReason =
    "expected nonempty audio at 8000 to 192000 Hz";
inline constexpr std::string_view kNoFiniteAnalysisPcmReason =
    "no finite analysis PCM after rate conversion";
inline constexpr std::string_view kSourceTimestampOverflowReason = "source timestamp overflow";
// Inference texts of the frame assembly (a detector handed over a bad value).
inline constexpr std::string_view kInvalidConfidenceText = "nonfinite or invalid confidence";
inline constexpr std::string_view kInvalidPitchText = "detector returned an invalid pitch";

// The analysis audio of one source: mono at 16000 Hz, every sample finite, at least one
// sample, plus the source geometry that places frames on the source clock. Made only by
// `prepare_analysis_pcm`, so its rates are always in range and the analysis rate is never 0.
//
// The samples are either a view of the source buffer's own samples (a mono source at
// 16000 Hz is analysed in place) or a buffer owned by this value. A borrowed value must
// not outlive, nor see a change of, the source buffer it views. Copies of an owned value
// copy the samples; copies of a borrowed one view the same source.
class AnalysisPcm {
 public:
  // The analysis samples (mono, 16000 Hz).
  std::span<const float> samples() const noexcept {
    return borrowed_ ? std::span<const float>(view_, view_size_) : std::span<const float>(owned_);
  }
  // True when `samples()` views the source buffer instead of owning a converted copy.
  bool borrowed() const noexcept { return borrowed_; }
  // Frames of the source recording: its sample count divided by its channel count.
  std::uint64_t source_frames() const noexcept { return source_frames_; }
  // The source's sample rate, 8000..=192000 Hz.
  std::uint32_t source_rate() const noexcept { return source_rate_; }
  // Always 16000 Hz.
  std::uint32_t analysis_rate() const noexcept { return kAnalysisRate; }

 private:
  AnalysisPcm() = default;

  std::vector<float> owned_;
  const float* view_ = nullptr;
  std::size_t view_size_ = 0;
  bool borrowed_ = false;
  std::uint64_t source_frames_ = 0;
  std::uint32_t source_rate_ = 0;

  friend std::expected<AnalysisPcm, PitchAnalysisError> prepare_analysis_pcm(
      const pcm_core::AudioBuffer& source);
};

// The analysis audio of `source`, or InvalidInput / Resample:
// - `validate_pcm` fails: "expected finite mono or stereo PCM with complete frames";
// - no samples, or a rate outside 8000..=192000 Hz: "expected nonempty audio at 8000 to
//   192000 Hz";
// - a mono source at exactly 16000 Hz is used in place (borrowed, no copy);
// - anything else is mixed down to mono and converted to 16000 Hz (a conversion failure is
//   Resample with the conversion's error); no samples or a nonfinite one after that:
//   "no finite analysis PCM after rate conversion".
std::expected<AnalysisPcm, PitchAnalysisError> prepare_analysis_pcm(
    const pcm_core::AudioBuffer& source);
// A temporary source would leave a borrowed result dangling.
std::expected<AnalysisPcm, PitchAnalysisError> prepare_analysis_pcm(
    pcm_core::AudioBuffer&& source) = delete;

// The PitchFrame of analysis frame k (first sample h = k x 256) from a detector's result:
// an optional pitch estimate in Hz and the detector's confidence.
// - Peak: the largest magnitude of samples [h, h + 256); a peak below 0.001 makes the
//   frame silent (confidence 0, never voiced; raw_confidence keeps the detector's value).
// - Level: RMS of samples [h - 256, h + 256) cut to the audio, always divided by 512,
//   floored at 1e-7, in dBFS; -140 for an empty window.
// - Voiced when an estimate is present, min_hz <= pitch <= max_hz, the frame is not silent,
//   its confidence is at least confidence_threshold and its level at least min_level_dbfs.
// - source_position: the nearest source frame of h (an exact half rounds up).
// Errors: a confidence outside 0..=1 or NaN: Inference "nonfinite or invalid confidence";
// an estimate at most 2^-150 or not finite as a 32-bit float: Inference "detector returned
// an invalid pitch"; a position that does not fit in 64 bits: InvalidInput "source
// timestamp overflow". Callers pass k with k x 256 at most the analysis sample count;
// a frame past the end measures silence.
std::expected<PitchFrame, PitchAnalysisError> build_pitch_frame(
    const AnalysisPcm& pcm, std::uint64_t frame_index, std::optional<double> estimate_hz,
    float confidence, const PitchDetectionSettings& settings);

// Repairs isolated pitch errors in place: for each interior frame whose neighbours are
// both voiced, agree within 85 cents, and which is voiced itself, an octave error (a whole
// number of octaves, within 95 cents, off the neighbours' geometric mean) is moved by
// those octaves; otherwise a frame more than 260 cents off with confidence below 0.78 gets
// the neighbours' geometric mean. A new value is taken only when it is finite, above
// 2^-150 and within min_hz..=max_hz. Every visit reads the pitches as they were before the
// repair. Only `pitch` changes; voicing never does. Fewer than 3 frames: nothing to do.
void repair_isolated_pitch_errors(std::span<PitchFrame> frames,
                                  const PitchDetectionSettings& settings);

// Checks every voiced reading against the waveform's own periodicity around its frame
// (how far the audio is from repeating after a lag, searched within +-4 % of a period):
// - a reading whose period repeats poorly (dip above 0.2) while twice that period repeats
//   clearly (below 0.25, and under half the reading's dip) is an octave high and halved;
// - with `refine`, a reading whose period repeats clearly is moved to the period the
//   waveform shows, when that is within 40 cents (a detector with coarse bins);
// - a run of at most 3 voiced frames at least 500 cents below (or above) the nearest voiced
//   frames on both sides of it (across up to 2 unvoiced frames; a one-frame slip beside it
//   is passed over), and 900 cents from one of them, is a slip at a leap: each frame takes
//   the neighbour's period the waveform repeats at better, or, below both and with
//   neither repeating, moves up an octave where half its period repeats no more than 0.15
//   worse.
// Frames too close to the ends of the audio for the window are left as they are. A new
// pitch is taken only within min_hz..=max_hz. Only `pitch` changes; voicing never does.
void check_pitch_periodicity(std::span<const float> samples, std::span<PitchFrame> frames,
                             bool refine, const PitchDetectionSettings& settings);

// The finished track: when `repair_isolated_errors` is set, frames are checked against
// their periodicity (refined for SwiftF0, whose bins are coarse) and repaired; then
// wrapped with the detector, the source geometry of `pcm`, analysis rate 16000 and hop
// 256. Consumes the analysis audio (an owned buffer is freed). Cannot fail.
PitchTrack finish_pitch_track(AnalysisPcm pcm, DetectorId detector,
                              std::vector<PitchFrame> frames,
                              const PitchDetectionSettings& settings);

}  // namespace pitch_core
