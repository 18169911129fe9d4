#include "audio-device-core/alsa_host.hpp"

#include <alsa/asoundlib.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "alsa_common.hpp"
#include "alsa_quiet.hpp"
#include "pcm-core/numeric.hpp"
#include "sync-core/named_thread.hpp"

namespace audio_device_core {
namespace {

using alsa::alsa_error;
using alsa::HwParams;
using alsa::PcmHandle;
using alsa::pcm_defined;
using alsa::to_alsa;

std::expected<PcmHandle, DeviceError> open_pcm(const std::string& name) {
  return alsa::open_pcm(name, SND_PCM_STREAM_PLAYBACK);
}

constexpr std::uint32_t kMaxListedChannels = 32;
constexpr std::uint32_t kCommonRates[] = {8000,  11025, 16000,  22050,  32000,  44100, 48000,
                                          88200, 96000, 176400, 192000, 352800, 384000};

// The formats a default configuration prefers, best first.
constexpr SampleFormat kPreferredFormats[] = {
    SampleFormat::F32, SampleFormat::I32, SampleFormat::I16, SampleFormat::F64,
    SampleFormat::U32, SampleFormat::U16, SampleFormat::I8,  SampleFormat::U8};

std::uint32_t to_u32(snd_pcm_uframes_t v) {
  return static_cast<std::uint32_t>(
      std::min<snd_pcm_uframes_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<BufferRange> period_range(const snd_pcm_hw_params_t* hw) {
  snd_pcm_uframes_t lo = 0;
  snd_pcm_uframes_t hi = 0;
  int dir = 0;
  if (snd_pcm_hw_params_get_period_size_min(hw, &lo, &dir) < 0) return std::nullopt;
  if (snd_pcm_hw_params_get_period_size_max(hw, &hi, &dir) < 0) return std::nullopt;
  return BufferRange{to_u32(lo), to_u32(hi)};
}

// A stream: the PCM, its callback thread and the eventfd that stops it.
class AlsaStream final : public OutputStream {
 public:
  AlsaStream(PcmHandle pcm, SampleFormat format, std::uint16_t channels, std::uint32_t rate,
             snd_pcm_uframes_t period, DataCallback data, ErrorCallback error)
      : pcm_(std::move(pcm)),
        format_(format),
        channels_(channels),
        rate_(rate),
        period_(period),
        data_(std::move(data)),
        error_(std::move(error)) {
    const std::size_t bytes = static_cast<std::size_t>(period_) * channels_ * sample_bytes(format_);
    buffer_.assign((bytes + 7) / 8, 0);
  }

  ~AlsaStream() override {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      if (::write(stop_fd_, &one, sizeof one) < 0) {
        // The eventfd cannot be full after one write; nothing else can fail here.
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
    if (count < 0) return std::unexpected(alsa_error("could not read the poll descriptors", count));
    fds_.resize(static_cast<std::size_t>(count) + 1);
    fds_[0] = {stop_fd_, POLLIN, 0};
    const int filled = snd_pcm_poll_descriptors(pcm_.get(), fds_.data() + 1,
                                                static_cast<unsigned>(count));
    if (filled < 0) return std::unexpected(alsa_error("could not read the poll descriptors", filled));
    fds_.resize(static_cast<std::size_t>(filled) + 1);
    return {};
  }

  std::expected<void, DeviceError> play() override {
    if (thread_.joinable()) return {};
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return std::unexpected(DeviceError{
          DeviceErrorKind::Backend,
          fmt::format("could not start the callback thread: {}", e.code().message())});
    }
    return {};
  }

  std::uint32_t buffer_frames() const noexcept override { return to_u32(period_); }
  std::uint64_t xrun_count() const noexcept override {
    return xruns_.load(std::memory_order_relaxed);
  }

 private:
  enum class Step { Continue, Stop };

  void report(DeviceStreamErrorKind kind, int err) noexcept {
    error_(StreamError{kind, snd_strerror(err)});
  }

  // Handles a negative alsa-lib result: recovers underruns and suspends, reports the rest.
  Step handle(int err) noexcept {
    if (err == -EAGAIN || err == -EINTR) return Step::Continue;
    if (err == -EPIPE || err == -ESTRPIPE) {
      if (err == -EPIPE) xruns_.fetch_add(1, std::memory_order_relaxed);
      const int r = snd_pcm_recover(pcm_.get(), err, 1);
      if (r >= 0) return Step::Continue;
      err = r;
    }
    if (err == -ENODEV || err == -EBADFD || err == -ENOTTY || err == -EIO) {
      report(DeviceStreamErrorKind::DeviceNotAvailable, err);
    } else {
      report(DeviceStreamErrorKind::Other, err);
    }
    return Step::Stop;
  }

  // One period through the data callback and into the PCM.
  Step fill_period() noexcept {
    CallbackTiming timing;
    const MonotonicTime now = std::chrono::steady_clock::now();
    timing.callback = now;
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_.get(), &delay) >= 0 && delay >= 0) {
      const auto ns = std::chrono::nanoseconds(pcm_core::saturate_cast<std::int64_t>(
          static_cast<double>(delay) * 1e9 / static_cast<double>(std::max<std::uint32_t>(rate_, 1))));
      timing.playback = now + ns;
    }
    data_(DeviceBuffer{buffer_.data(), static_cast<std::size_t>(period_) * channels_, format_},
          timing);
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_.data());
    const std::size_t frame_bytes = channels_ * sample_bytes(format_);
    snd_pcm_uframes_t done = 0;
    while (done < period_) {
      const snd_pcm_sframes_t n = snd_pcm_writei(pcm_.get(), bytes + done * frame_bytes, period_ - done);
      if (n >= 0) {
        done += static_cast<snd_pcm_uframes_t>(n);
        continue;
      }
      if (n == -EAGAIN) {
        // The period was promised by avail; wait for room rather than drop the rest.
        if (wait() == Step::Stop) return Step::Stop;
        continue;
      }
      // After an underrun the rest of this period is dropped: it is late already.
      return handle(static_cast<int>(n));
    }
    return Step::Continue;
  }

