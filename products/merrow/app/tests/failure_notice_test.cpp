// Failure notices in a person's words: the cause read from the kind of the typed error the
// layers below gave, and the sentence that names the user's file.
#include "merrow-app/failure_notice.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app_fixtures.hpp"
#include "merrow-engine/document/project_error.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "project-core/bundle/bundle_error.hpp"
#include "project-core/bundle/zip_archive.hpp"
#include "project-core/files/io_error.hpp"

namespace merrow {
namespace {

namespace pc = project_core;
namespace me = merrow_engine;
namespace cc = codec_core;

// Returns a ProjectError rather than a JobError; callers let it convert when they return it or
// when it fills the error field of a table row.
me::ProjectError bundle(pc::BundleError error) { return me::ProjectError::from(std::move(error)); }

// The bundle writer's failed write of one of its own files.
JobError staged_write(int error) {
  // The errno sits under three wrappers here: I/O error, bundle error, project error. A row such
  // as ENOSPC giving DiskFull therefore holds only if the cause is found through the whole chain.
  return bundle(pc::BundleError::io_failure(pc::kBundleStepWriteAsset, "analysis-c500ba12.json",
                                            pc::io_error_from_errno(error)));
}
// The shorter chain, with the I/O error directly inside an EngineError. Together with staged_write
// it shows that the same errno gives the same cause at either depth.
JobError os_failure(int error) { return me::EngineError::from(pc::io_error_from_errno(error)); }
JobError decoder(cc::DecodeError error) { return me::EngineError::from(std::move(error)); }
// Sets the kind directly, for a row that takes a kind and text of its own instead of calling one
// of DecodeError's named factories.
cc::DecodeError decode_of(cc::DecodeErrorKind kind, std::string text) {
  cc::DecodeError error;
  error.kind = kind;
  error.text = std::move(text);
  return error;
}

// The cause depends on the task as well as the error. ENOENT means FolderMissing for Save but
// FileMoved for OpenAudio, and a malformed zip is DamagedProject for OpenProject but Other for
// OpenAudio.
TEST(FailureCause, ReadFromTheKindsOfEachTasksErrors) {
  using enum FailedTask;
  using enum FailureCause;
  struct Case {
    const char* what;
    FailedTask task;
    JobError error;
    FailureCause cause;
  };
  const std::vector<Case> cases = {
      {"no space", Save, staged_write(ENOSPC), DiskFull},
      {"quota", Save, staged_write(EDQUOT), DiskFull},
      {"no space, export", Export, os_failure(ENOSPC), DiskFull},
      {"read-only", Save, me::ProjectError::from(pc::io_error_from_errno(EROFS)), ReadOnly},
      {"read-only staged", Export, staged_write(EROFS), ReadOnly},
      {"refused", Save, os_failure(EACCES), NoPermission},
      {"refused read", OpenAudio, decoder(cc::DecodeError::io_from_errno(EACCES)), NoPermission},
      {"not permitted", OpenProject, os_failure(EPERM), NoPermission},
      // Missing: a folder to write into, or a file to read.
      {"folder gone", Save, staged_write(ENOENT), FolderMissing},
      {"not a folder", Export, os_failure(ENOTDIR), FolderMissing},
      {"take gone", OpenAudio, decoder(cc::DecodeError::io_from_errno(ENOENT)), FileMoved},
      {"project gone", OpenProject,
       bundle(pc::BundleError::io_failure(pc::kBundleStepOpen, "/p.merrow", pc::io_error_from_errno(ENOENT))),
       FileMoved},
      {"audio gone", OpenProject, me::ProjectError::asset_missing({}, "/takes/lead.wav"), AudioMoved},
      {"audio gone, export", Export, me::EngineError::from(me::ProjectError::asset_missing({}, "/takes/lead.wav")),
       AudioMoved},
      // What the decoder cannot read is no audio; what the bundle cannot read is damaged.
      {"undecodable", OpenAudio, decoder(cc::DecodeError::decode("Probe failed: Invalid data")), NotAudio},
      {"odd layout", OpenAudio, decoder(decode_of(cc::DecodeErrorKind::UnsupportedChannelLayout, "9 channels")),
       NotAudio},
      {"no rate", OpenAudio, JobRefusal::InvalidSampleRate, NotAudio},
      {"long", OpenAudio, decoder(cc::DecodeError::limit("decoded frame count", 9, 8)), TooLong},
      {"over the memory ceiling", OpenAudio, me::EngineError::import_limit(1u << 31, 1u << 30), TooLong},
      {"nan", OpenAudio, me::ProjectError::non_finite_audio(), InvalidSamples},
      {"fifo", OpenAudio, decoder(cc::DecodeError::not_regular_file("/tmp/pipe.wav")), NotRegularFile},
      {"fifo project", OpenProject,
       bundle(pc::BundleError::io_failure(pc::kBundleStepInspect, "/p.merrow",
                                          pc::io_error(pc::IoErrorKind::InvalidInput, "project bundle is not a regular file"))),
       NotRegularFile},
      {"broken zip", OpenProject,
       bundle(pc::BundleError::zip_failure(pc::kBundleStepOpen, pc::ZipError::malformed("no end record"))),
       DamagedProject},
      {"digest", OpenProject, bundle(pc::BundleError::for_entry(pc::BundleErrorKind::DigestMismatch, "project.json")),
       DamagedProject},
      {"missing entry", OpenProject, bundle(pc::BundleError::for_entry(pc::BundleErrorKind::MissingEntry, "a.wav")),
       DamagedProject},
      {"overlapping notes", OpenProject, me::ProjectError::invalid("vocal notes overlap"), DamagedProject},
      // A kind means nothing for a task it cannot happen in, and a bare text is never read.
      {"undecodable save", Save, decoder(cc::DecodeError::decode("Probe failed")), Other},
      {"broken zip, audio", OpenAudio,
       bundle(pc::BundleError::zip_failure(pc::kBundleStepOpen, pc::ZipError::malformed("truncated"))), Other},
      {"cancelled", Export, me::EngineError::cancelled(), Other},
      {"a text alone", OpenAudio, JobError(std::string("decode failed: Probe failed")), Other},
      {"no tracks", OpenProject, JobRefusal::NoTracks, NoTracks},
  };
  // One loop runs the whole table, so the label streamed after each check is what identifies a
  // failing row. EXPECT lets the remaining rows run after a failure.
  for (const Case& c : cases) {
    EXPECT_EQ(failure_cause(c.task, c.error), c.cause) << c.what;
    // The words are the layer's own business: reworded, the kind still says it.
    JobError reworded(std::string("reworded"), c.error.cause);
    // Only the text is replaced and the typed cause is carried over, so a lookup that matched on
    // words would fail here. The row with a text alone is built without a cause and has to give
    // Other both times.
    EXPECT_EQ(failure_cause(c.task, reworded), c.cause) << c.what << ", reworded";
  }
}

// Appends the low `bytes` bytes of the value, least significant first, whatever the host's byte
// order: 8000 is 0x1F40, so four bytes come out as 40 1F 00 00. Keep `bytes` at 4 or below, since
// shifting a 32-bit value by 32 or more is undefined.
void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xffu);
}

