// A scripted audition and a hand-driven clock for the player's tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "merrow-app/player.hpp"

namespace merrow::test_support {

// Time moves only when the test says; waits last 1 ms of real time, so a deadline receive
// keeps waiting until the test advances the clock past it (or a command arrives).
class ManualClock final : public sync_core::WaitClock {
 public:
  // The acquire load pairs with the write in advance(): a thread that sees the new time also sees
  // what the test wrote before moving it.
  sync_core::MonotonicTime now() noexcept override {
    return sync_core::MonotonicTime(std::chrono::nanoseconds(ns_.load(std::memory_order_acquire)));
  }
  // The deadline is ignored, so a return does not mean it has passed: the caller must read now()
  // again and wait on if it is still early.
  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  sync_core::MonotonicTime) override {
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  // Notifies nobody; a waiter notices the new time when its 1 ms wait ends.
  void advance(std::chrono::milliseconds ms) {
    ns_.fetch_add(std::chrono::nanoseconds(ms).count(), std::memory_order_acq_rel);
  }

 private:
  // Starts at 1 s, not at zero, so only differences between two readings mean anything.
  std::atomic<std::int64_t> ns_{1'000'000'000};
};

// The cells the player was given, put together (a single cell as it is).
inline std::shared_ptr<const pcm_core::AudioBuffer> whole_of(const std::shared_ptr<const pcm_core::CellAudio>& cells) {
  // Null stays null, so a test can tell "no mix given" from a mix without samples.
  if (!cells) return nullptr;
  // The very same buffer, not a copy, so tests can compare pointers with the cell they passed in.
  if (cells->cells.size() == 1) return cells->cells.front();
  return std::make_shared<const pcm_core::AudioBuffer>(pcm_core::flatten_cells(*cells));
}

// What the fake audition was asked, and what it answers. Shared with the worker thread.
struct FakeAuditionLog {
  // Guards the fields below while the worker has its own thread. Tests that run the worker's
  // commands on their own thread read the fields without it.
  std::mutex mutex;
  std::condition_variable released;
  bool held = false;  // while set, start and seek wait (a device that takes its time)
  std::vector<std::string> calls;
  std::vector<std::uint64_t> seek_frames;
  std::vector<std::optional<std::pair<std::uint64_t, std::uint64_t>>> loops;
  AuditionPollResult poll;
  // Stays until reset: while it is set, every start fails with this text.
  std::optional<std::string> start_error;
  // Can be 2 for a moment, as a new audition is started before the old one is dropped.
  int running = 0;  // auditions started and not yet dropped
  // The first track's edited audio as the audition was last given it, its revision and gain.
  std::shared_ptr<const pcm_core::AudioBuffer> preview;  // the cells put together
  // Keeps the given cells alive until the next start or replace overwrites it; the tests that
  // expect a replaced cell to be freed rely on that.
  std::shared_ptr<const pcm_core::CellAudio> preview_cells;
  // The original the audition last started with or took in place (the cells put together).
  std::shared_ptr<const pcm_core::AudioBuffer> original;
  std::optional<std::string> replace_original_error;
  std::uint64_t preview_revision = 0;
  float preview_gain = 1.0f;
  std::uint32_t device_rate = 48000;

  // Both values come from under one lock, so the mix and the revision belong together.
  std::pair<std::shared_ptr<const pcm_core::AudioBuffer>, std::uint64_t> last_preview() {
    const std::lock_guard lock(mutex);
    return {preview, preview_revision};
  }

  // Everything logged through here waits while `held` is set, and is written down only once let
  // through: a held call does not show in `calls` yet. The wait gives up the mutex, so the test
  // can still call release() or set_poll().
  void record(std::string call) {
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return !held; });
    calls.push_back(std::move(call));
  }
  void hold() {
    const std::lock_guard lock(mutex);
    held = true;
  }
  void release() {
    {
      // The inner scope frees the mutex before the notify, so a woken thread can take it at once.
      const std::lock_guard lock(mutex);
      held = false;
    }
    released.notify_all();
  }
  // The position is in frames at `rate`: 72000 at 48000 is 1.5 s. An error set in `poll` is left
  // as it is.
  void set_poll(std::uint64_t position, std::uint32_t rate, bool running_flag, bool finished) {
    const std::lock_guard lock(mutex);
    poll.position = position;
    poll.rate = rate;
    poll.running = running_flag;
    poll.finished = finished;
  }
  // Empties the list, so the next call gives only what came since. `seek_frames` and `loops` are
  // not cleared.
  std::vector<std::string> take_calls() {
    const std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
  std::optional<std::uint64_t> last_seek() {
    const std::lock_guard lock(mutex);
    if (seek_frames.empty()) return std::nullopt;
    return seek_frames.back();
  }
};

// Writes each control call into the shared log and answers from it. Methods that also keep a value
// call record() first and lock afterwards: record() takes the same non-recursive mutex, so locking
// before it would deadlock. Between the two locks another thread can see the call but not yet its
// value.
class FakeAudition final : public RunningAudition {
 public:
  explicit FakeAudition(std::shared_ptr<FakeAuditionLog> log) : log_(std::move(log)) {}
  // Logs directly instead of through record(), so dropping an audition does not wait while the log
  // is held.
  ~FakeAudition() override {
    const std::lock_guard lock(log_->mutex);
    log_->calls.push_back("stop");
    --log_->running;
  }
  void play() override { log_->record("play"); }
  void pause() override { log_->record("pause"); }
  std::expected<void, merrow_engine::EngineError> seek(std::uint64_t frame, std::uint32_t rate) override {
    log_->record("seek " + std::to_string(frame) + "@" + std::to_string(rate));
    const std::lock_guard lock(log_->mutex);
    log_->seek_frames.push_back(frame);
    return {};
  }
  std::expected<void, merrow_engine::EngineError> set_loop(
      std::optional<std::pair<std::uint64_t, std::uint64_t>> region, std::uint32_t) override {
    // For example, 0.5 s to 1.5 s at 48000 reads "loop 24000-72000".
    log_->record(region ? "loop " + std::to_string(region->first) + "-" + std::to_string(region->second)
                        : std::string("loop none"));
    const std::lock_guard lock(log_->mutex);
    log_->loops.push_back(region);
    return {};
  }
  void select_source(merrow_engine::AuditionSource source) override {
    log_->record(source == merrow_engine::AuditionSource::Original ? "source original" : "source preview");
  }
  std::expected<void, merrow_engine::EngineError> replace_preview(std::shared_ptr<const pcm_core::CellAudio> edited,
                                                                  std::uint64_t revision) override {
    log_->record("replace " + std::to_string(revision));
    const std::lock_guard lock(log_->mutex);
    log_->preview_cells = edited;
    log_->preview = whole_of(edited);
    log_->preview_revision = revision;
    return {};
  }
  std::expected<void, merrow_engine::EngineError> replace_original(
      std::shared_ptr<const pcm_core::CellAudio> original) override {
    log_->record("replace original");
    const std::lock_guard lock(log_->mutex);
    // Stored before the error is looked at, so a refused original is still the one the log shows.
    log_->original = whole_of(original);
    if (log_->replace_original_error) {
      return std::unexpected(merrow_engine::EngineError::invalid_input(*log_->replace_original_error));
    }
    return {};
  }
  std::expected<void, merrow_engine::EngineError> play_tone(float, float) override {
    // Differs from the backend's "tone alone", so a test can tell which way a tone went.
    log_->record("tone over audition");
    return {};
  }
  // Leaves no entry in `calls`, so the expected lists do not depend on how often the worker polls.
  AuditionPollResult poll() override {
    const std::lock_guard lock(log_->mutex);
    return log_->poll;
  }
  std::uint32_t device_rate() const override {
    const std::lock_guard lock(log_->mutex);
    return log_->device_rate;
  }

