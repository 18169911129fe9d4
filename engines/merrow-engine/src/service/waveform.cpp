/*
 * Reduces audio to a waveform with a chosen number of bins, from a buffer, a list of cells or a
 * file. Each route checks the bin count, creates the levels from the total frame count, pushes
 * samples in time order and finishes them. Because that total is needed before the first push, a
 * file is read twice, once to count and once to fill.
 */
#include "merrow-engine/service/waveform.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "merrow-engine/service/source_reading.hpp"

namespace merrow_engine {

namespace {

// Both ends are inclusive, so zero bins is refused and kWaveformMaxBins itself is allowed.
bool bins_in_range(std::uint64_t bins) noexcept { return bins >= 1 && bins <= kWaveformMaxBins; }

EngineError bins_error() { return EngineError::invalid_input(std::string(kWaveformBinsText)); }

}  // namespace

// Lets source_waveform notice that a file changed between its two opens. A field added to
// SourceDescription must be compared here as well, or a change in it goes unseen.
bool same_source_description(const SourceDescription& a, const SourceDescription& b) {
  return a.declared_frames == b.declared_frames && a.bits_per_sample == b.bits_per_sample &&
         a.codec == b.codec && a.encoded_bytes == b.encoded_bytes && a.channels == b.channels &&
         a.sample_rate == b.sample_rate && a.tags == b.tags && a.kind == b.kind;
}

std::expected<Waveform, EngineError> compute_waveform(const Engine&, const pcm_core::AudioBuffer& pcm,
                                                      std::uint64_t bins) {
  if (!bins_in_range(bins)) return std::unexpected(bins_error());
  // At least one channel is assumed so that the division below is always defined.
  const std::size_t channels = std::max<std::size_t>(1, pcm.layout.channel_count());
  // Rounds down to whole frames: 7 stereo samples give 3 frames, and only the first 6 are used.
  const std::size_t frames = pcm.samples.size() / channels;
  auto levels = pcm_core::waveform_levels_new(frames, static_cast<std::size_t>(bins), channels);

  // Planar audio stores one channel after another, while the levels take frames in interleaved
  // order. With 3 stereo frames, frame 1 of channel 1 is read from index 4 and written to index 3.
  // Planar mono is already in the right order and skips the copy.
  if (pcm.planar && channels > 1) {
    std::vector<float> interleaved(frames * channels);
    for (std::size_t f = 0; f < frames; ++f) {
      for (std::size_t c = 0; c < channels; ++c) interleaved[f * channels + c] = pcm.samples[c * frames + f];
    }
    pcm_core::waveform_levels_push(levels, interleaved);
  } else {
    pcm_core::waveform_levels_push(levels, std::span<const float>(pcm.samples.data(), frames * channels));
  }
  return Waveform{pcm_core::waveform_levels_finish(std::move(levels)), frames, pcm.sample_rate};
}

std::expected<Waveform, EngineError> compute_cells_waveform(const Engine& engine,
                                                            const pcm_core::CellAudio& cells,
                                                            std::uint64_t bins) {
  // A single present cell is handled as a plain buffer, which also covers planar data;
  // compute_waveform does its own check of the bins.
  if (cells.cells.size() == 1 && cells.cells.front()) return compute_waveform(engine, *cells.cells.front(), bins);
  if (!bins_in_range(bins)) return std::unexpected(bins_error());
  const std::size_t channels = std::max<std::size_t>(1, cells.channel_count());
  std::uint64_t frames = 0;
  // Missing cells count as zero frames here and are skipped in the loop below. The two loops must
  // agree, or the levels would receive a different number of frames than announced.
  for (const auto& cell : cells.cells) frames += cell ? cell->frames() : 0;
  auto levels = pcm_core::waveform_levels_new(static_cast<std::size_t>(frames), static_cast<std::size_t>(bins), channels);
  std::vector<float> both;
  for (const auto& cell : cells.cells) {
    if (!cell) continue;
    if (cell->channel_count() == channels) {
      pcm_core::waveform_levels_push(levels, std::span<const float>(cell->samples.data(), cell->frames() * channels));
    } else {
      both.clear();
      // A cell whose channel count differs has each sample written twice, which turns mono into
      // equal left and right: 0.1, 0.2 becomes 0.1, 0.1, 0.2, 0.2. The buffer is cleared for each
      // cell but keeps its memory.
      for (const float x : cell->samples) both.insert(both.end(), {x, x});
      pcm_core::waveform_levels_push(levels, both);
    }
  }
  return Waveform{pcm_core::waveform_levels_finish(std::move(levels)), frames, cells.sample_rate};
}

// Neither pass keeps the decoded samples, so a long file does not need memory for its full PCM.
// Cancellation is honoured in both passes.
std::expected<Waveform, EngineError> source_waveform(const Engine& engine,
                                                     const std::filesystem::path& path,
                                                     std::uint64_t bins,
                                                     const sync_core::CancelToken& cancel) {
  if (!bins_in_range(bins)) return std::unexpected(bins_error());
  const SourceProvider& provider = engine.source_provider();

  SourceDescription first;
  std::uint64_t counted = 0;
  {
    // The inner scope closes this decoder before the file is opened again, so the description and
    // count are copied to the outer variables first.
    auto decoder = provider.open_source(path, engine);
    if (!decoder) return std::unexpected(std::move(decoder.error()));
    first = (*decoder)->info();
    auto frames = count_source_frames(**decoder, cancel);
    if (!frames) return std::unexpected(std::move(frames.error()));
    counted = frames->frames;
  }

  auto decoder = provider.open_source(path, engine);
  if (!decoder) return std::unexpected(std::move(decoder.error()));
  const SourceDescription& second = (*decoder)->info();
  // The count from the first pass fits only the same source, so any difference in the description
  // ends the call before levels are sized with it.
  if (!same_source_description(first, second)) {
    return std::unexpected(EngineError::invalid_input(std::string(kWaveformChangedText)));
  }
  if (second.channels == 0) {
    return std::unexpected(EngineError::invalid_input(std::string(kWaveformNoChannelsText)));
  }
  auto levels = pcm_core::waveform_levels_new(static_cast<std::size_t>(counted), static_cast<std::size_t>(bins),
                                              static_cast<std::size_t>(second.channels));
  auto fed = feed_source_levels(**decoder, cancel, levels);
  if (!fed) return std::unexpected(std::move(fed.error()));
  return Waveform{pcm_core::waveform_levels_finish(std::move(levels)), fed->frames, second.sample_rate};
}

}  // namespace merrow_engine
