// How the engine opens an audio file for decoding: a provider opens a path into a
// SourceDecoder, which describes the source and yields its packets. The engine installs
// the standard provider over codec-core; tests install fakes.
//
// Threads: a provider is immutable and shared; a decoder is used by one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "codec-core/audio_decode.hpp"
#include "codec-core/decode_error.hpp"
#include "merrow-engine/domain/engine_error.hpp"

namespace merrow_engine {

class Engine;

// Format identity (container kind, codec), channel count, sample rate and the identity
// fields the codec reports.
using SourceDescription = codec_core::SourceInfo;

// A run of interleaved f32 samples starting at `first_frame`. The samples are borrowed from
// the decoder and valid until its next call. A well-behaved decoder yields non-empty,
// whole-frame, contiguous packets; readers check every one of those promises.
using SourcePacket = codec_core::DecodedPacket;

class SourceDecoder {
 public:
  virtual ~SourceDecoder() = default;
  // The opened source's description; fixed for the decoder's life.
  virtual const SourceDescription& info() const noexcept = 0;
  // The next packet, nothing at the end of the stream, or the codec's error.
  virtual std::expected<std::optional<SourcePacket>, codec_core::DecodeError> next_packet() = 0;
};

class SourceProvider {
 public:
  virtual ~SourceProvider() = default;
  // Opens `path` within the engine's decode limits. Errors are engine errors (the standard
  // provider wraps every codec failure as Codec).
  virtual std::expected<std::unique_ptr<SourceDecoder>, EngineError> open_source(
      const std::filesystem::path& path, const Engine& engine) const = 0;
};

}  // namespace merrow_engine
