// Source decode: the samples of a project's audio asset, decoded once per engine and kept
// in the artefact cache under "merrow/decode-v1". The asset's file is proved unchanged
// (size and SHA-256 as recorded at import) before and again after decoding, and the
// decoded audio must have the asset's saved rate, channel count and length.
//
// Threads: any job thread or render worker; the same asset may be decoded on two threads
// at once (the later insert replaces the earlier entry). No lock is held while decoding.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/document/document_ids.hpp"
#include "merrow-engine/document/guides_reference.hpp"
#include "merrow-engine/document/project_error.hpp"
#include "merrow-engine/document/project_tree.hpp"
#include "merrow-engine/domain/project_session.hpp"
#include "merrow-engine/service/prepared_source.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/contour/yin_detection.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

inline constexpr std::string_view kDecodedGeometryText =
    "decoded asset differs from its saved PCM geometry";

// An asset's file after its identity check.
struct OpenedSource {
  AssetId asset;
  std::filesystem::path path;  // canonical
};

// Finds the asset in the view's project and proves its file unchanged. An id the project
// does not hold is Missing with the id's text.
std::expected<OpenedSource, ProjectError> open_project_asset(const SessionView& view,
                                                             const AssetId& asset,
                                                             const sync_core::CancelToken& cancel);

// The opened source of a reference guide: a vocal guide's project asset, or a MIDI
// guide's file proved to still hold its recorded bytes.
enum class GuideSourceKind { Vocal, Midi };
struct OpenedGuide {
  GuideSourceKind kind = GuideSourceKind::Vocal;
  std::filesystem::path path;  // canonical
  std::optional<AssetId> asset;  // the vocal guide's asset
};

// Opens a guide's source with the opener of its kind; their ProjectErrors pass through.
std::expected<OpenedGuide, ProjectError> open_guide_asset(const SessionView& view,
                                                          const ReferenceTrack& guide,
                                                          const sync_core::CancelToken& cancel);

// Reads the whole source through the engine's provider within memory_ceiling_bytes.
std::expected<pcm_core::AudioBuffer, EngineError> read_decoder_pcm(
    const Engine& engine, const OpenedSource& source, const sync_core::CancelToken& cancel);

// The shared decoded audio of an asset of the view's project, from the cache when present,
// or while someone still holds an earlier decode of it (live_sources: a source too large for
// the cache's budget is decoded again only once nothing holds it).
// `progress` is accepted for symmetry with the analysis and never called.
std::expected<std::shared_ptr<const pcm_core::AudioBuffer>, EngineError> decode_source(
    Engine& engine, const SessionView& view, const AudioAsset& asset,
    const sync_core::CancelToken& cancel, const pitch_core::PitchProgress& progress = {});

// The shared prepared source of an asset's decoded audio with the pitch track of its shared
// analysis, for the whole source (no window, or [0, source_frames)) or the window
// [start, end). A cached whole-source preparation serves every window. A contour failure
// is Analysis, a preparation failure Synthesis; a cancelled preparation caches nothing.
std::expected<std::shared_ptr<const PreparedSource>, EngineError> prepare_source(
    Engine& engine, std::shared_ptr<const pcm_core::AudioBuffer> audio, const AudioAsset& asset,
    const std::shared_ptr<const AnalysisResult>& analysis, std::optional<FrameRange> window,
    const sync_core::CancelToken& cancel);

// The asset record of the view's project, or nothing.
const AudioAsset* find_view_asset(const SessionView& view, const AssetId& asset) noexcept;

}  // namespace merrow_engine
