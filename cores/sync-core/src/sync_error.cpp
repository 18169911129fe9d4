/*
 * Turns a SyncError into readable text, adding `requested` only for the two size errors.
 */
#include "sync-core/sync_error.hpp"

namespace sync_core {

std::string SyncError::display() const {
  switch (kind) {
    case SyncErrorKind::Closed:
      return "the output has closed";
    case SyncErrorKind::RingCapacity:
      return "ring capacity must be a power of two from 1 to 65536, got " +
             std::to_string(requested);
    case SyncErrorKind::MailboxSlots:
      return "mailbox slot count must be from 1 to 64, got " + std::to_string(requested);
  }
  // Reached only when `kind` holds a value outside the enum.
  return "unknown sync error";
}

}  // namespace sync_core
