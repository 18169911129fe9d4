// UpdateError: the error of every self-update operation. The updater's failures reach the
// user as one line of text (the update dialog shows it), so the error is a kind for
// callers that branch and the exact text for the user.
//
// Threads: plain values.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace update_core {

enum class UpdateErrorKind {
  Os,            // an operating-system failure; the text is the system's description
  Http,          // the HTTP client's description of a transfer failure
  Settings,      // the preferences file, its folder or its lock
  Feed,          // the release feed's reply
  Download,      // the download and its verification
  Install,       // the AppImage replacement
  NotAvailable,  // a build without configured origins
  Cancelled,     // the program is exiting
  Thread,        // a job thread could not start
};

struct UpdateError {
  UpdateErrorKind kind = UpdateErrorKind::Os;
  std::string text;

  const std::string& display() const noexcept { return text; }
  friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

inline UpdateError update_error(UpdateErrorKind kind, std::string_view text) {
  return UpdateError{kind, std::string(text)};
}

// The system's description of errno `os_error`.
std::string os_error_text(int os_error);
UpdateError os_update_error(int os_error);
// The system's description, " at path " and the path in double quotes.
UpdateError os_update_error_at(int os_error, const std::filesystem::path& path);

// Fixed texts.
inline constexpr std::string_view kNoConfigDirText = "No user configuration directory";
inline constexpr std::string_view kInvalidSettingsDirText = "Invalid update settings directory";
inline constexpr std::string_view kSettingsBusyText =
    "Update settings are in use by another instance.";
inline constexpr std::string_view kSettingsNotFileText = "Update settings file is not a regular file.";
inline constexpr std::string_view kSettingsTooLargeText = "Update settings file is larger than 64 KiB.";
inline constexpr std::string_view kNotAvailableText = "Updates are not available in this build.";
inline constexpr std::string_view kInconsistentReplyText =
    "The update service returned inconsistent release information.";
inline constexpr std::string_view kFeedTooLargeText = "Update information exceeds the size limit.";
inline constexpr std::string_view kNoCacheDirText = "No user cache directory";
inline constexpr std::string_view kDownloadBusyText = "Another instance is downloading this update.";
inline constexpr std::string_view kUnexpectedResponseText =
    "The download server returned an unexpected response.";
inline constexpr std::string_view kLargerThanRecordText =
    "The update is larger than its release record.";
inline constexpr std::string_view kShaMismatchText = "The update does not match the published SHA-256.";
inline constexpr std::string_view kPersistPrefixText = "failed to persist temporary file: ";
inline constexpr std::string_view kTooSlowText = "The download is too slow.";
inline constexpr std::string_view kCancelledText = "The update was stopped because the program is closing.";
inline constexpr std::string_view kSavedInstallerFailedText = "The saved installer failed verification.";
inline constexpr std::string_view kRunAppImageText = "Run the installed AppImage to update it in place.";
inline constexpr std::string_view kNotRegularAppImageText = "The AppImage is not a regular file.";
inline constexpr std::string_view kNotAppImageText = "The file is not a supported AppImage.";
inline constexpr std::string_view kAppImageBusyText = "Another instance is replacing the AppImage.";
inline constexpr std::string_view kAppImageChangedText =
    "The installed AppImage changed after startup. Reopen it and check for updates.";
inline constexpr std::string_view kInvalidAppImageLocationText = "Invalid AppImage location";
inline constexpr std::string_view kStagedCopyFailedText = "The staged AppImage failed verification.";
inline constexpr std::string_view kEarlyEofText = "failed to fill whole buffer";
inline constexpr std::string_view kJobRunningText = "Another update job is still running.";

}  // namespace update_core
