/*
 * Turns a pitch track into a sequence of notes. Both entry points start with prepare, which checks
 * the input and turns the selection into frame indices; they differ only in where the onset flux
 * comes from. segment_runs then cuts the window into voiced runs, asks detect_note_boundaries for
 * the cut points of each run and builds a note between neighbouring cuts. Flux handed to it must
 * start at w.context, not at w.first.
 */
#include "pitch-core/notes/note_segmentation.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <vector>

#include "pitch-core/notes/note_boundaries.hpp"
#include "pitch-core/notes/note_expression.hpp"
#include "pitch-core/notes/note_spectrum.hpp"

namespace pitch_core {

namespace {

// Both ends of each range are accepted values.
constexpr std::uint32_t kMinNoteFramesLow = 2;
constexpr std::uint32_t kMinNoteFramesHigh = 32;
constexpr float kChangeCentsLow = 30.0f;
constexpr float kChangeCentsHigh = 400.0f;
constexpr float kReattackDbLow = 2.0f;
constexpr float kReattackDbHigh = 30.0f;
// A run too short for a note of its own still is one when it is this sure throughout.
constexpr float kShortRunConfidence = 0.88f;

// The selected frames [first, last) and the onset slice, which starts one frame earlier
// (K) so that the first selected frame is compared with its predecessor.
struct FrameWindow {
  std::size_t first = 0;
  std::size_t last = 0;
  // One less than first, or 0 when the selection begins at frame 0 and there is no predecessor.
  std::size_t context = 0;  // K
  std::uint64_t end = 0;    // the selection's end on the source clock
};

// Index of the first frame at or after a position, or frames.size() when there is none. The binary
// search needs frames in ascending source_position. With frames at 0, 160 and 320, position 160
// gives 1, 161 gives 2 and 400 gives 3.
std::size_t first_at_or_after(const PitchTrack& track, std::uint64_t position) {
  const auto it = std::lower_bound(
      track.frames.begin(), track.frames.end(), position,
      [](const PitchFrame& f, std::uint64_t p) { return f.source_position < p; });
  return static_cast<std::size_t>(it - track.frames.begin());
}

// Steps common to both entry points up to the choice of onsets.
std::expected<FrameWindow, NotesError> prepare(const PitchTrack& track,
                                               std::optional<SourceSpan> selection,
                                               const NoteSegmentationSettings& settings,
                                               const sync_core::CancelToken& cancel) {
  if (auto ok = validate_note_segmentation_settings(settings); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Must come before the searches below, which trust the order of the frames.
  if (find_pitch_track_defect(track)) {
    return std::unexpected(NotesError::invalid(kInvalidSourceTrackReason));
  }
  if (sync_core::is_cancelled(cancel)) return std::unexpected(NotesError::cancelled());

  const SourceSpan span = selection.value_or(SourceSpan{0, track.source_frames});
  // An empty selection is an error, and so is a missing selection on a source of zero frames,
  // since that becomes 0 to 0.
  if (span.end > track.source_frames || span.end <= span.start) {
    return std::unexpected(NotesError::invalid(kSelectionOutsideReason));
  }
  FrameWindow w;
  // The selection is half-open: a frame exactly at span.start is in, one exactly at span.end is
  // out. A selection that falls between two frames gives first == last, which later yields a
  // sequence without notes rather than an error.
  w.first = first_at_or_after(track, span.start);
  w.last = first_at_or_after(track, span.end);
  w.context = w.first > 0 ? w.first - 1 : 0;
  w.end = span.end;
  return w;
}

// Stored flux can be reused only when it was measured on the same grid. Voicing has to agree too,
// because note_onset_flux writes 0 for unvoiced frames and restarts its comparison after them.
bool spectrum_matches(const PitchTrack& track, const NoteSpectrum& spectrum) noexcept {
  if (spectrum.flux.size() != track.frames.size() || spectrum.analysis_rate != track.analysis_rate ||
      spectrum.analysis_hop != track.analysis_hop || spectrum.source_rate != track.source_rate ||
      spectrum.source_frames != track.source_frames) {
    return false;
  }
  const std::size_t common = std::min(spectrum.voiced.size(), track.frames.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (spectrum.voiced[i] != track.frames[i].pitch.has_value()) return false;
  }
  return true;
}

// Cuts the selected frames into voiced runs and each run into notes. `onsets` holds the
// flux of frames [w.context, w.last).
std::expected<NoteSequence, NotesError> segment_runs(const PitchTrack& track,
                                                     const FrameWindow& w,
                                                     std::span<const float> onsets,
                                                     const NoteSegmentationSettings& settings,
                                                     const sync_core::CancelToken& cancel) {
  NoteSequence sequence;
  sequence.rate = track.source_rate;
  sequence.source_frames = track.source_frames;
  // Ids start at 1 because 0 marks an exhausted counter and is not a valid note id.
  sequence.next_id = 1;
  const float frame_seconds =
      static_cast<float>(track.analysis_hop) / static_cast<float>(track.analysis_rate);
  const std::span<const PitchFrame> frames(track.frames);

  std::size_t i = w.first;
  while (i < w.last) {
    if (sync_core::is_cancelled(cancel)) return std::unexpected(NotesError::cancelled());
    while (i < w.last && !frames[i].pitch) ++i;
    // Unvoiced frames at the end of the window leave no run to cut.
    if (i == w.last) break;
    const std::size_t u = i;
    while (i < w.last && frames[i].pitch) ++i;
    const std::size_t s = i;

    const std::span<const PitchFrame> run = frames.subspan(u, s - u);
    // Index 0 of onsets is frame w.context, hence the subtraction. With w.first 10 and w.context
    // 9, a run starting at frame 12 reads its flux from index 3.
    auto bounds = detect_note_boundaries(run, onsets.subspan(u - w.context, s - u), settings,
                                         frame_seconds, cancel);
    if (!bounds) return std::unexpected(std::move(bounds.error()));

    // Judged over the whole run, so one doubtful frame withdraws the short-note exception from
    // every piece of it.
    const bool sure_run = std::all_of(run.begin(), run.end(), [](const PitchFrame& f) {
      return f.confidence >= kShortRunConfidence;
    });
    // Bounds are offsets within the run, so u is added to reach track frames. Writing the test as
    // k + 1 avoids unsigned wrap when there are no bounds.
    for (std::size_t k = 0; k + 1 < bounds->size(); ++k) {
      const std::uint64_t a = (*bounds)[k];
      const std::uint64_t b = (*bounds)[k + 1];
      // With a minimum of 5, a piece of 3 frames survives only in a sure run, and a piece of 1
      // frame is dropped. A dropped piece leaves a gap; it is not joined to a neighbour.
      if (b - a < settings.min_note_frames && !(b - a >= 2 && sure_run)) continue;

      const std::uint64_t start = frames[u + a].source_position;
      // A note lasts until the frame after its last one, clipped to the selection. If that frame
      // is at 480 and the selection ends at 400, the note ends at 400. When the track has no
      // further frame, the selection's end is used.
      const std::uint64_t end = u + b < frames.size()
                                    ? std::min(frames[u + b].source_position, w.end)
                                    : w.end;
      if (start > end) return std::unexpected(NotesError::invalid(kInvalidNoteRangeReason));
      if (sequence.next_id == 0) return std::unexpected(NotesError::exhausted());
      auto note = note_expression(track, NoteId{sequence.next_id}, start, end, std::nullopt);
      if (!note) return std::unexpected(std::move(note.error()));
      sequence.notes.push_back(std::move(*note));
      // Stops before the increment could wrap to 0. The note just added is lost with the rest, as
      // the caller gets an error instead of a partial sequence.
      if (sequence.next_id == std::numeric_limits<std::uint64_t>::max()) {
        return std::unexpected(NotesError::exhausted());
      }
      ++sequence.next_id;
    }
  }
  return sequence;
}

}  // namespace

std::expected<void, NotesError> validate_note_segmentation_settings(
    const NoteSegmentationSettings& s) {
  // Written as positive tests so that NaN fails them.
  const bool ok = s.min_note_frames >= kMinNoteFramesLow &&
                  s.min_note_frames <= kMinNoteFramesHigh && s.change_cents >= kChangeCentsLow &&
                  s.change_cents <= kChangeCentsHigh && s.reattack_db >= kReattackDbLow &&
                  s.reattack_db <= kReattackDbHigh;
  if (!ok) return std::unexpected(NotesError::invalid(kInvalidSegmentationSettingsReason));
  return {};
}

// Segments with precomputed flux. A null spectrum is allowed and means no onset evidence.
std::expected<NoteSequence, NotesError> segment_notes(const PitchTrack& track,
                                                      const NoteSpectrum* spectrum,
                                                      std::optional<SourceSpan> selection,
                                                      const NoteSegmentationSettings& settings,
                                                      const sync_core::CancelToken& cancel) {
  auto w = prepare(track, selection, settings, cancel);
  if (!w) return std::unexpected(std::move(w.error()));
  if (spectrum == nullptr) {
    // Same length and origin as real flux, so segment_runs needs no special case.
    const std::vector<float> zeros(w->last - w->context, 0.0f);
    return segment_runs(track, *w, zeros, settings, cancel);
  }
  if (!spectrum_matches(track, *spectrum)) {
    return std::unexpected(NotesError::invalid(kSpectrumGridMismatchReason));
  }
  // The match above proved one flux value per track frame, which keeps this slice in range.
  const std::span<const float> flux(spectrum->flux);
  return segment_runs(track, *w, flux.subspan(w->context, w->last - w->context), settings,
                      cancel);
}

std::expected<NoteSequence, NotesError> segment_notes_from_pcm(
    const PitchTrack& track, const pcm_core::AudioBuffer& source,
    std::optional<SourceSpan> selection, const NoteSegmentationSettings& settings,
    const sync_core::CancelToken& cancel) {
  auto w = prepare(track, selection, settings, cancel);
  if (!w) return std::unexpected(std::move(w.error()));
  const std::span<const PitchFrame> frames(track.frames);
  // Starting at the context frame lets the first selected frame be compared with its real
  // predecessor instead of with zeros.
  auto flux = note_onset_flux(track, source, frames.subspan(w->context, w->last - w->context),
                              cancel);
  if (!flux) return std::unexpected(std::move(flux.error()));
  return segment_runs(track, *w, *flux, settings, cancel);
}

}  // namespace pitch_core
