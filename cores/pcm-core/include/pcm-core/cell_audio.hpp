// CellAudio: one long stretch of PCM held as consecutive cells of equal length (the last may
// be shorter), each a shared, immutable AudioBuffer. Two renders of a long take that differ
// in a few places share every other cell, so handing the newer one to a player costs only
// the cells that changed.
//
// Each cell is mono or interleaved stereo at `sample_rate`; cells need not share a layout
// (a cell whose sides are the same is kept as mono). Nothing is checked when cells are put
// together; `validate_cells` decides whether they may be played.
//
// Threads: immutable once shared; any thread may read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pcm-core/audio_buffer.hpp"

namespace pcm_core {

struct CellAudio {
  std::vector<std::shared_ptr<const AudioBuffer>> cells;
  std::uint64_t cell_frames = 0;  // frames of every cell but the last
  std::uint64_t frames = 0;       // of all cells together
  std::uint32_t sample_rate = 0;
  // Whatever the producer wants kept alive while these cells are (e.g. what the next render
  // of the same material would otherwise have to make again). Never read here.
  std::shared_ptr<const void> keep;

  // 2 when any cell is stereo, else 1 (0 without cells).
  std::size_t channel_count() const noexcept;
};

// `whole` as a single cell (null for null).
std::shared_ptr<const CellAudio> single_cell(std::shared_ptr<const AudioBuffer> whole);

// Every cell valid, mono or interleaved stereo, at the rate, nonempty, of cell_frames
// frames but the last (at most that), adding up to `frames`.
bool validate_cells(const CellAudio& audio) noexcept;
// The same without looking at the samples (whether each is finite): what a reader needs to
// read the cells safely. Cells shared with audio already checked need no second scan.
bool validate_cell_layout(const CellAudio& audio) noexcept;

// The cells copied into one interleaved buffer: stereo when any cell is, a mono cell then
// played on both sides. Allocates the whole length.
AudioBuffer flatten_cells(const CellAudio& audio);

// Frame `frame` of the cells as (left, right); a mono cell gives its value on both sides,
// a frame past the end (0, 0). No allocation, lock or wait.
struct CellFrame {
  float left = 0.0f;
  float right = 0.0f;
};
CellFrame cell_frame_at(const CellAudio& audio, std::uint64_t frame) noexcept;

}  // namespace pcm_core