  // Blocks until the PCM wants samples or the stop eventfd fires.
  Step wait() noexcept {
    for (pollfd& fd : fds_) fd.revents = 0;
    const int r = ::poll(fds_.data(), static_cast<nfds_t>(fds_.size()), -1);
    if (r < 0) return errno == EINTR ? Step::Continue : Step::Stop;
    if ((fds_[0].revents & POLLIN) != 0) return Step::Stop;
    unsigned short revents = 0;
    const int err = snd_pcm_poll_descriptors_revents(pcm_.get(), fds_.data() + 1,
                                                     static_cast<unsigned>(fds_.size() - 1), &revents);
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
    sync_core::set_current_thread_name("audio callback");
    for (;;) {
      const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_.get());
      if (avail < 0) {
        if (handle(static_cast<int>(avail)) == Step::Stop) return;
        continue;
      }
      if (static_cast<snd_pcm_uframes_t>(avail) >= period_) {
        if (fill_period() == Step::Stop) return;
        if (stop_requested()) return;
        continue;
      }
      if (wait() == Step::Stop) return;
    }
  }

  // A PCM that is always ready (the null device) would otherwise never reach poll.
  bool stop_requested() noexcept {
    std::uint64_t value = 0;
    return ::read(stop_fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
  }

  PcmHandle pcm_;
  SampleFormat format_;
  std::uint16_t channels_;
  std::uint32_t rate_;
  snd_pcm_uframes_t period_;
  DataCallback data_;
  ErrorCallback error_;
  std::vector<std::uint64_t> buffer_;
  std::vector<pollfd> fds_;
  int stop_fd_ = -1;
  std::atomic<std::uint64_t> xruns_{0};
  std::thread thread_;
};

class AlsaDevice final : public OutputDevice {
 public:
  explicit AlsaDevice(std::string name) : name_(std::move(name)) {}

  std::expected<std::string, DeviceError> name() const override { return name_; }

