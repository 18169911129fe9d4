/*
 * Compares two document states and collects what changed, including the project frame ranges whose
 * audio may differ. compute_change_set compares settings, assets and analyses first, then pairs
 * tracks and clips by id and passes each clip pair to compare_clip. That picks the whole clip
 * extent, the changed part of a time map, or spans around single notes. Note spans start as source
 * frames of the asset, pass through the time map and end as project frames. The steps append to
 * one shared ChangeSet, whose sample rate flag and changed analyses must be set before clips are
 * compared, and the ranges are merged last.
 */
#include "merrow-engine/domain/change_set.hpp"

#include <algorithm>
#include <cassert>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <variant>

#include "domain/range_union.hpp"
#include "fx-core/formant/formant_plan.hpp"
#include "merrow-engine/document/document_compare.hpp"
#include "merrow-engine/document/project_lookup.hpp"
#include "merrow-engine/domain/clip_rules.hpp"
#include "pcm-core/numeric.hpp"
#include "pitch-core/correction/pitch_contour.hpp"
#include "resample-core/resample/window.hpp"
#include "resample-core/stretch/time_map.hpp"

namespace merrow_engine {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// An overflowing sum stays at kMax instead of wrapping to a small frame number; a later std::min
// brings it down to a real length.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return pcm_core::checked_add(a, b).value_or(kMax);
}
// Stops at frame 0, so a margin of 240 before frame 100 gives 0.
std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

const AudioAsset* clip_asset(const Project& project, const Clip& clip) {
  return find_asset(project, clip.asset);
}

// The error carries the asset's uuid as text, so the caller can tell which reference did not
// resolve.
std::unexpected<ProjectError> missing_asset(const Clip& clip) {
  return std::unexpected(ProjectError::missing(uuid_text(clip.asset.uuid)));
}

// The clip's own notes, else its asset's analysis notes in that state.
const pitch_core::NoteSequence* clip_notes(const DocumentState& state, const Clip& clip) {
  if (clip.notes) return &*clip.notes;
  const auto found = state.analyses.find(clip.asset);
  // An entry can exist without an analysis in it, and this counts as having no notes, just like no
  // entry at all. The returned pointer refers into the clip or the state, so both must outlive its
  // use.
  if (found == state.analyses.end() || !found->second) return nullptr;
  return &found->second->notes;
}

bool sequences_eq(const pitch_core::NoteSequence* a, const pitch_core::NoteSequence* b) {
  // Two absent sequences are equal; an absent one differs from a present one, even an empty one.
  if (!a || !b) return a == b;
  // A difference in next_id alone makes the sequences unequal. compare_notes then checks the notes
  // one by one, or takes the whole clip under automatic tuning or with voices.
  return a->rate == b->rate && a->source_frames == b->source_frames && a->next_id == b->next_id &&
         notes_eq(a->notes, b->notes);
}

// Leaves out the fallback to analysis notes. That is enough in compare_clip, which by then has
// ruled out clips whose analysis changed.
bool own_notes_eq(const Clip& a, const Clip& b) {
  return sequences_eq(a.notes ? &*a.notes : nullptr, b.notes ? &*b.notes : nullptr);
}

// Reference alignment, the clip's notes and its manual edits are combined first, so the comparison
// sees the edits that result and not the inputs they came from.
std::vector<pitch_core::NoteEdit> clip_effective_edits(const Clip& clip) {
  return effective_note_edits(clip.reference_alignment, clip.notes, clip.note_edits);
}

bool edit_lists_eq(const std::vector<pitch_core::NoteEdit>& a,
                   const std::vector<pitch_core::NoteEdit>& b) {
  return a.size() == b.size() && note_edits_eq(a, b);
}

bool selection_lists_eq(const Clip& a, const Clip& b) {
  return a.selections.size() == b.selections.size() && selection_edits_eq(a.selections, b.selections);
}

