// EngineError: the error of every engine operation the application calls (import, decode,
// prepare, analysis, render, export, audition, waveform).
//
// A plain value: the kind plus its payload. The wrapping kinds keep the lower component's
// error unchanged; their text is that error's own display text with no prefix, and their
// source is that error's own source. InvalidInput, Cancelled, ImportLimit,
// ImportAllocation and JobResultLimit are the engine's own and have no source.
//
// Threads: plain values and pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "audio-device-core/output_error.hpp"
#include "codec-core/decode_error.hpp"
#include "fft-core/stft.hpp"
#include "fx-core/formant/formant_plan.hpp"
#include "harmony-core/key_estimate.hpp"
#include "harmony-core/theory_error.hpp"
#include "merrow-engine/document/project_error.hpp"
#include "midi-core/midi_error.hpp"
#include "midi-core/smf_write.hpp"
#include "mix-core/mixdown_audio.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "pcm-core/numeric.hpp"
#include "pitch-core/alignment/alignment_error.hpp"
#include "pitch-core/contour/pitch_analysis_error.hpp"
#include "pitch-core/correction/correction_error.hpp"
#include "pitch-core/notes/notes_error.hpp"
#include "pitch-core/synthesis/synthesis_error.hpp"
#include "pitch-core/voices/harmony_error.hpp"
#include "project-core/files/io_error.hpp"
#include "project-core/json/json_error.hpp"
#include "resample-core/resample/resample_error.hpp"
#include "resample-core/stretch/stretch_error.hpp"

namespace project_core {
struct OutputError;
}  // namespace project_core

namespace merrow_engine {

// Declaration order; the values are part of the contract.
enum class EngineErrorKind : std::uint8_t {
  InvalidInput = 0,      // "invalid input: {}"
  Codec = 1,             // codec_core::DecodeError
  Audio = 2,             // pcm_core::PcmError
  Spectrum = 3,          // fft_core::StftError
  Io = 4,                // project_core::IoError
  Json = 5,              // project_core::JsonError
  Analysis = 6,          // pitch_core::PitchAnalysisError
  Notes = 7,             // pitch_core::NotesError
  Correction = 8,        // pitch_core::CorrectionError
  Synthesis = 9,         // pitch_core::SynthesisError
  Theory = 10,           // harmony_core::MusicTheoryError
  Tonality = 11,         // harmony_core::KeyEvidenceError
  Formant = 12,          // fx_core::FormantError
  Stretch = 13,          // resample_core::StretchError
  Resample = 14,         // resample_core::ResampleError
  ResampleWindow = 15,   // resample_core::ResampleWindowError
  Alignment = 16,        // pitch_core::AlignmentError
  MidiRead = 17,         // midi_core::MidiError
  MidiWrite = 18,        // midi_core::SmfExportError
  Mix = 19,              // mix_core::MixError
  Quality = 20,          // pitch_core::EvaluationError
  Harmony = 21,          // pitch_core::HarmonyError
  Project = 22,          // ProjectError
  Playback = 23,         // audio_device_core::OutputError
  Device = 24,           // audio_device_core::StreamStartError
  Cancelled = 25,        // "operation cancelled"
  ImportLimit = 26,      // "decoded audio needs {} PCM bytes, configured import limit is {}"
  ImportAllocation = 27, // "cannot allocate {} PCM samples"
  JobResultLimit = 28,   // "job result needs {} retained bytes, configured result limit is {}"
  Plugin = 29,           // a plug-in insert's failure, its text as written
};

struct ImportLimitValues {
  pcm_core::u128 required = 0;  // PCM bytes
  std::uint64_t limit = 0;
};
struct PluginFailure {
  std::string text;
};
struct JobResultLimitValues {
  std::uint64_t required = 0;  // bytes
  std::uint64_t limit = 0;
};

struct EngineError {
  using Payload =
      std::variant<std::monostate, std::string, codec_core::DecodeError, pcm_core::PcmError,
                   fft_core::StftError, project_core::IoError, project_core::JsonError,
                   pitch_core::PitchAnalysisError, pitch_core::NotesError,
                   pitch_core::CorrectionError, pitch_core::SynthesisError,
                   harmony_core::MusicTheoryError, harmony_core::KeyEvidenceError,
                   fx_core::FormantError, resample_core::StretchError,
                   resample_core::ResampleError, resample_core::ResampleWindowError,
                   pitch_core::AlignmentError, midi_core::MidiError, midi_core::SmfExportError,
                   mix_core::MixError, pitch_core::EvaluationError, pitch_core::HarmonyError,
                   ProjectError, audio_device_core::OutputError,
                   audio_device_core::StreamStartError, ImportLimitValues,
                   JobResultLimitValues, std::uint64_t, PluginFailure>;

