/*
 * Reduces an audio source to a fixed number of waveform bins for display. The source is opened
 * through the engine's provider, its frame count is settled first, and then its samples are fed
 * into the level builder, whose result is returned with the frame count and sample rate. The count
 * must come first because the builder is sized with it. Failures from opening, counting or feeding
 * are passed on unchanged, and the cancel token reaches both reading passes.
 */
#include <string>
#include <utility>

#include "merrow-app/export.hpp"
#include "merrow-engine/service/source_reading.hpp"
#include "pcm-core/waveform_levels.hpp"

namespace merrow {

namespace me = merrow_engine;

namespace {

me::EngineError waveform_invalid(std::string_view text) {
  return me::EngineError::invalid_input(std::string(text));
}

}  // namespace

std::expected<me::Waveform, me::EngineError> source_waveform(const me::Engine& engine,
                                                             const std::filesystem::path& path,
                                                             std::uint64_t bins,
                                                             const sync_core::CancelToken& cancel) {
  if (bins < 1 || bins > me::kWaveformMaxBins)
    return std::unexpected(waveform_invalid(me::kWaveformBinsText));
  const me::SourceProvider& provider = engine.source_provider();
  auto decoder = provider.open_source(path, engine);
  if (!decoder) return std::unexpected(std::move(decoder.error()));

  std::uint64_t frames = 0;
  const std::optional<std::uint64_t> declared = (*decoder)->info().declared_frames;
  // A declared count of zero is treated like a missing one, so the frames are counted by reading.
  if (declared && *declared > 0) {
    frames = *declared;
  } else {
    // Without a count from the container the source is read twice: once to count, then to
    // bin; it must describe itself the same way both times.
    const me::SourceDescription first = (*decoder)->info();
    auto counted = me::count_source_frames(**decoder, cancel);
    if (!counted) return std::unexpected(std::move(counted.error()));
    frames = counted->frames;
    // Counting has read through the first decoder, so a new one is opened to feed the levels from
    // the start.
    decoder = provider.open_source(path, engine);
    if (!decoder) return std::unexpected(std::move(decoder.error()));
    if (!me::same_source_description(first, (*decoder)->info())) {
      return std::unexpected(waveform_invalid(me::kWaveformChangedText));
    }
  }
  const me::SourceDescription& info = (*decoder)->info();
  // Checked before the channel count is used to set up the levels.
  if (info.channels == 0) return std::unexpected(waveform_invalid(me::kWaveformNoChannelsText));

  auto levels = pcm_core::waveform_levels_new(static_cast<std::size_t>(frames), static_cast<std::size_t>(bins),
                                              static_cast<std::size_t>(info.channels));
  auto fed = me::feed_source_levels(**decoder, cancel, levels);
  if (!fed) return std::unexpected(std::move(fed.error()));
  // The frame count returned is the one met while feeding, not the declared or counted one that
  // sized the bins.
  return me::Waveform{pcm_core::waveform_levels_finish(std::move(levels)), fed->frames, info.sample_rate};
}

}  // namespace merrow
