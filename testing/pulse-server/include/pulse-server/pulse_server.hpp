// A private PulseAudio server for tests that play through a sound server as most desktops
// do: its own runtime folder and socket, one null sink ("merrow_null"), no idle exit, and
// ALSA's pulse plug-in pointed at it. What the sink plays is recorded from its monitor
// with parec, as float stereo at the sink's rate, so a test can look for silences the
// program did not mean.
//
// Needs `pulseaudio`, `parec` (pulseaudio-utils) and ALSA's pulse plug-in
// (libasound2-plugins); `missing_tools` says which is absent, so a test can skip plainly.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "scratch-dir/scratch_dir.hpp"

namespace pulse_server {

inline constexpr std::uint32_t kSinkRate = 48000;

// What this machine lacks to run a server and reach it through ALSA; empty when nothing.
std::string missing_tools();

class PrivateServer {
 public:
  PrivateServer();
  ~PrivateServer();  // stops the recording and the server
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  // Whether the server answers on its socket, waited for up to `limit`.
  bool wait_ready(std::chrono::milliseconds limit);
  // The server's address, for PULSE_SERVER.
  std::string address() const;
  // The server's process (-1 when it did not start).
  pid_t pid() const { return server_; }
  // An ALSA configuration (to append to the system's alsa.conf) whose default PCM is the
  // pulse plug-in on this server.
  std::string alsa_default_pcm() const;
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Starts recording the sink's monitor; false when parec could not start.
  bool start_recording();
  // The left channel recorded so far.
  std::vector<float> recorded() const;
  // Stops the recording and returns its left channel.
  std::vector<float> stop_recording();
  std::string log_text() const;

 private:
  scratch_dir::ScratchDir dir_{"merrow-pulse"};
  pid_t server_ = -1;
  pid_t recorder_ = -1;
};

struct Silence {
  double start = 0.0;    // seconds from the recording's start
  double seconds = 0.0;  // its length
};

// Runs of samples below 1e-3 in magnitude longer than `longer_than` seconds, between the
// first and the last sounding sample (the lead-in and the tail do not count).
std::vector<Silence> inner_silences(std::span<const float> samples, std::uint32_t rate,
                                    double longer_than);

// Seconds of sound (samples at or above 1e-3) in the recording.
double sounding_seconds(std::span<const float> samples, std::uint32_t rate);

// The cores this process may run on (its affinity, as `nproc` counts them; a CI runner pinned
// to two cores of a larger machine has two).
unsigned cores_available();

// What a loaded machine does to the threads that carry the sound: from construction to
// destruction, every few milliseconds, how long each watched thread has waited on a run queue
// for a CPU (the kernel's schedstat, which adds a wait as it ends); the waits of 10 ms and more
// are kept as stalls. A silence in what the server played that a stall as long near it covers
// is the machine's doing (at normal priority no buffer is deep enough for every machine); any
// other is the program's. A wait still going on is not seen.
class StallWatch {
 public:
  struct Process {
    pid_t pid = -1;
    std::vector<std::string> threads;  // their names (as /proc shows them); empty: every thread
  };
  struct Stall {
    double start = 0.0;    // seconds since the watch began
    double seconds = 0.0;  // how long the thread waited for a CPU without running
    std::string thread;
  };

  explicit StallWatch(std::vector<Process> processes);
  ~StallWatch();
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  // The stalls so far, in the order they began.
  std::vector<Stall> stalls() const;
  // Whether this kernel keeps schedstat (a watch that cannot see stalls finds none).
  bool sees_stalls() const;

 private:
  struct State;
  State* state_;
};

// The silences of a recording that began with the watch, split into the machine's and the
// program's, with a line for each saying which and why. The sound goes through every watched
// thread in turn, so it stalls while any of them does: a silence is the machine's when the
// stalls of the watched threads near it (within `slack` seconds: the recording's clock starts a
// little after the watch's, and a stall empties the buffers after it) join into one span at
// least as long as the silence.
struct SilenceVerdict {
  std::vector<Silence> programs;
  std::vector<Silence> machines;
  std::string listed;
};
SilenceVerdict judge_silences(std::span<const Silence> silences, std::span<const StallWatch::Stall> stalls,
                              double slack = 1.5);

// Keeps every core busy (as a parallel build does) until destroyed: `threads` busy loops at
// normal priority, in this process.
class MachineLoad {
 public:
  explicit MachineLoad(unsigned threads);
  ~MachineLoad();
  MachineLoad(const MachineLoad&) = delete;
  MachineLoad& operator=(const MachineLoad&) = delete;

 private:
  struct State;
  State* state_;
};

}  // namespace pulse_server