// Compared field by field, so a field added to AlignmentConfig must be added here too, or a change
// to it will not count as a change of the guide.
bool change_set_alignment_config_eq(const pitch_core::AlignmentConfig& a, const pitch_core::AlignmentConfig& b) {
  return a.mode == b.mode && a.octaves == b.octaves && a.pitch_strength == b.pitch_strength &&
         a.timing_strength == b.timing_strength && a.minimum_confidence == b.minimum_confidence &&
         a.band_notes == b.band_notes && a.max_cells == b.max_cells;
}

// Source and alignment settings; the manual matches do not move the render.
bool guides_eq(const std::optional<ReferenceTrack>& a, const std::optional<ReferenceTrack>& b) {
  if (!a || !b) return !a && !b;
  // The alternatives must match before the std::get calls below, which throw when the other side
  // holds a different one.
  if (a->source.index() != b->source.index()) return false;
  if (const auto* va = std::get_if<VocalReference>(&a->source)) {
    if (!(*va == std::get<VocalReference>(b->source))) return false;
  } else {
    const auto& ma = std::get<MidiReference>(a->source);
    const auto& mb = std::get<MidiReference>(b->source);
    if (ma.path.compare(mb.path) != 0 || ma.track != mb.track || !(ma.fingerprint == mb.fingerprint)) {
      return false;
    }
  }
  return change_set_alignment_config_eq(a->settings, b->settings);
}

// A clip depends on its own asset and, with a vocal reference, on the asset of that guide as well.
// A MIDI reference names no asset, so it falls through to false.
bool depends_on(const Clip& clip, const std::set<AssetId>& changed) {
  if (changed.contains(clip.asset)) return true;
  if (clip.reference) {
    if (const auto* vocal = std::get_if<VocalReference>(&clip.reference->source)) {
      return changed.contains(vocal->asset);
    }
  }
  return false;
}

// The neutral value of preserve is 1, not 0; the two shifts are neutral at 0.
bool formant_defaults(const fx_core::FormantSettings& settings) {
  return settings.shift_semitones == 0.0f && settings.preserve == 1.0f &&
         settings.pitch_envelope_shift_semitones == 0.0f;
}

// Adds the full extent of the clip. The narrower methods fall back to this when they cannot place
// a smaller range.
std::expected<void, ProjectError> add_extent(std::vector<FrameExtent>& ranges,
                                             const Project& project, const Clip& clip) {
  return clip_change_extent(ranges, project, clip);
}

// Pairs each key with the address of its item, sorted by key and with one entry per key. The
// pointers lead into the given items, so that storage must outlive the result.
template <class T, class Key>
std::vector<std::pair<Key, const T*>> by_id(std::span<const T> items, Key (*key)(const T&)) {
  // A sorted vector, not a map: a clip holds thousands of notes and this runs on every
  // commit and undo.
  std::vector<std::pair<Key, const T*>> out;
  out.reserve(items.size());
  for (const auto& item : items) out.emplace_back(key(item), &item);
  // The sort has to be stable for the last item of an id to win: ids 4, 2, 4 become 2, 4, 4 with
  // both 4s in list order, and the loop below keeps the second.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i + 1 < out.size() && out[i + 1].first == out[i].first) continue;  // the last of an id wins
    // Compacting in place works because kept never runs ahead of i.
    out[kept++] = out[i];
  }
  out.resize(kept);
  return out;
}

// A null side means the clip was added or removed; at least one side is set.
struct ClipPair {
  const Clip* before = nullptr;
  const Clip* after = nullptr;
};

// Holds references only, so both states and the change set must outlive it. The change set is read
// as well as written: earlier results in it steer the clip comparison.
struct Comparison {
  const DocumentState& before;
  const DocumentState& after;
  ChangeSet& changes;
};

