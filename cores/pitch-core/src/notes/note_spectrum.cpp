/*
 * Measures how much the spectrum changes from one voiced frame to the next, as evidence for note
 * onsets. note_spectrum_geometry picks decimation and window size from the sample rate,
 * fill_window cuts a mono window around each frame, and note_onset_flux compares each normalised
 * spectrum with the one before. note_spectra runs this over a whole track and stores the grid and
 * voicing with the flux, so that a later user can check that they still fit.
 */
#include "pitch-core/notes/note_spectrum.hpp"

#include <algorithm>
#include <bit>

#include "fft-core/spectrum.hpp"
#include "pcm-core/numeric.hpp"

namespace pitch_core {

namespace {

constexpr std::uint64_t kDecimationRate = 48000;
constexpr std::uint32_t kWindowsPerSecond = 45;
constexpr std::size_t kMinWindow = 256;
constexpr std::size_t kMaxWindow = 2048;
constexpr float kNormFloor = 1.1920929e-7f;  // 2^-23: silence stays silence

NotesError spectrum_error(const fft_core::SpectrumError& error) {
  return NotesError::spectrum_failed(error.display());
}

// Channel mean of the N window samples centred on source frame q, every d-th frame.
void fill_window(const pcm_core::AudioBuffer& source, std::uint64_t q,
                 const NoteSpectrumGeometry& g, std::vector<float>& window) {
  const std::size_t channels = source.channel_count();
  const std::size_t frame_count = source.frames();
  // Storage order of the buffer: interleaved frames, or one block per channel.
  const std::size_t frame_stride = source.planar ? 1 : channels;
  // For frame 3, channel 1 of a stereo buffer with 100 frames, the index is 3 * 2 + 1 = 7 when
  // interleaved and 3 + 1 * 100 = 103 when planar.
  const std::size_t channel_stride = source.planar ? frame_count : 1;
  const pcm_core::i128 frames = static_cast<pcm_core::i128>(frame_count);
  const pcm_core::i128 d = g.decimation;
  // Signed wide arithmetic, because the window may begin before the source. With q 1000, a window
  // of 1024 and d 2, first is 1000 - 512 * 2 = -24, so the first 12 samples are padding.
  const pcm_core::i128 first =
      static_cast<pcm_core::i128>(q) - static_cast<pcm_core::i128>(g.window / 2) * d;
  const float divisor = static_cast<float>(channels);
  for (std::size_t i = 0; i < window.size(); ++i) {
    const pcm_core::i128 pos = first + static_cast<pcm_core::i128>(i) * d;
    // Positions outside the source count as silence, so frames near either end still get a full
    // window.
    if (pos < 0 || pos >= frames) {
      window[i] = 0.0f;
      continue;
    }
    const std::size_t frame = static_cast<std::size_t>(pos);
    float sum = 0.0f;
    for (std::size_t ch = 0; ch < channels; ++ch) {
      sum += source.samples[frame * frame_stride + ch * channel_stride];
    }
    window[i] = sum / divisor;
  }
}

}  // namespace

NoteSpectrumGeometry note_spectrum_geometry(std::uint32_t source_rate) noexcept {
  NoteSpectrumGeometry g;
  const std::uint64_t s = source_rate;
  // Rounds up, so the effective rate never exceeds 48000: 44100 gives 1 and 96000 gives 2. The
  // floor of 1 protects the division below when the rate is 0.
  g.decimation = static_cast<std::uint32_t>(std::max<std::uint64_t>(
      1, (s + kDecimationRate - 1) / kDecimationRate));
  g.effective_rate = source_rate / g.decimation;
  // The window is the next power of two, within the limits. 44100 / 45 = 980 gives 1024, 48000 /
  // 45 = 1066 gives 2048, and 8000 / 45 = 177 is raised to 256.
  const std::size_t wanted = g.effective_rate / kWindowsPerSecond;
  g.window = std::clamp(std::bit_ceil(std::max<std::size_t>(wanted, 1)), kMinWindow, kMaxWindow);
  return g;
}

// Returns one value per frame passed in, in order. The first voiced frame is compared with zeros,
// so a caller wanting a true value for it must pass the preceding frame as well.
std::expected<std::vector<float>, NotesError> note_onset_flux(
    const PitchTrack& track, const pcm_core::AudioBuffer& source,
    std::span<const PitchFrame> frames, const sync_core::CancelToken& cancel) {
  if (!pcm_core::validate_pcm(source)) {
    return std::unexpected(NotesError::invalid(kSpectrumPcmReason));
  }
  // Frame positions count source samples, so they mean something only on a buffer of the same rate
  // and length.
  if (source.sample_rate != track.source_rate || source.frames() != track.source_frames) {
    return std::unexpected(NotesError::invalid(kSpectrumSourceMismatchReason));
  }
  const NoteSpectrumGeometry g = note_spectrum_geometry(source.sample_rate);
  auto plan = fft_core::spectrum_plan_new(g.window);
  if (!plan) return std::unexpected(spectrum_error(plan.error()));

  const std::size_t bins = g.window / 2 + 1;
  std::vector<float> prev(bins, 0.0f);
  std::vector<float> window(g.window, 0.0f);
  std::vector<float> flux;
  flux.reserve(frames.size());
  for (const PitchFrame& frame : frames) {
    if (sync_core::is_cancelled(cancel)) return std::unexpected(NotesError::cancelled());
    // An unvoiced frame still takes a slot, which keeps flux aligned with frames. Clearing prev
    // makes the next voiced frame compare with zeros, not with the spectrum from before the gap.
    if (!frame.pitch) {
      flux.push_back(0.0f);
      std::fill(prev.begin(), prev.end(), 0.0f);
      continue;
    }
    fill_window(source, frame.source_position, g, window);
    auto cur = fft_core::magnitude_spectrum(*plan, window, g.window);
    if (!cur) return std::unexpected(spectrum_error(cur.error()));

    // Normalised to a sum of 1, so loudness alone makes no onset.
    float sum = 0.0f;
    for (float v : *cur) sum += v;
    const float divisor = sum > kNormFloor ? sum : kNormFloor;
    for (float& v : *cur) v /= divisor;

    flux.push_back(fft_core::spectral_flux(prev, *cur) * static_cast<float>(cur->size()));
    // Must follow the flux call, which still reads the old prev.
    prev = std::move(*cur);
  }
  return flux;
}

std::expected<NoteSpectrum, NotesError> note_spectra(const PitchTrack& track,
                                                     const pcm_core::AudioBuffer& source,
                                                     const sync_core::CancelToken& cancel) {
  if (find_pitch_track_defect(track)) {
    return std::unexpected(NotesError::invalid(kSpectrumTrackReason));
  }
  auto flux = note_onset_flux(track, source, track.frames, cancel);
  if (!flux) return std::unexpected(std::move(flux.error()));

  NoteSpectrum spectrum;
  spectrum.voiced.reserve(track.frames.size());
  // These flags let segment_notes detect a track whose voicing has changed since the flux was
  // measured.
  for (const PitchFrame& frame : track.frames) spectrum.voiced.push_back(frame.pitch.has_value());
  spectrum.flux = std::move(*flux);
  spectrum.source_frames = track.source_frames;
  spectrum.source_rate = track.source_rate;
  spectrum.analysis_rate = track.analysis_rate;
  spectrum.analysis_hop = track.analysis_hop;
  return spectrum;
}

}  // namespace pitch_core
