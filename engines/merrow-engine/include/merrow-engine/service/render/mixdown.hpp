// Track render and mixdown: the stems of a project render turned into the project mix.
// The track render runs each track's insert over that track's own mix; the mixdown hands
// a stem list to mix-core and turns its result into an engine result. Also the two small
// clock helpers of the mix: harmony offsets between rates and MIDI channels per track.
//
// Threads: the project render's job thread; tracks are processed one after another.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merrow-engine/context/artifact_cache.hpp"
#include "merrow-engine/document/cache_keys.hpp"
#include "merrow-engine/document/document_ids.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "mix-core/mixdown_audio.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "pcm-core/numeric.hpp"
#include "pitch-core/notes/note_sequence.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

inline constexpr std::string_view kHarmonyOffsetClockText = "harmony offset exceeds the mix clock";
inline constexpr std::string_view kMixPositionRangeText = "mix position exceeds its signed frame range";

// A stem with the track it belongs to, and the rendered_pcm key of its audio when it has one.
struct TrackStem {
  TrackId track;
  mix_core::MixStem stem;
  std::optional<CacheKey> key;
};

// How the track render treats plug-in inserts: none, the running instances of tracks whose
// insert is active, or an offline instance per track for export.
enum class InsertMode : std::uint8_t { None = 0, Live = 1, Export = 2 };

// Where inserts come from. The plug-in services fill the two operations; `process` gets the
// track's stereo mix and answers the processed buffer, or nothing when the insert gave no
// output (a live insert never fails a render; an export insert's error ends it).
struct InsertSource {
  InsertMode mode = InsertMode::None;
  std::function<bool(const TrackId&)> is_active;  // Live only
  std::function<std::expected<std::optional<pcm_core::AudioBuffer>, EngineError>(
      const TrackId&, const pcm_core::AudioBuffer&)>
      process;
};

struct MixOutput {
  pcm_core::AudioBuffer audio;  // stereo, [start, end) at the rate
  double peak = 0.0;
  double applied_gain = 1.0;
  std::uint64_t overs = 0;  // samples above full scale
};

// Mixes `stems` over [start, end) (no peak ceiling). Cancelled before or after the mix;
// a mixdown failure is Mix with its kind.
std::expected<MixOutput, EngineError> render_project_mixdown(
    std::uint32_t rate, std::uint64_t start, std::uint64_t end,
    const std::vector<mix_core::MixStem>& stems, std::uint64_t memory_budget,
    const sync_core::CancelToken& cancel);

// The stems of the final mixdown: unchanged (track ids dropped) without inserts; otherwise
// grouped by ascending track id, each processed group replaced by its insert's output at
// `start` (fader 1, pan 0) when the insert gave one. `keys`, when given, receives the key of
// each returned stem (none for a processed one).
std::expected<std::vector<mix_core::MixStem>, EngineError> render_tracks(
    const std::vector<TrackStem>& stems, bool inserts_enabled, std::uint32_t rate,
    std::uint64_t start, std::uint64_t end, std::uint64_t memory_budget,
    const InsertSource& inserts, const sync_core::CancelToken& cancel,
    std::vector<std::optional<CacheKey>>* keys = nullptr);

// One mixed cell of the project clock: the value of the mix_cells section.
struct MixCell {
  pcm_core::AudioBuffer audio;
  double peak = 0.0;
  std::uint64_t overs = 0;
};

// render_project_mixdown of [start, end) put together from cells of `cell_frames` on the
// project clock (boundaries at its multiples). The mix of a frame depends only on the stems
// sounding at it, so the result is the same samples, peak and overs. A cell whose stems all
// have keys is kept in mix_cells under "merrow/mix-cell-v1" (its stems' keys, positions and
// settings), so after an edit only the cells the changed stems reach are mixed again.
// `fold`: the result is mono when both sides are the same bits in every frame (as
// pcm_core::fold_identical_stereo makes it), put together mono from the start.
//
// A mixed cell whose sides are the same bits is kept mono. A cell still held elsewhere (the
// cells of the mix a player plays) is found through live_mix_cells after the section let it
// go.
//
// `lazy`: stems whose buffer is null have the length lazy->frames[i] and are rendered by
// lazy->render(i) only for a cell that is not found already mixed (each at most once, let go
// once the cells pass it). `cells_out`: the mixed cells are handed back there in order and
// the whole mix is not put together (MixOutput::audio stays empty); `cell_made`, when given
// with them, is told of each as soon as it is there.
struct LazyStems {
  std::vector<std::uint64_t> frames;
  std::function<std::expected<std::shared_ptr<const pcm_core::AudioBuffer>, EngineError>(std::size_t)> render;
};
std::expected<MixOutput, EngineError> render_mix_cells(
    ArtifactCache& cache, std::uint32_t rate, std::uint64_t start, std::uint64_t end,
    const std::vector<mix_core::MixStem>& stems,
    const std::vector<std::optional<CacheKey>>& keys, std::uint64_t cell_frames,
    std::uint64_t memory_budget, const sync_core::CancelToken& cancel, bool fold = false,
    const LazyStems* lazy = nullptr, std::vector<std::shared_ptr<const MixCell>>* cells_out = nullptr,
    const std::function<void(const std::shared_ptr<const MixCell>&)>* cell_made = nullptr);

// `offset` frames at `from_rate` as frames at `to_rate`, the magnitude rounded half up.
// InvalidInput kHarmonyOffsetClockText when the magnitude does not fit 64 bits (or a rate
// is 0).
std::expected<pcm_core::i128, EngineError> convert_harmony_offset(std::int64_t offset,
                                                                  std::uint32_t from_rate,
                                                                  std::uint32_t to_rate);

// One track of a MIDI export.
struct MidiExportTrack {
  std::string name;
  std::vector<pitch_core::Note> notes;
  bool flag = false;
  std::uint8_t channel = 0;  // zero-based; 9 (drums) is never given
};

// Appends a track with notes on the next channel (0..8, 10..15, then around); a track
// without notes is left out.
void add_midi_track(std::vector<MidiExportTrack>& tracks, std::string name,
                    std::vector<pitch_core::Note> notes);

}  // namespace merrow_engine
