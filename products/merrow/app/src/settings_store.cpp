// The settings file behind the shell's key-value store.
#include "merrow-app/settings_store.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "merrow-app/app.hpp"
#include "project-core/files/atomic_output.hpp"
#include "project-core/files/regular_file.hpp"
#include "project-core/json/json_read.hpp"
#include "project-core/json/json_write.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow {

namespace {

using StringMap = std::map<std::string, std::string, std::less<>>;

// What read_string_map fills while it runs. The key has to be kept here because a name and its
// value arrive as two separate events.
struct MapTarget {
  StringMap values;
  std::string key;
};

constexpr std::string_view kExpectMap = "a map of strings";
constexpr std::string_view kExpectString = "a string";

// phase 0: the object's start; 1: a key or the end; 2: the key's value.
project_core::JsonStep read_string_map(project_core::JsonFrame& frame, project_core::JsonReader& reader,
                                       const project_core::JsonEvent& event) {
  using project_core::JsonEventKind;
  using project_core::JsonStep;
  // The cast relies on parse_settings_json passing a MapTarget as the target for kStringMapReader.
  auto& target = *static_cast<MapTarget*>(frame.target);
  switch (frame.phase) {
    case 0:
      if (event.kind != JsonEventKind::BeginObject) return reader.fail_type(event, kExpectMap);
      frame.phase = 1;
      return JsonStep::Consumed;
    case 1:
      if (event.kind == JsonEventKind::EndObject) return JsonStep::Done;
      // A repeated name fails the whole read instead of letting one value win, so
      // {"a":"1","a":"2"} is refused.
      if (target.values.contains(event.text)) {
        return reader.fail(project_core::JsonError::duplicate_field(event.text));
      }
      target.key = std::string(event.text);
      frame.phase = 2;
      return JsonStep::Consumed;
    default:
      // Numbers, nested objects and null are all refused here. After a string the phase returns to
      // 1, where either another key or the object's end may follow.
      if (event.kind != JsonEventKind::String) return reader.fail_type(event, kExpectString);
      target.values.emplace(std::move(target.key), std::string(event.text));
      frame.phase = 1;
      return JsonStep::Consumed;
  }
}

constexpr project_core::JsonValueReader kStringMapReader{&read_string_map, nullptr, nullptr};

std::string describe_unreadable(const std::filesystem::path& file, std::string_view why) {
  return fmt::format("The settings file {} could not be read ({}); it is kept and your settings start fresh.",
                     file.string(), why);
}

}  // namespace

// All or nothing: on an error the entries already collected are dropped and only the reader's
// message is returned.
std::expected<StringMap, std::string> parse_settings_json(std::string_view text) {
  MapTarget target;
  if (auto read = project_core::read_json_text(text, kStringMapReader, &target); !read) {
    return std::unexpected(read.error().display());
  }
  return std::move(target.values);
}

// The map is ordered by key, so equal settings give the same text whatever order they were written
// in.
std::string format_settings_json(const StringMap& values) {
  project_core::JsonWriter writer(project_core::JsonStyle::Pretty);
  writer.begin_object();
  for (const auto& [key, value] : values) {
    writer.key(key);
    writer.string_value(value);
  }
  writer.end_object();
  auto text = std::move(writer).finish();
  return text ? std::move(*text) : std::string("{}");  // values are checked UTF-8 when written
}

// A missing file is an ordinary first start and leaves no notice. Any other read or parse failure
// leaves the values empty and is remembered in unreadable_, which makes the next flush with
// changes move the file aside before writing.
SettingsStore::SettingsStore(std::filesystem::path file) : file_(std::move(file)) {
  auto text = project_core::read_regular_file(file_, kUserFileMaxBytes);
  if (!text) {
    if (text.error().kind != project_core::IoErrorKind::NotFound) unreadable_ = text.error().display();
  } else if (auto parsed = parse_settings_json(*text)) {
    values_ = std::move(*parsed);
  } else {
    unreadable_ = std::move(parsed.error());
  }
  if (unreadable_) notice_ = describe_unreadable(file_, *unreadable_);
}