std::expected<void, ProjectError> whole_path(Comparison& cmp, const ClipPair& pair) {
  // After a change of sample rate the old extent is counted in frames of the old rate and cannot
  // be mixed with the new ones, so only the new extent is added.
  if (pair.before && !cmp.changes.sample_rate_changed) {
    if (auto added = add_extent(cmp.changes.ranges, *cmp.before.project, *pair.before); !added) {
      return added;
    }
  }
  // A moved clip adds both its old and its new place, while a removed clip ends with the old one
  // alone.
  if (pair.after) return add_extent(cmp.changes.ranges, *cmp.after.project, *pair.after);
  return {};
}

std::expected<void, ProjectError> compare_notes(Comparison& cmp, const Clip& a, const Clip& b) {
  const Project& project = *cmp.after.project;
  const pitch_core::NoteSequence* notes_a = clip_notes(cmp.before, a);
  const pitch_core::NoteSequence* notes_b = clip_notes(cmp.after, b);
  const bool same_notes = sequences_eq(notes_a, notes_b);
  // With automatic tuning or harmony voices, a note difference is not treated as local to that
  // note, so the whole clip is taken.
  if (!same_notes && (project.tuning.automatic || !b.voices.empty())) {
    return add_extent(cmp.changes.ranges, project, b);
  }

  NoteSpanContext context;
  context.project = &project;
  context.clip = &b;
  if (const auto found = cmp.after.analyses.find(b.asset);
      found != cmp.after.analyses.end() && found->second) {
    // The voiced regions of the new state serve for old notes too, because compare_clip sends
    // clips with a changed analysis to whole_path.
    context.voiced = pitch_core::voiced_regions(found->second->pitch);
  }
  // False only when the project's formant settings are neutral and neither clip has note formants;
  // otherwise add_note_span widens its pad by the formant window.
  context.formant = formant_defaults(project.formant) && a.note_formants.empty()
                        ? !b.note_formants.empty()
                        : true;

  using pitch_core::Note;
  using pitch_core::NoteEdit;
  using pitch_core::NoteId;
  const auto note_key = +[](const Note& n) { return n.id; };
  const auto edit_key = +[](const NoteEdit& e) { return e.id; };
  const auto formant_key = +[](const NoteFormant& f) { return f.note; };
  const std::span<const Note> none;
  const auto notes_of_a = by_id<Note, NoteId>(notes_a ? std::span<const Note>(notes_a->notes) : none, note_key);
  const auto notes_of_b = by_id<Note, NoteId>(notes_b ? std::span<const Note>(notes_b->notes) : none, note_key);
  // These lists need names because by_id stores pointers into them; a temporary would leave the
  // pointers dangling.
  const auto edits_a_list = clip_effective_edits(a);
  const auto edits_b_list = clip_effective_edits(b);
  const auto edits_a = by_id<NoteEdit, NoteId>(edits_a_list, edit_key);
  const auto edits_b = by_id<NoteEdit, NoteId>(edits_b_list, edit_key);
  const auto formants_a = by_id<NoteFormant, NoteId>(a.note_formants, formant_key);
  const auto formants_b = by_id<NoteFormant, NoteId>(b.note_formants, formant_key);

  // With equal note lists every note compares equal to itself, so only the ids of edits
  // and formants can name a change.
  std::vector<NoteId> ids;
  const auto collect = [&ids](const auto& list) {
    for (const auto& entry : list) ids.push_back(entry.first);
  };
  if (!same_notes) {
    collect(notes_of_a);
    collect(notes_of_b);
  }
  collect(edits_a);
  collect(edits_b);
  collect(formants_a);
  collect(formants_b);
  // An id can come from several lists, and removing repeats makes sure its spans are added once.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  // The binary search relies on the order by_id produces. The stated return type lets the lambda
  // give either a null pointer or the stored one.
  const auto lookup = [](const auto& list, NoteId id) -> decltype(list.begin()->second) {
    const auto found = std::lower_bound(
        list.begin(), list.end(), id, [](const auto& entry, NoteId k) { return entry.first < k; });
    return found == list.end() || found->first != id ? nullptr : found->second;
  };
  for (const NoteId id : ids) {
    const Note* old_note = lookup(notes_of_a, id);
    const Note* new_note = lookup(notes_of_b, id);
    const NoteEdit* old_edit = lookup(edits_a, id);
    const NoteEdit* new_edit = lookup(edits_b, id);
    const NoteFormant* old_formant = lookup(formants_a, id);
    const NoteFormant* new_formant = lookup(formants_b, id);
    // An id known only from an edit or a formant has no note on either side. It then counts as
    // different, but nothing is added for it, since both spans below need a note.
    const bool same_note =
        old_note && new_note && (same_notes || notes_eq({old_note, 1}, {new_note, 1}));
    const bool same_edit = (!old_edit && !new_edit) ||
                           (old_edit && new_edit && note_edits_eq({old_edit, 1}, {new_edit, 1}));
    const bool same_formant = (!old_formant && !new_formant) ||
                              (old_formant && new_formant &&
                               old_formant->settings == new_formant->settings);
    if (same_note && same_edit && same_formant) continue;
    // Old and new spans are both needed: a note moved from 100-200 to 300-400 changes the audio
    // where it was and where it is now.
    if (old_note) {
      if (auto added = add_note_span(cmp.changes.ranges, context, old_note->range.start,
                                     old_note->range.end);
          !added) {
        return added;
      }
    }
    if (new_note) {
      if (auto added = add_note_span(cmp.changes.ranges, context, new_note->range.start,
                                     new_note->range.end);
          !added) {
        return added;
      }
    }
  }

  // Selections are not paired up. Once the lists differ, the span of each selection on both sides
  // is added.
  if (!selection_lists_eq(a, b)) {
    for (const Clip* clip : {&a, &b}) {
      for (const auto& selection : clip->selections) {
        if (auto added = add_note_span(cmp.changes.ranges, context, selection.range.start,
                                       selection.range.end);
            !added) {
          return added;
        }
      }
    }
  }
  return {};
}

