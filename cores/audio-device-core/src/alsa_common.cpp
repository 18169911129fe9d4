/*
 * Helpers for opening an ALSA PCM and negotiating its parameters, for playback and capture alike.
 * A handle comes from open_pcm; begin_stream_params then fills the hardware parameter space, the
 * caller narrows it, one of the two buffer functions adds sizes, and finish_stream_params applies
 * the result and leaves the device prepared. Begin must come first because it resets the space,
 * and finish last because it commits it. Failures carry ALSA's negative error codes through
 * alsa_error into a DeviceError.
 */
#include "alsa_common.hpp"

#include <fmt/format.h>

#include <algorithm>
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
  // Reached only by a value outside the enumerators.
  return SND_PCM_FORMAT_UNKNOWN;
}

// Expects the negative code as ALSA returns it; a positive errno would match none of the cases and
// stay Backend.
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
  // Non-blocking mode makes a busy device fail at once instead of waiting, and it stays in force
  // for later reads and writes on the handle.
  const int err = snd_pcm_open(&pcm, name.c_str(), stream, SND_PCM_NONBLOCK);
  if (err < 0) return std::unexpected(alsa_error(fmt::format("could not open {}", name), err));
  return PcmHandle(pcm);
}

// Testing leaves `hw` unchanged, so the order of `preferred` alone decides; the caller still has
// to set the format returned.
std::optional<SampleFormat> first_offered_format(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw,
                                                 std::span<const SampleFormat> preferred) {
  for (SampleFormat f : preferred) {
    if (snd_pcm_hw_params_test_format(pcm, hw, to_alsa(f)) == 0) return f;
  }
  return std::nullopt;
}

std::expected<void, DeviceError> begin_stream_params(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw) {
  int err = snd_pcm_hw_params_any(pcm, hw);
  if (err < 0) return std::unexpected(alsa_error("could not read the hardware parameters", err));
  if ((err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
    return std::unexpected(alsa_error("interleaved access is not supported", err));
  }
  return {};
}

// Asks for a tenth of a second in four periods: at 48000 Hz, 4800 frames and periods of 1200.
void set_default_buffer(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, std::uint32_t rate) {
  snd_pcm_uframes_t buffer = std::max<snd_pcm_uframes_t>(rate / 10, 64);
  snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
  // ALSA has written the size it granted back into `buffer`, so the period follows that rather
  // than the request.
  snd_pcm_uframes_t period = buffer / 4;
  int dir = 0;
  snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir);
}

// Works the other way round from set_default_buffer: the period is settled first, as the largest
// of the three floors, and the buffer is a multiple of the period granted.
void set_server_buffer(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, std::uint32_t rate,
                       snd_pcm_uframes_t min_period) {
  snd_pcm_uframes_t period =
      std::max<snd_pcm_uframes_t>({static_cast<snd_pcm_uframes_t>(rate) * kServerPeriodMillis / 1000,
                                   min_period, 64});
  int dir = 0;
  snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir);
  snd_pcm_uframes_t buffer = period * kServerPeriods;
  snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
}

std::expected<StreamFrames, DeviceError> finish_stream_params(snd_pcm_t* pcm,
                                                                   snd_pcm_hw_params_t* hw,
                                                                   Direction direction) {
  auto fail = [](const char* what, int err) { return std::unexpected(alsa_error(what, err)); };
  int err = snd_pcm_hw_params(pcm, hw);
  if (err < 0) return fail("could not apply the hardware parameters", err);
  snd_pcm_uframes_t period = 0;
  snd_pcm_uframes_t buffer = 0;
  snd_pcm_get_params(pcm, &buffer, &period);
  // Catches sizes left at zero and keeps the modulo below from dividing by zero.
  if (period == 0) return fail("the device reports no period size", -EINVAL);

  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  if ((err = snd_pcm_sw_params_current(pcm, sw)) < 0) {
    return fail("could not read the software parameters", err);
  }
  if (direction == Direction::Playback) {
    // Playback starts by itself once this many frames are queued, rounded down to whole periods: a
    // buffer of 1000 with periods of 300 starts at 900.
    snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer - buffer % period);
  }
  // A poll wakes only when at least one full period can be transferred.
  snd_pcm_sw_params_set_avail_min(pcm, sw, period);
  if ((err = snd_pcm_sw_params(pcm, sw)) < 0) return fail("could not apply the software parameters", err);
  if ((err = snd_pcm_prepare(pcm)) < 0) return fail("could not prepare the device", err);
  return StreamFrames{period, buffer};
}

// Looks the name up in ALSA's configuration without opening a device; an unloadable configuration
// counts as not defined.
bool pcm_defined(const char* name) {
  const QuietAlsa quiet;
  snd_config_t* top = nullptr;
  if (snd_config_update_ref(&top) < 0) return false;
  snd_config_t* definition = nullptr;
  const bool found = snd_config_search_definition(top, "pcm", name, &definition) >= 0;
  // The search hands back an expanded copy that the caller owns, separate from the reference held
  // on `top`.
  if (found) snd_config_delete(definition);
  snd_config_unref(top);
  return found;
}

}  // namespace audio_device_core::alsa
