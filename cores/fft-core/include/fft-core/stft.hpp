// Invertible short-time Fourier transform of one mono channel.
//
// Frames lie on a fixed grid: frame k is centred at c = k x hop and covers positions
// c - N/2 to c + N/2 - 1 (N the frame size, F = N/2 + 1 bins); positions outside the
// signal read as zero. The same periodic sine window serves analysis and synthesis, so a
// frame's effective weight is a periodic Hann window. Synthesis adds window x frame into an
// output accumulator and window squared into an energy accumulator; normalising divides
// the two, so a frame left unchanged reproduces its input for any hop up to N/2, and a
// skipped frame costs no transform (it only adds its energy, i.e. counts as a zero change).
//
// Samples, windows and accumulators are 32-bit floats; only the window is computed in
// double precision. Loops read their signal and never change it.
//
// Threads: an `StftPlan` is read-only and may serve any number of runs on any threads at
// once. A workspace belongs to one run on one thread and refers to its plan, which must
// outlive it. All buffers of a run are made before its first frame; no frame allocates.
//
// Callbacks are `std::function`s: they are built once per call, before any frame, and
// calling one does not allocate. An empty `StopCheck` never stops; an empty
// `FrameHook::decide` processes every frame and an empty `FrameHook::process` leaves the
// bins unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fft-core/real_fft.hpp"

namespace fft_core {

enum class StftErrorKind : std::uint8_t {
  InvalidGeometry = 0,
  NonFiniteInput = 1,
  Cancelled = 2,
  Fft = 3,
};

struct StftError {
  StftErrorKind kind;
  std::string fft_text;  // Fft only: the FFT wrapper's display text

  explicit StftError(StftErrorKind k, std::string text = {}) : kind(k), fft_text(std::move(text)) {}
  static StftError fft(const FftError& error) {
    return StftError(StftErrorKind::Fft, error.display());
  }

  // "invalid STFT geometry", "STFT input contains a nonfinite value", "STFT cancelled",
  // "FFT failed: " followed by the carried text.
  std::string display() const;
  friend bool operator==(const StftError&, const StftError&) = default;
};

// Immutable once built; share it read-only (by const reference or shared_ptr to const).
struct StftPlan {
  std::vector<float> window;                  // N values: sin(i pi / N), window[N/2] = 1
  std::shared_ptr<const ForwardFft> forward;  // size N
  std::shared_ptr<const InverseFft> inverse;  // size N
  std::size_t hop = 0;                        // samples between frame centres

  std::size_t frame_size() const noexcept { return window.size(); }
  std::size_t bins() const noexcept { return window.size() / 2 + 1; }
};

// frame_size even in 4..=65536 and hop in 1..=frame_size / 2, else InvalidGeometry
// (a hop of exactly N/2 is valid). Fft if FFTW cannot plan the size.
std::expected<StftPlan, StftError> stft_plan_new(std::size_t frame_size, std::size_t hop);

// Analysis workspace: time frame (N floats), spectrum (F bins), forward scratch.
class StftForwardWorkspace {
 public:
  const StftPlan& plan() const noexcept { return *plan_; }

 private:
  explicit StftForwardWorkspace(const StftPlan& plan);
  const StftPlan* plan_;
  AlignedVector<float> time_;
  AlignedVector<Complex> spectrum_;
  FftScratch scratch_;

  friend StftForwardWorkspace stft_forward_workspace(const StftPlan& plan);
  friend std::expected<std::span<Complex>, StftError> stft_analyse_frame(
      StftForwardWorkspace& workspace, std::span<const float> signal, std::size_t centre) noexcept;
};

// Synthesis workspace for the output range [a, b): inverse scratch, time buffer, and the
// output and energy accumulators (b - a floats each, zero at the start, empty if b < a).
// Accumulator slot j stands for signal position a + j.
class StftInverseWorkspace {
 public:
  const StftPlan& plan() const noexcept { return *plan_; }
  std::size_t begin() const noexcept { return a_; }
  std::size_t end() const noexcept { return b_; }

 private:
  StftInverseWorkspace(const StftPlan& plan, std::size_t a, std::size_t b);
  const StftPlan* plan_;
  FftScratch scratch_;
  AlignedVector<float> time_;
  std::vector<float> output_;
  std::vector<float> energy_;
  std::size_t a_;
  std::size_t b_;

