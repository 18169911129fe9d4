/*
 * Builds the engine's single error type and turns it into text. Each error pairs a kind with a
 * payload, and the factories and from overloads set both together. The user message and the debug
 * text are chosen by payload type, while the debug name is chosen by kind, so the two must stay
 * matched. Cancellation from several sources is folded into one kind, and two helpers here refuse
 * audio that would exceed a byte limit.
 */
#include "merrow-engine/domain/engine_error.hpp"

#include <concepts>
#include <utility>

#include "project-core/files/atomic_output.hpp"

namespace merrow_engine {

namespace {

// Nothing checks that the payload suits the kind; that is up to the callers. Display and debug
// text look at the payload type, so a wrong pairing would print the wrong message.
EngineError make(EngineErrorKind kind, EngineError::Payload payload) {
  EngineError e;
  e.kind = kind;
  e.payload = std::move(payload);
  return e;
}

// Satisfied by error types whose debug_name() converts to a string_view. engine_error_debug uses
// it to pick the short name over the longer display text.
template <class E>
concept HasDebugName = requires(const E& e) {
  { e.debug_name() } -> std::convertible_to<std::string_view>;
};

// Escapes quotes and backslashes and copies every other character as it is, including line breaks.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

EngineError EngineError::invalid_input(std::string text) {
  return make(EngineErrorKind::InvalidInput, std::move(text));
}
EngineError EngineError::cancelled() { return make(EngineErrorKind::Cancelled, std::monostate{}); }
EngineError EngineError::import_limit(pcm_core::u128 required, std::uint64_t limit) {
  return make(EngineErrorKind::ImportLimit, ImportLimitValues{required, limit});
}
// The bare 64-bit integer payload stands for a sample count. Another kind using the same payload
// type would be displayed as an allocation failure.
EngineError EngineError::import_allocation(std::uint64_t samples) {
  return make(EngineErrorKind::ImportAllocation, samples);
}
EngineError EngineError::job_result_limit(std::uint64_t required, std::uint64_t limit) {
  return make(EngineErrorKind::JobResultLimit, JobResultLimitValues{required, limit});
}

// The text is wrapped in PluginFailure because a plain string is already the payload of
// InvalidInput. The separate type lets display() show plugin text without the "invalid input"
// prefix.
EngineError EngineError::plugin(std::string text) {
  return make(EngineErrorKind::Plugin, PluginFailure{std::move(text)});
}

// Counts four bytes a sample: 48000 stereo frames need 48000 * 2 * 4 = 384000 bytes. A total equal
// to the ceiling passes. The 128-bit frame count widens the product, so 2^62 stereo frames give
// 2^65 bytes instead of wrapping to a small number.
std::expected<void, EngineError> check_pcm_ceiling(pcm_core::u128 frames, std::uint64_t channels,
                                                   std::uint64_t ceiling) {
  const pcm_core::u128 bytes = frames * channels * 4;
  if (bytes > ceiling) return std::unexpected(EngineError::import_limit(bytes, ceiling));
  return {};
}

// Adds one buffer to a total the caller carries from buffer to buffer. The total is updated even
// when the limit is exceeded. Both steps saturate, so a huge size sticks at the maximum instead of
// wrapping back under the ceiling.
std::expected<void, EngineError> count_pcm_bytes(std::uint64_t& running,
                                                 const pcm_core::AudioBuffer& pcm,
                                                 std::uint64_t ceiling) {
  running = pcm_core::saturating_add(
      running, pcm_core::saturating_mul<std::uint64_t>(4, pcm.samples.size()));
  if (running > ceiling) return std::unexpected(EngineError::import_limit(running, ceiling));
  return {};
}

// Defines one from overload that moves the given error into the payload under a fixed kind. A new
// error type needs a line below, an overload in the header and a payload alternative; the display
// and debug visitors then handle it through their last branches if it has display().
#define MERROW_ENGINE_WRAP(Type, Kind) \
  EngineError EngineError::from(Type error) { return make(EngineErrorKind::Kind, std::move(error)); }

MERROW_ENGINE_WRAP(codec_core::DecodeError, Codec)
MERROW_ENGINE_WRAP(pcm_core::PcmError, Audio)
MERROW_ENGINE_WRAP(fft_core::StftError, Spectrum)
MERROW_ENGINE_WRAP(project_core::IoError, Io)
MERROW_ENGINE_WRAP(project_core::JsonError, Json)
MERROW_ENGINE_WRAP(pitch_core::PitchAnalysisError, Analysis)
MERROW_ENGINE_WRAP(pitch_core::NotesError, Notes)
MERROW_ENGINE_WRAP(pitch_core::CorrectionError, Correction)
MERROW_ENGINE_WRAP(pitch_core::SynthesisError, Synthesis)
MERROW_ENGINE_WRAP(harmony_core::MusicTheoryError, Theory)
MERROW_ENGINE_WRAP(harmony_core::KeyEvidenceError, Tonality)
MERROW_ENGINE_WRAP(fx_core::FormantError, Formant)
MERROW_ENGINE_WRAP(resample_core::StretchError, Stretch)
MERROW_ENGINE_WRAP(resample_core::ResampleError, Resample)
MERROW_ENGINE_WRAP(resample_core::ResampleWindowError, ResampleWindow)
MERROW_ENGINE_WRAP(pitch_core::AlignmentError, Alignment)
MERROW_ENGINE_WRAP(midi_core::MidiError, MidiRead)
MERROW_ENGINE_WRAP(midi_core::SmfExportError, MidiWrite)
MERROW_ENGINE_WRAP(mix_core::MixError, Mix)
MERROW_ENGINE_WRAP(pitch_core::EvaluationError, Quality)
MERROW_ENGINE_WRAP(pitch_core::HarmonyError, Harmony)
MERROW_ENGINE_WRAP(ProjectError, Project)
MERROW_ENGINE_WRAP(audio_device_core::OutputError, Playback)
MERROW_ENGINE_WRAP(audio_device_core::StreamStartError, Device)

#undef MERROW_ENGINE_WRAP

EngineError EngineError::from(project_core::OutputError error) {
  // OutputError has no engine kind of its own. It is split into the Io, Cancelled and Json kinds,
  // so callers handle it like errors from those sources.
  switch (error.kind) {
    case project_core::OutputErrorKind::Io: return from(std::move(error.io));
    case project_core::OutputErrorKind::Cancelled: return cancelled();
    // Leaves the switch for the shared return below, which keeps just the message.
    case project_core::OutputErrorKind::Json: break;
  }
  return from(project_core::JsonError::message(error.message));
}

// Reports a cancelled analysis as the engine's own Cancelled kind. Calling from directly would
// file it under Analysis, and a test for cancellation would miss it.
EngineError engine_error_from_pitch(pitch_core::PitchAnalysisError error) {
  if (error.kind == pitch_core::PitchAnalysisErrorKind::Cancelled) return EngineError::cancelled();
  return EngineError::from(std::move(error));
}

// Does for note errors what engine_error_from_pitch does for analysis errors.
EngineError engine_error_from_notes(pitch_core::NotesError error) {
  if (error.kind == pitch_core::NotesErrorKind::Cancelled) return EngineError::cancelled();
  return EngineError::from(std::move(error));
}

std::string EngineError::display() const {
  return std::visit(
      [](const auto& p) -> std::string {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::same_as<P, std::monostate>) {
          return "operation cancelled";
        } else if constexpr (std::same_as<P, std::string>) {
          return "invalid input: " + p;
        } else if constexpr (std::same_as<P, ImportLimitValues>) {
          // The required size is 128 bits wide and std::to_string has no overload for that, hence
          // to_decimal.
          return "decoded audio needs " + pcm_core::to_decimal(p.required) +
                 " PCM bytes, configured import limit is " + std::to_string(p.limit);
        } else if constexpr (std::same_as<P, JobResultLimitValues>) {
          return "job result needs " + std::to_string(p.required) +
                 " retained bytes, configured result limit is " + std::to_string(p.limit);
        } else if constexpr (std::same_as<P, std::uint64_t>) {
          return "cannot allocate " + std::to_string(p) + " PCM samples";
        } else if constexpr (std::same_as<P, PluginFailure>) {
          return p.text;
        } else {
          // Wrapped library errors supply their own text. A payload type without display() stops
          // the build here.
          return std::string(p.display());
        }
      },
      payload);
}

std::string_view EngineError::debug_name() const noexcept {
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // kind missing from this list.
  switch (kind) {
    case EngineErrorKind::InvalidInput: return "InvalidInput";
    case EngineErrorKind::Codec: return "Codec";
    case EngineErrorKind::Audio: return "Audio";
    case EngineErrorKind::Spectrum: return "Spectrum";
    case EngineErrorKind::Io: return "Io";
    case EngineErrorKind::Json: return "Json";
    case EngineErrorKind::Analysis: return "Analysis";
    case EngineErrorKind::Notes: return "Notes";
    case EngineErrorKind::Correction: return "Correction";
    case EngineErrorKind::Synthesis: return "Synthesis";
    case EngineErrorKind::Theory: return "Theory";
    case EngineErrorKind::Tonality: return "Tonality";
    case EngineErrorKind::Formant: return "Formant";
    case EngineErrorKind::Stretch: return "Stretch";
    case EngineErrorKind::Resample: return "Resample";
    case EngineErrorKind::ResampleWindow: return "ResampleWindow";
    case EngineErrorKind::Alignment: return "Alignment";
    case EngineErrorKind::MidiRead: return "MidiRead";
    case EngineErrorKind::MidiWrite: return "MidiWrite";
    case EngineErrorKind::Mix: return "Mix";
    case EngineErrorKind::Quality: return "Quality";
    case EngineErrorKind::Harmony: return "Harmony";
    case EngineErrorKind::Project: return "Project";
    case EngineErrorKind::Playback: return "Playback";
    case EngineErrorKind::Device: return "Device";
    case EngineErrorKind::Cancelled: return "Cancelled";
    case EngineErrorKind::ImportLimit: return "ImportLimit";
    case EngineErrorKind::ImportAllocation: return "ImportAllocation";
    case EngineErrorKind::JobResultLimit: return "JobResultLimit";
    case EngineErrorKind::Plugin: return "Plugin";
  }
  // Reached only if kind holds a value outside the enumerators above.
  return "Cancelled";
}

// Writes the error's name followed by the fields that matter for its kind. A revision error with
// expected 3 and actual 5 ends in "{ expected: Revision(3), actual: Revision(5) }".
std::string project_error_debug(const ProjectError& error) {
  std::string name(error.debug_name());
  switch (error.kind) {
    case ProjectErrorKind::Invalid:
    case ProjectErrorKind::Missing:
      return name + "(" + debug_quoted(error.text) + ")";
    case ProjectErrorKind::Revision:
      return name + " { expected: Revision(" + std::to_string(error.expected) +
             "), actual: Revision(" + std::to_string(error.actual) + ") }";
    case ProjectErrorKind::FileChanged:
    case ProjectErrorKind::FileBusy:
    case ProjectErrorKind::AssetChanged:
      return name + "(" + debug_quoted(error.path.string()) + ")";
    case ProjectErrorKind::AssetMissing:
      return name + " { asset: " + debug_string(error.asset) + ", path: " +
             debug_quoted(error.path.string()) + " }";
    case ProjectErrorKind::Audio:
      return name + "(" + std::string(error.audio.debug_name()) + ")";
    case ProjectErrorKind::Io:
    case ProjectErrorKind::Bundle:
    case ProjectErrorKind::Json:
      // These kinds show their display text in quotes instead of separate fields.
      return name + "(" + debug_quoted(error.display()) + ")";
    default:
      // Other kinds print the bare name, and so will a newly added kind until it gets a case.
      return name;
  }
}

// Puts the kind's name around a rendering of the payload. Branch order matters near the end: the
// more specific types must come before the general ones.
std::string engine_error_debug(const EngineError& error) {
  std::string name(error.debug_name());
  return std::visit(
      [&](const auto& p) -> std::string {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::same_as<P, std::monostate>) {
          return name;
        } else if constexpr (std::same_as<P, std::string>) {
          return name + "(" + debug_quoted(p) + ")";
        } else if constexpr (std::same_as<P, ImportLimitValues>) {
          return name + " { required: " + pcm_core::to_decimal(p.required) +
                 ", limit: " + std::to_string(p.limit) + " }";
        } else if constexpr (std::same_as<P, JobResultLimitValues>) {
          return name + " { required: " + std::to_string(p.required) +
                 ", limit: " + std::to_string(p.limit) + " }";
        } else if constexpr (std::same_as<P, std::uint64_t>) {
          return name + "(" + std::to_string(p) + ")";
        } else if constexpr (std::same_as<P, PluginFailure>) {
          return name + "(" + debug_quoted(p.text) + ")";
        } else if constexpr (std::same_as<P, ProjectError>) {
          // This branch has to precede the HasDebugName one. ProjectError has a debug_name() too,
          // and the general branch would drop its text, paths and revisions.
          return name + "(" + project_error_debug(p) + ")";
        } else if constexpr (HasDebugName<P>) {
          return name + "(" + std::string(p.debug_name()) + ")";
        } else {
          return name + "(" + debug_quoted(std::string(p.display())) + ")";
        }
      },
      error.payload);
}

// Returns the text of the deeper cause, if there is one. Decode and playback errors have one only
// for I/O failures, project errors decide through their own helper, and the rest give nullopt.
std::optional<std::string> engine_error_source(const EngineError& error) {
  if (const auto* decode = error.wrapped<codec_core::DecodeError>()) {
    if (decode->kind == codec_core::DecodeErrorKind::IoError) return decode->text;
    return std::nullopt;
  }
  if (const auto* project = error.wrapped<ProjectError>()) return project_error_source(*project);
  if (const auto* output = error.wrapped<audio_device_core::OutputError>()) {
    if (output->kind == audio_device_core::OutputErrorKind::Io) return output->io.message();
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace merrow_engine
