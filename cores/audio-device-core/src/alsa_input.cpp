#include <alsa/asoundlib.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "alsa_common.hpp"
#include "alsa_quiet.hpp"
#include "audio-device-core/input_device.hpp"
#include "sync-core/named_thread.hpp"

namespace audio_device_core {
namespace {

// The formats a capture stream prefers, best first: the three the recorder reads.
constexpr SampleFormat kPreferredInputFormats[] = {SampleFormat::I16, SampleFormat::F32,
                                                   SampleFormat::U16, SampleFormat::I32,
                                                   SampleFormat::U8,  SampleFormat::I8};

class AlsaInputStream final : public InputStream {
 public:
  AlsaInputStream(alsa::PcmHandle pcm, InputFormat format, snd_pcm_uframes_t period,
                  InputDataCallback data, ErrorCallback error)
      : pcm_(std::move(pcm)),
        format_(format),
        period_(period),
        data_(std::move(data)),
        error_(std::move(error)) {
    const std::size_t bytes =
        static_cast<std::size_t>(period_) * format_.channels * sample_bytes(format_.sample_format);
    buffer_.assign((bytes + 7) / 8, 0);
  }

  ~AlsaInputStream() override {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      if (::write(stop_fd_, &one, sizeof one) < 0) {
        // One write into a fresh eventfd cannot fail.
      }
      thread_.join();
    }
    if (stop_fd_ >= 0) ::close(stop_fd_);
    snd_pcm_drop(pcm_.get());
  }

  std::expected<void, DeviceError> init() {
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) {
      return std::unexpected(DeviceError{DeviceErrorKind::Backend,
                                         fmt::format("could not create the stop eventfd: {}",
                                                     std::system_category().message(errno))});
    }
    const int count = snd_pcm_poll_descriptors_count(pcm_.get());
    if (count < 0) return std::unexpected(alsa::alsa_error("could not read the poll descriptors", count));
    fds_.resize(static_cast<std::size_t>(count) + 1);
    fds_[0] = {stop_fd_, POLLIN, 0};
    const int filled =
        snd_pcm_poll_descriptors(pcm_.get(), fds_.data() + 1, static_cast<unsigned>(count));
    if (filled < 0) return std::unexpected(alsa::alsa_error("could not read the poll descriptors", filled));
    fds_.resize(static_cast<std::size_t>(filled) + 1);
    return {};
  }

  std::expected<void, DeviceError> play() override {
    if (thread_.joinable()) return {};
    const int err = snd_pcm_start(pcm_.get());
    if (err < 0) return std::unexpected(alsa::alsa_error("could not start capturing", err));
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return std::unexpected(DeviceError{
          DeviceErrorKind::Backend,
          fmt::format("could not start the capture callback thread: {}", e.code().message())});
    }
    return {};
  }

 private:
  enum class Step { Continue, Stop };

  Step handle(int err) noexcept {
    if (err == -EAGAIN || err == -EINTR) return Step::Continue;
    if (err == -EPIPE || err == -ESTRPIPE) {
      // An overrun loses samples but the stream goes on: say so once per overrun.
      if (err == -EPIPE) error_(StreamError{DeviceStreamErrorKind::Other, snd_strerror(err)});
      int r = snd_pcm_recover(pcm_.get(), err, 1);
      if (r >= 0) r = snd_pcm_start(pcm_.get());
      if (r >= 0 || r == -EBADFD) return Step::Continue;
      err = r;
    }
    const bool gone = err == -ENODEV || err == -EBADFD || err == -ENOTTY || err == -EIO;
    error_(StreamError{gone ? DeviceStreamErrorKind::DeviceNotAvailable
                            : DeviceStreamErrorKind::Other,
                       snd_strerror(err)});
    return Step::Stop;
  }

  bool stop_requested() noexcept {
    std::uint64_t value = 0;
    return ::read(stop_fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
  }

  Step wait() noexcept {
    for (pollfd& fd : fds_) fd.revents = 0;
    const int r = ::poll(fds_.data(), static_cast<nfds_t>(fds_.size()), -1);
    if (r < 0) return errno == EINTR ? Step::Continue : Step::Stop;
    if ((fds_[0].revents & POLLIN) != 0) return Step::Stop;
    unsigned short revents = 0;
    const int err = snd_pcm_poll_descriptors_revents(
        pcm_.get(), fds_.data() + 1, static_cast<unsigned>(fds_.size() - 1), &revents);
    if (err < 0) return handle(err);
    if ((revents & (POLLERR | POLLNVAL)) != 0) {
      switch (snd_pcm_state(pcm_.get())) {
        case SND_PCM_STATE_XRUN: return handle(-EPIPE);
        case SND_PCM_STATE_SUSPENDED: return handle(-ESTRPIPE);
        case SND_PCM_STATE_DISCONNECTED: return handle(-ENODEV);
        default: return handle(-EIO);
      }
    }
    return Step::Continue;
  }

  void run() noexcept {
    sync_core::set_current_thread_name("audio capture");
    for (;;) {
      if (stop_requested()) return;
      const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_.get());
      if (avail < 0) {
        if (handle(static_cast<int>(avail)) == Step::Stop) return;
        continue;
      }
      if (static_cast<snd_pcm_uframes_t>(avail) < period_) {
        if (wait() == Step::Stop) return;
        continue;
      }
      const snd_pcm_sframes_t n = snd_pcm_readi(pcm_.get(), buffer_.data(), period_);
      if (n < 0) {
        if (handle(static_cast<int>(n)) == Step::Stop) return;
        continue;
      }
      data_(CapturedBlock{buffer_.data(), static_cast<std::size_t>(n) * format_.channels,
                          format_.sample_format});
    }
  }

  alsa::PcmHandle pcm_;
  InputFormat format_;
  snd_pcm_uframes_t period_;
  InputDataCallback data_;
  ErrorCallback error_;
  std::vector<std::uint64_t> buffer_;
  std::vector<pollfd> fds_;
  int stop_fd_ = -1;
  std::thread thread_;
};

