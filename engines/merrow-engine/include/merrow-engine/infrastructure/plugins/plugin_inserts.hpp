// The companion insert in a track's render. The live path runs the track's running
// instance for playback renders; the export path runs an offline copy of each track's
// instance, so that an export never touches the instances the user is editing. Both take the
// engine's interleaved buffers as planar stereo and give back interleaved stereo.
//
// The live path never fails: whatever goes wrong leaves the track unprocessed (none). The
// export path reports its failures with their texts.
//
// Threads: the live path on render threads (registry lock only to copy handles; audio work
// under the insert's render cell and the instance's lock); captures are taken on the GUI
// thread and then belong to the export job alone.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <vector>

#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/infrastructure/plugins/plugin_registry.hpp"
#include "pcm-core/audio_buffer.hpp"

namespace merrow_engine {

inline constexpr std::string_view kRegistryUnavailableText = "track FX registry unavailable";

struct PlanarStereo {
  std::vector<float> left, right;
};

struct ExportCapture {
  vst3_host_core::DiscoveredClass plugin_class;
  vst3_host_core::ReplacementSource source;
};
using ExportCaptures = std::map<TrackId, ExportCapture>;

PlanarStereo to_planar_stereo(const pcm_core::AudioBuffer& buffer);
// Frames: the shorter channel; a sample that is not finite is written as 0.
pcm_core::AudioBuffer from_planar_stereo(std::uint32_t sample_rate, const std::vector<float>& left,
                                         const std::vector<float>& right);

bool track_insert_is_active(TrackPluginRegistry& registry, const TrackId& track);
std::optional<pcm_core::AudioBuffer> process_track_insert(TrackPluginRegistry& registry, const TrackId& track,
                                                          const pcm_core::AudioBuffer& buffer);

// The listed tracks' inserts that are not bypassed.
std::expected<ExportCaptures, EngineError> capture_inserts_for_export(TrackPluginRegistry& registry,
                                                                      const std::vector<TrackId>& tracks);
// Runs the track's capture, taken once per export, through a fresh offline instance; the
// capture is left as it was, so every output of the export starts from the same state.
std::expected<std::optional<pcm_core::AudioBuffer>, EngineError> process_track_insert_for_export(
    const ExportCaptures& captures, const TrackId& track, const pcm_core::AudioBuffer& buffer);

}  // namespace merrow_engine
