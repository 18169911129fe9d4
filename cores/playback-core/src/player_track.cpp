/*
 * Converts track sources into tracks that can play at the output rate. Audio already at that rate
 * is kept as a shared source without copying, while other audio is resampled into separate left
 * and right channels. prepare_player_tracks runs build_player_track over the list in order and
 * stops at the first failure, handing back what was finished. track_frames gives one length for
 * whichever kind of track results.
 */
#include "playback-core/player_track.hpp"

#include <algorithm>
#include <new>
#include <utility>

#include "resample-core/resample/playback_source.hpp"

namespace playback_core {

BufferTrack buffer_track(pcm_core::AudioBuffer buffer) {
  // The layout has to be read before the buffer is moved into the track.
  const FrameLayout layout = frame_layout_for(buffer);
  return BufferTrack{std::move(buffer), layout};
}

std::expected<PreparedTrack, OutputError> prepare_track_pcm(std::optional<std::string> name,
                                                            const pcm_core::AudioBuffer& buffer,
                                                            std::uint32_t output_rate) {
  auto prepared = resample_core::prepare_playback_source(buffer, output_rate);
  if (!prepared) return std::unexpected(OutputError::from(prepared.error()));
  // Trims both channels to the shorter one, so 1000 and 998 frames become 998 each. track_frames
  // relies on this, as it looks at the left channel alone.
  const std::size_t n = std::min(prepared->left.size(), prepared->right.size());
  prepared->left.resize(n);
  prepared->right.resize(n);
  return PreparedTrack{std::move(prepared->left), std::move(prepared->right), std::move(name)};
}

std::expected<PlayerTrack, OutputError> build_player_track(
    std::optional<std::string> name, std::shared_ptr<const PcmSource> source,
    std::uint32_t output_rate) {
  if (!source) return std::unexpected(OutputError::invalid_input("missing track source"));
  // Cells are tested first because buffer() on a cell source shows just its first cell.
  if (const pcm_core::CellAudio* cells = source->cells()) {
    if (!pcm_core::validate_cell_layout(*cells)) {
      return std::unexpected(OutputError::invalid_input("invalid track cells"));
    }
    // Matching rates let the track share the cells as they are. The name is not stored on this
    // path.
    if (cells->sample_rate == output_rate) {
      FrameLayout layout;
      layout.kind = cells->channel_count() == 2 ? FrameKind::StereoInterleaved : FrameKind::Mono;
      layout.frames = cells->frames;
      return PlayerTrack{SourceTrack{std::move(source), layout}};
    }
    // The resampler takes one contiguous buffer, so the cells are joined into a temporary first.
    auto prepared = prepare_track_pcm(std::move(name), pcm_core::flatten_cells(*cells), output_rate);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    return PlayerTrack{std::move(*prepared)};
  }
  const pcm_core::AudioBuffer& buffer = source->buffer();
  // Runs before the rate test so that audio needing no resampling is checked as well.
  if (auto error = resample_core::playback_frames_error(buffer)) {
    return std::unexpected(OutputError::from(*error));
  }
  if (buffer.sample_rate == output_rate) {
    const FrameLayout layout = frame_layout_for(buffer);
    return PlayerTrack{SourceTrack{std::move(source), layout}};
  }
  auto prepared = prepare_track_pcm(std::move(name), buffer, output_rate);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return PlayerTrack{std::move(*prepared)};
}

std::expected<std::vector<PlayerTrack>, PrepareTracksFailure> prepare_player_tracks(
    TrackSources sources, std::uint32_t output_rate) {
  std::vector<PlayerTrack> tracks;
  try {
    tracks.reserve(sources.size());
  } catch (const std::bad_alloc&) {
    // The 128-bit product cannot overflow, even for a count too large to allocate.
    const pcm_core::u128 bytes = pcm_core::u128{sources.size()} * sizeof(PlayerTrack);
    return std::unexpected(PrepareTracksFailure{
        OutputError::allocation_failed("player track list", bytes), {}});
  }
  for (SharedTrackSource& entry : sources) {
    auto track = build_player_track(std::move(entry.name), std::move(entry.source), output_rate);
    if (!track) {
      // Returns the finished tracks with the error: if the third of five sources fails, the first
      // two come back in order. build_player_renderer still builds a mixer from them.
      return std::unexpected(PrepareTracksFailure{std::move(track.error()), std::move(tracks)});
    }
    tracks.push_back(std::move(*track));
  }
  return tracks;
}

std::uint64_t track_frames(const PlayerTrack& track) noexcept {
  if (const auto* b = std::get_if<BufferTrack>(&track)) return b->layout.frames;
  if (const auto* p = std::get_if<PreparedTrack>(&track)) return p->left.size();
  // A paged track reports its full length, however few pages have arrived.
  if (const auto* g = std::get_if<PagedTrack>(&track)) return g->frame_count;
  if (const auto* s = std::get_if<SourceTrack>(&track)) return s->layout.frames;
  return 0;
}

}  // namespace playback_core
