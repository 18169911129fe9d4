// An ALSA playback PCM for tests that takes samples at the real-time rate of the monotonic
// clock and throws them away: what ALSA's null device would be if it kept time. Put under
// the file plugin it records what a program plays, while the program's player sees a
// device with a playback clock, as a sound card has.
//
// alsa-lib loads it from a configuration (see paced-alsa-sink/paced_sink_config.hpp):
//   pcm_type.merrow_paced { lib "<path of this module>" }
//   pcm.sink { type merrow_paced }
//
// The hardware pointer is frames-since-start times the rate, read from CLOCK_MONOTONIC
// whenever alsa-lib asks. The poll descriptor is a timerfd that ticks once a period on the
// period boundaries of that clock, as a sound card's interrupt does; poll reports room once
// the frames due have freed `avail_min`. A starved sink waits for samples instead of running
// dry: a program held up by a loaded machine then loses nothing of what the file plugin
// records, and the sink never takes samples faster than real time.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>

namespace {

struct Sink {
  snd_pcm_ioplug_t io{};
  int timer = -1;
  bool running = false;
  std::int64_t base_ns = 0;        // when `base_frames` had been consumed
  std::uint64_t base_frames = 0;
  std::uint64_t consumed = 0;      // frames taken since the start
  snd_pcm_uframes_t avail_min = 0;
  std::int64_t ticks_from_ns = 0;  // the instant the timer's ticks count from
};

std::int64_t now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

Sink& sink_of(snd_pcm_ioplug_t* io) { return *static_cast<Sink*>(io->private_data); }

// Frames written and not yet taken.
snd_pcm_uframes_t pending(const snd_pcm_ioplug_t* io) { return snd_pcm_ioplug_hw_avail(io, io->hw_ptr, io->appl_ptr); }

// The frames the clock has made due since the last step, at most what is pending and less
// than a whole buffer (a whole one would read as no move at all in the buffer's ring).
snd_pcm_uframes_t due(const Sink& s, std::int64_t now) {
  if (!s.running || s.io.rate == 0) return 0;
  const auto elapsed = static_cast<std::uint64_t>(std::max<std::int64_t>(now - s.base_ns, 0));
  const std::uint64_t clock_frames =
      elapsed / 1000000000u * s.io.rate + elapsed % 1000000000u * s.io.rate / 1000000000u;
  const std::uint64_t ahead = s.base_frames + clock_frames > s.consumed ? s.base_frames + clock_frames - s.consumed : 0;
  const snd_pcm_uframes_t ring = s.io.buffer_size > 0 ? s.io.buffer_size - 1 : 0;
  return static_cast<snd_pcm_uframes_t>(std::min<std::uint64_t>({ahead, pending(&s.io), ring}));
}

// A period in nanoseconds, rounded up so that a whole period is due at every tick.
std::int64_t period_ns(const snd_pcm_ioplug_t* io) {
  if (io->rate == 0) return 10000000;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(io->period_size) * 1000000000u + io->rate - 1) / io->rate);
}

// Ticks once a period from `from` on (an instant already past ticks at once).
void tick_from(Sink& s, std::int64_t from) {
  const std::int64_t period = std::max<std::int64_t>(period_ns(&s.io), 1);
  itimerspec spec{};
  spec.it_interval.tv_sec = static_cast<time_t>(period / 1000000000);
  spec.it_interval.tv_nsec = static_cast<long>(period % 1000000000);
  spec.it_value.tv_sec = static_cast<time_t>(from / 1000000000);
  spec.it_value.tv_nsec = static_cast<long>(from % 1000000000);
  ::timerfd_settime(s.timer, TFD_TIMER_ABSTIME, &spec, nullptr);
  s.ticks_from_ns = from;
}

int sink_start(snd_pcm_ioplug_t* io) {
  Sink& s = sink_of(io);
  s.running = true;
  s.base_ns = now_ns();
  s.base_frames = 0;
  s.consumed = 0;
  tick_from(s, s.base_ns + period_ns(io));
  return 0;
}

int sink_stop(snd_pcm_ioplug_t* io) {
  sink_of(io).running = false;
  return 0;
}

snd_pcm_sframes_t sink_pointer(snd_pcm_ioplug_t* io) {
  Sink& s = sink_of(io);
  const std::int64_t now = now_ns();
  const snd_pcm_uframes_t step = due(s, now);
  s.consumed += step;
  // Starved: the clock starts again from here once samples come, and the ticks with it
  // (set again only when they have drifted off its boundaries, as starving asks often).
  if (s.running && step == pending(io)) {
    s.base_ns = now;
    s.base_frames = s.consumed;
    const std::int64_t period = std::max<std::int64_t>(period_ns(io), 1);
    const std::int64_t off = ((now - s.ticks_from_ns) % period + period) % period;
    if (off > period / 20 && off < period - period / 20) tick_from(s, now + period);
  }
  if (io->buffer_size == 0) return 0;
  return static_cast<snd_pcm_sframes_t>((io->hw_ptr + step) % io->buffer_size);
}