  EngineErrorKind kind = EngineErrorKind::Cancelled;
  Payload payload;

  static EngineError invalid_input(std::string text);
  static EngineError cancelled();
  static EngineError import_limit(pcm_core::u128 required, std::uint64_t limit);
  static EngineError import_allocation(std::uint64_t samples);
  static EngineError job_result_limit(std::uint64_t required, std::uint64_t limit);
  static EngineError plugin(std::string text);

  // One per wrapped error type; each picks its kind. A ProjectError becomes Project.
  static EngineError from(codec_core::DecodeError error);
  static EngineError from(pcm_core::PcmError error);
  static EngineError from(fft_core::StftError error);
  static EngineError from(project_core::IoError error);
  static EngineError from(project_core::JsonError error);
  static EngineError from(pitch_core::PitchAnalysisError error);
  static EngineError from(pitch_core::NotesError error);
  static EngineError from(pitch_core::CorrectionError error);
  static EngineError from(pitch_core::SynthesisError error);
  static EngineError from(harmony_core::MusicTheoryError error);
  static EngineError from(harmony_core::KeyEvidenceError error);
  static EngineError from(fx_core::FormantError error);
  static EngineError from(resample_core::StretchError error);
  static EngineError from(resample_core::ResampleError error);
  static EngineError from(resample_core::ResampleWindowError error);
  static EngineError from(pitch_core::AlignmentError error);
  static EngineError from(midi_core::MidiError error);
  static EngineError from(midi_core::SmfExportError error);
  static EngineError from(mix_core::MixError error);
  static EngineError from(pitch_core::EvaluationError error);
  static EngineError from(pitch_core::HarmonyError error);
  static EngineError from(ProjectError error);
  static EngineError from(audio_device_core::OutputError error);
  static EngineError from(audio_device_core::StreamStartError error);
  // A file writer's failure: its IoError as Io, its serializer's text as Json, Cancelled.
  static EngineError from(project_core::OutputError error);

  // The wrapped error, or null when the kind wraps another type.
  template <class E>
  const E* wrapped() const noexcept {
    return std::get_if<E>(&payload);
  }

  // The user text (see EngineErrorKind).
  std::string display() const;
  // The kind's name ("ImportLimit").
  std::string_view debug_name() const noexcept;
};

// The memory ceiling (memory_ceiling_bytes), PCM counted at 4 bytes a sample. Nothing when
// `frames` frames of `channels` channels fit in `ceiling` bytes, else ImportLimit (those
// bytes, the ceiling).
std::expected<void, EngineError> check_pcm_ceiling(pcm_core::u128 frames, std::uint64_t channels,
                                                   std::uint64_t ceiling);

// Adds 4 bytes a sample of `pcm` to the running count (saturating); ImportLimit (the count,
// the ceiling) once it passes `ceiling`.
std::expected<void, EngineError> count_pcm_bytes(std::uint64_t& running,
                                                 const pcm_core::AudioBuffer& pcm,
                                                 std::uint64_t ceiling);

// A pitch analysis or notes error as an engine error: its cancelled case is Cancelled, any
// other wraps as from() does.
EngineError engine_error_from_pitch(pitch_core::PitchAnalysisError error);
EngineError engine_error_from_notes(pitch_core::NotesError error);

// "Project(Revision { expected: Revision(3), actual: Revision(5) })": the kind, then the
// payload in parentheses or the fields in braces; a wrapped error shows its own kind name
// where it has one.
std::string engine_error_debug(const EngineError& error);

// The text of the error's source: for the wrapping kinds the wrapped error's own source
// (the I/O failure inside a decode error, the I/O error inside an audio output error, the
// ProjectError's source), none otherwise.
std::optional<std::string> engine_error_source(const EngineError& error);

// ProjectError's debug form: "Revision { expected: Revision(3), actual: Revision(5) }",
// "Missing(\"clip x\")", "NothingToUndo".
std::string project_error_debug(const ProjectError& error);

}  // namespace merrow_engine