// A mono WAV whose data chunk declares `declared` bytes and holds `data`.
std::string wav(std::uint16_t format, std::uint16_t bits, std::uint32_t declared, const std::string& data) {
  constexpr std::uint32_t rate = 8000;
  std::string out = "RIFF";
  // The RIFF size counts what follows this field: 4 bytes of WAVE, 24 of fmt chunk and 8 of data
  // header make 36, plus the data. It uses the bytes really held, not `declared`.
  put_le(out, static_cast<std::uint32_t>(36 + data.size()), 4);
  out += "WAVEfmt ";
  // Length of the fmt fields written below: 2 + 2 + 4 + 4 + 2 + 2 = 16.
  put_le(out, 16, 4);
  put_le(out, format, 2);
  put_le(out, 1, 2);
  put_le(out, rate, 4);
  // Bytes per second, then bytes per frame. With one channel, 32-bit samples give 32000 and 4, and
  // 16-bit samples give 16000 and 2; more channels would have to multiply both.
  put_le(out, rate * bits / 8u, 4);
  put_le(out, bits / 8u, 2);
  put_le(out, bits, 2);
  out += "data";
  put_le(out, declared, 4);
  return out + data;
}

// The three files whose causes the engine states precisely, through the import that meets them.
TEST(FailureCause, TheImportsOwnRefusalsAreToldInPlainWords) {
  scratch_dir::ScratchDir dir("merrow-failure");
  std::string floats;
  for (int i = 0; i < 8000; ++i) {
    // One second of quiet sine with a NaN at sample 400 and an infinity at 401, so the bad values
    // lie inside otherwise ordinary audio.
    const float sample = i == 400 ? std::nanf("") : (i == 401 ? INFINITY : 0.1f * std::sin(0.05f * static_cast<float>(i)));
    std::uint32_t bits = 0;
    // Copies the float's bit pattern; a cast would convert the number instead and lose the NaN and
    // the infinity.
    std::memcpy(&bits, &sample, sizeof bits);
    put_le(floats, bits, 4);
  }
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before the
  // import opens the file.
  std::ofstream(dir / "nan.wav", std::ios::binary) << wav(3, 32, static_cast<std::uint32_t>(floats.size()), floats);
  // The header claims 4294967280 bytes, which is 2147483640 frames or about 74 hours at 8000 Hz,
  // while only 2000 bytes follow. TooLong must therefore come from the declared length, and the
  // test needs no huge file.
  std::ofstream(dir / "long.wav", std::ios::binary) << wav(1, 16, 0xFFFFFFF0u, std::string(2000, '\0'));
  // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
  // test. The import has to notice the file type first.
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);

  const auto engine = test_support::yin_engine();
  const struct {
    const char* file;
    FailureCause cause;
  } cases[] = {{"nan.wav", FailureCause::InvalidSamples},
               {"long.wav", FailureCause::TooLong},
               {"pipe.wav", FailureCause::NotRegularFile}};
  for (const auto& c : cases) {
    auto imported = import_audio_project(*engine, dir / c.file, {}, JobProgress{});
    // Must be an ASSERT, because the next check reads error(), which is there only when the import
    // failed.
    ASSERT_FALSE(imported.has_value()) << c.file;
    EXPECT_EQ(failure_cause(FailedTask::OpenAudio, imported.error()), c.cause) << c.file << ": " << imported.error();
  }
}

