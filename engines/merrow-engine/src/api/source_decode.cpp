/*
 * Turns a project asset into decoded PCM that callers share through a cache. decode_source hashes
 * the asset's recorded properties into a key and returns at once on a hit; otherwise it opens the
 * file, reads it through the engine's source provider, opens it again and checks the geometry.
 * Only a buffer that passed each step is cached. Errors from project lookup and key hashing are
 * converted to EngineError on the way out.
 */
#include "merrow-engine/api/source_decode.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "merrow-engine/api/source_reading.hpp"
#include "merrow-engine/document/cache_keys.hpp"
#include "merrow-engine/document/project_files_sources.hpp"

namespace merrow_engine {


// The returned pointer refers into the view's project, so it is valid only while that project
// stays alive and its asset list is unchanged.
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
  // The key holds neither path nor asset id, so two assets with equal fingerprint, rate, channels
  // and frame count share one decoded buffer.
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
  // A mismatch is refused before caching; under this key the buffer would otherwise be returned by
  // later hits, which skip this check.
  if (audio->sample_rate != asset.sample_rate || channels != asset.channels ||
      audio->frames() != asset.source_frames) {
    return std::unexpected(EngineError::invalid_input(std::string(kDecodedGeometryText)));
  }
  auto shared = std::make_shared<const pcm_core::AudioBuffer>(std::move(*audio));
  // The cache gets its own reference, so the caller's buffer survives a refused or evicted entry.
  cache_decoded_source(engine.artifacts.decoded_pcm, *key, shared);
  return shared;
}

}  // namespace merrow_engine
