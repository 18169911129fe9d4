// Helpers shared by the harmony voice render and its stem windows: error mapping, PCM
// padding, and rendering a range through a time map with WSOLA.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <expected>
#include <utility>

#include "merrow-engine/context/artifact_cache.hpp"
#include "merrow-engine/context/render_pool.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/service/render/voice_render.hpp"
#include "merrow-engine/service/render/voice_windows.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "resample-core/stretch/stretch_window.hpp"
#include "resample-core/stretch/time_map.hpp"
#include "resample-core/stretch/wsola_settings.hpp"
#include "resample-core/stretch/wsola_stretch.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine::voice_detail {

// Frames per block when a stretched window is rendered on the pool.
inline constexpr std::uint64_t kStretchBlockFrames = 16384;

template <class E>
std::unexpected<EngineError> fail(E error) {
  return std::unexpected(EngineError::from(std::move(error)));
}

inline std::unexpected<EngineError> harmony_failure(pitch_core::HarmonyError error) {
  if (error.kind == pitch_core::HarmonyErrorKind::Cancelled) {
    return std::unexpected(EngineError::cancelled());
  }
  return fail(std::move(error));
}

inline std::unexpected<EngineError> stretch_failure(resample_core::StretchError error) {
  if (error.kind == resample_core::StretchErrorKind::Cancelled) {
    return std::unexpected(EngineError::cancelled());
  }
  return fail(std::move(error));
}

inline const pitch_core::NoteSequence& lead_notes(const VoiceRenderRequest& request,
                                           const AnalysisResult& analysis) {
  return request.clip->notes ? *request.clip->notes : analysis.notes;
}

// A silent buffer shaped like `like` with `frames` frames.
inline pcm_core::AudioBuffer silence_like(const pcm_core::AudioBuffer& like, std::uint64_t frames) {
  pcm_core::AudioBuffer out;
  out.layout = like.layout;
  out.sample_rate = like.sample_rate;
  out.samples.assign(static_cast<std::size_t>(frames) * like.channel_count(), 0.0f);
  return out;
}

// Frames [start, end) of a range of which only [start, have_end) was rendered: the tail is
// silent. Keeps the interleaved order.
inline void pad_frames(pcm_core::AudioBuffer& buffer, std::uint64_t frames) {
  buffer.samples.resize(static_cast<std::size_t>(frames) * buffer.channel_count(), 0.0f);
}

inline pcm_core::AudioBuffer interleaved(pcm_core::AudioBuffer buffer) {
  if (!buffer.planar) return buffer;
  const std::size_t c = buffer.channel_count();
  const std::size_t n = buffer.frames();
  pcm_core::AudioBuffer out;
  out.layout = buffer.layout;
  out.sample_rate = buffer.sample_rate;
  out.samples.resize(c * n);
  for (std::size_t ch = 0; ch < c; ++ch) {
    for (std::size_t i = 0; i < n; ++i) out.samples[i * c + ch] = buffer.samples[ch * n + i];
  }
  return out;
}

// An attack list laid on an axis of `length` frames: positions past it dropped.
inline AttackList on_axis(const AttackList& list, std::uint64_t length) {
  AttackList out{{}, length, list.sample_rate};
  for (std::uint64_t p : list.positions) {
    if (p < length) out.positions.push_back(p);
  }
  return out;
}

// Plans frames [start, end) of `map`'s render axis as one pass of a voice window. When
// `high_water` is given it is raised to the furthest source frame the stretch needed.
inline std::expected<VoicePass, EngineError> plan_voice_pass(
    const resample_core::TimeMap& map, std::shared_ptr<const AttackList> attacks,
    std::uint64_t start, std::uint64_t end, const resample_core::WsolaSettings& settings,
    const sync_core::CancelToken& cancel, std::uint64_t* high_water = nullptr) {
  VoicePass pass;
  pass.start = start;
  pass.end = end;
  if (resample_core::time_map_is_identity(map) || attacks == nullptr) {
    pass.have_end = end;
    pass.source_start = start;
    pass.source_end = end;
    return pass;
  }
  pass.attacks = std::move(attacks);
  pass.have_end = std::min(end, resample_core::time_map_render_end(map));
  if (start >= pass.have_end) return pass;  // past the map: silence, nothing read
  const auto check = [&cancel] { return sync_core::is_cancelled(cancel); };
  auto window = resample_core::render_stretch_window(*pass.attacks, map, start, pass.have_end,
                                                     settings, resample_core::CancelCheck(check));
  if (!window) return stretch_failure(std::move(window.error()));
  pass.source_start = window->support_start;
  pass.source_end = window->support_end;
  if (high_water != nullptr) {
    *high_water = std::max({*high_water, window->support_end, window->attack_extent});
  }
  pass.stretched = std::move(*window);
  return pass;
}

// Renders a planned pass from its source axis, which `fetch` supplies for any source range
// (silence past what it has).
template <class Fetch>
std::expected<pcm_core::AudioBuffer, EngineError> render_voice_pass(
    const VoicePass& pass, const resample_core::WsolaSettings& settings,
    const pcm_core::AudioBuffer& like, RenderPool& pool, const Fetch& fetch,
    const sync_core::CancelToken& cancel) {
  if (pass.attacks == nullptr) return fetch(pass.start, pass.end);
  if (!pass.stretched) return silence_like(like, pass.end - pass.start);
  const resample_core::StretchWindow& window = *pass.stretched;
  const auto check = [&cancel] { return sync_core::is_cancelled(cancel); };
  auto source = fetch(window.support_start, window.support_end);
  if (!source) return std::unexpected(std::move(source.error()));
  auto view = resample_core::make_signal_view(*source, like.sample_rate, window.support_start);
  if (!view) return stretch_failure(std::move(view.error()));
  // Spans of one plan render the same samples however the range is split.
  BlockDriver driver;
  driver.block_length = kStretchBlockFrames;
  driver.channels = like.channel_count();
  driver.render = [&](std::uint64_t s,
                      std::uint64_t e) -> std::expected<pcm_core::AudioBuffer, EngineError> {
    auto piece = resample_core::render_wsola_span(settings, window.pieces, s, e, *view,
                                                  resample_core::CancelCheck(check));
    if (!piece) return stretch_failure(std::move(piece.error()));
    return interleaved(std::move(*piece));
  };
  auto out = render_blocks(pool, driver, pass.start, pass.have_end, cancel);
  if (!out) return std::unexpected(std::move(out.error()));
  pcm_core::AudioBuffer result = std::move(*out);
  pad_frames(result, pass.end - pass.start);
  return result;
}

// Renders frames [start, end) of `map`'s render axis from its source axis: a pass planned
// and rendered at once. The identity map reads through.
template <class Fetch>
std::expected<pcm_core::AudioBuffer, EngineError> through_map(
    const resample_core::TimeMap& map, const AttackList* attacks, std::uint64_t start,
    std::uint64_t end, const resample_core::WsolaSettings& settings,
    const pcm_core::AudioBuffer& like, RenderPool& pool, const Fetch& fetch,
    const sync_core::CancelToken& cancel) {
  // The list outlives the call: a handle that does not own it is enough.
  std::shared_ptr<const AttackList> list;
  if (attacks != nullptr) list = std::shared_ptr<const AttackList>(std::shared_ptr<void>{}, attacks);
  auto pass = plan_voice_pass(map, std::move(list), start, end, settings, cancel);
  if (!pass) return std::unexpected(std::move(pass.error()));
  return render_voice_pass(*pass, settings, like, pool, fetch, cancel);
}

}  // namespace merrow_engine::voice_detail
