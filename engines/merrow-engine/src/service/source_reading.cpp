/*
 * Drains a packet decoder and either collects its samples, counts its frames or feeds them to
 * waveform levels. The readers share read_packets, which checks the format, polls for
 * cancellation, validates each packet and finds the end of the stream; a reader supplies only what
 * to do with an accepted packet. A read consumes the decoder, so a second pass needs a freshly
 * opened one. Samples stay in the order in which the decoder delivers them.
 */
#include "merrow-engine/service/source_reading.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <span>
#include <utility>

#include "pcm-core/large_buffer.hpp"
#include "pcm-core/numeric.hpp"

namespace merrow_engine {

namespace {

// Accepts mono or stereo and a rate within the inclusive limits. The count it returns is never
// zero, which the division and remainder in read_packets depend on.
std::expected<std::size_t, EngineError> checked_channels(const SourceDescription& info) {
  const bool layout_ok = info.channels == 1 || info.channels == 2;
  const bool rate_ok = info.sample_rate >= kSourceMinRate && info.sample_rate <= kSourceMaxRate;
  if (!layout_ok || !rate_ok) {
    return std::unexpected(EngineError::invalid_input(std::string(kSourceFormatText)));
  }
  return static_cast<std::size_t>(info.channels);
}

// True for an empty span, which is why read_packets tests for empty packets separately. One NaN or
// infinity is enough to refuse the packet.
bool all_finite(std::span<const float> samples) noexcept {
  return std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); });
}

// The loop the three readers share: checks the source, then hands every checked packet to
// `take` (which may refuse it) and returns the frame count at the end of the stream.
template <class Take>
std::expected<std::uint64_t, EngineError> read_packets(SourceDecoder& decoder,
                                                       const sync_core::CancelToken& cancel,
                                                       Take&& take) {
  auto channels = checked_channels(decoder.info());
  if (!channels) return std::unexpected(channels.error());
  // Frames accepted so far, and therefore also the position at which the next packet must start.
  std::uint64_t frames = 0;
  for (;;) {
    if (sync_core::is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
    auto next = decoder.next_packet();
    if (!next) return std::unexpected(EngineError::from(std::move(next.error())));
    // An empty optional marks the normal end of the stream, while a decoder failure arrives as the
    // error handled above.
    if (!next->has_value()) break;
    const SourcePacket& packet = **next;
    // Packets must follow one another without gap or overlap and hold whole frames. In stereo,
    // after 1000 frames, a packet of 512 samples must start at frame 1000 and moves the count to
    // 1256; one of 513 samples is refused.
    if (packet.first_frame != frames || packet.samples.empty() ||
        packet.samples.size() % *channels != 0 || !all_finite(packet.samples)) {
      return std::unexpected(EngineError::invalid_input(std::string(kSourcePacketText)));
    }
    // The new total is worked out before `take` runs, so a packet that would overflow the count
    // never reaches the reader.
    const auto grown = pcm_core::checked_add<std::uint64_t>(frames, packet.samples.size() / *channels);
    if (!grown) return std::unexpected(EngineError::invalid_input(std::string(kSourceFrameOverflowText)));
    if (auto taken = take(packet.samples); !taken) return std::unexpected(taken.error());
    frames = *grown;
  }
  // A stream that ends without a frame is an error, so a successful read reports at least one.
  if (frames == 0) return std::unexpected(EngineError::invalid_input(std::string(kSourceNoFramesText)));
  return frames;
}

SourceFrames frames_of(const SourceDescription& info, std::uint64_t frames) {
  return SourceFrames{info.kind, info.codec, frames};
}

}  // namespace

