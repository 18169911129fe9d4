// Progress of the export jobs' writers: at every cancel check (before each 4096-frame block)
// and once after the last frame or block, the writer reports a fraction at stage 4 to the
// job's progress sink.
//
// Two contexts: a single-file export reports frames written / frames (1.0 at the end, 0.5 for
// a buffer without a complete frame); a multi-file export reports, at every report of the
// file, min(1, (completed + 0.3) / max(total, 1)) from the job's counts.
//
// Threads: the sink is called on the writer's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

namespace codec_core {

inline constexpr std::uint32_t kExportProgressStage = 4;

// The job's sink: stage code and fraction in 0..=1. Never fails.
using ProgressSink = std::function<void(std::uint32_t stage, double fraction)>;

struct EncodeProgress {
  enum class Context : std::uint8_t { SingleFile, MultiFile };

  Context context = Context::SingleFile;
  ProgressSink sink;
  std::uint64_t completed = 0;  // multi-file: files finished before this one
  std::uint64_t total = 0;      // multi-file: files in the job

  static EncodeProgress single_file(ProgressSink sink) {
    return {Context::SingleFile, std::move(sink), 0, 0};
  }
  static EncodeProgress multi_file(ProgressSink sink, std::uint64_t completed,
                                   std::uint64_t total) {
    return {Context::MultiFile, std::move(sink), completed, total};
  }

  // The fraction reported after `frames_done` of `frames` frames.
  double fraction(std::uint64_t frames_done, std::uint64_t frames) const noexcept;
  // Sends fraction(frames_done, frames) at stage 4 (nothing without a sink).
  void report(std::uint64_t frames_done, std::uint64_t frames) const;
};

}  // namespace codec_core
