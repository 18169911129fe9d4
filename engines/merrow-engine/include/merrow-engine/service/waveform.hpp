// Waveform overviews for the workspace: of PCM already in memory, and of a source file read
// in two passes (count, then bin) without keeping its samples. The binning and the level
// pyramid are pcm-core's waveform levels.
//
// Threads: a job thread; nothing is shared between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "pcm-core/cell_audio.hpp"
#include "pcm-core/waveform_levels.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

inline constexpr std::string_view kWaveformBinsText = "waveform requires 1 to 65536 bins";
inline constexpr std::string_view kWaveformChangedText = "waveform source changed between reads";
inline constexpr std::string_view kWaveformNoChannelsText = "waveform source has no channels";
inline constexpr std::uint64_t kWaveformMaxBins = 65536;

struct Waveform {
  // Finest first: one span per non-empty bin (first frame, end frame, peak |x|, RMS over
  // all channels), then levels merging neighbouring pairs, down to one span.
  std::vector<std::vector<pcm_core::LevelSpan>> levels;
  std::uint64_t frames = 0;  // frames that went into the levels
  std::uint32_t rate = 0;
};

// Whether two opens of a source describe it alike, field by field.
bool same_source_description(const SourceDescription& a, const SourceDescription& b);

// The waveform of `pcm` in `bins` bins (1..=65536; capped at the frame count). A planar
// buffer of several channels gives the same result as its interleaved twin; a trailing
// incomplete frame is left out.
std::expected<Waveform, EngineError> compute_waveform(const Engine& engine,
                                                      const pcm_core::AudioBuffer& pcm,
                                                      std::uint64_t bins);

// The same over cells (a mono cell counted on both sides when any cell is stereo).
std::expected<Waveform, EngineError> compute_cells_waveform(const Engine& engine,
                                                            const pcm_core::CellAudio& cells,
                                                            std::uint64_t bins);

// The waveform of the source file at `path`, opened twice through the engine's provider:
// the first read counts its frames, the second bins them. A description that differs
// between the two opens fails with kWaveformChangedText. Reader failures are those of the
// source readers.
std::expected<Waveform, EngineError> source_waveform(const Engine& engine,
                                                     const std::filesystem::path& path,
                                                     std::uint64_t bins,
                                                     const sync_core::CancelToken& cancel);

}  // namespace merrow_engine
