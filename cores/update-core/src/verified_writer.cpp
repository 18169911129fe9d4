/*
 * Fills blocks on the caller's thread and passes them through a bounded queue to a helper thread,
 * which writes and then hashes each one in order. Emptied blocks return through spare_ for reuse.
 * The first write error stays in error_ and ends later calls.
 */
#include "verified_writer.hpp"

#include <cerrno>
#include <system_error>

#include "sync-core/named_thread.hpp"
#include "update_files.hpp"

namespace update_core::detail {

VerifiedWriter::VerifiedWriter(int fd) : fd_(fd) {
  current_.reserve(kBlock);
  try {
    thread_ = sync_core::spawn_named_thread("update-verify", [this] { run(); });
  } catch (const std::system_error&) {
    // Inline mode: append() processes each block itself.
  }
}

VerifiedWriter::~VerifiedWriter() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void VerifiedWriter::process(const std::vector<std::uint8_t>& block) {
  // A block is hashed after its write succeeded, so the digest covers bytes that reached the file.
  if (auto w = write_all(fd_, block); !w) {
    std::lock_guard lock(mutex_);
    if (error_ == 0) error_ = w.error();
    return;
  }
  hash_.update(block);
}

void VerifiedWriter::run() {
  for (;;) {
    std::vector<std::uint8_t> block;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [&] { return closing_ || !queued_.empty(); });
      // Tests the queue and not closing_, so blocks still waiting at destruction are processed
      // first.
      if (queued_.empty()) return;
      block = std::move(queued_.front());
      queued_.pop_front();
      // The block has left the queue but is not yet written; without this flag finish() could take
      // the digest too early.
      busy_ = true;
    }
    if (error() == 0) process(block);
    block.clear();
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
      spare_.push_back(std::move(block));
    }
    room_.notify_all();
  }
}

int VerifiedWriter::error() {
  std::lock_guard lock(mutex_);
  return error_;
}

std::expected<void, int> VerifiedWriter::hand_over() {
  if (!thread_.joinable()) {
    process(current_);
    current_.clear();
    if (const int e = error(); e != 0) return std::unexpected(e);
    return {};
  }
  std::vector<std::uint8_t> next;
  {
    std::unique_lock lock(mutex_);
    // An error ends the wait too, even if the queue is full.
    room_.wait(lock, [&] { return queued_.size() < kMaxQueued || error_ != 0; });
    if (error_ != 0) return std::unexpected(error_);
    queued_.push_back(std::move(current_));
    if (!spare_.empty()) {
      next = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  work_.notify_one();
  current_ = std::move(next);
  current_.clear();
  current_.reserve(kBlock);
  return {};
}

std::expected<void, int> VerifiedWriter::append(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // With 131,000 bytes in a block of 131,072, a piece of 200 fills it with 72 and starts the
    // next with 128.
    const std::size_t take = std::min(bytes.size(), kBlock - current_.size());
    current_.insert(current_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    if (current_.size() == kBlock) {
      if (auto h = hand_over(); !h) return h;
    }
  }
  if (const int e = error(); e != 0) return std::unexpected(e);
  return {};
}

std::expected<project_core::Sha256Digest, int> VerifiedWriter::finish() {
  if (!current_.empty()) {
    if (auto h = hand_over(); !h) return std::unexpected(h.error());
  }
  if (thread_.joinable()) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return (queued_.empty() && !busy_) || error_ != 0; });
  }
  if (const int e = error(); e != 0) return std::unexpected(e);
  auto digest = hash_.finish();
  if (!digest) return std::unexpected(EIO);
  return *digest;
}

}  // namespace update_core::detail