std::expected<void, ProjectError> compare_clip(Comparison& cmp, const ClipPair& pair,
                                               bool track_invalidated) {
  const Clip* a = pair.before;
  const Clip* b = pair.after;
  // The clip is recorded as changed here, whether or not the steps below find any range to add.
  if (!a || !b || !clips_eq({a, 1}, {b, 1})) {
    cmp.changes.changed_clips.insert(a ? a->id : b->id);
  }
  // Note by note comparison holds only while everything else that shapes the clip is unchanged.
  // Equal assets and positions also let the new clip's placement stand for the old one.
  const bool detailed = a && b && !depends_on(*a, cmp.changes.changed_analyses) &&
                        !depends_on(*b, cmp.changes.changed_analyses) && !track_invalidated &&
                        a->asset == b->asset && a->position == b->position &&
                        a->target_regions == b->target_regions && a->voices == b->voices &&
                        a->warp_transients == b->warp_transients &&
                        a->voice_warp_transients == b->voice_warp_transients &&
                        guides_eq(a->reference, b->reference);
  if (!detailed) return whole_path(cmp, pair);

  if (!(a->time_map == b->time_map)) {
    // A changed time map can be narrowed only if notes, edits, selections and formants match and
    // there are no voices. Otherwise two kinds of change overlap, and the whole extent of both
    // sides is taken.
    if (own_notes_eq(*a, *b) && edit_lists_eq(clip_effective_edits(*a), clip_effective_edits(*b)) &&
        selection_lists_eq(*a, *b) && a->note_formants == b->note_formants && b->voices.empty()) {
      // Without a range from the map comparison, control falls through to whole_path.
      if (const auto changed = resample_core::time_map_changed_range(a->time_map, b->time_map)) {
        return add_fade_context(cmp.changes.ranges, *cmp.after.project, *b, changed->start,
                                changed->end);
      }
    }
    return whole_path(cmp, pair);
  }
  // The time maps are equal at this point, which compare_notes needs because it places old notes
  // through the new clip's map.
  return compare_notes(cmp, *a, *b);
}

}  // namespace

