// Failure notices in a person's words: the cause read from the technical texts of the layers
// below, and the sentence that names the user's file.
#include "merrow-app/failure_notice.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "merrow-engine/document/project_error.hpp"
#include "project-core/bundle/bundle_error.hpp"
#include "project-core/bundle/zip_archive.hpp"
#include "project-core/files/io_error.hpp"

namespace merrow {
namespace {

namespace pc = project_core;

std::string os_text(int error) { return pc::io_error_from_errno(error).display(); }

// The bundle writer's words for a failed write of one of its own files.
std::string staged_write(int error) {
  return pc::BundleError::io_failure("writing a declared asset", "analysis-c500ba12.json",
                                     pc::io_error_from_errno(error))
      .display();
}

TEST(FailureCause, ReadFromTheTechnicalTextsOfEachTask) {
  using enum FailedTask;
  using enum FailureCause;
  struct Case {
    FailedTask task;
    std::string technical;
    FailureCause cause;
  };
  const std::vector<Case> cases = {
      {Save, staged_write(ENOSPC), DiskFull},
      {Save, staged_write(EDQUOT), DiskFull},
      {Export, os_text(ENOSPC), DiskFull},
      {Save, os_text(EROFS), ReadOnly},
      {Export, staged_write(EROFS), ReadOnly},
      {Save, os_text(EACCES), NoPermission},
      {OpenAudio, "io error: " + os_text(EACCES), NoPermission},
      {OpenProject, os_text(EPERM), NoPermission},
      // Missing: a folder to write into, or a file to read.
      {Save, staged_write(ENOENT), FolderMissing},
      {Export, os_text(ENOTDIR), FolderMissing},
      {OpenAudio, "io error: " + os_text(ENOENT), FileMoved},
      {OpenProject, os_text(ENOENT), FileMoved},
      {OpenProject, merrow_engine::ProjectError::asset_missing({}, "/takes/lead.wav").display(), AudioMoved},
      {Export, merrow_engine::ProjectError::asset_missing({}, "/takes/lead.wav").display(), AudioMoved},
      // What the decoder cannot read is no audio; what the bundle cannot read is damaged.
      {OpenAudio, "decode failed: Probe failed: Invalid data found when processing input", NotAudio},
      {OpenAudio, "unsupported channel layout: 9 channels", NotAudio},
      {OpenAudio, "invalid audio sample rate", NotAudio},
      {OpenProject, pc::BundleError::zip_failure("reading the archive",
                                                 pc::ZipError::malformed("end of central directory record not found"))
                        .display(),
       DamagedProject},
      {OpenProject, "invalid ZIP archive: end of central directory record not found", DamagedProject},
      {OpenProject, pc::BundleError::for_entry(pc::BundleErrorKind::DigestMismatch, "project.json").display(),
       DamagedProject},
      {OpenProject, "invalid project: vocal notes overlap", DamagedProject},
      // Words of one task mean nothing for another, and unknown words stay unexplained.
      {Save, "decode failed: Probe failed", Other},
      {OpenAudio, "invalid ZIP archive: truncated", Other},
      {Export, "operation cancelled", Other},
      {Save, "", Other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_cause(c.task, c.technical), c.cause) << c.technical;
  }
}

TEST(FailureCause, TheSentenceNamesTheFileAloneAndCarriesTheCause) {
  const AppTexts& texts = untranslated_texts();
  EXPECT_EQ(failure_text(texts, 0, FailedTask::Save, "/home/me/Songs/Demo.merrow", FailureCause::DiskFull),
            "failure.save(file=Demo.merrow, cause=failure.cause.disk_full)");
  EXPECT_EQ(failure_text(texts, 0, FailedTask::OpenAudio, "take.wav", FailureCause::NotAudio),
            "failure.open_audio(file=take.wav, cause=failure.cause.not_audio)");
  EXPECT_EQ(failure_text(texts, 0, FailedTask::Export, {}, FailureCause::Other),
            "failure.export_unnamed(file=, cause=failure.cause.other)");
}

}  // namespace
}  // namespace merrow
