// What the ALSA output and capture layers share: format mapping, error values, the open
// PCM handle, the steps of a stream's set-up and configuration lookups.
#pragma once

#include <alsa/asoundlib.h>

#include <expected>
#include <optional>
#include <span>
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

enum class Direction { Playback, Capture };

// The first of `preferred` the device offers, if any.
std::optional<SampleFormat> first_offered_format(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw,
                                                 std::span<const SampleFormat> preferred);

// A stream's first set-up step: the device's whole parameter space, interleaved access.
std::expected<void, DeviceError> begin_stream_params(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw);

// The layer's default buffer: about 100 ms in four periods, as near as the device allows.
void set_default_buffer(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, std::uint32_t rate);

// The buffer of a device no sound card's interrupt drives directly (a sound server's
// plug-in, dmix, a file): its consumer is another process's thread and our writer runs at
// normal priority, so either may be late by far more than the 10 ms a card's period allows.
// Periods of about kServerPeriodMillis (never shorter than `min_period` frames), and
// kServerPeriods of them in the buffer, as near as the device allows.
inline constexpr std::uint32_t kServerPeriodMillis = 40;
inline constexpr std::uint32_t kServerPeriods = 10;
void set_server_buffer(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, std::uint32_t rate,
                       snd_pcm_uframes_t min_period);

// The period and buffer a stream runs with, in frames.
struct StreamFrames {
  snd_pcm_uframes_t period = 0;
  snd_pcm_uframes_t buffer = 0;
};

// A stream's last set-up step: applies the hardware parameters, sets the software ones
// (wake whenever a period fits; playback starts once its buffer is full) and prepares the
// PCM. Yields the period and buffer the device chose.
std::expected<StreamFrames, DeviceError> finish_stream_params(snd_pcm_t* pcm,
                                                                   snd_pcm_hw_params_t* hw,
                                                                   Direction direction);

// Whether the ALSA configuration defines a PCM of this name.
bool pcm_defined(const char* name);

}  // namespace audio_device_core::alsa
