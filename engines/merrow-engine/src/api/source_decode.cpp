#include "merrow-engine/api/source_decode.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <cmath>
#include "merrow-engine/document/cache_keys.hpp"
#include "merrow-engine/document/project_files_sources.hpp"

namespace merrow_engine {

namespace {

// Interim collecting reader until the shared source readers land.
struct InterimDecoded {
  pcm_core::AudioBuffer audio;
};

std::expected<InterimDecoded, EngineError> decode_source_pcm(SourceDecoder& decoder,
                                                             std::uint64_t byte_limit,
                                                             const sync_core::CancelToken& cancel) {
  const SourceDescription& info = decoder.info();
  if ((info.channels != 1 && info.channels != 2) || info.sample_rate < 8000 ||
      info.sample_rate > 192000) {
    return std::unexpected(
        EngineError::invalid_input("source must be mono or stereo at 8000 to 192000 Hz"));
  }
  InterimDecoded out;
  out.audio.sample_rate = info.sample_rate;
  out.audio.layout = info.channels == 1 ? pcm_core::ChannelLayout::mono()
                                        : pcm_core::ChannelLayout::stereo();
  const std::uint64_t max_samples = byte_limit / 4;
  std::uint64_t frames = 0;
  for (;;) {
    if (is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
    auto packet = decoder.next_packet();
    if (!packet) return std::unexpected(EngineError::from(std::move(packet.error())));
    if (!packet->has_value()) break;
    const auto samples = (*packet)->samples;
    if ((*packet)->first_frame != frames || samples.empty() || samples.size() % info.channels != 0 ||
        !std::all_of(samples.begin(), samples.end(), [](float v) { return std::isfinite(v); })) {
      return std::unexpected(EngineError::invalid_input(
          "source decoder produced an invalid or discontinuous PCM packet"));
    }
    frames += samples.size() / info.channels;
    const std::uint64_t needed = out.audio.samples.size() + samples.size();
    if (needed > max_samples) {
      return std::unexpected(EngineError::import_limit(static_cast<pcm_core::u128>(needed) * 4, byte_limit));
    }
    out.audio.samples.insert(out.audio.samples.end(), samples.begin(), samples.end());
  }
  if (frames == 0) return std::unexpected(EngineError::invalid_input("source has no audio frames"));
  return out;
}

}  // namespace

const AudioAsset* find_view_asset(const SessionView& view, const AssetId& asset) noexcept {
  if (view.status.project == nullptr) return nullptr;
  for (const AudioAsset& a : view.status.project->assets) {
    if (a.id == asset) return &a;
  }
  return nullptr;
}

std::expected<OpenedSource, ProjectError> open_project_asset(const SessionView& view,
                                                             const AssetId& asset,
                                                             const sync_core::CancelToken& cancel) {
  const AudioAsset* record = find_view_asset(view, asset);
  if (record == nullptr) return std::unexpected(ProjectError::missing(uuid_text(asset.uuid)));
  auto path = open_asset_source(*record, record->path, cancel);
  if (!path) return std::unexpected(std::move(path.error()));
  return OpenedSource{asset, std::move(*path)};
}

std::expected<pcm_core::AudioBuffer, EngineError> read_decoder_pcm(
    const Engine& engine, const OpenedSource& source, const sync_core::CancelToken& cancel) {
  auto decoder = engine.source_provider().open_source(source.path, engine);
  if (!decoder) return std::unexpected(std::move(decoder.error()));
  auto decoded =
      decode_source_pcm(**decoder, engine.settings().memory_ceiling_bytes, cancel);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return std::move(decoded->audio);
}

std::expected<std::shared_ptr<const pcm_core::AudioBuffer>, EngineError> decode_source(
    Engine& engine, const SessionView& view, const AudioAsset& asset,
    const sync_core::CancelToken& cancel, const pitch_core::PitchProgress&) {
  auto key = hash_decode_key(kDecodeKeyTag, asset.fingerprint, asset.sample_rate, asset.channels,
                             asset.source_frames);
  if (!key) return std::unexpected(EngineError::from(std::move(key.error())));
  if (auto hit = engine.artifacts.decoded_pcm.get(*key)) return hit;

  auto opened = open_project_asset(view, asset.id, cancel);
  if (!opened) return std::unexpected(EngineError::from(std::move(opened.error())));
  auto audio = read_decoder_pcm(engine, *opened, cancel);
  if (!audio) return std::unexpected(std::move(audio.error()));
  // The file must still be the recorded one after it was read.
  auto reopened = open_project_asset(view, asset.id, cancel);
  if (!reopened) return std::unexpected(EngineError::from(std::move(reopened.error())));

  const std::size_t channels = audio->channel_count();
  if (audio->sample_rate != asset.sample_rate || channels != asset.channels ||
      audio->frames() != asset.source_frames) {
    return std::unexpected(EngineError::invalid_input(std::string(kDecodedGeometryText)));
  }
  auto shared = std::make_shared<const pcm_core::AudioBuffer>(std::move(*audio));
  cache_decoded_source(engine.artifacts.decoded_pcm, *key, shared);
  return shared;
}

}  // namespace merrow_engine
