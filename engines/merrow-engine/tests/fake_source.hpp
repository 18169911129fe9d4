// A scripted SourceDecoder and a provider of them, for the source readers and the source
// waveform: a description, then packets (or a decoder error) exactly as listed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "codec-core/decode_error.hpp"
#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/context/source_decoder.hpp"

namespace merrow_engine::test_support {

struct FakePacket {
  std::vector<float> samples;
  std::uint64_t first_frame = 0;
  std::optional<codec_core::DecodeError> error;  // returned instead of this packet
};

inline SourceDescription fake_description(std::uint64_t channels, std::uint32_t rate) {
  SourceDescription info;
  info.channels = channels;
  info.sample_rate = rate;
  info.codec = "pcm_f32le";
  info.kind = codec_core::ContainerKind::Wav;
  return info;
}

// Contiguous packets of `sizes` samples each, sample values counting up from 0.001.
inline std::vector<FakePacket> counted_packets(std::vector<std::size_t> sizes, std::size_t channels) {
  std::vector<FakePacket> out;
  std::uint64_t frame = 0;
  float value = 0.0f;
  for (std::size_t n : sizes) {
    FakePacket p;
    for (std::size_t i = 0; i < n; ++i) p.samples.push_back(value += 0.001f);
    p.first_frame = frame;
    frame += n / channels;
    out.push_back(std::move(p));
  }
  return out;
}

class FakeDecoder final : public SourceDecoder {
 public:
  FakeDecoder(SourceDescription info, std::vector<FakePacket> packets)
      : info_(std::move(info)), packets_(std::move(packets)) {}

  const SourceDescription& info() const noexcept override { return info_; }

  std::expected<std::optional<SourcePacket>, codec_core::DecodeError> next_packet() override {
    ++calls;
    if (on_packet) on_packet(calls);
    if (next_ >= packets_.size()) return std::nullopt;
    const FakePacket& p = packets_[next_++];
    if (p.error) return std::unexpected(*p.error);
    return SourcePacket{p.samples, p.first_frame};
  }

  std::size_t calls = 0;
  std::function<void(std::size_t)> on_packet;  // called on every request, with its number

 private:
  SourceDescription info_;
  std::vector<FakePacket> packets_;
  std::size_t next_ = 0;
};

// Opens every path as the next script of `scripts` (the last one repeats).
class FakeProvider final : public SourceProvider {
 public:
  struct Script {
    SourceDescription info;
    std::vector<FakePacket> packets;
  };
  explicit FakeProvider(std::vector<Script> scripts) : scripts_(std::move(scripts)) {}

  std::expected<std::unique_ptr<SourceDecoder>, EngineError> open_source(
      const std::filesystem::path&, const Engine&) const override {
    const Script& s = scripts_[std::min(opened, scripts_.size() - 1)];
    ++opened;
    return std::make_unique<FakeDecoder>(s.info, s.packets);
  }

  mutable std::size_t opened = 0;

 private:
  std::vector<Script> scripts_;
};

}  // namespace merrow_engine::test_support
