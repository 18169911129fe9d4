/*
 * Cuts a range out of a PCM buffer, scales it, or joins several pieces into one, handing back a
 * new buffer or an error kind. The three public functions share one path: check the format, then
 * their own preconditions, then copy the header fields with empty_like and fill the samples.
 * Allocation failures while filling come back as Capacity instead of escaping as exceptions. Only
 * the gain function looks at sample values; cutting and joining pass NaN and infinity through.
 */
#include "pcm-core/regions.hpp"

#include <cmath>
#include <new>
#include <stdexcept>

#include "pcm-core/numeric.hpp"

namespace pcm_core {
namespace {

std::unexpected<PcmError> fail(PcmErrorKind kind) { return std::unexpected(PcmError{kind}); }

// The format checks of validate_pcm, without looking at samples.
bool format_ok(const AudioBuffer& b) noexcept {
  if (b.sample_rate == 0) return false;
  switch (b.layout.kind) {
    case ChannelLayoutKind::Mono: return true;
    // An odd count would leave half a frame: 4 samples pass, 3 fail, and an empty buffer passes.
    case ChannelLayoutKind::Stereo: return b.samples.size() % 2 == 0;
    // Refused whatever its count, so code past this check deals with one or two channels only.
    case ChannelLayoutKind::Channels: return false;
  }
  return false;
}

// Copies the header without the samples, so no sample data is duplicated just to be overwritten.
AudioBuffer empty_like(const AudioBuffer& b) {
  AudioBuffer out;
  out.layout = b.layout;
  out.sample_rate = b.sample_rate;
  out.planar = b.planar;
  return out;
}

}  // namespace

// The range counts frames, not samples, and is half-open: start == end is valid and gives an empty
// buffer in the same format.
std::expected<AudioBuffer, PcmError> pcm_region(const AudioBuffer& buffer, std::size_t start,
                                                std::size_t end) {
  if (!format_ok(buffer)) return fail(PcmErrorKind::InvalidFormat);
  const std::size_t channels = buffer.channel_count();
  const std::size_t frames = buffer.frames();
  // Both tests must come before the subtraction below, which would wrap around if start were past
  // end.
  if (end > frames || start > end) return fail(PcmErrorKind::RangeOutside);

  // end <= frames, so (end - start) x channels is at most the sample count: no overflow.
  const std::size_t length = end - start;
  try {
    AudioBuffer out = empty_like(buffer);
    out.samples.reserve(length * channels);
    const auto first = buffer.samples.begin();
    if (!buffer.planar) {
      // Interleaved frames are contiguous: stereo frames 1 to 3 are samples 2 to 6, end excluded.
      out.samples.assign(first + static_cast<std::ptrdiff_t>(start * channels),
                         first + static_cast<std::ptrdiff_t>(end * channels));
    } else {
      for (std::size_t c = 0; c < channels; ++c) {
        // Planar channels lie one after another, each `frames` long. With 4 stereo frames, range 1
        // to 3 takes samples 1 to 3 for the first channel and 5 to 7 for the second.
        const auto run = first + static_cast<std::ptrdiff_t>(c * frames);
        out.samples.insert(out.samples.end(), run + static_cast<std::ptrdiff_t>(start),
                           run + static_cast<std::ptrdiff_t>(end));
      }
    }
    return out;
  } catch (const std::bad_alloc&) {
    return fail(PcmErrorKind::Capacity);
  } catch (const std::length_error&) {
    return fail(PcmErrorKind::Capacity);
  }
}

// Bad samples are reported before a bad gain, so a NaN sample with a NaN gain gives
// NonFiniteSample. The source buffer is left unchanged.
std::expected<AudioBuffer, PcmError> apply_gain(const AudioBuffer& buffer, float gain) {
  if (!format_ok(buffer)) return fail(PcmErrorKind::InvalidFormat);
  for (const float s : buffer.samples) {
    if (!std::isfinite(s)) return fail(PcmErrorKind::NonFiniteSample);
  }
  if (!std::isfinite(gain)) return fail(PcmErrorKind::InvalidGain);

  try {
    AudioBuffer out = empty_like(buffer);
    out.samples.resize(buffer.samples.size());
    // Finite x finite is never NaN, so the only way out of range is overflow to infinity.
    // Check once after the loop so the multiply stays branch-free.
    bool overflow = false;
    const float* const in = buffer.samples.data();
    float* const dst = out.samples.data();
    for (std::size_t i = 0; i < buffer.samples.size(); ++i) {
      const float p = in[i] * gain;
      dst[i] = p;
      overflow |= std::isinf(p);
    }
    if (overflow) return fail(PcmErrorKind::InvalidGain);
    return out;
  } catch (const std::bad_alloc&) {
    return fail(PcmErrorKind::Capacity);
  } catch (const std::length_error&) {
    return fail(PcmErrorKind::Capacity);
  }
}

// Joins the pieces in list order. They are taken by value so that owned buffers can be emptied
// here. An empty list is refused because there is no first piece to supply the format.
std::expected<AudioBuffer, PcmError> region_edit_apply(std::vector<PcmPiece> pieces) {
  if (pieces.empty()) return fail(PcmErrorKind::InvalidFormat);

  const AudioBuffer& head = pieces.front().buffer();
  std::size_t total = 0;
  for (const PcmPiece& piece : pieces) {
    const AudioBuffer& b = piece.buffer();
    if (!format_ok(b)) return fail(PcmErrorKind::InvalidFormat);
    // ChannelLayout's == compares the count only for a Channels layout.
    if (!(b.layout == head.layout) || b.sample_rate != head.sample_rate ||
        b.planar != head.planar)
      return fail(PcmErrorKind::FormatMismatch);
    const auto sum = checked_add(total, b.samples.size());
    if (!sum) return fail(PcmErrorKind::Capacity);
    total = *sum;
  }

  AudioBuffer out = empty_like(head);
  // Planar mono is a single run, so it can be appended like interleaved data.
  const bool per_channel = head.planar && head.layout.kind == ChannelLayoutKind::Stereo;
  try {
    if (per_channel) {
      out.samples.reserve(total);
      // Appending planar pieces whole would mix the channels: L1 R1 and L2 R2 must become L1 L2 R1
      // R2, hence one pass over all pieces per channel.
      for (std::size_t c = 0; c < 2; ++c) {
        for (const PcmPiece& piece : pieces) {
          const AudioBuffer& b = piece.buffer();
          const std::size_t f = b.samples.size() / 2;
          const auto run = b.samples.begin() + static_cast<std::ptrdiff_t>(c * f);
          out.samples.insert(out.samples.end(), run, run + static_cast<std::ptrdiff_t>(f));
        }
      }
    } else {
      std::size_t next = 0;
      // An owned first piece lends its storage: a single owned piece is never copied.
      if (pieces.front().owned()) {
        // The sizes and header were read above, so nothing below needs the emptied first piece.
        out.samples = std::move(pieces.front().owned_buffer().samples);
        next = 1;
      }
      out.samples.reserve(total);
      for (; next < pieces.size(); ++next) {
        const std::vector<float>& s = pieces[next].buffer().samples;
        out.samples.insert(out.samples.end(), s.begin(), s.end());
        // Release owned pieces as we go so the peak is the result plus one piece.
        if (pieces[next].owned()) std::vector<float>().swap(pieces[next].owned_buffer().samples);
      }
    }
  } catch (const std::bad_alloc&) {
    return fail(PcmErrorKind::Capacity);
  } catch (const std::length_error&) {
    return fail(PcmErrorKind::Capacity);
  }
  return out;
}

}  // namespace pcm_core
