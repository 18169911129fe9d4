/*
 * Mixes project stems over a window of frames, either in one pass or cell by cell with cached
 * pieces, and holds small helpers for offsets and exported note tracks. render_tracks turns tracks
 * into stems, with a key list kept in step; a stem that has been through insert processing has no
 * key, so cells containing it are mixed afresh. render_mix_cells takes such stems and keys, cuts
 * the window at fixed boundaries, looks up each cell by a hash of its contents and mixes only the
 * missing ones. Both reach the mixer through render_project_mixdown, which turns mixer failures
 * into engine errors and gives cancellation precedence over them.
 */
#include "merrow-engine/service/render/mixdown.hpp"

#include <algorithm>
#include <bit>
#include <exception>
#include <string>
#include <limits>
#include <map>

#include "mix-core/mixdown_render.hpp"
#include "pcm-core/large_buffer.hpp"
#include "project-core/files/sha256.hpp"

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
  // Checked again before the mixer's own error is read, so a mix that stopped because of the token
  // reports cancellation whatever error it returned.
  if (sync_core::is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
  if (!mixed) return std::unexpected(EngineError::from(mixed.error()));
  return MixOutput{std::move(mixed->audio), mixed->peak, mixed->gain, mixed->clipped_samples};
}

// Returns the stems to be mixed, with keys, when given, holding one entry per returned stem in the
// same order. Without inserts the stems pass through in their given order; otherwise they come out
// grouped by track in id order, and a processed track shrinks to a single stem. A failure part way
// leaves keys cleared or partly filled, so read them only on success.
std::expected<std::vector<mix_core::MixStem>, EngineError> render_tracks(
    const std::vector<TrackStem>& stems, bool inserts_enabled, std::uint32_t rate,
    std::uint64_t start, std::uint64_t end, std::uint64_t memory_budget,
    const InsertSource& inserts, const sync_core::CancelToken& cancel,
    std::vector<std::optional<CacheKey>>* keys) {
  std::vector<mix_core::MixStem> out;
  out.reserve(stems.size());
  if (keys != nullptr) keys->clear();
  if (!inserts_enabled || inserts.mode == InsertMode::None || stems.empty()) {
    for (const auto& s : stems) {
      out.push_back(s.stem);
      if (keys != nullptr) keys->push_back(s.key);
    }
    return out;
  }
  // Ascending ids byte by byte: the order of their hyphenated text.
  struct Group {
    TrackId track;
    std::vector<mix_core::MixStem> stems;
    std::vector<std::optional<CacheKey>> keys;
  };
  std::map<std::array<std::uint8_t, 16>, Group> groups;
  for (const auto& s : stems) {
    // The first stem of a track creates its group, and later ones join it in input order, even
    // when stems of other tracks lie between them.
    auto& group = groups[s.track.uuid.bytes];
    group.track = s.track;
    group.stems.push_back(s.stem);
    group.keys.push_back(s.key);
  }
  // Passes a group's own stems on untouched together with their keys, so cells made from them can
  // still be cached.
  const auto keep = [&](const Group& group) {
    out.insert(out.end(), group.stems.begin(), group.stems.end());
    if (keys != nullptr) keys->insert(keys->end(), group.keys.begin(), group.keys.end());
  };
  // Processed stems carry start as a signed 64-bit position, so a start that cannot be represented
  // is refused before any track is mixed.
  if (start > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(EngineError::invalid_input(std::string(kMixPositionRangeText)));
  }
  for (auto& [bytes, group] : groups) {
    if (sync_core::is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
    const TrackId& track = group.track;
    const bool live = inserts.mode == InsertMode::Live;
    // In live mode a track that is not reported active, or a source with no activity test, skips
    // the mixdown entirely.
    if (live && (!inserts.is_active || !inserts.is_active(track))) {
      keep(group);
      continue;
    }
    auto mix = render_project_mixdown(rate, start, end, group.stems, memory_budget, cancel);
    if (!mix) return std::unexpected(std::move(mix.error()));
    std::optional<pcm_core::AudioBuffer> processed;
    if (inserts.process) {
      auto done = inserts.process(track, mix->audio);
      if (!done) {
        // A failed process call ends the render outside live mode. In live mode the error is
        // dropped and the track falls through to its unprocessed stems.
        if (!live) return std::unexpected(std::move(done.error()));
      } else {
        processed = std::move(*done);
      }
    }
    if (!processed) {
      keep(group);
      continue;
    }
    // The track's gains and pans were already applied by the mixdown above, so the new stem has
    // unit gain, centre pan and no flags. Its audio begins at the window's start.
    out.push_back(mix_core::MixStem{
        std::make_shared<const pcm_core::AudioBuffer>(std::move(*processed)),
        static_cast<std::int64_t>(start), mix_core::StemMix{1.0f, 0.0f, false, false}});
    // The empty entry keeps keys aligned with out and marks audio that the stems' own keys no
    // longer describe.
    if (keys != nullptr) keys->push_back(std::nullopt);
  }
  return out;
}

namespace {

// Tells whether interleaved stereo has the same left and right in each frame. Bits are compared
// rather than values, so 0.0 against -0.0 counts as different and two NaNs with equal bits count
// as the same; dropping one side therefore loses nothing.
bool mixdown_same_sides(const pcm_core::AudioBuffer& cell) {
  if (cell.layout.kind != pcm_core::ChannelLayoutKind::Stereo || cell.planar || cell.samples.size() % 2 != 0)
    return false;
  for (std::size_t k = 0; k < cell.samples.size(); k += 2)
    if (std::bit_cast<std::uint32_t>(cell.samples[k]) != std::bit_cast<std::uint32_t>(cell.samples[k + 1]))
      return false;
  return true;
}

void append_number(std::string& text, std::uint64_t value) { text += std::to_string(value); }

// ["merrow/mix-cell-v1",rate,[start,end],[[key,position,gain,pan],...]] of the stems that
// sound in the cell; gains and pans as the decimal of their bits (exact, one text each).
std::expected<CacheKey, EngineError> mix_cell_key(std::uint32_t rate, std::uint64_t start,
                                                  std::uint64_t end,
                                                  const std::vector<mix_core::MixStem>& stems,
                                                  const std::vector<const CacheKey*>& keys) {
  std::string text = "[\"";
  text += kMixCellKeyTag;
  text += "\",";
  append_number(text, rate);
  text += ",[";
  append_number(text, start);
  text += ',';
  append_number(text, end);
  text += "],[";
  for (std::size_t i = 0; i < stems.size(); ++i) {
    if (i != 0) text += ',';
    text += "[[";
    // Commas between the byte values keep 1,23 apart from 12,3.
    for (std::size_t b = 0; b < keys[i]->size(); ++b) {
      if (b != 0) text += ',';
      append_number(text, (*keys[i])[b]);
    }
    text += "],";
    text += std::to_string(stems[i].start_frame);
    text += ',';
    append_number(text, std::bit_cast<std::uint32_t>(stems[i].mix.gain));
    text += ',';
    append_number(text, std::bit_cast<std::uint32_t>(stems[i].mix.pan));
    text += ']';
  }
  text += "]]";
  auto key = project_core::sha256_digest(
      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  if (!key) return std::unexpected(EngineError::from(std::move(key.error())));
  return *key;
}

}  // namespace

// Joins the cells into one output or, when cells_out is given, hands over the shared cells and
// leaves the output's samples empty; peak and overs are filled either way. A stem may lack a
// buffer if lazy can announce its length and render it on demand.
std::expected<MixOutput, EngineError> render_mix_cells(
    ArtifactCache& cache, std::uint32_t rate, std::uint64_t start, std::uint64_t end,
    const std::vector<mix_core::MixStem>& stems,
    const std::vector<std::optional<CacheKey>>& keys, std::uint64_t cell_frames,
    std::uint64_t memory_budget, const sync_core::CancelToken& cancel, bool fold,
    const LazyStems* lazy, std::vector<std::shared_ptr<const MixCell>>* cells_out,
    const std::function<void(const std::shared_ptr<const MixCell>&)>* cell_made) {
  if (sync_core::is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
  // The whole window's checks first, as one mixdown makes them.
  const pcm_core::u128 bytes = (static_cast<pcm_core::u128>(end >= start ? end - start : 0)) * 8;
  if (end < start || bytes > memory_budget) {
    return std::unexpected(EngineError::from(mix_core::MixError{mix_core::MixErrorKind::MemoryBudget}));
  }
  // Muted and silent stems are validated too, so a bad setting is reported even where it would not
  // be heard.
  for (const auto& stem : stems) {
    if (auto valid = mix_core::stem_mix_is_valid(stem.mix); !valid) {
      return std::unexpected(EngineError::from(valid.error()));
    }
  }
  // Mute and solo act over the whole stem list: settle them here so every cell sees the
  // stems the whole mix would hear.
  const bool solo = std::any_of(stems.begin(), stems.end(),
                                [](const auto& s) { return s.mix.solo && !s.mix.mute; });
  std::vector<std::size_t> heard;
  for (std::size_t i = 0; i < stems.size(); ++i) {
    const auto& mix = stems[i].mix;
    // Stems dropped here never enter a cell's key, so editing a muted stem leaves cached cells
    // usable, and a lazy one is not rendered.
    if (mix.mute || (solo && !mix.solo) || mix.gain == 0.0f) continue;
    heard.push_back(i);
  }
  const auto stem_frames = [&](std::size_t i) -> std::uint64_t {
    if (stems[i].buffer) return stems[i].buffer->frames();
    return lazy != nullptr && i < lazy->frames.size() ? lazy->frames[i] : 0;
  };
  // Lazy stems rendered for the cells so far, let go once a cell starts past their end.
  std::map<std::size_t, std::shared_ptr<const pcm_core::AudioBuffer>> rendered;

  MixOutput out;
  out.audio.layout = pcm_core::ChannelLayout::stereo();
  out.audio.sample_rate = rate;
  out.audio.planar = false;
  const std::uint64_t frames = end - start;
  // Folded, the output holds the left side alone while every cell so far had both sides the
  // same; the first that differs turns it into the stereo mix.
  bool mono = fold;
  // Turns a failed allocation into false, which the callers report as a memory budget error.
  const auto reserve = [&](std::vector<float>& samples, std::uint64_t count) {
    try {
      samples.reserve(static_cast<std::size_t>(count));
    } catch (const std::exception&) {
      return false;
    }
    pcm_core::advise_large_buffer(samples.data(), samples.capacity() * sizeof(float));
    return true;
  };
  // With cells_out the audio stays in the cells, so no joined buffer is reserved.
  if (cells_out == nullptr && !reserve(out.audio.samples, frames * (mono ? 1 : 2))) {
    return std::unexpected(EngineError::from(mix_core::MixError{mix_core::MixErrorKind::MemoryBudget}));
  }

  // A cell length of zero becomes one, which keeps the division below defined.
  const std::uint64_t cell = std::max<std::uint64_t>(1, cell_frames);
  for (std::uint64_t cs = start; cs < end;) {
    // Boundaries sit at multiples of the cell length, not at offsets from start. With a length of
    // 96, the window 100 to 250 gives 100 to 192 and 192 to 250. Windows that start elsewhere
    // therefore share their interior cells and keys.
    const std::uint64_t ce = std::min((cs / cell + 1) * cell, end);
    std::vector<mix_core::MixStem> members;
    std::vector<std::size_t> member_index;
    std::vector<const CacheKey*> member_keys;
    bool keyed = true;
    for (std::size_t i : heard) {
      const auto& stem = stems[i];
      // A stem may start before frame zero, and its end may pass the 64-bit range, so the
      // half-open overlap test is done in 128 bits.
      const pcm_core::i128 s0 = stem.start_frame;
      const pcm_core::i128 s1 = s0 + static_cast<pcm_core::i128>(stem_frames(i));
      if (!(s0 < static_cast<pcm_core::i128>(ce) && static_cast<pcm_core::i128>(cs) < s1)) continue;
      members.push_back(stem);
      // Solo has already been settled by the heard list and is not written into the key, so it
      // must not influence the cell's mix.
      members.back().mix.solo = false;
      member_index.push_back(i);
      const bool has_key = i < keys.size() && keys[i].has_value();
      // One stem without a key leaves the whole cell unkeyed, so it is neither looked up nor
      // stored. A cell with no members stays keyed, and its silence is cached like other audio.
      keyed = keyed && has_key;
      member_keys.push_back(has_key ? &*keys[i] : nullptr);
    }
    std::optional<CacheKey> key;
    std::shared_ptr<const MixCell> mixed;
    if (keyed) {
      auto made = mix_cell_key(rate, cs, ce, members, member_keys);
      if (!made) return std::unexpected(std::move(made.error()));
      key = *made;
      mixed = cache.mix_cells.get(*key);
      if (!mixed) mixed = std::static_pointer_cast<const MixCell>(cache.live_mix_cells.get(*key));
    }
    // Lazy stems are rendered only on a miss, so a window served from the caches renders none.
    if (!mixed) {
      for (std::size_t m = 0; m < members.size(); ++m) {
        if (members[m].buffer) continue;
        const std::size_t i = member_index[m];
        // A stem that spans several cells is rendered for the first one that needs it and reused
        // by the rest.
        auto& held = rendered[i];
        if (!held) {
          if (lazy == nullptr || !lazy->render) {
            return std::unexpected(EngineError::invalid_input(std::string(kMixPositionRangeText)));
          }
          auto made = lazy->render(i);
          if (!made) return std::unexpected(std::move(made.error()));
          // The cells were cut by the length the stem was announced with.
          if (*made == nullptr || (*made)->frames() != stem_frames(i)) {
            return std::unexpected(EngineError::invalid_input(std::string(kMixPositionRangeText)));
          }
          held = std::move(*made);
        }
        members[m].buffer = held;
      }
      auto fresh = render_project_mixdown(rate, cs, ce, members, memory_budget, cancel);
      if (!fresh) return std::unexpected(std::move(fresh.error()));
      pcm_core::fold_identical_stereo(fresh->audio);
      // Both caches, the caller's list and this loop share one immutable cell, so its samples are
      // not copied between them.
      auto value = std::make_shared<const MixCell>(MixCell{std::move(fresh->audio), fresh->peak, fresh->overs});
      if (key && !sync_core::is_cancelled(cancel)) {
        cache.mix_cells.put(*key, value, pcm_charge(value->audio));
        cache.live_mix_cells.put(*key, value);
      }
      mixed = std::move(value);
    }
    // A stem covering 0 to 300 with cells of 100 is released after the third cell, since no later
    // cell can overlap it.
    std::erase_if(rendered, [&](const auto& entry) {
      return static_cast<pcm_core::i128>(stems[entry.first].start_frame) +
                 static_cast<pcm_core::i128>(stem_frames(entry.first)) <=
             static_cast<pcm_core::i128>(ce);
    });
    const pcm_core::AudioBuffer& audio = mixed->audio;
    const bool cell_mono = audio.layout == pcm_core::ChannelLayout::mono();
    if (cells_out != nullptr) {
      cells_out->push_back(mixed);
      if (cell_made != nullptr && *cell_made) (*cell_made)(mixed);
    } else if (mono && (cell_mono || mixdown_same_sides(audio))) {
      if (cell_mono) {
        out.audio.samples.insert(out.audio.samples.end(), audio.samples.begin(), audio.samples.end());
      } else {
        for (std::size_t k = 0; k < audio.samples.size(); k += 2) out.audio.samples.push_back(audio.samples[k]);
      }
    } else {
      // Samples so far are doubled, so a, b becomes a, a, b, b. Room for the whole stereo window
      // is reserved first, and the mono buffer lives until the copy is done.
      if (mono) {
        mono = false;
        std::vector<float> both;
        if (!reserve(both, frames * 2)) {
          return std::unexpected(EngineError::from(mix_core::MixError{mix_core::MixErrorKind::MemoryBudget}));
        }
        for (const float x : out.audio.samples) both.insert(both.end(), {x, x});
        out.audio.samples = std::move(both);
      }
      if (cell_mono) {
        for (const float x : audio.samples) out.audio.samples.insert(out.audio.samples.end(), {x, x});
      } else {
        out.audio.samples.insert(out.audio.samples.end(), audio.samples.begin(), audio.samples.end());
      }
    }
    out.peak = std::max(out.peak, mixed->peak);
    // Cells do not overlap, so adding their counts covers each frame once.
    out.overs += mixed->overs;
    cs = ce;
  }
  // Cells found in the caches do not consult the token inside the loop, so a cancellation during
  // them is caught here.
  if (sync_core::is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
  // With cells_out the flag is never cleared, so the layout then follows fold alone and says
  // nothing about the individual cells.
  if (mono) out.audio.layout = pcm_core::ChannelLayout::mono();
  return out;
}

// Rescales a signed frame offset between rates, rounding to nearest with halves away from zero.
// Working on the magnitude keeps both signs symmetric: -3 from 48000 to 24000 gives (72000 +
// 24000) / 48000 = 2, hence -2. The 128-bit negation also copes with the lowest 64-bit value. A
// source rate of zero, or a magnitude beyond 64 unsigned bits, is an error.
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
  // Fifteen channels are used in turn, skipping zero-based 9, which General MIDI gives to
  // percussion. Track 8 gets channel 8, track 9 gets 10, track 14 gets 15 and track 15 starts
  // again at 0. Tracks without notes return earlier and use up no channel.
  const std::size_t i = tracks.size() % 15;
  const auto channel = static_cast<std::uint8_t>(i + (i >= 9 ? 1 : 0));
  tracks.push_back(MidiExportTrack{std::move(name), std::move(notes), false, channel});
}

}  // namespace merrow_engine
