// Writes a download's body to its temporary file and hashes it on a helper thread, so that
// receiving and decrypting (on the job's thread) overlaps with writing and SHA-256.
// Pieces are copied into 128 KiB blocks (small enough to stay in cache between the copy and
// the write); at most 64 blocks wait, so memory stays bounded (8 MiB) and a
// slow disk slows the transfer down instead of growing a queue. Without a helper thread
// (none could start) the work is done inline.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "project-core/files/sha256.hpp"

namespace update_core::detail {

class VerifiedWriter {
 public:
  explicit VerifiedWriter(int fd);
  ~VerifiedWriter();
  VerifiedWriter(const VerifiedWriter&) = delete;
  VerifiedWriter& operator=(const VerifiedWriter&) = delete;

  // Queues the bytes; the errno of an earlier failed write instead.
  std::expected<void, int> append(std::span<const std::uint8_t> bytes);
  // Writes what is left and gives the digest of everything, or the errno of a failed write
  // (EIO when hashing failed).
  std::expected<project_core::Sha256Digest, int> finish();

 private:
  void run();
  int error();
  void process(const std::vector<std::uint8_t>& block);
  std::expected<void, int> hand_over();

  static constexpr std::size_t kBlock = 128 << 10;
  static constexpr std::size_t kMaxQueued = 64;

  int fd_;
  project_core::Sha256 hash_;
  std::vector<std::uint8_t> current_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable room_;
  std::deque<std::vector<std::uint8_t>> queued_;
  std::vector<std::vector<std::uint8_t>> spare_;
  bool closing_ = false;
  bool busy_ = false;
  int error_ = 0;
  std::thread thread_;
};

}  // namespace update_core::detail