// Without a usable folder the store gets an empty path: values can still be read and written in
// memory, and flush returns success without writing. Asking for the folder also tries to create
// it.
SettingsStore SettingsStore::open_default() {
  auto folder = presets_folder(UserFolderEnv::from_process());
  if (!folder) return SettingsStore(std::filesystem::path());
  return SettingsStore(*folder / kSettingsFileName);
}

std::optional<std::string> SettingsStore::read(std::string_view key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

// Changes memory only; flush does the saving. The result is false only for text that is not UTF-8,
// and then nothing changes.
bool SettingsStore::write(std::string_view key, std::string_view value) {
  if (!project_core::is_valid_utf8(key) || !project_core::is_valid_utf8(value)) return false;
  const auto it = values_.find(key);
  // Writing the same value again does not set dirty_, so it causes no file write at the next
  // flush.
  if (it != values_.end() && it->second == value) return true;
  values_.insert_or_assign(std::string(key), std::string(value));
  dirty_ = true;
  return true;
}

// Saves the values if any changed since the last successful save. A file that cannot be read or
// parsed is first renamed, so its content survives. On any error dirty_ stays set and the next
// call tries again.
std::expected<void, UserFileError> SettingsStore::flush() {
  if (!dirty_ || file_.empty()) return {};
  // Checked again now: the file may have been replaced since start.
  std::optional<std::string> why = unreadable_;
  if (!why) why = unreadable_reason(file_);
  if (!why) {
    // unreadable_reason checks only that the file can be read and is UTF-8, so text that is not a
    // JSON map of strings has to be found by parsing it here.
    if (auto text = project_core::read_regular_file(file_, kUserFileMaxBytes)) {
      if (auto parsed = parse_settings_json(*text); !parsed) why = std::move(parsed.error());
    }
  }
  if (why) {
    auto moved = move_aside_unreadable(file_);
    // If the old file cannot be moved, nothing is written, since the write would replace it.
    if (!moved) return std::unexpected(moved.error());
    notice_ = fmt::format("The unreadable settings file was kept as {}.", moved->string());
    // Must be cleared once the file is moved; otherwise the next flush would also move aside the
    // good file written below.
    unreadable_.reset();
  }
  const std::string text = format_settings_json(values_);
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  auto written = project_core::write_bytes_atomic(file_, bytes, true, sync_core::cancel_token_new(),
                                                  project_core::OutputAccess::Private);
  if (!written) return std::unexpected(UserFileError{UserFileError::Kind::Io, written.error().display()});
  dirty_ = false;
  return {};
}

// Hands the notice over once: a second call gives nullopt until a new notice is set.
std::optional<std::string> SettingsStore::take_notice() { return std::exchange(notice_, std::nullopt); }

// Flushes and tells the user the outcome, in the window if it is shown and otherwise on stderr.
// The notice is taken before the result is looked at, because a flush can move the old file aside
// and then still fail to write; both messages are then given.
void flush_app_settings(App& app, SettingsStore& store, bool window_shown) {
  auto flushed = store.flush();
  if (auto notice = store.take_notice()) {
    if (window_shown) show_notice(app, NoticeKind::Warning, std::move(*notice));
    else fmt::print(stderr, "merrow: {}\n", *notice);
  }
  if (flushed) {
    // Forgetting the last error after a success lets the same failure be reported again if it
    // comes back later.
    app.settings_write_error.reset();
    return;
  }
  std::string text = fmt::format(fmt::runtime(kSettingsWriteFailedText), store.file().string(), flushed.error().display());
  // The text holds both path and reason, so a repeated failure stays quiet while a new reason is
  // shown.
  if (app.settings_write_error == text) return;  // told already
  app.settings_write_error = text;
  if (window_shown) {
    show_notice(app, NoticeKind::Error, std::move(text));
  } else {
    fmt::print(stderr, "merrow: {}\n", text);
  }
}

}  // namespace merrow
