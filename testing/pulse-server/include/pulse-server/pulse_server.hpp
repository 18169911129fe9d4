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
  // What a client of this server runs with ("NAME=value"): its home, configuration and runtime
  // folders inside the server's scratch folder, where libpulse makes its cookie and runtime
  // folder instead of the user's home and the shared temporary folder.
  std::vector<std::string> client_environment() const;
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Starts recording the sink's monitor; false when parec could not start.
  bool start_recording();
  // The left channel recorded so far.
  std::vector<float> recorded() const;
  // How many frames the recording holds so far.
  std::uint64_t recorded_frames() const;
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
// are kept as stalls. A wait still going on is not seen; a thread asleep waits for no CPU.
//
// Given the server whose sink is being recorded, the watch also follows the recording as it
// grows, so as to say when (on its own clock) the recording's first sample sounded.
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

  explicit StallWatch(std::vector<Process> processes, const PrivateServer* recording = nullptr);
  ~StallWatch();
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  // The stalls so far, in the order they began.
  std::vector<Stall> stalls() const;
  // Whether this kernel keeps schedstat (a watch that cannot see stalls finds none).
  bool sees_stalls() const;
  // Seconds since the watch began at which the recording's first sample sounded: the
  // recording's clock on the watch's, good to the few milliseconds the recording lags the sink
  // at best. None before the recording has grown while watched.
  std::optional<double> recording_began() const;

 private:
  struct State;
  State* state_;
};

// The threads that carry the sound of `program` playing through ALSA's pulse plug-in to the
// private server's sink, and only those: the program's audio callback and its sound-server
// connection's thread, the server's main thread (which takes the stream's data from the
// connection) and its sink's thread.
std::vector<StallWatch::Process> sound_threads(pid_t program, const PrivateServer& server);

// The silences of a recording, split into the machine's and the program's, with a line for
// each saying which and why. A stall of a thread that carries the sound empties the buffers
// after it and the sound stops until the thread runs again: a silence is the machine's only
// where the stalls (joined where one follows another at once) make a span that overlaps it and
// covers it to within `buffer` seconds at either end (the refill once the thread runs again,
// and how well the two clocks agree), and is at least as long to within `buffer`. Anything
// else is the program's; so are the machine's silences as a whole once they add up to more
// than kMachinesShare of the take, as no take may lose that much however busy the machine.
inline constexpr double kMachinesShare = 0.01;
struct Judging {
  double recording_began = 0.0;  // the watch's time of the recording's first sample
  double buffer = 0.1;           // a server stream's period and the sink's latency, with room
  double take_seconds = 0.0;
};
struct SilenceVerdict {
  std::vector<Silence> programs;
  std::vector<Silence> machines;
  double machines_seconds = 0.0;
  bool machines_too_many = false;
  std::string listed;
  // No silence of the program's and the machine's few enough.
  bool passed() const { return programs.empty() && !machines_too_many; }
};
SilenceVerdict judge_silences(std::span<const Silence> silences, std::span<const StallWatch::Stall> stalls,
                              const Judging& judging);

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
