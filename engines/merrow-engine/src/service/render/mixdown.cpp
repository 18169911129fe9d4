#include "merrow-engine/service/render/mixdown.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "merrow-engine/api/clip_render.hpp"
#include "mix-core/mixdown_render.hpp"

namespace merrow_engine {

std::expected<MixOutput, EngineError> render_project_mixdown(
    std::uint32_t rate, std::uint64_t start, std::uint64_t end,
    const std::vector<mix_core::MixStem>& stems, std::uint64_t memory_budget,
    const sync_core::CancelToken& cancel) {
  mix_core::MixdownRequest request;
  request.stems = stems;
  request.start_frame = start;
  request.end_frame = end;
  request.memory_budget = memory_budget;
  request.sample_rate = rate;
  if (sync_core::is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
  auto mixed = mix_core::mixdown_render(request, cancel);
  if (sync_core::is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
  if (!mixed) return std::unexpected(EngineError::from(mixed.error()));
  return MixOutput{std::move(mixed->audio), mixed->peak, mixed->gain, mixed->clipped_samples};
}

std::expected<std::vector<mix_core::MixStem>, EngineError> render_tracks(
    const std::vector<TrackStem>& stems, bool inserts_enabled, std::uint32_t rate,
    std::uint64_t start, std::uint64_t end, std::uint64_t memory_budget,
    const InsertSource& inserts, const sync_core::CancelToken& cancel) {
  std::vector<mix_core::MixStem> out;
  out.reserve(stems.size());
  if (!inserts_enabled || inserts.mode == InsertMode::None || stems.empty()) {
    for (const auto& s : stems) out.push_back(s.stem);
    return out;
  }
  // Ascending ids byte by byte: the order of their hyphenated text.
  std::map<std::array<std::uint8_t, 16>, std::pair<TrackId, std::vector<mix_core::MixStem>>> groups;
  for (const auto& s : stems) {
    auto& group = groups[s.track.uuid.bytes];
    group.first = s.track;
    group.second.push_back(s.stem);
  }
  if (start > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(EngineError::invalid_input(std::string(kMixPositionRangeText)));
  }
  for (auto& [bytes, group] : groups) {
    if (sync_core::is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
    const auto& [track, members] = group;
    const bool live = inserts.mode == InsertMode::Live;
    if (live && (!inserts.is_active || !inserts.is_active(track))) {
      out.insert(out.end(), members.begin(), members.end());
      continue;
    }
    auto mix = render_project_mixdown(rate, start, end, members, memory_budget, cancel);
    if (!mix) return std::unexpected(std::move(mix.error()));
    std::optional<pcm_core::AudioBuffer> processed;
    if (inserts.process) {
      auto done = inserts.process(track, mix->audio);
      if (!done) {
        if (!live) return std::unexpected(std::move(done.error()));
      } else {
        processed = std::move(*done);
      }
    }
    if (!processed) {
      out.insert(out.end(), members.begin(), members.end());
      continue;
    }
    out.push_back(mix_core::MixStem{
        std::make_shared<const pcm_core::AudioBuffer>(std::move(*processed)),
        static_cast<std::int64_t>(start), mix_core::StemMix{1.0f, 0.0f, false, false}});
  }
  return out;
}

std::expected<pcm_core::i128, EngineError> convert_harmony_offset(std::int64_t offset,
                                                                  std::uint32_t from_rate,
                                                                  std::uint32_t to_rate) {
  if (from_rate == 0) return std::unexpected(EngineError::invalid_input(std::string(kHarmonyOffsetClockText)));
  const pcm_core::u128 m = offset < 0 ? static_cast<pcm_core::u128>(-static_cast<pcm_core::i128>(offset))
                                      : static_cast<pcm_core::u128>(offset);
  const pcm_core::u128 q = (m * to_rate + from_rate / 2) / from_rate;
  if (q > std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(EngineError::invalid_input(std::string(kHarmonyOffsetClockText)));
  }
  const auto signed_q = static_cast<pcm_core::i128>(q);
  return offset < 0 ? -signed_q : signed_q;
}

void add_midi_track(std::vector<MidiExportTrack>& tracks, std::string name,
                    std::vector<pitch_core::Note> notes) {
  if (notes.empty()) return;
  const std::size_t i = tracks.size() % 15;
  const auto channel = static_cast<std::uint8_t>(i + (i >= 9 ? 1 : 0));
  tracks.push_back(MidiExportTrack{std::move(name), std::move(notes), false, channel});
}

}  // namespace merrow_engine
