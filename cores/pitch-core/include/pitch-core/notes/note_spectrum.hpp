// Note spectrum and spectral onsets: how abruptly the voice's short-time spectrum changes
// at each analysis frame of a PitchTrack.
//
// A new syllable changes the spectrum even where the pitch stays, so note segmentation
// uses this flux to find re-attacks on one pitch. Per voiced frame a Hann-windowed
// spectrum of the source audio, centred on the frame's source position, is normalised to
// a sum of 1 and compared with the previous voiced frame's: the flux is the total rise.
// The first voiced frame after an unvoiced one is compared with silence (flux about 1);
// unvoiced frames have flux 0.
//
// Window geometry follows the source rate s: every d-th source frame is taken, d =
// ceil(s / 48000), and the window holds N samples, the next power of two at or above
// floor((s / d) / 45), clamped to 256..=2048 (about 1/45 s of audio or more).
//
// Both calls run on the caller's thread with one spectrum plan per call, poll `cancel`
// before every frame, and keep no state. Partial results are discarded on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/notes/notes_error.hpp"
#include "pitch-core/contour/pitch_track.hpp"
#include "sync-core/cancel_token.hpp"

namespace pitch_core {

// Invalid reasons of the note spectrum analysis.
inline constexpr std::string_view kSpectrumTrackReason = "invalid pitch track for spectrum";
inline constexpr std::string_view kSpectrumPcmReason = "invalid PCM for note spectrum";
inline constexpr std::string_view kSpectrumSourceMismatchReason =
    "note spectrum source differs from pitch analysis";

// The onsets of one whole track, with what identifies the track it was made for.
struct NoteSpectrum {
  std::vector<bool> voiced;        // per frame: whether its `pitch` is present
  std::vector<float> flux;         // per frame: spectral onset strength (0 when unvoiced)
  std::uint64_t source_frames = 0;  // the track's source_frames
  std::uint32_t source_rate = 0;    // the track's source_rate
  std::uint32_t analysis_rate = 0;  // the track's analysis_rate
  std::uint32_t analysis_hop = 0;   // the track's analysis_hop

  friend bool operator==(const NoteSpectrum&, const NoteSpectrum&) = default;
};

struct NoteSpectrumGeometry {
  std::uint32_t decimation = 1;      // d: source frames per window sample
  std::uint32_t effective_rate = 0;  // floor(s / d)
  std::size_t window = 256;          // N: samples per window, a power of two in 256..=2048

  friend constexpr bool operator==(const NoteSpectrumGeometry&,
                                   const NoteSpectrumGeometry&) = default;
};

// The window geometry for a source rate: 2048 samples at 48000 Hz, 1024 at 44100, 512 at
// 16000 and 22050, 256 at 8000; at 96000 Hz every 2nd frame into 2048 samples. A rate of
// 0 (which no valid PCM has) gives d = 1, e = 0, N = 256 instead of dividing by zero.
NoteSpectrumGeometry note_spectrum_geometry(std::uint32_t source_rate) noexcept;

// One flux value per frame of `frames`, consecutive frames of `track`, in order. Window
// sample i of a voiced frame at source position q is the channel mean of source frame
// q + (i - N/2) x d, or 0 outside the source.
// Errors: Invalid "invalid PCM for note spectrum" when validate_pcm refuses `source`;
// Invalid "note spectrum source differs from pitch analysis" when its rate or frame
// count differs from the track's source_rate or source_frames; Spectrum with the
// display text of a spectrum plan or FFT failure; Cancelled.
std::expected<std::vector<float>, NotesError> note_onset_flux(
    const PitchTrack& track, const pcm_core::AudioBuffer& source,
    std::span<const PitchFrame> frames, const sync_core::CancelToken& cancel);

// The NoteSpectrum of the whole track. Invalid "invalid pitch track for spectrum" when
// the track breaks its invariants (find_pitch_track_defect); otherwise the errors of
// note_onset_flux.
std::expected<NoteSpectrum, NotesError> note_spectra(const PitchTrack& track,
                                                     const pcm_core::AudioBuffer& source,
                                                     const sync_core::CancelToken& cancel);

}  // namespace pitch_core
