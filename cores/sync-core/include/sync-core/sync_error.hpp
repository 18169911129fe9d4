// SyncError: what the real-time channels of sync-core can report.
//
// Only engine-side calls fail: building a channel with an unusable size, and publishing
// into a mailbox whose consumer is gone. Callers wrap `Closed` into their own text (for
// example "the cue output has closed").
#pragma once

#include <cstddef>
#include <string>

namespace sync_core {

enum class SyncErrorKind {
  Closed,           // the consumer side of the mailbox was dropped
  RingCapacity,     // requested: a ring capacity that is not a power of two in 1..65536
  MailboxSlots,     // requested: a slot count outside 1..64
};

struct SyncError {
  SyncErrorKind kind = SyncErrorKind::Closed;
  std::size_t requested = 0;

  std::string display() const;
};

}  // namespace sync_core
