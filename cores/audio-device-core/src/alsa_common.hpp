// What the ALSA output and capture layers share: format mapping, error values, the open
// PCM handle and configuration lookups.
#pragma once

#include <alsa/asoundlib.h>

#include <expected>
#include <string>
#include <utility>

#include "audio-device-core/device_layer.hpp"

namespace audio_device_core::alsa {

snd_pcm_format_t to_alsa(SampleFormat format);

// The error kind follows the errno the call failed with.
DeviceError alsa_error(const std::string& what, int err);

// An open PCM, closed on scope exit.
class PcmHandle {
 public:
  PcmHandle() = default;
  explicit PcmHandle(snd_pcm_t* pcm) : pcm_(pcm) {}
  PcmHandle(PcmHandle&& other) noexcept : pcm_(std::exchange(other.pcm_, nullptr)) {}
  PcmHandle& operator=(PcmHandle&&) = delete;
  ~PcmHandle() {
    if (pcm_ != nullptr) snd_pcm_close(pcm_);
  }
  snd_pcm_t* get() const noexcept { return pcm_; }

 private:
  snd_pcm_t* pcm_ = nullptr;
};

// Non-blocking: a device another client holds fails with EBUSY instead of waiting.
std::expected<PcmHandle, DeviceError> open_pcm(const std::string& name, snd_pcm_stream_t stream);

struct HwParams {
  HwParams() { snd_pcm_hw_params_malloc(&p); }
  ~HwParams() { snd_pcm_hw_params_free(p); }
  HwParams(const HwParams&) = delete;
  HwParams& operator=(const HwParams&) = delete;
  snd_pcm_hw_params_t* p = nullptr;
};

// Whether the ALSA configuration defines a PCM of this name.
bool pcm_defined(const char* name);

}  // namespace audio_device_core::alsa
