// A failed file task told in a person's words: what failed, on which of the user's files (its
// name, never an internal asset or a staged temporary), and why, in plain words for the
// common causes. The technical text goes beside it, for the notice's hover.
//
// The causes are read from the technical texts of the components below (the operating
// system's error texts as the I/O layer reports them, the decoder's and the project bundle's
// own texts), which reach the App as the jobs' failure texts.
//
// Threads: GUI thread (show_failure); the rest are pure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "merrow-app/gui_ports.hpp"

namespace merrow {

struct App;

enum class FailedTask : std::uint8_t { OpenAudio, OpenProject, Save, Export };

enum class FailureCause : std::uint8_t {
  Other,           // none of the below: the technical text says what happened
  DiskFull,        // no space left, or the quota is used up
  ReadOnly,        // the file system is mounted read-only
  FolderMissing,   // a folder of the destination does not exist
  NoPermission,    // the system refused access
  NotAudio,        // the decoder cannot read the file as audio
  DamagedProject,  // the project bundle or its documents do not read
  FileMoved,       // the file is no longer where it was
  AudioMoved,      // a project's audio recording is no longer where it was
};

FailureCause failure_cause(FailedTask task, std::string_view technical);

// The catalogue key of a cause's sentence ("failure.cause.disk_full").
std::string_view failure_cause_key(FailureCause cause) noexcept;

// The notice's text: the task's sentence naming the file (its name alone) with the cause's
// sentence in the interface language.
std::string failure_text(const AppTexts& texts, std::uint8_t language, FailedTask task,
                         const std::filesystem::path& file, FailureCause cause);

// The error notice of a failed task on `file`, with `technical` as its detail.
void show_failure(App& app, FailedTask task, const std::filesystem::path& file, std::string technical);

}  // namespace merrow