std::expected<DecodedSource, EngineError> decode_source_pcm(SourceDecoder& decoder,
                                                            std::uint64_t byte_limit,
                                                            const sync_core::CancelToken& cancel) {
  // The limit is in bytes and a stored float takes four, so a limit of 1000 bytes allows 250
  // samples, counted over all channels.
  const std::uint64_t limit_samples = byte_limit / 4;
  std::vector<float> samples;
  // A declared length lets the buffer be reserved once instead of doubling through a long
  // take (a quarter of a 10-minute import went into copies). It is only a hint: a stream
  // that runs longer still grows below, and the limit still holds.
  if (const auto declared = decoder.info().declared_frames; declared && *declared > 0) {
    // Capping the hint at the limit keeps an overstated length from reserving more than the caller
    // allows, and the saturating product cannot wrap to a small number.
    const std::uint64_t hinted = std::min(
        pcm_core::saturating_mul<std::uint64_t>(*declared, decoder.info().channels), limit_samples);
    try {
      samples.reserve(static_cast<std::size_t>(hinted));
      pcm_core::advise_large_buffer(samples.data(), samples.capacity() * sizeof(float));
    } catch (const std::exception&) {
      return std::unexpected(EngineError::import_allocation(hinted));
    }
  }
  auto collect = [&](std::span<const float> packet) -> std::expected<void, EngineError> {
    const std::uint64_t needed = static_cast<std::uint64_t>(samples.size()) + packet.size();
    // Checked before any growth, and a total exactly at the limit is accepted. The size for the
    // error is computed in 128 bits so that multiplying by four cannot overflow.
    if (needed > limit_samples) {
      return std::unexpected(EngineError::import_limit(static_cast<pcm_core::u128>(needed) * 4u, byte_limit));
    }
    if (needed > samples.capacity()) {
      // Capacity doubles, or goes straight to what is needed if that is more, and never passes the
      // limit. From 1000 samples, a need of 1100 reserves 2000, a need of 2500 reserves 2500, and
      // with a limit of 1500 the need of 1100 reserves 1500.
      const std::uint64_t doubled = pcm_core::saturating_mul<std::uint64_t>(samples.capacity(), 2);
      const std::uint64_t wanted = std::min(std::max(doubled, needed), limit_samples);
      try {
        samples.reserve(static_cast<std::size_t>(wanted));
        pcm_core::advise_large_buffer(samples.data(), samples.capacity() * sizeof(float));
      } catch (const std::exception&) {
        return std::unexpected(EngineError::import_allocation(wanted));
      }
    }
    // The capacity is already sufficient at this point, so the insert neither reallocates nor
    // throws outside the guarded reserve.
    samples.insert(samples.end(), packet.begin(), packet.end());
    return {};
  };
  auto frames = read_packets(decoder, cancel, collect);
  if (!frames) return std::unexpected(frames.error());

  const SourceDescription& info = decoder.info();
  DecodedSource out{info, {}};
  // checked_channels has let only one or two channels through, so anything that is not mono is
  // stereo.
  out.audio.layout = info.channels == 1 ? pcm_core::ChannelLayout::mono() : pcm_core::ChannelLayout::stereo();
  out.audio.sample_rate = info.sample_rate;
  out.audio.samples = std::move(samples);
  return out;
}

// Reads the whole stream with full packet validation but keeps no samples, so the count is the
// real one and not the declared one.
std::expected<SourceFrames, EngineError> count_source_frames(SourceDecoder& decoder,
                                                             const sync_core::CancelToken& cancel) {
  auto frames = read_packets(decoder, cancel, [](std::span<const float>) -> std::expected<void, EngineError> {
    return {};
  });
  if (!frames) return std::unexpected(frames.error());
  return frames_of(decoder.info(), *frames);
}

// Feeds packets as they arrive, so the take is never held in memory as a whole. If the read fails,
// `levels` already contains the earlier packets and should be discarded.
std::expected<SourceFrames, EngineError> feed_source_levels(SourceDecoder& decoder,
                                                            const sync_core::CancelToken& cancel,
                                                            pcm_core::WaveformLevels& levels) {
  auto frames = read_packets(decoder, cancel, [&](std::span<const float> packet) -> std::expected<void, EngineError> {
    pcm_core::waveform_levels_push(levels, packet);
    return {};
  });
  if (!frames) return std::unexpected(frames.error());
  return frames_of(decoder.info(), *frames);
}

}  // namespace merrow_engine
