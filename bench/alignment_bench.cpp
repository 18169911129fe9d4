// Reference alignment: a 10-minute take against a 10-minute reference melody.
//
// The reference is a synthetic melody of about 2 notes per second; the take sings it with
// timing jitter, a slow drift, pitch scatter, a few notes left out and a few extra notes.
// Printed per run: the alignment time (best of 5), the peak heap during one alignment (a
// counting allocator in this program; ru_maxrss delta beside it), the lattice cells and the
// share of take notes paired with the reference note they were sung from.
//
// No library does this alignment, so the reference run in this process is the same
// lattice written over the full matrix (forward cost, backward cost and move stored for
// every cell, as a straightforward version would). The last line gives ours against it.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <random>
#include <vector>

#include "alignment-oracle/alignment_oracle.hpp"
#include "pitch-core/alignment/alignment_lattice.hpp"
#include "pitch-core/alignment/alignment_matching.hpp"
#include "heap-count/heap_count.hpp"
#include "sync-core/cancel_token.hpp"
#include "bench_clock.hpp"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr double kSeconds = 600.0;
constexpr std::uint64_t kFrames = static_cast<std::uint64_t>(kSeconds * kRate);

std::uint64_t frames(double seconds) { return static_cast<std::uint64_t>(seconds * kRate); }

float hz(double midi) { return static_cast<float>(440.0 * std::exp2((midi - 69.0) / 12.0)); }

struct Fixture {
  std::vector<pitch_core::MelodyObservation> reference;
  std::vector<pitch_core::MelodyObservation> take;
  std::vector<std::optional<pitch_core::NoteId>> truth;  // per take note: the reference note sung
  int inserted = 0;
  int deleted = 0;
};

