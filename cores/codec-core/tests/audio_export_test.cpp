/*
 * Runs write_audio_file_atomic and export_audio_to_path against real files in a scratch folder.
 * The expected bytes come from running the matching encoder into a MemorySink with the same
 * request, so these tests judge how a file is published (bytes, mode, replacement, leftovers) and
 * not whether the encoding itself is right. The failure and cancellation tests check the error
 * first and then list the folder, because a stray temporary would show up only there.
 */
#include "codec-core/audio_export.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "codec-core/flac_encoder.hpp"
#include "codec-core/wav_writer.hpp"
#include "codec_test_support.hpp"
#include "writer_test_support.hpp"

namespace codec_core::test {
namespace {

// Lists whatever the folder holds, so a leftover temporary appears under its own name. Sorting is
// needed because directory_iterator gives entries in no set order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::uint8_t> in_memory(const AudioExportRequest& request,
                                    const pcm_core::AudioBuffer& b) {
  MemorySink sink;
  // Depends on the numeric values of AudioExportFormat: up to 2 is passed on as a WAV encoding
  // code, 3 selects 16-bit FLAC and anything higher 24-bit. Renumbering the enum means changing
  // this too.
  const auto code = static_cast<std::uint8_t>(request.format);
  auto r = code <= 2
               ? encode_wav(sink, b, wav_encoding_from_code(code), request.dither, kNeverCancelled)
               : encode_flac(sink, b, code == 3 ? 16 : 24, request.dither, kNeverCancelled);
  // EXPECT rather than ASSERT, since ASSERT returns without a value and would not compile in a
  // function that returns bytes.
  EXPECT_TRUE(r.has_value());
  return sink.bytes();
}

TEST(AudioExport, BothWritersPublishTheEncoderBytesWithTheUsualMode) {
  scratch_dir::ScratchDir dir;
  const auto signal = test_signal(5000);
  // WavFloat has to be paired with Dither::none(), because dither on float output is refused.
  const struct {
    AudioExportFormat format;
    Dither dither;
    const char* name;
  } cases[] = {
      {AudioExportFormat::Wav16, Dither::triangular(4), "a.wav"},
      {AudioExportFormat::Wav24, Dither::none(), "b.wav"},
      {AudioExportFormat::WavFloat, Dither::none(), "c.wav"},
      {AudioExportFormat::Flac16, Dither::triangular(9), "d.flac"},
      {AudioExportFormat::Flac24, Dither::none(), "e.flac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioExportRequest request{dir / c.name, c.format, c.dither};
    const auto want = in_memory(request, signal);

    // Audio is the user's: 0666 less the umask, not the temporary's 0600.
    const mode_t old_mask = ::umask(022);
    auto written = write_audio_file_atomic(request, signal, false, kNeverCancelled);
    ::umask(old_mask);
    // The umask belongs to the whole process, so it is restored before this ASSERT, which may
    // leave the test early.
    ASSERT_TRUE(written.has_value()) << written.error().display();
    EXPECT_EQ(read_bytes(request.destination), want);
    struct stat st {};
    ASSERT_EQ(::stat(request.destination.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    std::vector<double> reports;
    ::umask(077);
    auto exported = export_audio_to_path(
        request, signal, true, kNeverCancelled,
        EncodeProgress::single_file([&](std::uint32_t, double f) { reports.push_back(f); }));
    ::umask(old_mask);
    ASSERT_TRUE(exported.has_value()) << exported.error().display();
    EXPECT_EQ(read_bytes(request.destination), want);
    ASSERT_EQ(::stat(request.destination.c_str(), &st), 0);
    // 0666 less 077 is 0600. The file being replaced had 0644, so this also shows that the old
    // mode is not carried over.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a stricter umask is honoured";
    // 5000 frames make one block of 4096 and one of 904, which gives a report at the start and one
    // after each block.
    EXPECT_EQ(reports, (std::vector<double>{0.0, 4096.0 / 5000, 1.0}));
  }
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"a.wav", "b.wav", "c.wav", "d.flac", "e.flac"}))
      << "no temporary file is left";
}

TEST(AudioExport, FailuresLeaveTheDestinationAsItWas) {
  scratch_dir::ScratchDir dir;
  const fs::path existing = dir / "take.wav";
  write_bytes(existing, {'o', 'l', 'd'});
  const auto signal = test_signal(100);

  // No replacing: the existing file is refused and kept.
  auto refused = write_audio_file_atomic({existing, AudioExportFormat::Wav16, {}}, signal, false,
                                         kNeverCancelled);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ExportErrorKind::Io);
  EXPECT_EQ(refused.error().io.kind, project_core::IoErrorKind::AlreadyExists);

  // An encoder refusal is the codec error with the encoder's text.
  auto codec =
      write_audio_file_atomic({existing, AudioExportFormat::WavFloat, Dither::triangular(1)},
                              signal, true, kNeverCancelled);
  ASSERT_FALSE(codec.has_value());
  // Replacing was allowed in this call, so the existing file cannot be the cause and the error has
  // to come from the encoder.
  EXPECT_EQ(codec.error().kind, ExportErrorKind::Codec);
  EXPECT_EQ(codec.error().display(), "invalid input: dither is only defined for integer PCM");

  auto empty_flac =
      export_audio_to_path({existing, AudioExportFormat::Flac16, {}}, make_buffer(1, 44100, {}),
                           true, kNeverCancelled, EncodeProgress::single_file({}));
  ASSERT_FALSE(empty_flac.has_value());
  EXPECT_EQ(empty_flac.error().display(),
            "invalid input: FLAC expects nonempty 16- or 24-bit PCM within the sample-count limit");

  // Checked once after all three failed calls, two of which were allowed to replace the file.
  EXPECT_EQ(read_bytes(existing), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"take.wav"});
}

TEST(AudioExport, CancelledWritesPublishNothing) {
  scratch_dir::ScratchDir dir;
  // 20000 frames make four blocks of 4096 and a last one of 3616. With the initial 0.0 that is six
  // progress reports, so below call 2 follows the first block and call 6 the last.
  const auto signal = test_signal(20000);
  const sync_core::CancelToken before = sync_core::cancel_token_new();
  sync_core::cancel(before);
  auto early =
      write_audio_file_atomic({dir / "a.wav", AudioExportFormat::Wav16, {}}, signal, false, before);
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().kind, ExportErrorKind::Cancelled);
  EXPECT_EQ(early.error().display(), "operation cancelled");

  // Cancelled while encoding, and cancelled after the last block: either way the export job
  // gets the cancelled error and no file appears.
  for (int cancel_at : {2, 6}) {
    SCOPED_TRACE(cancel_at);
    // A token stays cancelled for the call it was given to, so each pass takes a new one.
    const sync_core::CancelToken token = sync_core::cancel_token_new();
    int calls = 0;
    auto r = export_audio_to_path({dir / "b.flac", AudioExportFormat::Flac24, {}}, signal, false,
                                  token, EncodeProgress::single_file([&](std::uint32_t, double) {
                                    if (++calls == cancel_at) sync_core::cancel(token);
                                  }));
    ASSERT_FALSE(r.has_value());
    // The FLAC encoder on its own reports a cancel as an interrupted io error; the export
    // functions have to turn that into Cancelled.
    EXPECT_EQ(r.error().kind, ExportErrorKind::Cancelled);
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
}

}  // namespace
}  // namespace codec_core::test
