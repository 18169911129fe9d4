/*
 * Pins the kind, message, cause and debug form that EngineError gives to the errors of the
 * libraries below the engine and to its own. Library errors enter through the EngineError::from
 * overloads, the engine's own through makers such as cancelled and import_limit. The tests then
 * look at the result through display, engine_error_source and engine_error_debug. The last test
 * covers check_pcm_ceiling and count_pcm_bytes, whose refusals carry the import limit message.
 */
#include "merrow-engine/domain/engine_error.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "project-core/files/atomic_output.hpp"

namespace merrow_engine {
namespace {

// `error` is the input; `kind` and `text` are what it must report.
struct DisplayCase {
  EngineError error;
  EngineErrorKind kind;
  std::string text;
};

// A wrapped error must show its own words with nothing added. Some rows therefore take the
// expected text from the wrapped error's display() and leave the wording to its library, while
// others pin it as a literal. By contrast, invalid_input puts `invalid input: ` before the message
// it is given.
TEST(EngineError, DisplaysEveryKindWithTheWrappedTextUnchanged) {
  // The kind has to be checked beside the text, because texts can coincide: the resampler and the
  // playback output both say `unsupported sample rate`. In the second large import_limit row the
  // cast must come before the `+ 1`: the sum is 2 to the power 64, which in 64 bits would wrap to
  // 0.
  const std::vector<DisplayCase> cases = {
      {EngineError::invalid_input("bad window"), EngineErrorKind::InvalidInput,
       "invalid input: bad window"},
      {EngineError::from(codec_core::DecodeError::decode("broken frame")), EngineErrorKind::Codec,
       codec_core::DecodeError::decode("broken frame").display()},
      {EngineError::from(pcm_core::PcmError{pcm_core::PcmErrorKind::NonFiniteSample}),
       EngineErrorKind::Audio,
       std::string(pcm_core::PcmError{pcm_core::PcmErrorKind::NonFiniteSample}.display())},
      {EngineError::from(fft_core::StftError(fft_core::StftErrorKind::InvalidGeometry)),
       EngineErrorKind::Spectrum, "invalid STFT geometry"},
      {EngineError::from(project_core::io_error(project_core::IoErrorKind::Other, "disk gone")),
       EngineErrorKind::Io, "disk gone"},
      {EngineError::from(project_core::JsonError::message("bad key")), EngineErrorKind::Json,
       project_core::JsonError::message("bad key").display()},
      {EngineError::from(pitch_core::PitchAnalysisError::cancelled()), EngineErrorKind::Analysis,
       "pitch analysis cancelled"},
      {EngineError::from(pitch_core::NotesError::overlap()), EngineErrorKind::Notes,
       "vocal notes overlap"},
      {EngineError::from(pitch_core::CorrectionError::cancelled()), EngineErrorKind::Correction,
       "correction cancelled"},
      {EngineError::from(pitch_core::SynthesisError::cancelled()), EngineErrorKind::Synthesis,
       "synthesis cancelled"},
      {EngineError::from(harmony_core::MusicTheoryError::make(
           harmony_core::MusicTheoryErrorKind::InvalidRoot, "H")),
       EngineErrorKind::Theory, "invalid root: H"},
      {EngineError::from(harmony_core::KeyEvidenceError{}), EngineErrorKind::Tonality,
       harmony_core::KeyEvidenceError{}.display()},
      {EngineError::from(fx_core::FormantError::make(fx_core::FormantErrorKind::Cancelled)),
       EngineErrorKind::Formant, "formant processing cancelled"},
      {EngineError::from(resample_core::StretchError::unsupported_ratio(3, 9)),
       EngineErrorKind::Stretch, resample_core::StretchError::unsupported_ratio(3, 9).display()},
      {EngineError::from(resample_core::ResampleError::unsupported_sample_rate(7)),
       EngineErrorKind::Resample, "unsupported sample rate: 7"},
      {EngineError::from(resample_core::ResampleWindowError{}), EngineErrorKind::ResampleWindow,
       resample_core::ResampleWindowError{}.display()},
      {EngineError::from(pitch_core::AlignmentError::band_too_narrow()),
       EngineErrorKind::Alignment, "DTW band is too narrow for this note sequence and anchors"},
      {EngineError::from(midi_core::midi_parse_error("no MThd")), EngineErrorKind::MidiRead,
       "midi parse failed: no MThd"},
      {EngineError::from(midi_core::SmfExportError{midi_core::SmfExportErrorKind::SizeBounds, {}}),
       EngineErrorKind::MidiWrite, "SMF export exceeds its supported size bounds"},
      {EngineError::from(mix_core::MixError{mix_core::MixErrorKind::Cancelled}),
       EngineErrorKind::Mix, "mixdown cancelled"},
      {EngineError::from(pitch_core::EvaluationError{"no notes"}), EngineErrorKind::Quality,
       "invalid evaluation observations: no notes"},
      {EngineError::from(pitch_core::HarmonyError::from_notes(pitch_core::NotesError::overlap())),
       EngineErrorKind::Harmony,
       pitch_core::HarmonyError::from_notes(pitch_core::NotesError::overlap()).display()},
      {EngineError::from(ProjectError::revision(3, 5)), EngineErrorKind::Project,
       "project edit expected revision 3, current revision is 5"},
      {EngineError::from(ProjectError::of(ProjectErrorKind::NothingToUndo)),
       EngineErrorKind::Project, "nothing to undo"},
      {EngineError::from(audio_device_core::OutputError::unsupported_sample_rate(5)),
       EngineErrorKind::Playback, "unsupported sample rate: 5"},
      {EngineError::from(audio_device_core::StreamStartError::start_timed_out(5000)),
       EngineErrorKind::Device, "audio stream start timed out after 5000 ms"},
      {EngineError::cancelled(), EngineErrorKind::Cancelled, "operation cancelled"},
      {EngineError::import_limit(10, 4), EngineErrorKind::ImportLimit,
       "decoded audio needs 10 PCM bytes, configured import limit is 4"},
      {EngineError::import_limit(static_cast<pcm_core::u128>(UINT64_MAX) + 1, 4),
       EngineErrorKind::ImportLimit,
       "decoded audio needs 18446744073709551616 PCM bytes, configured import limit is 4"},
      {EngineError::import_allocation(96000), EngineErrorKind::ImportAllocation,
       "cannot allocate 96000 PCM samples"},
      {EngineError::job_result_limit(9, 8), EngineErrorKind::JobResultLimit,
       "job result needs 9 retained bytes, configured result limit is 8"},
      {EngineError::plugin("track FX registry unavailable"), EngineErrorKind::Plugin,
       "track FX registry unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.kind, c.kind);
    EXPECT_EQ(c.error.display(), c.text);
    // Where the expected text comes from the wrapped error itself, two empty strings would compare
    // equal, so emptiness is ruled out separately.
    EXPECT_FALSE(c.error.display().empty());
  }
}

// Cancelling a project edit keeps the project's wording even after wrapping, so the message still
// tells it apart from a cancelled engine operation.
TEST(EngineError, CancelledTextsDifferBetweenEngineAndProject) {
  EXPECT_EQ(EngineError::cancelled().display(), "operation cancelled");
  EXPECT_EQ(ProjectError::of(ProjectErrorKind::Cancelled).display(),
            "project operation cancelled");
  EXPECT_EQ(EngineError::from(ProjectError::of(ProjectErrorKind::Cancelled)).display(),
            "project operation cancelled");
}

// The writer's single error type is spread over three engine kinds by its own kind, instead of
// getting a kind of its own.
TEST(EngineError, FileWriterFailuresKeepTheirKindAndText) {
  using project_core::OutputError;
  using project_core::OutputErrorKind;
  // Each row draws its text from another place: the Io row from the platform's message for ENOSPC,
  // the Json row from the string in the third field, and the Cancelled row from the engine's own
  // cancellation text, since its other fields are empty.
  const struct {
    OutputError error;
    EngineErrorKind kind;
    std::string text;
  } cases[] = {
      {OutputError{OutputErrorKind::Io, project_core::io_error_from_errno(ENOSPC), {}},
       EngineErrorKind::Io, "No space left on device"},
      {OutputError{OutputErrorKind::Json, project_core::IoError{}, "cannot write `gain`: the value is not finite"},
       EngineErrorKind::Json, "cannot write `gain`: the value is not finite"},
      {OutputError{OutputErrorKind::Cancelled, project_core::IoError{}, {}}, EngineErrorKind::Cancelled,
       "operation cancelled"},
  };
  for (const auto& c : cases) {
    const EngineError e = EngineError::from(c.error);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.display(), c.text);
  }
}

// The source is the cause beneath the wrapped error, not the wrapped error itself. A project error
// that wraps nothing therefore gives no source, although the EngineError around it does wrap
// something.
TEST(EngineError, SourceIsTheWrappedErrorsOwnCause) {
  EXPECT_EQ(engine_error_source(EngineError::from(ProjectError::of(ProjectErrorKind::NothingToUndo))),
            std::nullopt);
  const auto io = codec_core::DecodeError::io(codec_core::IoErrorKind::Other, "read failed");
  EXPECT_EQ(engine_error_source(EngineError::from(io)), std::optional<std::string>("read failed"));
  // With a project error in between, the lookup still reaches the read failure at the bottom.
  EXPECT_EQ(engine_error_source(EngineError::from(ProjectError::from(io))),
            std::optional<std::string>("read failed"));
  // The same DecodeError type as above, but built from a message alone, so there is no cause to
  // report.
  EXPECT_EQ(engine_error_source(EngineError::from(codec_core::DecodeError::decode("x"))),
            std::nullopt);
  // The expected text is taken from the error code at run time because its wording belongs to the
  // standard library.
  const auto playback =
      audio_device_core::OutputError::io_error(std::make_error_code(std::errc::io_error));
  EXPECT_EQ(engine_error_source(EngineError::from(playback)),
            std::optional<std::string>(std::make_error_code(std::errc::io_error).message()));
  // Errors that the engine makes itself wrap nothing, so none of these may report a cause.
  for (const auto& own : {EngineError::invalid_input("x"), EngineError::cancelled(),
                          EngineError::import_limit(1, 0), EngineError::import_allocation(1),
                          EngineError::job_result_limit(1, 0)}) {
    EXPECT_EQ(engine_error_source(own), std::nullopt) << own.debug_name();
  }
}

// The debug form is built from the inside out: the engine variant encloses the project variant,
// which lists its fields by name, and text fields are quoted. A variant without fields is its bare
// name.
TEST(EngineError, DebugFormsNameTheVariantAndFields) {
  EXPECT_EQ(project_error_debug(ProjectError::revision(3, 5)),
            "Revision { expected: Revision(3), actual: Revision(5) }");
  EXPECT_EQ(engine_error_debug(EngineError::from(ProjectError::revision(3, 5))),
            "Project(Revision { expected: Revision(3), actual: Revision(5) })");
  EXPECT_EQ(project_error_debug(ProjectError::missing("clip x")), "Missing(\"clip x\")");
  EXPECT_EQ(project_error_debug(ProjectError::of(ProjectErrorKind::NothingToRedo)),
            "NothingToRedo");
  EXPECT_EQ(engine_error_debug(EngineError::import_limit(10, 4)),
            "ImportLimit { required: 10, limit: 4 }");
  EXPECT_EQ(engine_error_debug(EngineError::cancelled()), "Cancelled");
  // The inner name comes from debug_name(), so only the `Notes(...)` wrapper is pinned here.
  EXPECT_EQ(engine_error_debug(EngineError::from(pitch_core::NotesError::overlap())),
            "Notes(" + std::string(pitch_core::NotesError::overlap().debug_name()) + ")");
}

// The one memory-ceiling check every render and import step goes through: PCM counts at 4
// bytes a sample, a buffer exactly at the ceiling fits, and the error names the bytes.
TEST(EngineError, PcmCeilingCountsFourBytesASample) {
  struct Case {
    // Wider than 64 bits, so that a frame count times channels times 4 can be formed without
    // overflow.
    pcm_core::u128 frames;
    std::uint64_t channels, ceiling;
    bool fits;
  };
  // 100 frames of 2 channels take 100 * 2 * 4 = 800 bytes and just fit; one more frame needs 808.
  // No frames fit even a ceiling of 0. In the last row the product is 8 times UINT64_MAX, which in
  // 64 bits would wrap to UINT64_MAX - 7 and wrongly pass.
  for (const Case c : {Case{100, 2, 800, true}, Case{101, 2, 800, false}, Case{0, 2, 0, true},
                       Case{static_cast<pcm_core::u128>(UINT64_MAX), 2, UINT64_MAX, false}}) {
    const auto checked = check_pcm_ceiling(c.frames, c.channels, c.ceiling);
    ASSERT_EQ(checked.has_value(), c.fits) << static_cast<std::uint64_t>(c.frames);
    if (!c.fits) {
      // `frames` comes first, so the whole product is worked out in 128 bits.
      const pcm_core::u128 bytes = c.frames * c.channels * 4;
      EXPECT_EQ(checked.error().display(),
                EngineError::import_limit(bytes, c.ceiling).display());
    }
  }

  pcm_core::AudioBuffer stereo;
  stereo.samples.assign(50, 0.0f);  // 200 bytes
  // The caller owns the running total and passes it to each call, which adds the buffer's bytes to
  // it.
  std::uint64_t running = 0;
  // The total goes from 200 to 400, and reaching the ceiling exactly is still accepted. The third
  // call would make 600, and the error names that sum rather than the 200 bytes of the buffer.
  EXPECT_TRUE(count_pcm_bytes(running, stereo, 400).has_value());
  EXPECT_TRUE(count_pcm_bytes(running, stereo, 400).has_value());
  EXPECT_EQ(running, 400u);
  const auto over = count_pcm_bytes(running, stereo, 400);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().display(),
            "decoded audio needs 600 PCM bytes, configured import limit is 400");
  // With wrapping, UINT64_MAX - 1 plus 200 would come out as 198 and look small enough. The total
  // stays at UINT64_MAX after the refusal.
  running = UINT64_MAX - 1;  // saturates instead of wrapping under the ceiling
  EXPECT_FALSE(count_pcm_bytes(running, stereo, UINT64_MAX - 1).has_value());
  EXPECT_EQ(running, UINT64_MAX);
}

}  // namespace
}  // namespace merrow_engine
