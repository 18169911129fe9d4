/*
 * Turns a playback position, counted in fractional frames, into one stereo sample for each kind of
 * track, and plays a cue once with a fade at its end. track_sample_at picks the reader by track
 * kind; positions that are negative, non-finite or past the end give silence. track_reader_for
 * makes that choice once, and track_reader_sample_at_slow then reads through the result. For cues,
 * take_cue must put a lease in the cursor before player_lease_samples has anything to play, one
 * frame per call.
 */
#include "playback-core/track_read.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "pcm-core/numeric.hpp"

namespace playback_core {
namespace {

StereoFrame lerp(StereoFrame a, StereoFrame b, float t) noexcept {
  return {a.left + t * (b.left - a.left), a.right + t * (b.right - a.right)};
}

// Buffer and Source tracks: in-place frames through their layout.
StereoFrame direct_sample_at(const FrameLayout& layout, std::span<const float> samples,
                             double position) noexcept {
  const std::uint64_t n = layout.frames;
  if (n == 0 || !std::isfinite(position) || position < 0.0 ||
      position >= static_cast<double>(n)) {
    return {};
  }
  // Position 2.25 gives i = 2 and t = 0.25, so the result is frame 2 plus a quarter of the step to
  // frame 3.
  const auto i = pcm_core::saturate_cast<std::uint64_t>(position);
  // For very large n the conversion to double above can round up, so a position that passed that
  // test may still land on n or beyond.
  if (i >= n) return {};
  const StereoFrame a = read_direct_frame(layout, samples, i);
  const auto t = static_cast<float>(position - static_cast<double>(i));
  // A whole frame is read alone: a non-finite neighbour must not turn it into NaN.
  if (i == n - 1 || t == 0.0f) return a;
  const StereoFrame b = read_direct_frame(layout, samples, i + 1);
  return lerp(a, b, t);
}

// Cell sources: frames in place across the cells, as direct_sample_at reads one buffer.
StereoFrame cells_sample_at(const pcm_core::CellAudio& cells, double position) noexcept {
  const std::uint64_t n = cells.frames;
  if (n == 0 || !std::isfinite(position) || position < 0.0 ||
      position >= static_cast<double>(n)) {
    return {};
  }
  const auto i = pcm_core::saturate_cast<std::uint64_t>(position);
  if (i >= n) return {};
  // cell_frame_at finds the cell that holds a frame, so the neighbour at i + 1 may lie in the next
  // cell without special handling here.
  const pcm_core::CellFrame fa = pcm_core::cell_frame_at(cells, i);
  const StereoFrame a{fa.left, fa.right};
  const auto t = static_cast<float>(position - static_cast<double>(i));
  if (i == n - 1 || t == 0.0f) return a;
  const pcm_core::CellFrame fb = pcm_core::cell_frame_at(cells, i + 1);
  return lerp(a, StereoFrame{fb.left, fb.right}, t);
}

// Each channel is checked against its own length, so when left and right differ the shorter one
// falls silent alone.
float channel_sample_at(const std::vector<float>& s, double position) noexcept {
  const std::uint64_t n = s.size();
  if (n == 0 || !std::isfinite(position) || position < 0.0 ||
      position >= static_cast<double>(n)) {
    return 0.0f;
  }
  const std::uint64_t i = std::min(pcm_core::saturate_cast<std::uint64_t>(position), n - 1);
  // On the last frame j equals i, so a fractional position there holds the last sample instead of
  // fading towards zero or reading past the end.
  const std::uint64_t j = std::min(i + 1, n - 1);
  const auto t = static_cast<float>(position - static_cast<double>(i));
  if (t == 0.0f) return s[i];  // as above: whole frames never mix in a neighbour
  return (1.0f - t) * s[i] + t * s[j];
}

StereoFrame paged_sample_at(const PagedTrack& track, double position) noexcept {
  // The player never passes these; silence keeps them in line with the other kinds.
  if (!std::isfinite(position) || position < 0.0) return {};
  const std::uint64_t n = track.frame_count;
  const auto i = pcm_core::saturate_cast<std::uint64_t>(position);
  if (i >= n) return {};
  const std::optional<StereoFrame> a = read_paged_frame(track, i);
  // A frame that cannot be read now, though within the track, is silence rather than a wait.
  if (!a) return {};
  const auto t = static_cast<float>(position - std::trunc(position));
  // A whole-frame position needs only its own page.
  if (t == 0.0f) return *a;
  // The next frame can belong to another page. If that one is unavailable, the current frame is
  // held, which avoids a dip towards silence.
  const std::optional<StereoFrame> b = read_paged_frame(track, std::min(i + 1, n - 1));
  return lerp(*a, b.value_or(*a), t);
}

float clamp_cue(float v) noexcept {
  // Must come before the clamp: std::clamp passes NaN through, and an infinity would become full
  // scale instead of silence.
  if (!std::isfinite(v)) return 0.0f;
  return std::clamp(v, -1.0f, 1.0f);
}

}  // namespace

StereoFrame track_sample_at(const PlayerTrack& track, double position) noexcept {
  if (const auto* b = std::get_if<BufferTrack>(&track)) {
    return direct_sample_at(b->layout, b->buffer.samples, position);
  }
  if (const auto* p = std::get_if<PreparedTrack>(&track)) {
    return {channel_sample_at(p->left, position), channel_sample_at(p->right, position)};
  }
  if (const auto* g = std::get_if<PagedTrack>(&track)) return paged_sample_at(*g, position);
  if (const auto* s = std::get_if<SourceTrack>(&track)) {
    if (!s->source) return {};
    // Asked on every call, before any check: the source decides what its buffer is.
    if (const pcm_core::CellAudio* cells = s->source->cells()) return cells_sample_at(*cells, position);
    const pcm_core::AudioBuffer& buffer = s->source->buffer();
    return direct_sample_at(s->layout, buffer.samples, position);
  }
  return {};
}

// The reader borrows the track's samples or the track itself and owns neither, so it must not
// outlive the track or be used after its buffer changes. Unlike track_sample_at, it asks a source
// for its buffer only here.
TrackReader track_reader_for(const PlayerTrack& track) noexcept {
  TrackReader r;
  const FrameLayout* layout = nullptr;
  const pcm_core::AudioBuffer* buffer = nullptr;
  if (const auto* b = std::get_if<BufferTrack>(&track)) {
    layout = &b->layout;
    buffer = &b->buffer;
  } else if (const auto* s = std::get_if<SourceTrack>(&track)) {
    if (!s->source) return r;
    // Cells have no single sample array to point at, so such sources go back through
    // track_sample_at on each read.
    if (s->source->cells() != nullptr) {
      r.kind = TrackReader::Kind::Other;
      r.track = &track;
      return r;
    }
    layout = &s->layout;
    buffer = &s->source->buffer();
  } else {
    r.kind = TrackReader::Kind::Other;
    r.track = &track;
    return r;
  }
  r.kind = layout->kind == FrameKind::StereoInterleaved ? TrackReader::Kind::StereoInterleaved
                                                        : TrackReader::Kind::Direct;
  r.layout = *layout;
  r.samples = buffer->samples.data();
  r.sample_count = buffer->samples.size();
  return r;
}

StereoFrame track_reader_sample_at_slow(const TrackReader& reader, double position) noexcept {
  switch (reader.kind) {
    case TrackReader::Kind::Silent: return {};
    case TrackReader::Kind::StereoInterleaved:
    case TrackReader::Kind::Direct:
      // Layout and samples were captured together by track_reader_for, so the read needs no look
      // at the track variant.
      return direct_sample_at(reader.layout, {reader.samples, reader.sample_count}, position);
    case TrackReader::Kind::Other:
      return reader.track != nullptr ? track_sample_at(*reader.track, position) : StereoFrame{};
  }
  return {};
}

// Returns false and leaves the current cue playing when the mailbox has nothing new. Otherwise the
// new lease replaces the old one, and playback restarts at frame 0, since the old position means
// nothing in another cue.
bool take_cue(CueCursor& cursor,
              sync_core::MailboxConsumer<std::optional<PlayerTrack>>& mailbox) noexcept {
  auto fresh = mailbox.take_lease();
  if (!fresh) return false;
  cursor.lease = std::move(fresh);
  cursor.next_frame = 0;
  return true;
}

CueSample player_lease_samples(CueCursor& cursor, std::uint64_t fade_frames) noexcept {
  if (!cursor.lease) return {};
  const std::optional<PlayerTrack>& cue = cursor.lease->value();
  // An empty optional is a valid message meaning "no cue": taking it has already replaced the
  // previous cue, and its lease is dropped here.
  if (!cue) {
    cursor.lease.reset();
    return {};
  }
  const std::uint64_t n = track_frames(*cue);
  if (cursor.next_frame >= n) {
    // The lease is released on the call after the last frame, not with it. The cue reference
    // points into the lease, so nothing may read it past this point.
    cursor.lease.reset();
    return {};
  }
  // At least 1, so the division below is defined; a fade of 0 then leaves the envelope at 1
  // throughout.
  const std::uint64_t fade = std::max<std::uint64_t>(fade_frames, 1);
  const std::uint64_t left = n - cursor.next_frame;
  // With 40 frames and a fade of 6, frames 0 to 34 play at 1, frame 35 at 5/6 and frame 39 at 1/6.
  // There is no fade-in, and a cue shorter than the fade starts below 1.
  const float envelope =
      static_cast<float>(std::min(fade, left)) / static_cast<float>(fade);
  const StereoFrame frame = track_sample_at(*cue, static_cast<double>(cursor.next_frame));
  ++cursor.next_frame;
  return {clamp_cue(frame.left) * envelope, clamp_cue(frame.right) * envelope, envelope};
}

}  // namespace playback_core
