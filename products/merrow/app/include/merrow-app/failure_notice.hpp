// A failed file task told in a person's words: what failed, on which of the user's files (its
// name, never an internal asset or a staged temporary), and why, in plain words for the
// common causes. The technical text goes beside it, for the notice's hover.
//
// The cause is read from the kind of the typed error the failing layer gave (the operating
// system's error as the I/O layer keeps it, the decoder's kind, the project bundle's and the
// ZIP reader's kinds, the engine's and the project's), carried whole in the job's failure:
// rewording a lower layer's message changes nothing here.
//
// Threads: GUI thread (show_failure, show_job_error); the rest are pure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "merrow-app/gui_ports.hpp"
#include "merrow-app/jobs.hpp"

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
  TooLong,         // the audio is longer (or larger) than the program takes
  InvalidSamples,  // the audio holds samples that are not numbers (NaN, infinity)
  NotRegularFile,  // a FIFO, a device, a folder: not a file to read
  NoTracks,        // a project with audio but no track to place it on
};

FailureCause failure_cause(FailedTask task, const JobError& error);

// The catalogue key of a cause's sentence ("failure.cause.disk_full").
std::string_view failure_cause_key(FailureCause cause) noexcept;

// The notice's text: the task's sentence naming the file (its name alone) with the cause's
// sentence in the interface language.
std::string failure_text(const AppTexts& texts, std::uint8_t language, FailedTask task,
                         const std::filesystem::path& file, FailureCause cause);

// The technical text of a failure: the failing layer's own words, or a refusal's text in
// the interface language.
std::string job_error_text(const AppTexts& texts, std::uint8_t language, const JobError& error);

// The error notice of a failed task on `file`, with the technical text as its detail.
void show_failure(App& app, FailedTask task, const std::filesystem::path& file, const JobError& error);
// The error notice of a failed job that is no file task (a render, an analysis, a guide).
void show_job_error(App& app, const JobError& error);

}  // namespace merrow