std::vector<FrameExtent> union_ranges(std::vector<FrameExtent> ranges) {
  return union_of_ranges(std::move(ranges));
}

// Takes a span at the asset's rate, counted from the clip's start after time mapping, and adds it
// as project frames. With equal rates this is only a shift: 100 to 200 in a clip at 1000 becomes
// 1100 to 1200.
std::expected<void, ProjectError> add_native_span(std::vector<FrameExtent>& ranges,
                                                  const Project& project, const Clip& clip,
                                                  const AudioAsset& asset, std::uint64_t start,
                                                  std::uint64_t end) {
  assert(start <= end && "ordered native span");
  const std::uint32_t asset_rate = asset.sample_rate;
  const std::uint32_t project_rate = project.render.sample_rate;
  std::uint64_t first = start;
  std::uint64_t last = end;
  if (asset_rate != project_rate) {
    // The project frames whose filter reaches into the span are the input frames a window
    // of the span reads when converting the other way.
    const std::uint64_t length = std::max(end, resample_core::time_map_render_end(clip.time_map));
    // Rounds the length up, so one frame at 44100 Hz counts as two at 48000 Hz. The product is
    // formed in 128 bits because it can exceed 64.
    const pcm_core::u128 scaled =
        (static_cast<pcm_core::u128>(length) * project_rate + asset_rate - 1) / asset_rate;
    const auto project_length = pcm_core::narrow_u128<std::uint64_t>(scaled);
    // A length that does not fit 64 bits cannot be planned, so the whole clip is taken.
    if (!project_length) return add_extent(ranges, project, clip);
    auto plan = resample_core::rescale_window_to_rate(project_rate, *project_length, asset_rate,
                                                      start, end);
    if (!plan) return std::unexpected(ProjectError::invalid(plan.error().display()));
    // The clamped bounds keep the widened range inside the converted length where the filter
    // reaches past either end.
    first = plan->clamped_input_start;
    last = plan->clamped_input_end;
  }
  const auto placed_start = pcm_core::checked_add(clip.position, first);
  const auto placed_end = pcm_core::checked_add(clip.position, last);
  // A position that would overflow is not pushed as a range; the clip's extent is used instead.
  if (!placed_start || !placed_end) return add_extent(ranges, project, clip);
  ranges.push_back({*placed_start, *placed_end});
  return {};
}

std::expected<void, ProjectError> add_fade_context(std::vector<FrameExtent>& ranges,
                                                   const Project& project, const Clip& clip,
                                                   std::uint64_t start, std::uint64_t end) {
  const AudioAsset* asset = clip_asset(project, clip);
  if (!asset) return missing_asset(clip);
  // Whole frames only, so 44100 Hz gives 220.
  const std::uint64_t margin = asset->sample_rate / 200;  // 5 ms
  const std::uint64_t first = sat_sub(start, margin);
  // The margin may not run past the rendered end, yet a given end beyond it is kept. Last is
  // therefore never below end, and the assertion holds for any ordered input.
  const std::uint64_t last =
      std::min(sat_add(end, margin), std::max(end, resample_core::time_map_render_end(clip.time_map)));
  assert(first <= last && "ordered fade context");
  return add_native_span(ranges, project, clip, *asset, first, last);
}

