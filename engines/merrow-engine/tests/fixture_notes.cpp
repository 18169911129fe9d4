/*
 * Keeps one process-wide tally of reported calls by name, and can park one reporting thread until
 * a test frees it. A test arms a name with hold_next, blocks in wait_held until that call arrives,
 * then calls release from a thread other than the parked one. One mutex and one condition variable
 * guard the state they share.
 */
#include "fixture_notes.hpp"

#include <condition_variable>
#include <map>
#include <mutex>

namespace {

struct Notes {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, int> counts;
  std::string hold;  // empty: nothing held
  bool holding = false;
};

Notes& notes() {
  static Notes n;
  return n;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void vst3_fixture_note(const char* /*tag*/, const char* what) {
  Notes& n = notes();
  std::unique_lock lock(n.mutex);
  ++n.counts[what];
  if (n.holding || n.hold.empty() || n.hold != what) return;  // one call is held at a time
  n.holding = true;
  n.changed.notify_all();
  // Waiting gives up the mutex, so count and release can still get in.
  n.changed.wait(lock, [&] { return n.hold.empty(); });
  n.holding = false;
}

namespace fixture_notes {

int count(const std::string& what) {
  std::lock_guard lock(notes().mutex);
  auto it = notes().counts.find(what);
  return it == notes().counts.end() ? 0 : it->second;
}

void hold_next(const std::string& what) {
  std::lock_guard lock(notes().mutex);
  notes().hold = what;
}

void wait_held() {
  std::unique_lock lock(notes().mutex);
  notes().changed.wait(lock, [] { return notes().holding; });
}

void release() {
  std::lock_guard lock(notes().mutex);
  notes().hold.clear();
  notes().changed.notify_all();
}

}  // namespace fixture_notes
