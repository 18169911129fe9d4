#include "merrow-app/failure_notice.hpp"

#include <array>
#include <cerrno>
#include <initializer_list>
#include <utility>

#include "merrow-app/app.hpp"
#include "project-core/files/io_error.hpp"

namespace merrow {
namespace {

namespace fs = std::filesystem;

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The operating system's text for an errno, as the I/O layer words it.
bool names_errno(std::string_view text, std::initializer_list<int> errors) {
  for (const int e : errors) {
    if (has(text, project_core::io_error_from_errno(e).display())) return true;
  }
  return false;
}

bool writes(FailedTask task) { return task == FailedTask::Save || task == FailedTask::Export; }

// The project bundle's and its reader's own texts for a file that does not read as one.
bool names_damage(std::string_view text) {
  constexpr std::array<std::string_view, 9> kDamage = {
      "invalid ZIP archive", "ZIP error while", "JSON error while", "invalid project document",
      "bundle is missing entry", "failed SHA-256 verification", "invalid project:", "unsafe ZIP entry",
      "bundle contains unreferenced entry"};
  for (const std::string_view d : kDamage) {
    if (has(text, d)) return true;
  }
  return false;
}

std::string_view task_key(FailedTask task, bool named) noexcept {
  switch (task) {
    case FailedTask::OpenAudio: return named ? "failure.open_audio" : "failure.open_audio_unnamed";
    case FailedTask::OpenProject: return named ? "failure.open_project" : "failure.open_project_unnamed";
    case FailedTask::Save: return named ? "failure.save" : "failure.save_unnamed";
    case FailedTask::Export: return named ? "failure.export" : "failure.export_unnamed";
  }
  return named ? "failure.save" : "failure.save_unnamed";
}

}  // namespace

FailureCause failure_cause(FailedTask task, std::string_view technical) {
  if (names_errno(technical, {ENOSPC, EDQUOT})) return FailureCause::DiskFull;
  if (names_errno(technical, {EROFS})) return FailureCause::ReadOnly;
  if (names_errno(technical, {EACCES, EPERM})) return FailureCause::NoPermission;
  // A project's audio that is gone, whatever the task.
  if (has(technical, "audio asset ") && has(technical, " is missing at ")) return FailureCause::AudioMoved;
  if (names_errno(technical, {ENOENT, ENOTDIR})) {
    return writes(task) ? FailureCause::FolderMissing : FailureCause::FileMoved;
  }
  if (task == FailedTask::OpenAudio &&
      (technical.starts_with("decode failed: ") || technical.starts_with("unsupported channel layout") ||
       technical == "invalid audio sample rate")) {
    return FailureCause::NotAudio;
  }
  if (task == FailedTask::OpenProject && names_damage(technical)) return FailureCause::DamagedProject;
  return FailureCause::Other;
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
  }
  return "failure.cause.other";
}

std::string failure_text(const AppTexts& texts, std::uint8_t language, FailedTask task, const fs::path& file,
                         FailureCause cause) {
  const std::string cause_text = texts.text(language, failure_cause_key(cause), {});
  const std::string name = file.filename().string();
  const std::array<TextArg, 2> args = {TextArg{"file", name}, TextArg{"cause", cause_text}};
  return texts.text(language, task_key(task, !name.empty()), args);
}

void show_failure(App& app, FailedTask task, const fs::path& file, std::string technical) {
  const FailureCause cause = failure_cause(task, technical);
  show_notice(app, NoticeKind::Error,
              failure_text(app_texts(app), app.workspace.language, task, file, cause));
  if (app.notice) app.notice->detail = std::move(technical);
}

}  // namespace merrow
