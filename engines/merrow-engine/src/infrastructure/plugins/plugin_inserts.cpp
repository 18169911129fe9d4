#include "merrow-engine/infrastructure/plugins/plugin_inserts.hpp"

#include <cmath>
#include <tuple>
#include <utility>

#include "merrow-engine/infrastructure/plugins/companion_discovery.hpp"

namespace merrow_engine {

namespace vhc = vst3_host_core;

namespace {

// Channel count and the guards both paths share: something to process at a known rate.
bool processable(const pcm_core::AudioBuffer& buffer) {
  const std::size_t channels = buffer.channel_count();
  return channels > 0 && buffer.samples.size() >= channels && buffer.sample_rate > 0;
}

}  // namespace

PlanarStereo to_planar_stereo(const pcm_core::AudioBuffer& buffer) {
  PlanarStereo out;
  const std::size_t channels = buffer.channel_count();
  if (channels < 2) {
    out.left = buffer.samples;
    out.right = buffer.samples;
    return out;
  }
  const std::size_t frames = buffer.samples.size() / channels;
  out.left.resize(frames);
  out.right.resize(frames);
  if (buffer.planar) {
    // Channel blocks: the first two.
    for (std::size_t i = 0; i < frames; ++i) {
      out.left[i] = buffer.samples[i];
      out.right[i] = buffer.samples[frames + i];
    }
  } else {
    for (std::size_t i = 0; i < frames; ++i) {
      out.left[i] = buffer.samples[i * channels];
      out.right[i] = buffer.samples[i * channels + 1];
    }
  }
  return out;
}

pcm_core::AudioBuffer from_planar_stereo(std::uint32_t sample_rate, const std::vector<float>& left,
                                         const std::vector<float>& right) {
  pcm_core::AudioBuffer out;
  out.layout = pcm_core::ChannelLayout::stereo();
  out.sample_rate = sample_rate;
  const std::size_t frames = std::min(left.size(), right.size());
  out.samples.resize(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    out.samples[2 * i] = std::isfinite(left[i]) ? left[i] : 0.0F;
    out.samples[2 * i + 1] = std::isfinite(right[i]) ? right[i] : 0.0F;
  }
  return out;
}

bool track_insert_is_active(TrackPluginRegistry& registry, const TrackId& track) {
  std::lock_guard lock(registry.mutex);
  auto it = registry.entries.find(track);
  return it != registry.entries.end() && !it->second.instance.bypass();
}

std::optional<pcm_core::AudioBuffer> process_track_insert(TrackPluginRegistry& registry, const TrackId& track,
                                                          const pcm_core::AudioBuffer& buffer) {
  if (!processable(buffer)) return std::nullopt;
  std::optional<SharedInsertInstance> instance;
  std::shared_ptr<RenderCell> cell;
  {
    std::lock_guard lock(registry.mutex);
    auto it = registry.entries.find(track);
    if (it == registry.entries.end() || it->second.instance.bypass()) return std::nullopt;
    instance = it->second.instance;
    cell = it->second.render_cell;
  }
  // Two renders of one track never interleave their blocks.
  std::lock_guard cell_lock(cell->mutex);
  if (instance->bypass()) return std::nullopt;
  if (buffer.sample_rate != cell->sample_rate) {
    if (!instance->locked_setup_processing(kPluginMaxBlock, buffer.sample_rate)) return std::nullopt;
    cell->sample_rate = buffer.sample_rate;
  }
  // No tail of an earlier render leaks into this one; a render is a worker, so it waits
  // for a lock the user interface holds rather than skipping the reset.
  instance->locked_reset_processing();
  // The render is a whole take, so the plug-in's delay is taken out as the export's bounce
  // does: the insert's voice stays on the notes the canvas shows, and playback equals export.
  const auto latency = instance->with_instance([](vhc::HostedPlugin& plugin) { return plugin.refresh_after_restart(); });
  if (!latency || !*latency) return std::nullopt;
  const std::size_t delay = **latency;
  PlanarStereo planar = to_planar_stereo(buffer);
  const std::size_t frames = planar.left.size();
  planar.left.resize(frames + delay, 0.0F);
  planar.right.resize(frames + delay, 0.0F);
  if (!instance->process_insert_block(planar.left, planar.right)) return std::nullopt;
  const auto front = static_cast<std::ptrdiff_t>(delay);
  planar.left.erase(planar.left.begin(), planar.left.begin() + front);
  planar.right.erase(planar.right.begin(), planar.right.begin() + front);
  return from_planar_stereo(buffer.sample_rate, planar.left, planar.right);
}

std::expected<ExportCaptures, EngineError> capture_inserts_for_export(TrackPluginRegistry& registry,
                                                                      const std::vector<TrackId>& tracks) {
  std::vector<std::tuple<TrackId, vhc::DiscoveredClass, SharedInsertInstance>> collected;
  {
    std::lock_guard lock(registry.mutex);
    for (const auto& track : tracks) {
      auto it = registry.entries.find(track);
      // A bypassed insert is left out of the export, as playback leaves it out of the render.
      if (it != registry.entries.end() && !it->second.instance.bypass())
        collected.emplace_back(track, it->second.plugin_class, it->second.instance);
    }
  }
  ExportCaptures captures;
  for (auto& [track, cls, instance] : collected) {
    auto source = instance.locked_capture_replacement_source();
    if (!source)
      return std::unexpected(EngineError::plugin("Could not capture " + cls.name + " for audio export (" +
                                                 source.error().display() + ")"));
    captures.insert_or_assign(track, ExportCapture{cls, std::move(*source)});
  }
  return captures;
}

std::expected<std::optional<pcm_core::AudioBuffer>, EngineError> process_track_insert_for_export(
    const ExportCaptures& captures, const TrackId& track, const pcm_core::AudioBuffer& buffer) {
  if (!processable(buffer)) return std::optional<pcm_core::AudioBuffer>{};
  auto found = captures.find(track);
  if (found == captures.end()) return std::optional<pcm_core::AudioBuffer>{};
  // The capture stays in the map unchanged: every output of the export starts its offline
  // instance from the same state, taken once from the live instance.
  const ExportCapture& capture = found->second;
  auto offline = vhc::HostedPlugin::create_offline(capture.source, kPluginMaxBlock, buffer.sample_rate);
  if (!offline)
    return std::unexpected(
        EngineError::plugin("Could not prepare track vocal insert for export (" + offline.error().display() + ")"));
  PlanarStereo planar = to_planar_stereo(buffer);
  // The output keeps the input's length: the render window is fixed, its tail is not ours.
  auto bounced = (*offline)->bounce_offline(std::move(planar.left), std::move(planar.right), 0);
  if (!bounced)
    return std::unexpected(EngineError::plugin("Could not bounce audio through " + capture.plugin_class.name + " (" +
                                               bounced.error().display() + ")"));
  return std::optional<pcm_core::AudioBuffer>(from_planar_stereo(buffer.sample_rate, bounced->left, bounced->right));
}

}  // namespace merrow_engine