TEST(FailureCause, TheSentenceNamesTheFileAloneAndCarriesTheCause) {
  const AppTexts& texts = untranslated_texts();
  // The untranslated texts show the key and its arguments, so these checks pin the chosen key and
  // values, not any wording. The folders are dropped from the path, leaving Demo.merrow.
  EXPECT_EQ(failure_text(texts, 0, FailedTask::Save, "/home/me/Songs/Demo.merrow", FailureCause::DiskFull),
            "failure.save(file=Demo.merrow, cause=failure.cause.disk_full)");
  EXPECT_EQ(failure_text(texts, 0, FailedTask::OpenAudio, "take.wav", FailureCause::NotAudio),
            "failure.open_audio(file=take.wav, cause=failure.cause.not_audio)");
  // An empty path selects a separate key for a sentence without a name; the file argument is still
  // passed, but empty.
  EXPECT_EQ(failure_text(texts, 0, FailedTask::Export, {}, FailureCause::Other),
            "failure.export_unnamed(file=, cause=failure.cause.other)");
  // A refusal's technical text is the catalogue's.
  EXPECT_EQ(job_error_text(texts, 0, JobRefusal::NoTracks), "job.no_tracks");
  // An error that is not a refusal keeps its own text, unchanged by the EngineError around it. The
  // expected string is computed from the same errno instead of being spelled out.
  EXPECT_EQ(job_error_text(texts, 0, os_failure(ENOSPC)), pc::io_error_from_errno(ENOSPC).display());
}

}  // namespace
}  // namespace merrow