class AlsaInputDevice final : public InputDevice {
 public:
  explicit AlsaInputDevice(std::string name) : name_(std::move(name)) {}

  std::expected<std::string, DeviceError> name() const override { return name_; }

  std::expected<InputFormat, DeviceError> default_input_config() const override {
    auto pcm = alsa::open_pcm(name_, SND_PCM_STREAM_CAPTURE);
    if (!pcm) return std::unexpected(pcm.error());
    const QuietAlsa quiet;
    alsa::HwParams hw;
    int err = snd_pcm_hw_params_any(pcm->get(), hw.p);
    if (err < 0) return std::unexpected(alsa::alsa_error("could not read the hardware parameters", err));
    InputFormat format;
    bool found = false;
    for (SampleFormat f : kPreferredInputFormats) {
      if (snd_pcm_hw_params_test_format(pcm->get(), hw.p, alsa::to_alsa(f)) == 0) {
        format.sample_format = f;
        found = true;
        break;
      }
    }
    if (!found) {
      return std::unexpected(DeviceError{DeviceErrorKind::Unsupported,
                                         fmt::format("{} offers no usable sample format", name_)});
    }
    snd_pcm_hw_params_set_format(pcm->get(), hw.p, alsa::to_alsa(format.sample_format));
    unsigned channels = 1;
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
    const QuietAlsa quiet;
    snd_pcm_t* p = pcm->get();
    alsa::HwParams hw;
    auto fail = [](const char* what, int err) { return std::unexpected(alsa::alsa_error(what, err)); };
    int err = snd_pcm_hw_params_any(p, hw.p);
    if (err < 0) return fail("could not read the hardware parameters", err);
    if ((err = snd_pcm_hw_params_set_access(p, hw.p, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
      return fail("interleaved access is not supported", err);
    }
    if ((err = snd_pcm_hw_params_set_format(p, hw.p, af)) < 0) {
      return fail("the sample format is not supported", err);
    }
    if ((err = snd_pcm_hw_params_set_channels(p, hw.p, format.channels)) < 0) {
      return fail("the channel count is not supported", err);
    }
    if ((err = snd_pcm_hw_params_set_rate(p, hw.p, format.sample_rate, 0)) < 0) {
      return fail("the sample rate is not supported", err);
    }
    // About 100 ms of buffer in four periods.
    snd_pcm_uframes_t buffer = std::max<snd_pcm_uframes_t>(format.sample_rate / 10, 64);
    snd_pcm_hw_params_set_buffer_size_near(p, hw.p, &buffer);
    snd_pcm_uframes_t period = buffer / 4;
    int dir = 0;
    snd_pcm_hw_params_set_period_size_near(p, hw.p, &period, &dir);
    if ((err = snd_pcm_hw_params(p, hw.p)) < 0) return fail("could not apply the hardware parameters", err);
    snd_pcm_get_params(p, &buffer, &period);
    if (period == 0) return fail("the device reports no period size", -EINVAL);
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if ((err = snd_pcm_sw_params_current(p, sw)) < 0) return fail("could not read the software parameters", err);
    snd_pcm_sw_params_set_avail_min(p, sw, period);
    if ((err = snd_pcm_sw_params(p, sw)) < 0) return fail("could not apply the software parameters", err);
    if ((err = snd_pcm_prepare(p)) < 0) return fail("could not prepare the device", err);
    auto stream = std::make_unique<AlsaInputStream>(std::move(*pcm), format, period,
                                                    std::move(data), std::move(error));
    if (auto ok = stream->init(); !ok) return std::unexpected(ok.error());
    return stream;
  }

 private:
  std::string name_;
};

class AlsaInputHost final : public InputHost {
 public:
  std::unique_ptr<InputDevice> default_input_device() override {
    if (!alsa::pcm_defined("default")) return nullptr;
    return std::make_unique<AlsaInputDevice>("default");
  }
};

}  // namespace

std::shared_ptr<InputHost> alsa_input_host() { return std::make_shared<AlsaInputHost>(); }

}  // namespace audio_device_core
