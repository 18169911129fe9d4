/*
 * Offers ALSA playback PCMs through the AudioHost, OutputDevice and OutputStream interfaces. The
 * host finds PCM names; a device holds only such a name and opens the PCM afresh for a
 * configuration query or a stream build, and the handle closes on return unless a stream takes it
 * over. Queries and builds narrow a hardware parameter space step by step, format first, then
 * channels, rate and buffering, so a later answer holds for the earlier choices. A built stream
 * gives the PCM and the callbacks to a StreamLoop, whose own thread runs them after play().
 */
#include "audio-device-core/alsa_host.hpp"

#include <alsa/asoundlib.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <vector>

#include "alsa_common.hpp"
#include "alsa_quiet.hpp"
#include "alsa_stream_loop.hpp"
#include "audio-device-core/device_selection.hpp"

namespace audio_device_core {
namespace {

// Fixes the direction to playback, so the limits read from the handle are those of the output
// side.
std::expected<alsa::PcmHandle, DeviceError> open_pcm(const std::string& name) {
  return alsa::open_pcm(name, SND_PCM_STREAM_PLAYBACK);
}

// Bounds the channel loop of supported_output_configs, which runs a full round of rate probes per
// format and channel count; a PCM may report a maximum far beyond what is useful to list.
constexpr std::uint32_t kMaxListedChannels = 32;
// Kept in ascending order, so the single-rate entries built from it come out ascending too.
constexpr std::uint32_t kCommonRates[] = {8000,  11025, 16000,  22050,  32000,  44100, 48000,
                                          88200, 96000, 176400, 192000, 352800, 384000};

// The formats a default configuration prefers, best first.
constexpr SampleFormat kPreferredFormats[] = {
    SampleFormat::F32, SampleFormat::I32, SampleFormat::I16, SampleFormat::F64,
    SampleFormat::U32, SampleFormat::U16, SampleFormat::I8,  SampleFormat::U8};

// Saturates instead of wrapping: a plain cast would turn a limit of 4294967296 frames into 0.
std::uint32_t to_u32(snd_pcm_uframes_t v) {
  return static_cast<std::uint32_t>(
      std::min<snd_pcm_uframes_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

// Reads the limits that remain in `hw`, so the answer depends on what the caller has already fixed
// there. If either end cannot be read there is no range at all, rather than half of one.
std::optional<BufferRange> period_range(const snd_pcm_hw_params_t* hw) {
  snd_pcm_uframes_t lo = 0;
  snd_pcm_uframes_t hi = 0;
  int dir = 0;
  if (snd_pcm_hw_params_get_period_size_min(hw, &lo, &dir) < 0) return std::nullopt;
  if (snd_pcm_hw_params_get_period_size_max(hw, &hi, &dir) < 0) return std::nullopt;
  return BufferRange{to_u32(lo), to_u32(hi)};
}

// An output stream: the PCM on its callback thread.
class AlsaStream final : public OutputStream {
 public:
  AlsaStream(alsa::PcmHandle pcm, const alsa::StreamShape& shape, DataCallback data,
             ErrorCallback error)
      : loop_(std::move(pcm), shape, std::move(data), std::move(error)) {}

  // Must succeed before play(): it creates the stop eventfd and collects the poll descriptors the
  // loop waits on.
  std::expected<void, DeviceError> init() { return loop_.init(); }
  // A repeated call reports success and starts nothing, even if the loop has meanwhile ended on an
  // error, because its thread object is still joinable.
  std::expected<void, DeviceError> play() override { return loop_.start(); }
  // This is one period, the amount a data callback fills, while device_buffer_frames() reports the
  // whole ring of periods.
  std::uint32_t buffer_frames() const noexcept override { return to_u32(loop_.period()); }
  std::uint32_t device_buffer_frames() const noexcept override { return to_u32(loop_.buffer()); }
  std::uint64_t xrun_count() const noexcept override { return loop_.xrun_count(); }

 private:
  // Owns the PCM and the callback thread. Its destructor signals the thread and joins it before
  // the PCM closes, so the stream must not be destroyed from inside its own callbacks.
  alsa::StreamLoop loop_;
};

// Holds no open PCM between calls. Queries therefore need the device to be free at that moment and
// fail with an error value when another client holds it exclusively.
class AlsaDevice final : public OutputDevice {
 public:
  explicit AlsaDevice(std::string name) : name_(std::move(name)) {}

  std::expected<std::string, DeviceError> name() const override { return name_; }

  std::expected<OutputFormat, DeviceError> default_output_config() const override {
    auto pcm = open_pcm(name_);
    if (!pcm) return std::unexpected(pcm.error());
    // The probes below may fail as a normal answer, so alsa-lib's messages are muted until return.
    const QuietAlsa quiet;
    alsa::HwParams hw;
    int err = snd_pcm_hw_params_any(pcm->get(), hw.p);
    if (err < 0)
      return std::unexpected(alsa::alsa_error("could not read the hardware parameters", err));
    const auto preferred = alsa::first_offered_format(pcm->get(), hw.p, kPreferredFormats);
    if (!preferred) {
      return std::unexpected(DeviceError{DeviceErrorKind::Unsupported,
                                         fmt::format("{} offers no usable sample format", name_)});
    }
    OutputFormat format;
    format.sample_format = *preferred;
    // Narrows the space to the chosen format, so the channel and rate tests below answer for that
    // format and not for the device in general.
    snd_pcm_hw_params_set_format(pcm->get(), hw.p, alsa::to_alsa(format.sample_format));
    unsigned channels = 2;
    // Stereo if the device takes it, otherwise its smallest count: a device with 4 to 8 channels
    // yields 4. If even the minimum cannot be read, one channel is assumed.
    if (snd_pcm_hw_params_test_channels(pcm->get(), hw.p, 2) != 0) {
      if (snd_pcm_hw_params_get_channels_min(hw.p, &channels) < 0) channels = 1;
    }
    snd_pcm_hw_params_set_channels(pcm->get(), hw.p, channels);
    format.channels = static_cast<std::uint16_t>(std::clamp<unsigned>(channels, 1, 65535));
    unsigned rate = 48000;
    // The order is 48000, then 44100, then whatever lies nearest to 48000. A device that takes
    // only 96000 fails both tests and gets 96000 through `rate`, which the call overwrites with
    // its choice.
    if (snd_pcm_hw_params_test_rate(pcm->get(), hw.p, 48000, 0) != 0 &&
        snd_pcm_hw_params_test_rate(pcm->get(), hw.p, 44100, 0) == 0) {
      rate = 44100;
    } else if (snd_pcm_hw_params_test_rate(pcm->get(), hw.p, 48000, 0) != 0) {
      int dir = 0;
      err = snd_pcm_hw_params_set_rate_near(pcm->get(), hw.p, &rate, &dir);
      if (err < 0) return std::unexpected(alsa::alsa_error("could not choose a sample rate", err));
    }
    // Fixed before period_range() reads the space, since the period limits in frames can change
    // with the rate.
    snd_pcm_hw_params_set_rate(pcm->get(), hw.p, rate, 0);
    format.sample_rate = rate;
    format.buffer_range = period_range(hw.p);
    return format;
  }

  std::expected<std::vector<OutputFormatRange>, DeviceError> supported_output_configs()
      const override {
    auto pcm = open_pcm(name_);
    if (!pcm) return std::unexpected(pcm.error());
    const QuietAlsa quiet;
    alsa::HwParams any;
    const int err = snd_pcm_hw_params_any(pcm->get(), any.p);
    if (err < 0)
      return std::unexpected(alsa::alsa_error("could not read the hardware parameters", err));
    unsigned cmin = 1;
    unsigned cmax = 1;
    snd_pcm_hw_params_get_channels_min(any.p, &cmin);
    snd_pcm_hw_params_get_channels_max(any.p, &cmax);
    cmin = std::max(cmin, 1u);
    // Caps the list without emptying it: 1 to 10000 channels becomes 1 to 32, while a device that
    // starts at 64 is still listed with 64.
    cmax = std::min(cmax, std::max(cmin, kMaxListedChannels));
    std::vector<OutputFormatRange> ranges;
    alsa::HwParams hw;
    for (SampleFormat f : kAllSampleFormats) {
      const snd_pcm_format_t af = alsa::to_alsa(f);
      if (af == SND_PCM_FORMAT_UNKNOWN || snd_pcm_hw_params_test_format(pcm->get(), any.p, af) != 0) {
        continue;
      }
      for (unsigned c = cmin; c <= cmax; ++c) {
        // Setting a value narrows the space for good, so each combination starts again from the
        // untouched copy in `any`.
        snd_pcm_hw_params_copy(hw.p, any.p);
        // The format does not depend on `c`, so a refusal ends this format; a refused channel
        // count below only skips to the next one.
        if (snd_pcm_hw_params_set_format(pcm->get(), hw.p, af) < 0) break;
        if (snd_pcm_hw_params_set_channels(pcm->get(), hw.p, c) < 0) continue;
        unsigned rmin = 0;
        unsigned rmax = 0;
        int dir = 0;
        if (snd_pcm_hw_params_get_rate_min(hw.p, &rmin, &dir) < 0) continue;
        if (snd_pcm_hw_params_get_rate_max(hw.p, &rmax, &dir) < 0) continue;
        const auto periods = period_range(hw.p);
        const auto channels = static_cast<std::uint16_t>(c);
        // Hardware often takes a few discrete rates within [min, max]: then list each one
        // alone, so that a range never claims a rate the device refuses.
        std::vector<std::uint32_t> rates;
        bool gaps = false;
        for (std::uint32_t r : kCommonRates) {
          if (r < rmin || r > rmax) continue;
          if (snd_pcm_hw_params_test_rate(pcm->get(), hw.p, r, 0) == 0) {
            rates.push_back(r);
          } else {
            gaps = true;
          }
        }
        // Without a refusal the whole span is one entry. With rmin 44100, rmax 96000 and 88200
        // refused, the entries are 44100, 48000 and 96000, each with equal ends.
        if (!gaps) {
          ranges.push_back({f, channels, rmin, rmax, periods});
        } else {
          for (std::uint32_t r : rates) ranges.push_back({f, channels, r, r, periods});
        }
      }
    }
    return ranges;
  }

  std::expected<std::unique_ptr<OutputStream>, DeviceError> build_output_stream(
      const StreamConfig& config, SampleFormat format, DataCallback data,
      ErrorCallback error) override {
    // Checked before opening, so a format ALSA cannot express fails without touching the device.
    const snd_pcm_format_t af = alsa::to_alsa(format);
    if (af == SND_PCM_FORMAT_UNKNOWN) {
      return std::unexpected(DeviceError{
          DeviceErrorKind::Unsupported,
          fmt::format("sample format {} is not supported by ALSA", sample_format_name(format))});
    }
    auto pcm = open_pcm(name_);
    if (!pcm) return std::unexpected(pcm.error());
    const QuietAlsa quiet;
    snd_pcm_t* p = pcm->get();
    alsa::HwParams hw;
    auto fail = [](const char* what, int err) {
      return std::unexpected(alsa::alsa_error(what, err));
    };
    if (auto begun = alsa::begin_stream_params(p, hw.p); !begun) return std::unexpected(begun.error());
    int err = 0;
    if ((err = snd_pcm_hw_params_set_format(p, hw.p, af)) < 0) {
      return std::unexpected(alsa::alsa_error(
          fmt::format("sample format {} is not supported", sample_format_name(format)), err));
    }
    if ((err = snd_pcm_hw_params_set_channels(p, hw.p, config.channels)) < 0) {
      return std::unexpected(
          alsa::alsa_error(fmt::format("{} channels are not supported", config.channels), err));
    }
    // Asks for the exact rate; a device that cannot run at it makes the build fail instead of
    // playing at a nearby rate.
    if ((err = snd_pcm_hw_params_set_rate(p, hw.p, config.sample_rate, 0)) < 0) {
      return std::unexpected(alsa::alsa_error(
          fmt::format("sample rate {} Hz is not supported", config.sample_rate), err));
    }
    if (!is_hardware_pcm(name_)) {
      // A fixed size is the render's chunk here; the device gets the deep buffer it needs.
      alsa::set_server_buffer(p, hw.p, config.sample_rate,
                              config.buffer_size.fixed_frames.value_or(0));
    } else if (config.buffer_size.fixed_frames) {
      // On a hardware PCM the period must match the request exactly, while the buffer of two
      // periods may be rounded: 256 frames asks for a buffer near 512.
      const snd_pcm_uframes_t period = *config.buffer_size.fixed_frames;
      if ((err = snd_pcm_hw_params_set_period_size(p, hw.p, period, 0)) < 0) {
        return std::unexpected(alsa::alsa_error(
            fmt::format("buffer size of {} frames is not supported", period), err));
      }
      snd_pcm_uframes_t buffer = period * 2;
      if ((err = snd_pcm_hw_params_set_buffer_size_near(p, hw.p, &buffer)) < 0) {
        return fail("could not set the device buffer", err);
      }
    } else {
      alsa::set_default_buffer(p, hw.p, config.sample_rate);
    }
    const auto frames = alsa::finish_stream_params(p, hw.p, alsa::Direction::Playback);
    if (!frames) return std::unexpected(frames.error());

    // Takes the period the device really chose, not the requested one, because StreamLoop sizes
    // its sample memory by it: 512 frames of two-channel F32 need 4096 bytes.
    const alsa::StreamShape shape{format, config.channels, config.sample_rate, frames->period,
                                  frames->buffer};
    // From here the stream owns the PCM, so an init() failure closes it when `stream` is
    // destroyed.
    auto stream = std::make_unique<AlsaStream>(std::move(*pcm), shape, std::move(data),
                                               std::move(error));
    if (auto ok = stream->init(); !ok) return std::unexpected(ok.error());
    return stream;
  }

 private:
  std::string name_;
};

class AlsaHost final : public AudioHost {
 public:
  std::unique_ptr<OutputDevice> default_output_device() override {
    // A null result means the configuration has no "default" PCM; the device itself is not opened
    // to find out.
    if (!alsa::pcm_defined("default")) return nullptr;
    return std::make_unique<AlsaDevice>("default");
  }

  std::expected<std::vector<std::unique_ptr<OutputDevice>>, DeviceError> output_devices() override {
    const QuietAlsa quiet;
    std::vector<std::string> names;
    // Added first so that it heads the list; the duplicate check below then drops a hint of the
    // same name.
    if (alsa::pcm_defined("default")) names.emplace_back("default");
    void** hints = nullptr;
    // Card -1 asks for the hints of all cards and of PCMs tied to none.
    const int err = snd_device_name_hint(-1, "pcm", &hints);
    if (err < 0) return std::unexpected(alsa::alsa_error("could not list the PCM devices", err));
    for (void** hint = hints; *hint != nullptr; ++hint) {
      char* name = snd_device_name_get_hint(*hint, "NAME");
      char* io = snd_device_name_get_hint(*hint, "IOID");
      // A hint without an IOID works in both directions, so it counts as an output as well.
      const bool output = io == nullptr || std::string_view(io) == "Output";
      if (name != nullptr && output && std::find(names.begin(), names.end(), name) == names.end()) {
        names.emplace_back(name);
      }
      // The hint strings are allocated for the caller, and free() accepts the null ones.
      std::free(name);
      std::free(io);
    }
    snd_device_name_free_hint(hints);
    std::vector<std::unique_ptr<OutputDevice>> devices;
    devices.reserve(names.size());
    // Names are not opened here, so a listed device can still fail when it is queried or built.
    for (auto& n : names) devices.push_back(std::make_unique<AlsaDevice>(std::move(n)));
    return devices;
  }
};

}  // namespace

std::shared_ptr<AudioHost> alsa_host() { return std::make_shared<AlsaHost>(); }

}  // namespace audio_device_core
