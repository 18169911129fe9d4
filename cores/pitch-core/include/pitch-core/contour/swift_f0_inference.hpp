// SwiftF0 pitch inference: a source recording to a PitchTrack of detector SwiftF0.
//
// The source becomes 16000 Hz analysis audio (analysis_preparation.hpp). The model reads it
// in chunks of 1875 frames of 256 samples, each window widened by up to 11 frames of
// context before the chunk and 10 frames (2560 samples) after it (the last chunk runs to
// the end of the audio); the outputs of the context frames are discarded. Every frame's
// pitch (Hz) and confidence go to the shared frame assembly, which decides voicing, level
// and positions, so the track has the geometry and voicing rules of a YIN track of the
// same audio. The pitch range is narrowed to the model's 46.875..=2093.75 Hz first, and the
// narrowed settings are used for the model inputs, voicing and repair alike.
//
// Threads: a run executes on the caller's thread and takes the session's lock only while
// the model runs one chunk; several runs share a session chunk by chunk. A cancel during a
// chunk's run asks ONNX Runtime to terminate it (from the cancelling thread); the run then
// returns Cancelled. Progress is reported on the caller's thread: (0, N) before the first
// chunk and (end frame, N) after each chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/contour/pitch_analysis_error.hpp"
#include "pitch-core/contour/pitch_track.hpp"
#include "pitch-core/contour/swift_f0_session.hpp"
#include "pitch-core/contour/yin_detection.hpp"
#include "sync-core/cancel_token.hpp"

namespace pitch_core {

inline constexpr std::size_t kSwiftF0ChunkFrames = 1875;
inline constexpr std::size_t kSwiftF0LeftContextFrames = 11;
inline constexpr std::size_t kSwiftF0RightContextSamples = 2560;
inline constexpr float kSwiftF0MinHz = 46.875f;
inline constexpr float kSwiftF0MaxHz = 2093.75f;
// The highest pitch must be at least this many times the lowest (one model bin).
inline constexpr float kSwiftF0MinRangeRatio = 1.0412452f;

inline constexpr std::string_view kSwiftF0RangeReason =
    "SwiftF0 range must cover at least one model bin";
inline constexpr std::string_view kSwiftF0MissingPitchText = "SwiftF0 output is missing pitch";
inline constexpr std::string_view kSwiftF0MissingConfidenceText =
    "SwiftF0 output is missing confidence";

// The model's output k describes the audio around its input sample k x 256 + 64, not the
// sample k x 256 that starts its hop: each chunk's input starts this many samples earlier
// (silence before the audio), so that the output stands for the frame's own time.
inline constexpr std::size_t kSwiftF0FrameCentre = 64;

// Where one chunk reads and what it keeps, for analysis audio of n samples with
// N = max(1, floor(n / 256)) frames. All positions are analysis samples or frames.
struct SwiftF0Chunk {
  std::size_t first_frame = 0;     // s
  std::size_t end_frame = 0;       // e = min(s + 1875, N): frames s..e-1 are kept
  std::size_t context_frames = 0;  // c = min(s, 11): model outputs before the kept ones
  std::size_t leading_zeros = 0;   // silence before the audio: 64 - (s - c) x 256, at least 0
  std::size_t window_start = 0;    // max((s - c) x 256 - 64, 0)
  std::size_t window_end = 0;      // n for the last chunk, else min(n, e x 256 + 2560)
  std::size_t model_frames = 0;    // m = max(1, floor(input length / 256)), zeros included
};

// The chunk starting at frame `first_frame` (a multiple of 1875 below N).
SwiftF0Chunk swift_f0_chunk(std::size_t first_frame, std::size_t samples) noexcept;

// The SwiftF0 pitch track of `source`, or:
// - InvalidInput "invalid pitch range, confidence or level threshold" for bad settings;
// - InvalidInput "SwiftF0 range must cover at least one model bin" when the narrowed
//   max_hz is below narrowed min_hz x 1.0412452 (32-bit);
// - Cancelled when the token is set before the start, before a chunk, while a chunk runs,
//   or after the last chunk (a cancel wins over a failure of the run it terminated);
// - the preparation's or the frame assembly's error;
// - Inference "SwiftF0 session is poisoned", ONNX Runtime's text of a failed run or
//   tensor, "SwiftF0 output is missing pitch" / "... confidence", or "SwiftF0 returned
//   shapes [1, a] and [1, b] for m frames" when the outputs are not [1, m] each.
// No partial track is returned on failure. An empty `progress` is allowed.
std::expected<PitchTrack, PitchAnalysisError> run_swift_f0(SwiftF0Session& session,
                                                           const pcm_core::AudioBuffer& source,
                                                           PitchDetectionSettings settings,
                                                           const sync_core::CancelToken& cancel,
                                                           const PitchProgress& progress);

}  // namespace pitch_core
