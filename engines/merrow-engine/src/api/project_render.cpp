/*
 * Renders the selected clips of a project into one mix, or into a row of cells for playback. Each
 * clip yields lead and voice stems, the stems are grouped into tracks with their inserts, and the
 * tracks are mixed cell by cell. Cache keys travel beside the stems, so later steps can find
 * finished pieces and also leads whose rendering was put off. One byte count runs over decoded
 * sources and stems and is held against the memory ceiling. The public render functions share this
 * path and differ in insert mode, metering and whether cells are handed back.
 */
#include "merrow-engine/api/project_render.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "merrow-engine/domain/project_checks.hpp"
#include "merrow-engine/service/render/lead.hpp"
#include "merrow-engine/service/source_decode.hpp"
#include "pcm-core/cell_audio.hpp"
#include "pcm-core/decibel.hpp"
#include "pcm-core/numeric.hpp"

namespace merrow_engine {
namespace {

EngineError render_invalid(std::string_view text) {
  return EngineError::invalid_input(std::string(text));
}

// Whether the lead and voices of a clip pay for a fork-join pair: some voice still needs
// rendering. A cached lead costs nothing inside the pair, so it is not asked.
std::expected<bool, EngineError> voices_need_rendering(Engine& engine, const VoiceRenderRequest& request,
                                                       std::span<const VoiceExtent> cells) {
  for (const auto& cell : cells) {
    auto cached = voice_render_is_cached(engine.artifacts, request.asset, request, request.analysis,
                                         cell.voice, cell.from, cell.to);
    // A failed lookup is an error of its own and is not taken as "not cached".
    if (!cached) return std::unexpected(std::move(cached.error()));
    if (!*cached) return true;
  }
  return false;
}

}  // namespace

// Cuts each extent at multiples of the window, counted from zero and not from the extent's start.
// With a window of 100, an extent from 250 to 420 placed at 1000 gives 250-300 at 1000, 300-400 at
// 1050 and 400-420 at 1150. Because the grid is fixed, moving the edge of a range changes only the
// cells at that edge, and the inner ones keep the bounds they are looked up by in the cache.
std::vector<VoiceExtent> voice_window_cells(std::span<const VoiceExtent> extents,
                                            std::uint64_t window_frames) {
  std::vector<VoiceExtent> out;
  // A window of zero would divide by zero below, so it counts as one frame.
  const std::uint64_t cell = std::max<std::uint64_t>(1, window_frames);
  for (const auto& extent : extents) {
    // An extent that is empty or reversed adds no cell. Otherwise the next grid line lies beyond
    // s, so each turn moves forward and the loop ends.
    for (std::uint64_t s = extent.from; s < extent.to;) {
      const std::uint64_t e = std::min((s / cell + 1) * cell, extent.to);
      out.push_back(VoiceExtent{s, e, extent.at + (s - extent.from), extent.voice});
      s = e;
    }
  }
  return out;
}

// Renders the lead and the voices of one clip as two halves that may run at the same time. They
// write to separate outputs: the lead half to lead, the voice half to voice_stems, running_bytes
// and voice_keys. Keep it so, as nothing here locks them. The bytes of the lead are not in
// running_bytes on return; the caller adds them after the join.
std::expected<void, EngineError> render_clip_and_voices(
    Engine& engine, const ClipRenderRequest& lead_request, const AudioAsset& asset,
    std::uint64_t clip_start, std::uint64_t clip_end, std::uint64_t start, std::uint64_t end,
    bool with_lead, std::vector<RenderedClip>& lead, const VoiceRenderRequest& voice_request,
    std::span<const VoiceExtent> extents, const TrackStemMix& track,
    std::vector<mix_core::MixStem>& voice_stems, std::uint64_t& running_bytes,
    std::uint64_t ceiling, const sync_core::CancelToken& cancel, std::vector<CacheKey>* voice_keys) {
  if (sync_core::is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
  const auto lead_half = [&]() -> std::expected<void, EngineError> {
    // When a single voice is asked for there is no lead, and the vector stays as the caller passed
    // it.
    if (!with_lead) return {};
    auto rendered = render_clip_windows(engine, lead_request, asset, clip_start, clip_end, start,
                                        end, std::uint64_t{kRenderWindowSeconds} *
                                                 lead_request.render.sample_rate,
                                        cancel);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    lead = std::move(*rendered);
    return {};
  };
  const auto voice_half = [&]() -> std::expected<void, EngineError> {
    return render_clip_voice_stems(engine, voice_request, extents, track, voice_stems,
                                   running_bytes, ceiling, cancel, voice_keys);
  };
  RenderPool& pool = lead_request.pool != nullptr ? *lead_request.pool : engine.render_pool;
  return render_fork_join(pool, lead_half, voice_half, cancel);
}

namespace {

// The cells of a render handed back instead of its whole mix (render_project_cells).
struct ProjectCellsWanted {
  // Filled by render_mix_cells; render_project_cells builds its output from them.
  std::vector<std::shared_ptr<const MixCell>> cells;
  // The sources decoded for this render, held on so that they can outlive it.
  std::vector<std::shared_ptr<const pcm_core::AudioBuffer>> sources;
};

// Whether the track's insert processes its mix in this render (its stems are then mixed as
// a whole and cannot be rendered cell by cell).
bool project_insert_processes(const InsertSource& inserts, const ProjectRenderRequest& request, const Track& track) {
  // Inserts belong to the corrected sound: a render of another source passes them by whatever the
  // mode.
  if (request.source != RenderSource::Corrected || inserts.mode == InsertMode::None) return false;
  // An export counts the insert of each track as processing, without asking is_active.
  if (inserts.mode == InsertMode::Export) return true;
  // Without a callback no track counts as active.
  return inserts.is_active && inserts.is_active(track.id);
}

// Does the work behind the public render functions. A non-null wanted means the caller wants
// cells: leads may then be put off until a mix cell needs them, and the decoded sources are handed
// over instead of dropped. The sink is used only together with wanted.
std::expected<ProjectRenderOutput, EngineError> render_project_impl(
    Engine& engine, const SessionView& view, const ProjectRenderRequest& request,
    std::optional<FrameSpan64> metering, const InsertSource& inserts,
    const sync_core::CancelToken& cancel, ProjectCellsWanted* wanted, const RenderedCellSink* cell_sink = nullptr) {
  if (!view.status.project) return std::unexpected(render_invalid(kUnknownTrackOrClipText));
  const Project& project = *view.status.project;
  const RenderQuality quality = request.quality.value_or(project.render.quality);
  const auto method = shared_synthesis_method(project.render.engine);

  auto selection = select_render_clips(project, request);
  if (!selection) return std::unexpected(std::move(selection.error()));
  const std::uint64_t start = selection->start;
  const std::uint64_t end = selection->end;
  if (metering && (metering->start < start || metering->end > end)) {
    return std::unexpected(render_invalid(kMeteringOutsideText));
  }
  const std::uint64_t ceiling = engine.settings().memory_ceiling_bytes;
  // Taken in 128 bits so that the product cannot wrap. At 8 bytes a frame, a range of 480000
  // frames asks for 3840000 bytes. If end lies before start the difference is meaningless, and the
  // test below refuses it whatever its size.
  const pcm_core::u128 out_bytes = static_cast<pcm_core::u128>(end - start) * 8;
  if (end < start || out_bytes > ceiling) {
    return std::unexpected(EngineError::import_limit(out_bytes, ceiling));
  }

  const std::uint32_t rate = project.render.sample_rate;
  const std::uint64_t window_frames = std::uint64_t{kRenderWindowSeconds} * rate;
  std::uint64_t running = 0;
  // Keyed by asset, so two clips cut from the same recording decode it once and count its bytes
  // once.
  std::map<AssetId, std::shared_ptr<const pcm_core::AudioBuffer>> decoded;
  std::vector<TrackStem> stems;
  // Lead cells left unrendered until a mix cell needs them (cells wanted, identity-mapped
  // lead, no insert on its track): its clip's windows and its slot, by the slot's key.
  struct LazyLeadStem {
    // Shared by the slots of one clip.
    std::shared_ptr<const LazyLeadWindows> windows;
    LeadWindowSlot slot;
  };
  // The mix step reads this map through a reference, so it has to stay unchanged and alive until
  // render_mix_cells returns.
  std::map<CacheKey, LazyLeadStem> lazy_leads;

  for (const SelectedClip& selected : selection->clips) {
    if (sync_core::is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
    const Track& track = *selected.track;
    const Clip& clip = *selected.clip;
    const AudioAsset& asset = *selected.asset;

    std::shared_ptr<const pcm_core::AudioBuffer> source;
    if (auto it = decoded.find(asset.id); it != decoded.end()) {
      source = it->second;
    } else {
      auto made = decode_source(engine, view, asset, cancel);
      if (!made) return std::unexpected(std::move(made.error()));
      source = std::move(*made);
      // Counted right after decoding, so the render stops at the first source that does not fit.
      if (auto fits = count_pcm_bytes(running, *source, ceiling); !fits) {
        return std::unexpected(std::move(fits.error()));
      }
      decoded.emplace(asset.id, source);
    }
    // Stays null for an asset without analysis. The render goes on, but the parallel path below is
    // then ruled out.
    std::shared_ptr<const AnalysisResult> analysis;
    if (view.analyses) {
      if (auto it = view.analyses->find(asset.id); it != view.analyses->end()) analysis = it->second;
    }
    auto resolved = resolve_track_clip(project, track.id, clip.id);
    if (!resolved) return std::unexpected(EngineError::from(std::move(resolved.error())));
    // Refers into resolved, which lives until the end of this turn of the loop.
    const ClipContext& context = resolved->context;

    auto extents = select_voice_extents(clip, asset, selected.extent_start, selected.extent_end,
                                        request, start, end, rate, selection->include_harmony);
    if (!extents) return std::unexpected(std::move(extents.error()));
    // The voices are rendered and looked up by these cells, not by whole extents.
    const std::vector<VoiceExtent> cells = voice_window_cells(*extents, window_frames);

    std::optional<CacheKey> notes_digest;
    if (clip.notes) {
      auto digest = digest_note_sequence(*clip.notes);
      if (!digest) return std::unexpected(EngineError::from(std::move(digest.error())));
      notes_digest = *digest;
    }

    const float fader = static_cast<float>(pcm_core::db_to_gain(static_cast<double>(track.gain_db)));
    ClipRenderRequest lead_request;
    lead_request.tuning = project.tuning;
    lead_request.render = RenderSettings{rate, quality, project.render.engine};
    lead_request.method = method;
    lead_request.pool = &engine.render_pool;
    lead_request.source = source;
    lead_request.clip = clip;
    lead_request.correction = pitch_core::CorrectionSet{context.project_correction,
                                                        context.track_correction,
                                                        context.note_edits, context.selections};
    lead_request.analysis = analysis;
    lead_request.formant = project.formant;
    lead_request.notes_digest = notes_digest;
    // Set only for a preview of a chosen range; a whole-project preview does not get it.
    lead_request.harmony_preview = request.range.has_value() && quality == RenderQuality::Preview;
    lead_request.render_source = request.source;
    lead_request.mix = StemMix{fader, track.pan, false, false};

    VoiceRenderRequest voice_request;
    voice_request.asset = asset;
    voice_request.source = source;
    voice_request.clip = std::make_shared<const Clip>(clip);
    voice_request.analysis = analysis;
    voice_request.render = lead_request.render;
    voice_request.concert_pitch_hz = project.tuning.concert_pitch.hz();
    // Copied from the lead request, like the render settings, so that lead and voices of a clip
    // are corrected alike.
    voice_request.correction = lead_request.correction;
    voice_request.tuning = project.tuning;
    voice_request.harmony_preview = lead_request.harmony_preview;
    const TrackStemMix track_mix{fader, track.pan};

    // A request that names a voice wants that voice alone.
    const bool with_lead = !request.voice;
    std::vector<RenderedClip> lead;
    std::vector<mix_core::MixStem> voice_stems;
    std::vector<CacheKey> voice_keys;
    bool parallel = false;
    // The two halves run together only for a ranged preview with an analysis and at least one
    // voice cell. The remaining conditions concern memory and the cache.
    if (request.range && quality == RenderQuality::Preview && analysis && !cells.empty()) {
      const std::uint64_t widest = std::max({asset.source_frames,
                                             resample_core::time_map_render_end(clip.time_map),
                                             end - start});
      // A guess at the extra memory, on the longest of source, time-mapped clip and range. For
      // 1000000 frames in stereo it comes to 48000000 bytes. Zero channels count as one, so the
      // guess does not vanish.
      const pcm_core::u128 estimate = static_cast<pcm_core::u128>(widest) *
                                      std::max<std::uint64_t>(1, asset.channels) * 24;
      // Too little room is no error here: the clip is then rendered one half after the other.
      if (static_cast<pcm_core::u128>(running) + estimate <= ceiling) {
        // Asked last, because it may look up each cell in the cache.
        auto needed = voices_need_rendering(engine, voice_request, cells);
        if (!needed) return std::unexpected(std::move(needed.error()));
        parallel = *needed;
      }
    }
    if (parallel) {
      auto pair = render_clip_and_voices(engine, lead_request, asset, selected.extent_start,
                                         selected.extent_end, start, end, with_lead, lead,
                                         voice_request, cells, track_mix, voice_stems, running,
                                         ceiling, cancel, &voice_keys);
      if (!pair) return std::unexpected(std::move(pair.error()));
    } else if (with_lead) {
      std::optional<LazyLead> deferred;
      // A lead can be put off only if its track has no working insert, since an insert needs the
      // finished stems of the track as a whole.
      if (wanted != nullptr && !project_insert_processes(inserts, request, track)) {
        auto planned = lazy_lead_windows(engine, lead_request, asset, selected.extent_start,
                                         selected.extent_end, start, end, window_frames, cancel);
        if (!planned) return std::unexpected(std::move(planned.error()));
        deferred = std::move(*planned);
      }
      // The planner may return nothing without failing; the lead is then rendered at once below.
      if (deferred) {
        for (const LeadWindowSlot& slot : deferred->slots) {
          lazy_leads.emplace(slot.key, LazyLeadStem{deferred->windows, slot});
          // The stem has a position and a key but no audio. The null buffer marks it as put off,
          // and the key leads back to its slot.
          stems.push_back(TrackStem{track.id,
                                    mix_core::MixStem{nullptr, slot.position,
                                                      mix_core::StemMix{fader, track.pan, false, false}},
                                    slot.key});
        }
      } else {
        auto rendered = render_clip_windows(engine, lead_request, asset, selected.extent_start,
                                            selected.extent_end, start, end, window_frames, cancel);
        if (!rendered) return std::unexpected(std::move(rendered.error()));
        lead = std::move(*rendered);
      }
    }
    // Holds pieces from the parallel path or the direct one. It is empty for leads put off and for
    // a single voice, so their bytes are not counted here.
    for (const auto& piece : lead) {
      if (auto fits = count_pcm_bytes(running, *piece.pcm, ceiling); !fits) {
        return std::unexpected(std::move(fits.error()));
      }
      stems.push_back(TrackStem{track.id,
                                mix_core::MixStem{piece.pcm, piece.position,
                                                  mix_core::StemMix{fader, track.pan, false, false}},
                                piece.key});
    }
    // After the parallel path the voice stems are already there, and rendering them again would
    // double them.
    if (!parallel && !cells.empty()) {
      auto voices = render_clip_voice_stems(engine, voice_request, cells, track_mix, voice_stems,
                                            running, ceiling, cancel, &voice_keys);
      if (!voices) return std::unexpected(std::move(voices.error()));
    }
    for (std::size_t i = 0; i < voice_stems.size(); ++i) {
      std::optional<CacheKey> key;
      // A stem beyond the end of the key list goes on without a key.
      if (i < voice_keys.size()) key = voice_keys[i];
      stems.push_back(TrackStem{track.id, std::move(voice_stems[i]), key});
    }
  }

  // The decoded sources were for the clips' renders; the mix needs only the rendered stems
  // (and the lazy leads, which hold their source themselves).
  if (wanted != nullptr) {
    for (auto& [id, source] : decoded) wanted->sources.push_back(std::move(source));
  }
  decoded.clear();
  std::vector<std::optional<CacheKey>> keys;
  // Fills keys alongside the returned tracks: keys[i] belongs to track i. The steps below rely on
  // that match.
  auto tracks = render_tracks(stems, request.source == RenderSource::Corrected, rate, start, end,
                              ceiling, inserts, cancel, &keys);
  if (!tracks) return std::unexpected(std::move(tracks.error()));
  // A lazy lead is never on a processed track, so it comes out of render_tracks with its key
  // (in whatever order the tracks were grouped).
  LazyStems lazy;
  if (!lazy_leads.empty()) {
    // Zero stands for a track that already has its buffer.
    lazy.frames.assign(tracks->size(), 0);
    for (std::size_t i = 0; i < tracks->size(); ++i) {
      if ((*tracks)[i].buffer != nullptr) continue;
      const auto it = keys[i] ? lazy_leads.find(*keys[i]) : lazy_leads.end();
      // A track without audio that leads to no slot could not be rendered later, so the render
      // fails now and not in the middle of the mix.
      if (it == lazy_leads.end()) return std::unexpected(render_invalid(kMixPositionRangeText));
      // The length comes from the slot, as there is no buffer to measure.
      lazy.frames[i] = it->second.slot.end - it->second.slot.start;
    }
    // The callback holds references to locals of this function and must not be kept beyond the mix
    // call.
    lazy.render = [&engine, &lazy_leads, &keys, &cancel](std::size_t index)
        -> std::expected<std::shared_ptr<const pcm_core::AudioBuffer>, EngineError> {
      const LazyLeadStem& stem = lazy_leads.at(*keys.at(index));
      return render_lazy_lead_window(engine, *stem.windows, stem.slot, cancel);
    };
  }

  ProjectRenderOutput out;
  std::optional<MixOutput> metered;
  // Metering over the whole range needs no pass of its own, since the main mix gives the same
  // figures.
  if (metering && (metering->start != start || metering->end != end)) {
    // No lazy stems are passed. Metering comes only from callers that do not want cells, so no
    // lead was put off here.
    auto m = render_mix_cells(engine.artifacts, rate, metering->start, metering->end, *tracks, keys,
                              window_frames, ceiling, cancel);
    if (!m) return std::unexpected(std::move(m.error()));
    metered = std::move(*m);
  }
  // Cells told as they come only where they are the output's cells (on the grid).
  std::function<void(const std::shared_ptr<const MixCell>&)> tell;
  // With a window of 480000 frames, a start at 960000 lies on the grid and its cells are told; a
  // start at 500000 does not, and render_project_cells will join those cells into one.
  if (wanted != nullptr && cell_sink != nullptr && *cell_sink && start % window_frames == 0) {
    // The index lives in the callback and grows by one per cell, so cells have to arrive in output
    // order. The pointer handed on shares ownership of the MixCell while pointing at its audio.
    tell = [cell_sink, index = std::size_t{0}](const std::shared_ptr<const MixCell>& cell) mutable {
      (*cell_sink)(index++, std::shared_ptr<const pcm_core::AudioBuffer>(cell, &cell->audio));
    };
  }
  auto mix = render_mix_cells(engine.artifacts, rate, start, end, *tracks, keys, window_frames,
                              ceiling, cancel, request.fold_identical_stereo,
                              lazy_leads.empty() ? nullptr : &lazy,
                              wanted != nullptr ? &wanted->cells : nullptr, tell ? &tell : nullptr);
  if (!mix) return std::unexpected(std::move(mix.error()));
  out.mix = std::move(mix->audio);
  out.project_id = project.id;
  out.revision = view.status.revision;
  out.start = start;
  out.end = end;
  // The gain describes the returned audio, so it comes from the main mix even when peak and overs
  // come from the metered part.
  out.applied_gain = mix->applied_gain;
  out.peak = metered ? metered->peak : mix->peak;
  out.overs = metered ? metered->overs : mix->overs;
  out.quality = quality;
  return out;
}

}  // namespace

std::expected<ProjectRenderOutput, EngineError> render_project_mix(
    Engine& engine, const SessionView& view, const ProjectRenderRequest& request,
    std::optional<FrameSpan64> metering, const InsertSource& inserts,
    const sync_core::CancelToken& cancel) {
  return render_project_impl(engine, view, request, metering, inserts, cancel, nullptr);
}

// Renders the range as cells that playback can hold without a copy. The cells are passed on as
// they are when they lie on the grid and form a valid layout; otherwise they are joined into one.
// The sink may hear of cells before this returns, even if the render then fails.
std::expected<ProjectCellsOutput, EngineError> render_project_cells(
    Engine& engine, const SessionView& view, const ProjectRenderRequest& request,
    const std::optional<InsertSource>& inserts, const sync_core::CancelToken& cancel,
    const RenderedCellSink& made) {
  InsertSource live = inserts.value_or(InsertSource{});
  // Inserts that the caller supplies run in live mode whatever mode they came with; without any,
  // the default source stays untouched.
  if (inserts) live.mode = InsertMode::Live;
  ProjectCellsWanted wanted;
  auto rendered = render_project_impl(engine, view, request, std::nullopt, live, cancel, &wanted, &made);
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  // The project is present here, because the render above fails without one.
  const std::uint32_t rate = view.status.project->render.sample_rate;
  const std::uint64_t cell = std::uint64_t{kRenderWindowSeconds} * rate;
  auto audio = std::make_shared<pcm_core::CellAudio>();
  audio->sample_rate = rate;
  audio->frames = rendered->end - rendered->start;
  audio->cell_frames = cell;
  for (auto& mixed : wanted.cells) {
    // The cell's audio, owned by its MixCell (which the mix cache may share).
    audio->cells.push_back(std::shared_ptr<const pcm_core::AudioBuffer>(mixed, &mixed->audio));
  }
  // Cells off the grid (a range that does not start on it) or none at all: one whole cell.
  if (rendered->start % cell != 0 || audio->cells.empty() || !pcm_core::validate_cell_layout(*audio)) {
    // The copy is made only on this path. The joined buffer replaces the cells, so the audio no
    // longer depends on the mix cache.
    auto whole = std::make_shared<pcm_core::AudioBuffer>(pcm_core::flatten_cells(*audio));
    // With no cells there is no layout to take over, so mono is set.
    if (audio->cells.empty()) whole->layout = pcm_core::ChannelLayout::mono();
    whole->sample_rate = rate;
    audio->cells.assign(1, std::move(whole));
    // An empty range still gets a cell length of one, because a length of zero could not serve as
    // a divisor.
    audio->cell_frames = std::max<std::uint64_t>(1, audio->frames);
  }
  // The decoded sources stay alive while these cells play, so the next render of the project
  // (an edit: a few cells) finds them instead of decoding the whole take again.
  if (!wanted.sources.empty()) {
    audio->keep = std::make_shared<const std::vector<std::shared_ptr<const pcm_core::AudioBuffer>>>(
        std::move(wanted.sources));
  }
  ProjectCellsOutput out;
  out.audio = std::move(audio);
  out.revision = rendered->revision;
  out.peak = rendered->peak;
  out.overs = rendered->overs;
  return out;
}

std::expected<ProjectRenderOutput, EngineError> render_project_simple(
    Engine& engine, const SessionView& view, const ProjectRenderRequest& request,
    const sync_core::CancelToken& cancel) {
  // Uses a default InsertSource and meters the whole range.
  return render_project_mix(engine, view, request, std::nullopt, InsertSource{}, cancel);
}

// Like render_project_cells, it turns supplied inserts to live mode, but it returns one mix.
// Callers that need another insert mode or a metering span go to render_project_mix.
std::expected<ProjectRenderOutput, EngineError> render_project_with_inserts(
    Engine& engine, const SessionView& view, const ProjectRenderRequest& request,
    const std::optional<InsertSource>& inserts, const sync_core::CancelToken& cancel) {
  InsertSource live = inserts.value_or(InsertSource{});
  if (inserts) live.mode = InsertMode::Live;
  return render_project_mix(engine, view, request, std::nullopt, live, cancel);
}

}  // namespace merrow_engine
