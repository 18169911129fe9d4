/*
 * Captures audio from the "default" ALSA PCM through the InputHost, InputDevice and InputStream
 * interfaces. The device stores a name and opens the PCM separately for the configuration query
 * and for the build, so the device can change or become busy between the two. A build fixes
 * format, channels and rate exactly, lets the device settle the buffering, then moves the PCM into
 * a StreamLoop. That loop delivers captured blocks on its own thread once play() has been called.
 */
#include <alsa/asoundlib.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "alsa_common.hpp"
#include "alsa_quiet.hpp"
#include "alsa_stream_loop.hpp"
#include "audio-device-core/input_device.hpp"

namespace audio_device_core {
namespace {

// The formats a capture stream prefers, best first: the three the recorder reads.
constexpr SampleFormat kPreferredInputFormats[] = {SampleFormat::I16, SampleFormat::F32,
                                                   SampleFormat::U16, SampleFormat::I32,
                                                   SampleFormat::U8,  SampleFormat::I8};

// An input stream: the PCM on its capture thread.
class AlsaInputStream final : public InputStream {
 public:
  AlsaInputStream(alsa::PcmHandle pcm, const alsa::StreamShape& shape, InputDataCallback data,
                  ErrorCallback error)
      : loop_(std::move(pcm), shape, std::move(data), std::move(error)) {}

  // Has to succeed before play(), as the loop's thread polls the descriptors gathered here.
  std::expected<void, DeviceError> init() { return loop_.init(); }
  // Starts the PCM itself before the thread, as capture does not begin on its own the way playback
  // does when its buffer fills.
  std::expected<void, DeviceError> play() override { return loop_.start(); }

 private:
  // Destroying it stops and joins the capture thread, then closes the PCM, so the stream must not
  // be destroyed from its own callbacks.
  alsa::StreamLoop loop_;
};

class AlsaInputDevice final : public InputDevice {
 public:
  explicit AlsaInputDevice(std::string name) : name_(std::move(name)) {}

  std::expected<std::string, DeviceError> name() const override { return name_; }

  // Tries choices on a temporary handle and reports the result; nothing stays configured, so
  // build_input_stream() sets it all again.
  std::expected<InputFormat, DeviceError> default_input_config() const override {
    auto pcm = alsa::open_pcm(name_, SND_PCM_STREAM_CAPTURE);
    if (!pcm) return std::unexpected(pcm.error());
    const QuietAlsa quiet;
    alsa::HwParams hw;
    int err = snd_pcm_hw_params_any(pcm->get(), hw.p);
    if (err < 0) return std::unexpected(alsa::alsa_error("could not read the hardware parameters", err));
    const auto preferred = alsa::first_offered_format(pcm->get(), hw.p, kPreferredInputFormats);
    if (!preferred) {
      return std::unexpected(DeviceError{DeviceErrorKind::Unsupported,
                                         fmt::format("{} offers no usable sample format", name_)});
    }
    InputFormat format;
    format.sample_format = *preferred;
    snd_pcm_hw_params_set_format(pcm->get(), hw.p, alsa::to_alsa(format.sample_format));
    unsigned channels = 1;
    // Mono is preferred. When it passes, the second call is skipped and `channels` stays 1;
    // otherwise that call stores the device's minimum, such as 2 for a stereo-only input. The
    // fallback of 2 applies only when the minimum cannot be read.
    if (snd_pcm_hw_params_test_channels(pcm->get(), hw.p, 1) != 0 &&
        snd_pcm_hw_params_get_channels_min(hw.p, &channels) < 0) {
      channels = 2;
    }
    snd_pcm_hw_params_set_channels(pcm->get(), hw.p, channels);
    format.channels = static_cast<std::uint16_t>(std::clamp<unsigned>(channels, 1, 65535));
    unsigned rate = 48000;
    if (snd_pcm_hw_params_test_rate(pcm->get(), hw.p, 48000, 0) != 0) {
      rate = 44100;
      if (snd_pcm_hw_params_test_rate(pcm->get(), hw.p, 44100, 0) != 0) {
        int dir = 0;
        // Back to 48000 because `rate` is both the target and the result of the next call: a
        // device limited to 16000 turns it into 16000.
        rate = 48000;
        err = snd_pcm_hw_params_set_rate_near(pcm->get(), hw.p, &rate, &dir);
        if (err < 0) return std::unexpected(alsa::alsa_error("could not choose a sample rate", err));
      }
    }
    format.sample_rate = rate;
    return format;
  }

  std::expected<std::unique_ptr<InputStream>, DeviceError> build_input_stream(
      const InputFormat& format, InputDataCallback data, ErrorCallback error) override {
    const snd_pcm_format_t af = alsa::to_alsa(format.sample_format);
    if (af == SND_PCM_FORMAT_UNKNOWN) {
      return std::unexpected(DeviceError{
          DeviceErrorKind::Unsupported,
          fmt::format("sample format {} is not supported by ALSA",
                      sample_format_name(format.sample_format))});
    }
    auto pcm = alsa::open_pcm(name_, SND_PCM_STREAM_CAPTURE);
    if (!pcm) return std::unexpected(pcm.error());
    // Declared after the handle, so it is destroyed first and the muting ends before an early
    // return closes the PCM.
    const QuietAlsa quiet;
    snd_pcm_t* p = pcm->get();
    alsa::HwParams hw;
    auto fail = [](const char* what, int err) { return std::unexpected(alsa::alsa_error(what, err)); };
    if (auto begun = alsa::begin_stream_params(p, hw.p); !begun) return std::unexpected(begun.error());
    int err = 0;
    if ((err = snd_pcm_hw_params_set_format(p, hw.p, af)) < 0) {
      return fail("the sample format is not supported", err);
    }
    if ((err = snd_pcm_hw_params_set_channels(p, hw.p, format.channels)) < 0) {
      return fail("the channel count is not supported", err);
    }
    // No rounding to a near rate, so the samples delivered really have the rate the caller was
    // promised.
    if ((err = snd_pcm_hw_params_set_rate(p, hw.p, format.sample_rate, 0)) < 0) {
      return fail("the sample rate is not supported", err);
    }
    // The caller has no say in the buffering. At 48000 Hz the aim is about 4800 frames in periods
    // of 1200, so a callback comes roughly every 25 ms.
    alsa::set_default_buffer(p, hw.p, format.sample_rate);
    const auto frames = alsa::finish_stream_params(p, hw.p, alsa::Direction::Capture);
    if (!frames) return std::unexpected(frames.error());
    // Period and buffer are the device's final values; the loop sizes its read memory by the
    // period.
    const alsa::StreamShape shape{format.sample_format, format.channels, format.sample_rate,
                                  frames->period, frames->buffer};
    auto stream = std::make_unique<AlsaInputStream>(std::move(*pcm), shape, std::move(data),
                                                    std::move(error));
    // On failure the stream goes out of scope and closes the PCM it took over.
    if (auto ok = stream->init(); !ok) return std::unexpected(ok.error());
    return stream;
  }

 private:
  std::string name_;
};

class AlsaInputHost final : public InputHost {
 public:
  std::unique_ptr<InputDevice> default_input_device() override {
    // Null tells the caller that no default input is configured, which differs from a device that
    // exists but fails to open.
    if (!alsa::pcm_defined("default")) return nullptr;
    return std::make_unique<AlsaInputDevice>("default");
  }
};

}  // namespace

std::shared_ptr<InputHost> alsa_input_host() { return std::make_shared<AlsaInputHost>(); }

}  // namespace audio_device_core