Fixture make_fixture() {
  std::mt19937_64 rng(0x5eed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Fixture fx;

  // Reference: a random walk over a major scale, 0.25..0.40 s notes, 0.05..0.20 s rests.
  static constexpr int kScale[] = {0, 2, 4, 5, 7, 9, 11};
  int degree = 14;  // two octaves above the walk's floor
  double t = 0.5;
  std::uint64_t id = 1;
  while (t < kSeconds - 1.0) {
    const double length = 0.25 + 0.15 * unit(rng);
    degree = std::clamp(degree + static_cast<int>(std::floor(unit(rng) * 5.0)) - 2, 7, 21);
    const double midi = 43.0 + 12.0 * (degree / 7) + kScale[degree % 7];
    fx.reference.push_back(
        {pitch_core::NoteId{id++}, {frames(t), frames(t + length)}, hz(midi), 1.0f});
    t += length + 0.05 + 0.15 * unit(rng);
  }

  // Take: every reference note but a few, moved by jitter and a slow drift.
  std::vector<bool> dropped(fx.reference.size(), false);
  for (int k = 0; k < 6; ++k) {
    dropped[static_cast<std::size_t>(unit(rng) * static_cast<double>(fx.reference.size()))] = true;
  }
  std::normal_distribution<double> scatter_cents(0.0, 15.0);
  std::uint64_t previous_end = 0;
  id = 1;
  const std::size_t insert_every = fx.reference.size() / 7;
  for (std::size_t k = 0; k < fx.reference.size(); ++k) {
    const pitch_core::MelodyObservation& r = fx.reference[k];
    if (dropped[k]) {
      ++fx.deleted;
      continue;
    }
    const double centre = static_cast<double>(r.span.start) / kRate;
    const double drift = 0.3 * std::sin(centre / kSeconds * 6.283185307179586 * 3.0);
    auto moved = [&](std::uint64_t f) {
      const double s = static_cast<double>(f) / kRate + drift + 0.04 * (2.0 * unit(rng) - 1.0);
      return frames(std::max(s, 0.0));
    };
    std::uint64_t start = std::max(moved(r.span.start), previous_end);
    std::uint64_t end = std::max(moved(r.span.end), start + frames(0.05));
    // An extra note (a breath noise or a grace note) in some rests.
    if (k > 0 && k % insert_every == 0 && start >= previous_end + frames(0.12)) {
      const std::uint64_t extra = previous_end + frames(0.02);
      fx.take.push_back({pitch_core::NoteId{id++},
                         {extra, extra + frames(0.06)},
                         hz(50.0 + 30.0 * unit(rng)),
                         0.6f});
      fx.truth.push_back(std::nullopt);
      ++fx.inserted;
    }
    const float pitch = r.pitch * static_cast<float>(std::exp2(scatter_cents(rng) / 1200.0));
    fx.take.push_back(
        {pitch_core::NoteId{id++}, {start, end}, pitch, static_cast<float>(0.6 + 0.4 * unit(rng))});
    fx.truth.push_back(r.id);
    previous_end = end;
  }
  return fx;
}

pitch_core::AlignmentConfig bench_config(std::uint32_t band_notes) {
  pitch_core::AlignmentConfig c;
  c.mode = pitch_core::ReferenceMode::PitchAndDuration;
  c.octaves = pitch_core::OctavePolicy::PreserveRecording;
  c.pitch_strength = 1.0f;
  c.timing_strength = 1.0f;
  c.minimum_confidence = 0.5f;
  c.band_notes = band_notes;
  c.max_cells = pitch_core::kMaxAlignmentCells;
  return c;
}

// The same lattice over the full matrix: every cell keeps its forward and backward cost
// and its move. Returns pairs (take index, reference index, confidence).
std::vector<pitch_core::SegmentPair> full_matrix_align(
    const std::vector<pitch_core::MelodyObservation>& take,
    const std::vector<pitch_core::MelodyObservation>& reference,
    const pitch_core::AlignmentConfig& config) {
  const auto rec = pitch_core::alignment_note_features(take);
  const auto ref = pitch_core::alignment_note_features(reference);
  const double x = pitch_core::alignment_transposition(rec, ref, {}).value_or(0.0);
  auto pairs = alignment_oracle::full_matrix_pairs(rec, ref, x, std::nullopt);
  (void)pitch_core::alignment_adjust_confidence(pairs, rec, ref, config.minimum_confidence, {});
  return pairs;
}

struct Run {
  double best_ms = 0.0;
  double peak_mib = 0.0;
  double rss_delta_mib = 0.0;
  double correct = 0.0;  // share of sung take notes paired with their own reference note
};

// `align` returns, per take note, the reference id it was paired with (if any).
Run measure(const Fixture& fx,
            const std::function<std::vector<std::optional<pitch_core::NoteId>>()>& align) {
  Run run;
  const double rss_before = bench::peak_rss_mib();
  const std::size_t live_before = heap_count::live_bytes();
  heap_count::reset_peak();
  std::vector<std::optional<pitch_core::NoteId>> paired = align();
  run.peak_mib = static_cast<double>(heap_count::peak_bytes() - live_before) / (1024.0 * 1024.0);
  run.rss_delta_mib = bench::peak_rss_mib() - rss_before;
  run.best_ms = std::numeric_limits<double>::infinity();
  for (int k = 0; k < 5; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    paired = align();
    const auto t1 = std::chrono::steady_clock::now();
    run.best_ms =
        std::min(run.best_ms, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::size_t sung = 0;
  std::size_t right = 0;
  for (std::size_t k = 0; k < fx.truth.size(); ++k) {
    if (!fx.truth[k]) continue;
    ++sung;
    if (k < paired.size() && paired[k] == fx.truth[k]) ++right;
  }
  run.correct = sung == 0 ? 0.0 : 100.0 * static_cast<double>(right) / static_cast<double>(sung);
  return run;
}

std::vector<std::optional<pitch_core::NoteId>> align_ours(
    const Fixture& fx, const pitch_core::AlignmentConfig& config) {
  pitch_core::AlignmentRequest request;
  request.recording = fx.take;
  request.recording_frames = kFrames + frames(1.0);
  request.reference = fx.reference;
  request.reference_frames = kFrames;
  request.config = config;
  const auto result = pitch_core::align_reference_melody(request, sync_core::CancelToken{});
  if (!result) {
    std::fprintf(stderr, "align_reference_melody: %s\n", result.error().display().c_str());
    std::exit(1);
  }
  std::vector<std::optional<pitch_core::NoteId>> paired;
  for (const auto& match : result->matches) {
    paired.push_back(match.reference ? std::optional<pitch_core::NoteId>(match.reference->id)
                                     : std::nullopt);
  }
  return paired;
}

std::uint64_t lattice_cells(const Fixture& fx, const pitch_core::AlignmentConfig& config) {
  std::uint64_t used = 0;
  (void)pitch_core::align_segment(fx.take, fx.reference, config, used, {});
  return used;
}

void print_run(const char* label, const Run& run, std::uint64_t cells) {
  std::printf("%-26s time %8.2f ms   peak heap %8.2f MiB   ru_maxrss delta %7.2f MiB   "
              "cells %9llu   correct pairs %5.1f %%\n",
              label, run.best_ms, run.peak_mib, run.rss_delta_mib,
              static_cast<unsigned long long>(cells), run.correct);
}

}  // namespace

int main() {
  const Fixture fx = make_fixture();
  std::printf("alignment-bench: 10-minute take (%zu notes: %d left out, %d extra) against a "
              "10-minute reference (%zu notes), 48 kHz; best of 5\n",
              fx.take.size(), fx.deleted, fx.inserted, fx.reference.size());

  const auto narrow = bench_config(32);
  const auto wide = bench_config(512);
  const Run ours = measure(fx, [&] { return align_ours(fx, narrow); });
  print_run("ours, band_notes 32", ours, lattice_cells(fx, narrow));
  const Run ours_wide = measure(fx, [&] { return align_ours(fx, wide); });
  print_run("ours, band_notes 512", ours_wide, lattice_cells(fx, wide));

  const Run full = measure(fx, [&] {
    const auto pairs = full_matrix_align(fx.take, fx.reference, narrow);
    std::vector<std::optional<pitch_core::NoteId>> paired(fx.take.size());
    for (const pitch_core::SegmentPair& p : pairs)
      paired[p.recording] = fx.reference[p.reference].id;
    return paired;
  });
  print_run("full-matrix reference", full,
            static_cast<std::uint64_t>(fx.take.size() + 1) * (fx.reference.size() + 1));

  std::printf("ratio ours (band 32) / full matrix: time %.3fx, peak heap %.3fx\n",
              ours.best_ms / full.best_ms, ours.peak_mib / full.peak_mib);
  return 0;
}