std::expected<void, ProjectError> add_note_span(std::vector<FrameExtent>& ranges,
                                                const NoteSpanContext& context,
                                                std::uint64_t start, std::uint64_t end) {
  const Project& project = *context.project;
  const Clip& clip = *context.clip;
  const AudioAsset* asset = clip_asset(project, clip);
  if (!asset) return missing_asset(clip);
  const auto& map = clip.time_map;
  // Both conditions are needed: a map without stretching that ends before or after the asset's
  // last frame does not count as identity.
  const bool identity = resample_core::time_map_is_identity(map) &&
                        resample_core::time_map_source_end(map) == asset->source_frames;
  // With corrected transients on a warped clip, the change is not confined to the neighbourhood of
  // the note.
  if (clip.warp_transients == WarpTransients::Corrected && !identity) {
    return add_extent(ranges, project, clip);
  }

  const std::uint64_t rate = asset->sample_rate;
  const std::uint64_t frames = asset->source_frames;
  // Rounded up, so 44100 Hz gives 882 frames.
  const std::uint64_t margin = (rate + 49) / 50;  // 20 ms
  std::uint64_t v = sat_sub(start, margin);
  std::uint64_t w = std::min(sat_add(end, margin), frames);
  // A voiced region that touches the span pulls it out to the region's full bounds: 100-200 with a
  // region of 150-500 becomes 100-500. Meeting at an edge is enough, and later regions are tested
  // against the span as already widened.
  for (const auto& region : context.voiced) {
    if (region.end >= v && region.start <= w) {
      v = std::min(v, region.start);
      w = std::max(w, region.end);
    }
  }

  // The resynthesis pad: the analysis window and the longest period it reaches around a
  // change, per engine.
  std::uint64_t window = 0;
  std::uint64_t period = 0;
  if (project.render.engine == RenderEngine::Natural) {
    window = (rate * 8 + 224) / 225;  // ceil(rate / 28.125)
    period = rate * 8 / 1000;
  } else {
    window = (rate * 32 + 374) / 375;  // ceil(rate / 11.71875)
    period = rate * 4 / 1000;
  }
  // At 48000 Hz the Natural engine has a window of 1707 and a period of 384, giving a pad of 5121;
  // the other branch has 4096 and 192, giving 12288.
  std::uint64_t pad = std::max(period, window) + 2 * window;
  if (context.formant) {
    auto geometry = fx_core::formant_plan_for_rate(asset->sample_rate);
    if (!geometry) return std::unexpected(ProjectError::invalid(geometry.error().display()));
    pad = sat_add(pad, geometry->window);
  }
  // The pad is cut off at the start and the end of the asset, so both bounds stay valid source
  // frames.
  std::uint64_t h = sat_sub(v, pad);
  std::uint64_t g = std::min(sat_add(w, pad), frames);

  // On a warped clip the span opens to the nearest markers strictly outside it: with markers at 0,
  // 1000 and 5000, a span of 1200-3000 becomes 1000-5000. A side without such a marker takes the
  // first or last one. The early break relies on markers in ascending source order.
  if (!resample_core::time_map_is_identity(map)) {
    const auto markers = map.markers();
    std::uint64_t before = markers.front().source;
    for (const auto& marker : markers) {
      if (marker.source < h) before = marker.source;
    }
    std::uint64_t after = markers.back().source;
    for (const auto& marker : markers) {
      if (marker.source > g) {
        after = marker.source;
        break;
      }
    }
    h = before;
    g = after;
  }
  const auto render_h = resample_core::time_map_source_to_render(map, h);
  const auto render_g = resample_core::time_map_source_to_render(map, g);
  // If either bound has no render position, or the mapped span is empty or reversed, the whole
  // clip is taken.
  if (render_h && render_g && *render_h < *render_g) {
    return add_native_span(ranges, project, clip, *asset, *render_h, *render_g);
  }
  return add_extent(ranges, project, clip);
}

