#include "alsa_common.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "alsa_quiet.hpp"

namespace audio_device_core::alsa {

snd_pcm_format_t to_alsa(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return SND_PCM_FORMAT_S8;
    case SampleFormat::U8: return SND_PCM_FORMAT_U8;
    case SampleFormat::I16: return SND_PCM_FORMAT_S16;
    case SampleFormat::U16: return SND_PCM_FORMAT_U16;
    case SampleFormat::I32: return SND_PCM_FORMAT_S32;
    case SampleFormat::U32: return SND_PCM_FORMAT_U32;
    case SampleFormat::F32: return SND_PCM_FORMAT_FLOAT;
    case SampleFormat::F64: return SND_PCM_FORMAT_FLOAT64;
    case SampleFormat::I64:
    case SampleFormat::U64: return SND_PCM_FORMAT_UNKNOWN;  // ALSA has no 64-bit integers
  }
  return SND_PCM_FORMAT_UNKNOWN;
}

DeviceError alsa_error(const std::string& what, int err) {
  DeviceErrorKind kind = DeviceErrorKind::Backend;
  if (err == -EBUSY || err == -EAGAIN) kind = DeviceErrorKind::Busy;
  if (err == -ENODEV || err == -ENOENT || err == -ENXIO) kind = DeviceErrorKind::NotAvailable;
  if (err == -EINVAL) kind = DeviceErrorKind::Unsupported;
  return {kind, fmt::format("{}: {}", what, snd_strerror(err))};
}

std::expected<PcmHandle, DeviceError> open_pcm(const std::string& name, snd_pcm_stream_t stream) {
  const QuietAlsa quiet;
  snd_pcm_t* pcm = nullptr;
  const int err = snd_pcm_open(&pcm, name.c_str(), stream, SND_PCM_NONBLOCK);
  if (err < 0) return std::unexpected(alsa_error(fmt::format("could not open {}", name), err));
  return PcmHandle(pcm);
}

bool pcm_defined(const char* name) {
  const QuietAlsa quiet;
  snd_config_t* top = nullptr;
  if (snd_config_update_ref(&top) < 0) return false;
  snd_config_t* definition = nullptr;
  const bool found = snd_config_search_definition(top, "pcm", name, &definition) >= 0;
  if (found) snd_config_delete(definition);
  snd_config_unref(top);
  return found;
}

}  // namespace audio_device_core::alsa
