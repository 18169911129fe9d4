/*
 * Wraps, checks, joins and reads PCM split into shared cells. The layout check sets the rules that
 * random access depends on: a frame's cell is found by division, so each cell before the last must
 * hold exactly cell_frames frames. The full check runs the layout check first, then scans samples.
 * Flattening and single-frame reads do not validate; they pass over null cells, giving no samples
 * or silence.
 */
#include "pcm-core/cell_audio.hpp"

#include <algorithm>

namespace pcm_core {

std::size_t CellAudio::channel_count() const noexcept {
  std::size_t out = 0;
  for (const auto& cell : cells) {
    if (cell) out = std::max(out, cell->channel_count());
  }
  return std::min<std::size_t>(out, 2);
}

std::shared_ptr<const CellAudio> single_cell(std::shared_ptr<const AudioBuffer> whole) {
  if (!whole) return nullptr;
  auto out = std::make_shared<CellAudio>();
  out->frames = whole->frames();
  // The only cell is also the last, so its own length serves as cell_frames; an empty buffer gives
  // 0, which validate_cell_layout refuses.
  out->cell_frames = out->frames;
  out->sample_rate = whole->sample_rate;
  out->cells.push_back(std::move(whole));
  return out;
}

bool validate_cell_layout(const CellAudio& audio) noexcept {
  if (audio.cells.empty() || audio.cell_frames == 0 || audio.sample_rate == 0) return false;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < audio.cells.size(); ++i) {
    const AudioBuffer* cell = audio.cells[i].get();
    if (cell == nullptr || cell->sample_rate != audio.sample_rate || cell->planar) return false;
    if (cell->layout == ChannelLayout::stereo()) {
      if (cell->samples.size() % 2 != 0) return false;
    } else if (cell->layout != ChannelLayout::mono()) {
      return false;
    }
    const std::uint64_t n = cell->frames();
    const bool last = i + 1 == audio.cells.size();
    // With cell_frames 4, lengths 4, 4, 2 pass, but 4, 2, 4 fail because frame 6 would be looked
    // up in the wrong place.
    if (n == 0 || (last ? n > audio.cell_frames : n != audio.cell_frames)) return false;
    total += n;
  }
  return total == audio.frames;
}

bool validate_cells(const CellAudio& audio) noexcept {
  if (!validate_cell_layout(audio)) return false;
  // Dereferencing is sound here because the layout check has already refused null cells.
  return std::ranges::all_of(audio.cells, [](const auto& cell) { return validate_pcm(*cell).has_value(); });
}

AudioBuffer flatten_cells(const CellAudio& audio) {
  AudioBuffer out;
  const bool stereo = audio.channel_count() == 2;
  out.layout = stereo ? ChannelLayout::stereo() : ChannelLayout::mono();
  out.sample_rate = audio.sample_rate;
  out.samples.reserve(static_cast<std::size_t>(audio.frames) * (stereo ? 2 : 1));
  for (const auto& cell : audio.cells) {
    if (!cell) continue;
    if (stereo && cell->channel_count() == 1) {
      for (const float x : cell->samples) out.samples.insert(out.samples.end(), {x, x});
    } else {
      out.samples.insert(out.samples.end(), cell->samples.begin(), cell->samples.end());
    }
  }
  return out;
}

CellFrame cell_frame_at(const CellAudio& audio, std::uint64_t frame) noexcept {
  if (frame >= audio.frames || audio.cell_frames == 0) return {};
  // With cell_frames 4, frame 9 is in cell 2 at offset 1; a stereo cell then reads samples 2 and
  // 3.
  const std::uint64_t index = frame / audio.cell_frames;
  if (index >= audio.cells.size() || !audio.cells[index]) return {};
  const AudioBuffer& cell = *audio.cells[index];
  const std::size_t at = static_cast<std::size_t>(frame % audio.cell_frames);
  if (cell.channel_count() == 1) {
    if (at >= cell.samples.size()) return {};
    return {cell.samples[at], cell.samples[at]};
  }
  if (2 * at + 1 >= cell.samples.size()) return {};
  return {cell.samples[2 * at], cell.samples[2 * at + 1]};
}

}  // namespace pcm_core