std::expected<ChangeSet, ProjectError> compute_change_set(const DocumentState& before,
                                                          const DocumentState& after) {
  ChangeSet changes;
  const Project& old_project = *before.project;
  const Project& new_project_ = *after.project;

  changes.name_changed = old_project.name != new_project_.name;
  const bool render_eq = old_project.render == new_project_.render;
  const bool correction_eq = correction_params_eq(old_project.correction, new_project_.correction);
  const bool tuning_eq = tuning_settings_eq(old_project.tuning, new_project_.tuning);
  const bool formant_eq = old_project.formant == new_project_.formant;
  changes.settings_changed = !(old_project.export_settings == new_project_.export_settings) ||
                             !render_eq || !correction_eq || !tuning_eq || !formant_eq;
  // whole_path reads this flag, so it must be set before the clip loop.
  changes.sample_rate_changed = old_project.render.sample_rate != new_project_.render.sample_rate;

  // The first pointer is the old side and the second the new one, so a null marks an added or
  // removed asset. Of repeated ids on one side, the last is used.
  std::map<AssetId, std::pair<const AudioAsset*, const AudioAsset*>> assets;
  for (const auto& asset : old_project.assets) assets[asset.id].first = &asset;
  for (const auto& asset : new_project_.assets) assets[asset.id].second = &asset;
  for (const auto& [id, pair] : assets) {
    if (!pair.first || !pair.second || !(*pair.first == *pair.second)) {
      changes.changed_assets.insert(id);
    }
  }

  std::set<AssetId> analysis_ids;
  for (const auto& [id, _] : before.analyses) analysis_ids.insert(id);
  for (const auto& [id, _] : after.analyses) analysis_ids.insert(id);
  for (const AssetId& id : analysis_ids) {
    const auto a = before.analyses.find(id);
    const auto b = after.analyses.find(id);
    // An id present in only one state counts as changed, even if its entry holds no analysis.
    if (a == before.analyses.end() || b == after.analyses.end() || a->second != b->second) {
      changes.changed_analyses.insert(id);
    }
  }

  std::map<TrackId, std::pair<const Track*, const Track*>> tracks;
  for (const auto& track : old_project.tracks) tracks[track.id].first = &track;
  for (const auto& track : new_project_.tracks) tracks[track.id].second = &track;
  std::set<TrackId> old_ids;
  std::set<TrackId> new_ids;
  for (const auto& track : old_project.tracks) old_ids.insert(track.id);
  for (const auto& track : new_project_.tracks) new_ids.insert(track.id);
  // Adding or removing a track affects clips on all tracks. Ids are compared as sets, so
  // reordering tracks alone does not.
  const bool global = !(render_eq && correction_eq && tuning_eq && formant_eq && old_ids == new_ids);

  Comparison cmp{before, after, changes};
  for (const auto& [id, pair] : tracks) {
    const auto [a, b] = pair;
    if (!a || !b || !tracks_eq({a, 1}, {b, 1})) changes.changed_tracks.insert(id);
    bool invalidated = global;
    if (a && b) {
      // These differences alone send the track's clips to whole_path; anything else tracks_eq
      // notices is recorded in changed_tracks only.
      invalidated = a->gain_db != b->gain_db || a->pan != b->pan || a->mute != b->mute ||
                    !parameter_patch_eq(a->correction, b->correction) ||
                    !vocal_plugin_slot_eq(a->vocal_plugin, b->vocal_plugin) || global;
    }
    // Clips are paired within one track, so a clip moved to another track appears as removed here
    // and added there, with its whole extent counted for both.
    std::map<ClipId, ClipPair> clips;
    if (a) {
      for (const auto& clip : a->clips) clips[clip.id].before = &clip;
    }
    if (b) {
      for (const auto& clip : b->clips) clips[clip.id].after = &clip;
    }
    for (const auto& [clip_id, clip_pair] : clips) {
      // The first failure ends the comparison, and the partly filled change set is dropped.
      if (auto compared = compare_clip(cmp, clip_pair, invalidated); !compared) {
        return std::unexpected(compared.error());
      }
    }
  }
  // Merging waits until now because neighbouring notes and clips may have added overlapping
  // ranges.
  changes.ranges = union_ranges(std::move(changes.ranges));
  return changes;
}

}  // namespace merrow_engine