int sink_prepare(snd_pcm_ioplug_t* io) {
  Sink& s = sink_of(io);
  s.running = false;
  s.consumed = 0;
  if (s.avail_min == 0) s.avail_min = io->period_size;
  // Readable at once: a prepared buffer is empty.
  tick_from(s, 1);
  return 0;
}

int sink_sw_params(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params) {
  snd_pcm_uframes_t avail_min = 0;
  if (snd_pcm_sw_params_get_avail_min(params, &avail_min) == 0) sink_of(io).avail_min = avail_min;
  return 0;
}

int sink_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents) {
  Sink& s = sink_of(io);
  *revents = 0;
  if (nfds != 1) return -EINVAL;
  if ((pfd[0].revents & (POLLERR | POLLNVAL)) != 0) {
    *revents = POLLERR;
    return 0;
  }
  std::uint64_t ticks = 0;
  if ((pfd[0].revents & POLLIN) != 0 && ::read(s.timer, &ticks, sizeof ticks) < 0 && errno != EAGAIN) return -errno;
  const snd_pcm_uframes_t still = pending(io) - due(s, now_ns());
  const snd_pcm_uframes_t room = io->buffer_size > still ? io->buffer_size - still : 0;
  if (room >= std::max<snd_pcm_uframes_t>(s.avail_min, 1)) *revents = POLLOUT;
  return 0;
}

int sink_close(snd_pcm_ioplug_t* io) {
  Sink* s = &sink_of(io);
  if (s->timer >= 0) ::close(s->timer);
  delete s;
  return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
  snd_pcm_ioplug_callback_t c{};
  c.start = sink_start;
  c.stop = sink_stop;
  c.pointer = sink_pointer;
  c.prepare = sink_prepare;
  c.sw_params = sink_sw_params;
  c.poll_revents = sink_poll_revents;
  c.close = sink_close;
  return c;
}();

int set_constraints(snd_pcm_ioplug_t* io) {
  static constexpr std::array<unsigned, 2> kAccess{SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
  static constexpr std::array<unsigned, 8> kFormats{
      SND_PCM_FORMAT_U8,     SND_PCM_FORMAT_S16_LE,     SND_PCM_FORMAT_S24_LE,  SND_PCM_FORMAT_S24_3LE,
      SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_FLOAT64_LE, SND_PCM_FORMAT_U16_LE};
  int err = 0;
  if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, kAccess.size(), kAccess.data())) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, kFormats.size(), kFormats.data())) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 32)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 4000, 384000)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1u << 20)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128, 1u << 24)) < 0)
    return err;
  return 0;
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(merrow_paced) {
  (void)root;
  snd_config_iterator_t i = nullptr;
  snd_config_iterator_t next = nullptr;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (std::strcmp(id, "comment") == 0 || std::strcmp(id, "type") == 0 || std::strcmp(id, "hint") == 0) continue;
    SNDERR("Unknown field %s", id);
    return -EINVAL;
  }
  if (stream != SND_PCM_STREAM_PLAYBACK) {
    SNDERR("merrow_paced is a playback device only");
    return -EINVAL;
  }
  auto* s = new (std::nothrow) Sink;
  if (s == nullptr) return -ENOMEM;
  s->timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (s->timer < 0) {
    const int err = -errno;
    delete s;
    return err;
  }
  s->io.version = SND_PCM_IOPLUG_VERSION;
  s->io.name = "Paced test sink";
  s->io.flags = SND_PCM_IOPLUG_FLAG_MONOTONIC;
  s->io.poll_fd = s->timer;
  s->io.poll_events = POLLIN;
  s->io.mmap_rw = 0;
  s->io.callback = &kCallbacks;
  s->io.private_data = s;
  int err = snd_pcm_ioplug_create(&s->io, name, stream, mode);
  if (err < 0) {
    ::close(s->timer);
    delete s;
    return err;
  }
  // From here the PCM owns the sink: closing it frees the sink through sink_close.
  if ((err = set_constraints(&s->io)) < 0) {
    snd_pcm_ioplug_delete(&s->io);
    return err;
  }
  *pcmp = s->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(merrow_paced)

}  // extern "C"