 private:
  std::shared_ptr<FakeAuditionLog> log_;
};

// Passes its own log to every audition it starts, so calls to either land in one list, in order.
class FakeBackend final : public AuditionBackend {
 public:
  explicit FakeBackend(std::shared_ptr<FakeAuditionLog> log) : log_(std::move(log)) {}
  std::expected<std::unique_ptr<RunningAudition>, merrow_engine::EngineError> start(
      std::vector<merrow_engine::AuditionTrack> tracks, merrow_engine::AuditionOptions options) override {
    // Logged before the error check, so a failed try shows too, as in "start Vocal Mix r1
    // preview".
    log_->record("start " + tracks.at(0).name + " r" + std::to_string(options.revision) +
                 (options.source == merrow_engine::AuditionSource::Original ? " original" : " preview"));
    const std::lock_guard lock(log_->mutex);
    // Returns before the count and the mixes change: a failed start leaves them as they were.
    if (log_->start_error) return std::unexpected(merrow_engine::EngineError::invalid_input(*log_->start_error));
    ++log_->running;
    log_->preview_cells = tracks.at(0).preview_cells;
    // Cells win over a whole buffer when the track has both.
    log_->preview = tracks.at(0).preview_cells ? whole_of(tracks.at(0).preview_cells) : tracks.at(0).preview;
    log_->original = tracks.at(0).original_cells ? whole_of(tracks.at(0).original_cells) : tracks.at(0).original;
    log_->preview_revision = options.revision;
    log_->preview_gain = tracks.at(0).gain;
    return std::make_unique<FakeAudition>(log_);
  }
  std::expected<void, merrow_engine::EngineError> play_tone(float, float) override {
    log_->record("tone alone");
    return {};
  }
  void stop_tone() override {
    const std::lock_guard lock(log_->mutex);
    log_->calls.push_back("stop tone");
  }

 private:
  std::shared_ptr<FakeAuditionLog> log_;
};

inline std::shared_ptr<const pcm_core::AudioBuffer> silent_mix(double seconds, std::uint32_t rate = 48000,
                                                               std::size_t channels = 1) {
  auto buffer = std::make_shared<pcm_core::AudioBuffer>();
  buffer->layout = channels == 2 ? pcm_core::ChannelLayout::stereo() : pcm_core::ChannelLayout::mono();
  buffer->sample_rate = rate;
  // Rounds to whole frames before multiplying by the channels, so a stereo mix never ends in half
  // a frame: 0.05 s at 48000 is 2400 frames, 4800 samples in stereo.
  buffer->samples.assign(static_cast<std::size_t>(seconds * rate + 0.5) * channels, 0.0f);
  return buffer;
}

// With one cell only, whole_of() gives back this same buffer.
inline std::shared_ptr<const pcm_core::CellAudio> silent_cells(double seconds, std::uint32_t rate = 48000) {
  return pcm_core::single_cell(silent_mix(seconds, rate));
}

}  // namespace merrow::test_support