  std::expected<OutputFormat, DeviceError> default_output_config() const override {
    auto pcm = open_pcm(name_);
    if (!pcm) return std::unexpected(pcm.error());
    const QuietAlsa quiet;
    HwParams hw;
    int err = snd_pcm_hw_params_any(pcm->get(), hw.p);
    if (err < 0) return std::unexpected(alsa_error("could not read the hardware parameters", err));
    OutputFormat format;
    bool found = false;
    for (SampleFormat f : kPreferredFormats) {
      if (snd_pcm_hw_params_test_format(pcm->get(), hw.p, to_alsa(f)) == 0) {
        format.sample_format = f;
        found = true;
        break;
      }
    }
    if (!found) {
      return std::unexpected(DeviceError{DeviceErrorKind::Unsupported,
                                         fmt::format("{} offers no usable sample format", name_)});
    }
    snd_pcm_hw_params_set_format(pcm->get(), hw.p, to_alsa(format.sample_format));
    unsigned channels = 2;
    if (snd_pcm_hw_params_test_channels(pcm->get(), hw.p, 2) != 0) {
      if (snd_pcm_hw_params_get_channels_min(hw.p, &channels) < 0) channels = 1;
    }
    snd_pcm_hw_params_set_channels(pcm->get(), hw.p, channels);
    format.channels = static_cast<std::uint16_t>(std::clamp<unsigned>(channels, 1, 65535));
    unsigned rate = 48000;
    if (snd_pcm_hw_params_test_rate(pcm->get(), hw.p, 48000, 0) != 0 &&
        snd_pcm_hw_params_test_rate(pcm->get(), hw.p, 44100, 0) == 0) {
      rate = 44100;
    } else if (snd_pcm_hw_params_test_rate(pcm->get(), hw.p, 48000, 0) != 0) {
      int dir = 0;
      err = snd_pcm_hw_params_set_rate_near(pcm->get(), hw.p, &rate, &dir);
      if (err < 0) return std::unexpected(alsa_error("could not choose a sample rate", err));
    }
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
    HwParams any;
    const int err = snd_pcm_hw_params_any(pcm->get(), any.p);
    if (err < 0) return std::unexpected(alsa_error("could not read the hardware parameters", err));
    unsigned cmin = 1;
    unsigned cmax = 1;
    snd_pcm_hw_params_get_channels_min(any.p, &cmin);
    snd_pcm_hw_params_get_channels_max(any.p, &cmax);
    cmin = std::max(cmin, 1u);
    cmax = std::min(cmax, std::max(cmin, kMaxListedChannels));
    std::vector<OutputFormatRange> ranges;
    HwParams hw;
    for (SampleFormat f : kAllSampleFormats) {
      const snd_pcm_format_t af = to_alsa(f);
      if (af == SND_PCM_FORMAT_UNKNOWN || snd_pcm_hw_params_test_format(pcm->get(), any.p, af) != 0) {
        continue;
      }
      for (unsigned c = cmin; c <= cmax; ++c) {
        snd_pcm_hw_params_copy(hw.p, any.p);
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
    const snd_pcm_format_t af = to_alsa(format);
    if (af == SND_PCM_FORMAT_UNKNOWN) {
      return std::unexpected(DeviceError{
          DeviceErrorKind::Unsupported,
          fmt::format("sample format {} is not supported by ALSA", sample_format_name(format))});
    }
    auto pcm = open_pcm(name_);
    if (!pcm) return std::unexpected(pcm.error());
    const QuietAlsa quiet;
    snd_pcm_t* p = pcm->get();
    HwParams hw;
    auto fail = [](const char* what, int err) { return std::unexpected(alsa_error(what, err)); };
    int err = snd_pcm_hw_params_any(p, hw.p);
    if (err < 0) return fail("could not read the hardware parameters", err);
    if ((err = snd_pcm_hw_params_set_access(p, hw.p, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
      return fail("interleaved access is not supported", err);
    }
    if ((err = snd_pcm_hw_params_set_format(p, hw.p, af)) < 0) {
      return std::unexpected(alsa_error(
          fmt::format("sample format {} is not supported", sample_format_name(format)), err));
    }
    if ((err = snd_pcm_hw_params_set_channels(p, hw.p, config.channels)) < 0) {
      return std::unexpected(
          alsa_error(fmt::format("{} channels are not supported", config.channels), err));
    }
    if ((err = snd_pcm_hw_params_set_rate(p, hw.p, config.sample_rate, 0)) < 0) {
      return std::unexpected(
          alsa_error(fmt::format("sample rate {} Hz is not supported", config.sample_rate), err));
    }
    if (config.buffer_size.fixed_frames) {
      const snd_pcm_uframes_t period = *config.buffer_size.fixed_frames;
      if ((err = snd_pcm_hw_params_set_period_size(p, hw.p, period, 0)) < 0) {
        return std::unexpected(
            alsa_error(fmt::format("buffer size of {} frames is not supported", period), err));
      }
      snd_pcm_uframes_t buffer = period * 2;
      if ((err = snd_pcm_hw_params_set_buffer_size_near(p, hw.p, &buffer)) < 0) {
        return fail("could not set the device buffer", err);
      }
    } else {
      // The layer's default: about 100 ms of buffer in four periods.
      snd_pcm_uframes_t buffer = std::max<snd_pcm_uframes_t>(config.sample_rate / 10, 64);
      snd_pcm_hw_params_set_buffer_size_near(p, hw.p, &buffer);
      snd_pcm_uframes_t period = buffer / 4;
      int dir = 0;
      snd_pcm_hw_params_set_period_size_near(p, hw.p, &period, &dir);
    }
    if ((err = snd_pcm_hw_params(p, hw.p)) < 0) return fail("could not apply the hardware parameters", err);
    snd_pcm_uframes_t period = 0;
    snd_pcm_uframes_t buffer = 0;
    snd_pcm_get_params(p, &buffer, &period);
    if (period == 0) return fail("the device reports no period size", -EINVAL);

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if ((err = snd_pcm_sw_params_current(p, sw)) < 0) return fail("could not read the software parameters", err);
    // Start once the buffer is full, wake whenever a period fits.
    snd_pcm_sw_params_set_start_threshold(p, sw, buffer - buffer % period);
    snd_pcm_sw_params_set_avail_min(p, sw, period);
    if ((err = snd_pcm_sw_params(p, sw)) < 0) return fail("could not apply the software parameters", err);
    if ((err = snd_pcm_prepare(p)) < 0) return fail("could not prepare the device", err);

    auto stream = std::make_unique<AlsaStream>(std::move(*pcm), format, config.channels,
                                               config.sample_rate, period, std::move(data),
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
    if (!pcm_defined("default")) return nullptr;
    return std::make_unique<AlsaDevice>("default");
  }

  std::expected<std::vector<std::unique_ptr<OutputDevice>>, DeviceError> output_devices() override {
    const QuietAlsa quiet;
    std::vector<std::string> names;
    if (pcm_defined("default")) names.emplace_back("default");
    void** hints = nullptr;
    const int err = snd_device_name_hint(-1, "pcm", &hints);
    if (err < 0) return std::unexpected(alsa_error("could not list the PCM devices", err));
    for (void** hint = hints; *hint != nullptr; ++hint) {
      char* name = snd_device_name_get_hint(*hint, "NAME");
      char* io = snd_device_name_get_hint(*hint, "IOID");
      const bool output = io == nullptr || std::string_view(io) == "Output";
      if (name != nullptr && output && std::find(names.begin(), names.end(), name) == names.end()) {
        names.emplace_back(name);
      }
      std::free(name);
      std::free(io);
    }
    snd_device_name_free_hint(hints);
    std::vector<std::unique_ptr<OutputDevice>> devices;
    devices.reserve(names.size());
    for (auto& n : names) devices.push_back(std::make_unique<AlsaDevice>(std::move(n)));
    return devices;
  }
};

}  // namespace

std::shared_ptr<AudioHost> alsa_host() { return std::make_shared<AlsaHost>(); }

}  // namespace audio_device_core
