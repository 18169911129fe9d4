/*
 * Turns a failed job's error into the notice the user sees. failure_cause unwraps the error layer
 * by layer, from engine to project to bundle or decoder and down to the system's error number, and
 * settles on one FailureCause; what it does not recognise becomes Other. The task goes along at
 * each layer because the same error can mean different things when opening and when writing.
 * failure_text then joins a sentence for the task with one for the cause, and show_failure adds
 * the job's own text as detail.
 */
#include "merrow-app/failure_notice.hpp"

#include <array>
#include <cerrno>
#include <utility>
#include <type_traits>
#include <variant>

#include "merrow-app/app.hpp"
#include "project-core/bundle/bundle_error.hpp"
#include "project-core/files/io_error.hpp"

namespace merrow {
namespace {

namespace fs = std::filesystem;
namespace me = merrow_engine;
namespace pc = project_core;

bool writes(FailedTask task) { return task == FailedTask::Save || task == FailedTask::Export; }

FailureCause gone(FailedTask task) {
  // When writing, the file need not exist yet, so a missing path points to its folder. When
  // opening, it is the file itself that has gone.
  return writes(task) ? FailureCause::FolderMissing : FailureCause::FileMoved;
}

FailureCause from_errno(FailedTask task, int error) {
  switch (error) {
    case ENOSPC:
    // A used-up disk quota is shown as a full disk, since the user's remedy is the same.
    case EDQUOT: return FailureCause::DiskFull;
    case EROFS: return FailureCause::ReadOnly;
    case EACCES:
    case EPERM: return FailureCause::NoPermission;
    case ENOENT:
    // ENOTDIR means that a part of the path is not a folder, so the place asked for does not
    // exist, just as with ENOENT.
    case ENOTDIR: return gone(task);
    default: return FailureCause::Other;
  }
}

FailureCause from_io(FailedTask task, const pc::IoError& io) {
  // The system's number is preferred because it says more than the kind: EROFS gives ReadOnly,
  // which no kind below leads to. A nonzero number settles the matter, even when from_errno
  // answers Other; the kind counts only when the number is 0.
  if (io.os_error != 0) return from_errno(task, io.os_error);
  switch (io.kind) {
    case pc::IoErrorKind::StorageFull: return FailureCause::DiskFull;
    case pc::IoErrorKind::PermissionDenied: return FailureCause::NoPermission;
    case pc::IoErrorKind::NotFound: return gone(task);
    // Spelled out instead of using a default, so that a compiler can warn when a kind is added and
    // not handled. The other switches over error kinds follow the same pattern.
    case pc::IoErrorKind::AlreadyExists:
    case pc::IoErrorKind::IsADirectory:
    case pc::IoErrorKind::InvalidInput:
    case pc::IoErrorKind::Interrupted:
    case pc::IoErrorKind::FileTooLarge:
    case pc::IoErrorKind::Other: break;
  }
  return FailureCause::Other;
}

FailureCause from_decode(FailedTask task, const codec_core::DecodeError& error) {
  using codec_core::DecodeErrorKind;
  switch (error.kind) {
    case DecodeErrorKind::IoError:
      // The decoder's error carries a system number but no finer kind here, so 0 leaves nothing to
      // go on.
      return error.os_error != 0 ? from_errno(task, error.os_error) : FailureCause::Other;
    case DecodeErrorKind::NotRegularFile: return FailureCause::NotRegularFile;
    case DecodeErrorKind::LimitExceeded:
      // Only when the user is opening an audio file does the limit concern the file they picked.
      // During a save or an export, "too long" would point at the wrong thing, and the same goes
      // for NotAudio below.
      return task == FailedTask::OpenAudio ? FailureCause::TooLong : FailureCause::Other;
    case DecodeErrorKind::DecodeError:
    case DecodeErrorKind::UnsupportedChannelLayout:
      return task == FailedTask::OpenAudio ? FailureCause::NotAudio : FailureCause::Other;
    case DecodeErrorKind::EncodeError:
    case DecodeErrorKind::InvalidInput:
    case DecodeErrorKind::AllocationFailed:
    case DecodeErrorKind::BackendUnavailable: break;
  }
  return FailureCause::Other;
}

// A bundle that does not read is damaged, whatever its layer says, except where the system
// refused or lost the file.
FailureCause from_bundle(FailedTask task, const pc::BundleError& error) {
  switch (error.kind) {
    case pc::BundleErrorKind::Io:
      // The step matters as well as the kind. InvalidInput from any other step goes on to from_io,
      // which has no special answer for it.
      if (error.step == pc::kBundleStepInspect && error.io.kind == pc::IoErrorKind::InvalidInput)
        return FailureCause::NotRegularFile;
      return from_io(task, error.io);
    case pc::BundleErrorKind::Zip:
      // A file error inside the zip layer is unwrapped first; otherwise a refused permission would
      // be shown as a damaged project.
      if (error.zip.kind == pc::ZipErrorKind::Io) return from_io(task, error.zip.io);
      return task == FailedTask::OpenProject ? FailureCause::DamagedProject : FailureCause::Other;
    case pc::BundleErrorKind::InvalidSpec:
    // These two stay Other even when a project is being opened, unlike the group below.
    case pc::BundleErrorKind::SizeOverflow: return FailureCause::Other;
    case pc::BundleErrorKind::InvalidDocument:
    case pc::BundleErrorKind::WrongProduct:
    case pc::BundleErrorKind::UnsupportedSchema:
    case pc::BundleErrorKind::UnsupportedBundleVersion:
    case pc::BundleErrorKind::UnsafeEntryPath:
    case pc::BundleErrorKind::ReservedEntry:
    case pc::BundleErrorKind::DuplicateEntry:
    case pc::BundleErrorKind::InvalidOriginalName:
    case pc::BundleErrorKind::InvalidMediaType:
    case pc::BundleErrorKind::InvalidSha256:
    case pc::BundleErrorKind::TooManyEntries:
    case pc::BundleErrorKind::EntryTooLarge:
    case pc::BundleErrorKind::TotalSizeExceeded:
    case pc::BundleErrorKind::CompressionRatioExceeded:
    case pc::BundleErrorKind::UnsupportedCompression:
    case pc::BundleErrorKind::CompressedAsset:
    case pc::BundleErrorKind::NonRegularEntry:
    case pc::BundleErrorKind::MissingEntry:
    case pc::BundleErrorKind::UnexpectedEntry:
    case pc::BundleErrorKind::SizeMismatch:
    case pc::BundleErrorKind::DigestMismatch:
    case pc::BundleErrorKind::AssetNotFound:
    case pc::BundleErrorKind::Json:
      // The damaged-project text fits only when a project is being read. For any other task the
      // same kinds fall back to Other, and the job's text in the detail carries the rest.
      return task == FailedTask::OpenProject ? FailureCause::DamagedProject : FailureCause::Other;
  }
  return FailureCause::Other;
}

// Wrapped file, decoder and bundle errors are handed on with the task unchanged, so a full disk
// during a save is found however deep it lies. The kinds at the end describe the state of the
// session or the project file and have no cause of their own.
FailureCause from_project(FailedTask task, const me::ProjectError& error) {
  using me::ProjectErrorKind;
  switch (error.kind) {
    case ProjectErrorKind::AssetMissing: return FailureCause::AudioMoved;  // whatever the task
    // Non-finite samples are NaN or infinity.
    case ProjectErrorKind::NonFiniteAudio: return FailureCause::InvalidSamples;
    case ProjectErrorKind::Io: return from_io(task, error.io);
    case ProjectErrorKind::Audio: return from_decode(task, error.audio);
    case ProjectErrorKind::Bundle: return from_bundle(task, error.bundle);
    case ProjectErrorKind::Json:
    case ProjectErrorKind::Invalid:
      return task == FailedTask::OpenProject ? FailureCause::DamagedProject : FailureCause::Other;
    case ProjectErrorKind::Missing:
    case ProjectErrorKind::Revision:
    case ProjectErrorKind::RevisionExhausted:
    case ProjectErrorKind::NothingToUndo:
    case ProjectErrorKind::NothingToRedo:
    case ProjectErrorKind::SaveDestination:
    case ProjectErrorKind::FileChanged:
    case ProjectErrorKind::AssetChanged:
    case ProjectErrorKind::Cancelled:
    case ProjectErrorKind::StaleRecovery:
    case ProjectErrorKind::RecoveryRequired:
    case ProjectErrorKind::FileBusy: break;
  }
  return FailureCause::Other;
}

FailureCause from_engine(FailedTask task, const me::EngineError& error) {
  // The wrapped error is looked at before the engine's own kind, because it is closer to what went
  // wrong. ImportLimit is therefore tested only when none of the three types is found inside.
  if (const auto* project = error.wrapped<me::ProjectError>()) return from_project(task, *project);
  if (const auto* decode = error.wrapped<codec_core::DecodeError>()) return from_decode(task, *decode);
  if (const auto* io = error.wrapped<pc::IoError>()) return from_io(task, *io);
  if (error.kind == me::EngineErrorKind::ImportLimit && task == FailedTask::OpenAudio)
    return FailureCause::TooLong;
  return FailureCause::Other;
}

FailureCause from_refusal(FailedTask task, JobRefusal refusal) {
  // While opening audio, a refused sample rate is put down to the file. For the other tasks it
  // stays Other.
  if (refusal == JobRefusal::InvalidSampleRate && task == FailedTask::OpenAudio)
    return FailureCause::NotAudio;
  if (refusal == JobRefusal::NoTracks) return FailureCause::NoTracks;
  return FailureCause::Other;
}

// Each task has a second text without a file name, so the sentence has no gap where the name would
// stand.
std::string_view task_key(FailedTask task, bool named) noexcept {
  switch (task) {
    case FailedTask::OpenAudio: return named ? "failure.open_audio" : "failure.open_audio_unnamed";
    case FailedTask::OpenProject: return named ? "failure.open_project" : "failure.open_project_unnamed";
    case FailedTask::Save: return named ? "failure.save" : "failure.save_unnamed";
    case FailedTask::Export: return named ? "failure.export" : "failure.export_unnamed";
  }
  // Reached only by a value outside the enum, which C++ allows; the function must still return a
  // key.
  return named ? "failure.save" : "failure.save_unnamed";
}

}  // namespace

// Picks the mapping at compile time from the type the variant holds, so each branch is compiled
// only for its own type.
FailureCause failure_cause(FailedTask task, const JobError& error) {
  return std::visit(
      [task](const auto& cause) -> FailureCause {
        using C = std::decay_t<decltype(cause)>;
        if constexpr (std::is_same_v<C, me::EngineError>) return from_engine(task, cause);
        else if constexpr (std::is_same_v<C, me::ProjectError>) return from_project(task, cause);
        else if constexpr (std::is_same_v<C, JobRefusal>) return from_refusal(task, cause);
        else
          return FailureCause::Other;  // known by its text alone
      },
      error.cause);
}

std::string_view failure_cause_key(FailureCause cause) noexcept {
  switch (cause) {
    case FailureCause::Other: return "failure.cause.other";
    case FailureCause::DiskFull: return "failure.cause.disk_full";
    case FailureCause::ReadOnly: return "failure.cause.read_only";
    case FailureCause::FolderMissing: return "failure.cause.folder_missing";
    case FailureCause::NoPermission: return "failure.cause.no_permission";
    case FailureCause::NotAudio: return "failure.cause.not_audio";
    case FailureCause::DamagedProject: return "failure.cause.damaged_project";
    case FailureCause::FileMoved: return "failure.cause.file_moved";
    case FailureCause::AudioMoved: return "failure.cause.audio_moved";
    case FailureCause::TooLong: return "failure.cause.too_long";
    case FailureCause::InvalidSamples: return "failure.cause.invalid_samples";
    case FailureCause::NotRegularFile: return "failure.cause.not_regular";
    case FailureCause::NoTracks: return "failure.cause.no_tracks";
  }
  // A value outside the enum gets the same key as Other, so a key is returned in every case.
  return "failure.cause.other";
}

std::string failure_text(const AppTexts& texts, std::uint8_t language, FailedTask task, const fs::path& file,
                         FailureCause cause) {
  const std::string cause_text = texts.text(language, failure_cause_key(cause), {});
  // Only the last path component is shown: /music/take.wav gives take.wav. An empty path, or one
  // ending in a slash, has no file name and leads to the unnamed text.
  const std::string name = file.filename().string();
  const std::array<TextArg, 2> args = {TextArg{"file", name}, TextArg{"cause", cause_text}};
  return texts.text(language, task_key(task, !name.empty()), args);
}

// A refusal has a key and is looked up in the user's language. Any other error is shown with the
// text it came with.
std::string job_error_text(const AppTexts& texts, std::uint8_t language, const JobError& error) {
  if (const JobRefusal* refusal = error.refusal()) return texts.text(language, job_refusal_key(*refusal), {});
  return error.text;
}

void show_failure(App& app, FailedTask task, const fs::path& file, const JobError& error) {
  const FailureCause cause = failure_cause(task, error);
  show_notice(app, NoticeKind::Error, failure_text(app_texts(app), app.workspace.language, task, file, cause));
  // The detail is set on the notice that show_notice has just put up, so this must come second.
  // The test covers the case where no notice is present.
  if (app.notice) app.notice->detail = job_error_text(app_texts(app), app.workspace.language, error);
}

// For errors shown without a task or file: no cause is worked out and no detail is added.
void show_job_error(App& app, const JobError& error) {
  show_notice(app, NoticeKind::Error, job_error_text(app_texts(app), app.workspace.language, error));
}

}  // namespace merrow
