// SwiftF0 pitch inference: a source recording to a PitchTrack of detector SwiftF0.
//
// The source becomes 16000 Hz analysis audio (analysis_preparation.hpp). The model reads
// its sounding spans (swift_f0_sounding_spans; the other frames are silent and built
// without a reading) in chunks of up to 500 frames of 256 samples, each window widened by up to 11 frames of
// context before the chunk and 10 frames (2560 samples) after it (the last chunk runs to
// the end of the audio); the outputs of the context frames are discarded. Every chunk is
// read forwards and backwards in time, and each frame's two readings are merged (see
// kSwiftF0FrameCentre below). Every frame's pitch (Hz) and confidence go to the shared
// frame assembly, which decides voicing, level and positions, so the track has the
// geometry and voicing rules of a YIN track of the same audio. The pitch range is narrowed
// to the model's 46.875..=2093.75 Hz first, and the narrowed settings are used for the
// model inputs, voicing and repair alike.
//
// Threads: a run executes on the caller's thread and takes the session's lock only while
// the model reads a group of ceil(T / 2) chunks, T the session's threads(): both
// directions of each, T reads at a time, on the caller's thread and T - 1 threads it
// starts for the group; several runs share a session group by group. A cancel during the
// reads asks ONNX Runtime to terminate them (from the cancelling thread); the run then
// returns Cancelled. Progress is reported on the caller's thread: (0, N) before the first
// chunk, (end frame, N) after each chunk, and (N, N) at the end when the last chunk did
// not reach it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/contour/pitch_analysis_error.hpp"
#include "pitch-core/contour/pitch_track.hpp"
#include "pitch-core/contour/swift_f0_session.hpp"
#include "pitch-core/contour/yin_detection.hpp"
#include "sync-core/cancel_token.hpp"

namespace pitch_core {

// Longer chunks cost more per frame: the model's working memory outgrows the caches.
inline constexpr std::size_t kSwiftF0ChunkFrames = 500;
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

// The model pads its input with 384 zeros on each side and reads 1024-sample Hann frames
// every 256 samples, so its output k is centred on input sample k x 256 + 128. Each chunk's
// input starts this many samples earlier (silence before the audio), so that output k is
// centred on the analysis sample where its frame starts, as a YIN frame is.
inline constexpr std::size_t kSwiftF0FrameCentre = 128;

// The model's convolutions weigh the frames before and after the one they judge unevenly,
// and by different amounts in different registers, so a single run reads steps and sweeps
// late in low voices (up to about 11 ms at 80 Hz) and early in high ones, with the steps
// and the ramps of one register several ms apart: no time shift, not even one that follows
// the pitch, corrects both. Each chunk is therefore also run backwards in time, with its
// frames centred on the same samples, and the two readings are merged
// (`merge_swift_f0_directions`); the merged track treats the past and the future alike.
//
// The backward input for a forward input of L samples has 256 x M + 1 samples: the forward
// input read from its sample 256 x M down to 0 (zeros past its end), where
// M = max(1, ceil((L - 1) / 256)) is at least the forward frame count. Its output M - 1 - k
// is centred on the same sample as the forward output k (a Hann frame is symmetric about
// its centre).
struct SwiftF0Reading {
  double pitch_hz = 0.0;
  float confidence = 0.0f;
  bool operator==(const SwiftF0Reading&) const = default;
};

// Two readings further apart than this are taken as an error of one of them.
inline constexpr double kSwiftF0MergeCents = 600.0;

// One frame's two readings made one. Pitches within 600 cents of each other (a step or a
// glide seen at slightly different moments) give their geometric mean; further apart the
// more confident reading's pitch wins, the lower on a tie. The confidence is the mean of
// both. A pitch or confidence that the frame assembly refuses (a pitch not finite or not
// above 0, a confidence outside 0..=1 or NaN) is passed on as it is, so that the assembly
// still refuses it. Swapping the readings does not change the result.
SwiftF0Reading merge_swift_f0_directions(SwiftF0Reading forward, SwiftF0Reading backward) noexcept;

// Where one chunk reads and what it keeps, for analysis audio of n samples with
// N = max(1, floor(n / 256)) frames. All positions are analysis samples or frames.
struct SwiftF0Chunk {
  std::size_t first_frame = 0;      // s
  std::size_t end_frame = 0;        // e = min(s + 500, N): frames s..e-1 are kept
  std::size_t context_frames = 0;   // c = min(s, 11): model outputs before the kept ones
  std::size_t leading_zeros = 0;    // silence before the audio: 128 - (s - c) x 256, at least 0
  std::size_t window_start = 0;     // max((s - c) x 256 - 128, 0)
  std::size_t window_end = 0;       // n for the last chunk, else min(n, e x 256 + 2560)
  std::size_t model_frames = 0;     // m = max(1, floor(L / 256)); L: input length, zeros included
                                    // (an input under 256 samples is read with zeros up to 256)
  std::size_t backward_frames = 0;  // M = max(1, ceil((L - 1) / 256)): frames of the backward run
};

// The chunk starting at frame `first_frame` (a multiple of 500 below N).
SwiftF0Chunk swift_f0_chunk(std::size_t first_frame, std::size_t samples) noexcept;
// The same for a chunk of a sounding span that ends at frame `span_end`: e is also at most
// span_end, and the window runs to the end of the audio only when e reaches the last whole
// frame. swift_f0_chunk(s, n) is swift_f0_chunk(s, N, n).
SwiftF0Chunk swift_f0_chunk(std::size_t first_frame, std::size_t span_end,
                            std::size_t samples) noexcept;

// Sounding spans closer than this many frames are read as one (each read costs its
// context and its start-up).
inline constexpr std::size_t kSwiftF0SpanJoinFrames = 32;

// The frames [first, end) the model reads: those whose 1024-sample window (samples
// 256 j - 512 .. 256 j + 511) holds a sample of magnitude kSilentFramePeak or more, in
// runs joined across gaps of up to 32 frames. The frames left out are silent to the frame
// assembly, so reading them could not voice them.
std::vector<std::pair<std::size_t, std::size_t>> swift_f0_sounding_spans(
    std::span<const float> samples);

// The SwiftF0 pitch track of `source`, or:
// - InvalidInput "invalid pitch range, confidence or level threshold" for bad settings;
// - InvalidInput "SwiftF0 range must cover at least one model bin" when the narrowed
//   max_hz is below narrowed min_hz x 1.0412452 (32-bit);
// - Cancelled when the token is set before the start, before a chunk, while a chunk runs,
//   or after the last chunk (a cancel wins over a failure of the run it terminated);
// - the preparation's or the frame assembly's error;
// - Inference "SwiftF0 session is poisoned", ONNX Runtime's text of a failed run or
//   tensor, "SwiftF0 output is missing pitch" / "... confidence", or "SwiftF0 returned
//   shapes [1, a] and [1, b] for m frames" when the outputs are not [1, m] each (m of the
//   run that returned them: model_frames forwards, backward_frames backwards).
// No partial track is returned on failure. An empty `progress` is allowed.
std::expected<PitchTrack, PitchAnalysisError> run_swift_f0(SwiftF0Session& session,
                                                           const pcm_core::AudioBuffer& source,
                                                           PitchDetectionSettings settings,
                                                           const sync_core::CancelToken& cancel,
                                                           const PitchProgress& progress);

}  // namespace pitch_core