  friend StftInverseWorkspace stft_inverse_workspace(const StftPlan& plan, std::size_t a,
                                                     std::size_t b);
  friend std::expected<void, StftError> stft_synthesise_frame(
      StftInverseWorkspace& workspace, std::size_t centre,
      std::span<const Complex> spectrum) noexcept;
  friend std::vector<float> stft_normalise(StftInverseWorkspace&& workspace) noexcept;
  friend void stft_add_skipped_frame(StftInverseWorkspace& workspace, std::size_t centre) noexcept;
};

StftForwardWorkspace stft_forward_workspace(const StftPlan& plan);

// Transform of the windowed frame centred at `centre` (plain sum, not normalised). Returns
// a view of the workspace's F bins, valid and writable until the next call on it; or Fft.
std::expected<std::span<Complex>, StftError> stft_analyse_frame(StftForwardWorkspace& workspace,
                                                                std::span<const float> signal,
                                                                std::size_t centre) noexcept;

StftInverseWorkspace stft_inverse_workspace(const StftPlan& plan, std::size_t a, std::size_t b);

// Transforms the F bins back and adds (time / N) x window into the output accumulator and
// window squared into the energy accumulator over the part of the frame inside [a, b).
// NonFiniteInput (adding nothing) if any bin part is infinite or NaN; InvalidGeometry if
// the spectrum does not hold F bins; Fft on a transform failure.
std::expected<void, StftError> stft_synthesise_frame(StftInverseWorkspace& workspace,
                                                     std::size_t centre,
                                                     std::span<const Complex> spectrum) noexcept;

// What a skipped frame contributes: window squared into the energy accumulator only.
void stft_add_skipped_frame(StftInverseWorkspace& workspace, std::size_t centre) noexcept;

// Consumes the workspace: output[j] / energy[j] for every slot, b - a floats. No guard for
// a zero energy (the loops never leave one inside the range they cover).
std::vector<float> stft_normalise(StftInverseWorkspace&& workspace) noexcept;

using StopCheck = std::function<bool()>;

enum class FrameAction : std::uint8_t { Skip, Process };

// The client of the range loop. `decide` is asked once per frame with the frame centre,
// before any transform; `process` gets the F bins of each processed frame to change in
// place. An error from either ends the run with that error.
struct FrameHook {
  std::function<std::expected<FrameAction, StftError>(std::size_t centre)> decide;
  std::function<std::expected<void, StftError>(std::size_t centre, std::span<Complex> bins)>
      process;
};

// The range loop: b - a output samples for positions a..b-1 of `signal`, built from exactly
// the frames that overlap the range (never past the first frame whose centre reaches the
// last sample). InvalidGeometry if b < a or b > n; NonFiniteInput if any sample of the whole
// signal is infinite or NaN; an empty result for a = b without any transform. `stop_check`
// is asked before every frame (Cancelled when it answers true).
std::expected<std::vector<float>, StftError> fft_stft_process(const StftPlan& plan,
                                                              std::span<const float> signal,
                                                              std::size_t a, std::size_t b,
                                                              const StopCheck& stop_check,
                                                              const FrameHook& frame_hook);

// Called with the frame index k and its F bins, in frame order.
using FrameConsumer =
    std::function<std::expected<void, StftError>(std::size_t frame, std::span<const Complex> bins)>;

// The analysis loop: frames 0 to ceil((n - 1) / hop) inclusive (none for an empty signal).
// NonFiniteInput before any frame if a sample is not finite; a consumer error ends the loop.
std::expected<void, StftError> stft_for_each_frame(const StftPlan& plan,
                                                   std::span<const float> signal,
                                                   const FrameConsumer& consumer);

// The gain loop: every frame of the signal (as in stft_for_each_frame) with each bin j's
// real and imaginary part multiplied by gains[e][j] (bins past the array's length are kept),
// e = centre / gain_step (pass the hop, so frame k takes entry k); n output samples.
// NonFiniteInput for a nonfinite sample (or a gain that makes a bin nonfinite);
// InvalidGeometry for gain_step 0 or when a frame's entry is past the list.
std::expected<std::vector<float>, StftError> stft_apply_frame_gains(
    const StftPlan& plan, std::span<const float> signal, std::span<const std::vector<float>> gains,
    std::size_t gain_step);

}  // namespace fft_core
