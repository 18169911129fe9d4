// Reading and writing the user's preferences.
#include "merrow-app/settings.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "project-core/json/json_read.hpp"
#include "project-core/json/json_write.hpp"

namespace merrow {

namespace {

// Matching is exact and case-sensitive. An unknown text gives nullopt instead of a default, so
// that read_settings can tell it from a real choice and warn about it.
std::optional<Appearance> appearance_from_text(std::string_view text) {
  if (text == "system") return Appearance::System;
  if (text == "light") return Appearance::Light;
  if (text == "dark") return Appearance::Dark;
  return std::nullopt;
}

std::string_view appearance_text(Appearance appearance) {
  switch (appearance) {
    case Appearance::System:
      return "system";
    case Appearance::Light:
      return "light";
    case Appearance::Dark:
      return "dark";
  }
  // Reached only when the value is none of the enumerators, which a cast can produce; every named
  // case has returned by then.
  return "dark";
}

// Unlike the appearance, an unknown accent silently becomes Orange, so read_settings has nothing
// to warn about here.
Accent accent_from_text(std::string_view text) {
  if (text == "blue") return Accent::Blue;
  if (text == "teal") return Accent::Teal;
  if (text == "graphite") return Accent::Graphite;
  return Accent::Orange;
}

std::string_view accent_text(Accent accent) {
  switch (accent) {
    case Accent::Blue:
      return "blue";
    case Accent::Teal:
      return "teal";
    case Accent::Orange:
      return "orange";
    case Accent::Graphite:
      return "graphite";
  }
  return "orange";
}

}  // namespace

// Builds the JSON array by hand, in the order given. The limit counts entries written, not paths
// looked at, so a skipped path does not use up a place.
std::string encode_recent_files(std::span<const std::filesystem::path> recent_files) {
  std::string out = "[";
  std::size_t written = 0;
  for (const std::filesystem::path& path : recent_files) {
    if (written == kMaxRecentFiles) break;
    const auto quoted = project_core::json_quote(path.native());
    if (!quoted) continue;  // not UTF-8: no form in the list
    // The comma depends on what was written, not on the position: if the first path is skipped,
    // the second still follows "[" directly.
    if (written != 0) out += ',';
    out += *quoted;
    ++written;
  }
  out += ']';
  return out;
}

// Gives nullopt only when the text does not read as a list of strings. Repeats are dropped before
// the limit counts, and the first of equal paths keeps its place.
std::optional<std::vector<std::filesystem::path>> decode_recent_files(std::string_view text) {
  auto list = project_core::read_json_text<std::vector<std::string>>(text);
  if (!list) return std::nullopt;
  std::vector<std::filesystem::path> out;
  for (std::string& entry : *list) {
    if (out.size() == kMaxRecentFiles) break;
    std::filesystem::path path(std::move(entry));
    // Paths compare by their parts without touching the disk: "a//b" equals "a/b", but "a/./b"
    // does not.
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(std::move(path));
  }
  return out;
}

// Each key is read on its own, so a missing or bad value leaves just that field at its default. A
// null store gives all defaults.
SavedSettings read_settings(const KeyValueStore* store) {
  SavedSettings out;
  if (store == nullptr) return out;

  if (const auto stored = store->read(kAppearanceKey)) {
    if (const auto appearance = appearance_from_text(*stored)) {
      out.appearance = *appearance;
    } else {
      // fmt::runtime skips the compile-time check, so the placeholders in the text must fit this
      // single argument.
      out.warning = fmt::format(fmt::runtime(kUnrecognizedAppearanceText), *stored);
    }
  }
  if (const auto stored = store->read(kAccentKey)) out.accent = accent_from_text(*stored);
  if (const auto stored = store->read(kRecentKey)) {
    if (auto list = decode_recent_files(*stored)) out.recent_files = std::move(*list);
  }
  return out;
}

void save_settings(KeyValueStore& store, Appearance appearance, Accent accent,
                   std::span<const std::filesystem::path> recent_files) {
  store.write(kAppearanceKey, appearance_text(appearance));
  store.write(kAccentKey, accent_text(accent));
  store.write(kRecentKey, encode_recent_files(recent_files));
}

// The option wins and is returned as given, without the "~/" or relative handling below. That
// handling applies only to the stored setting, where an empty value counts as unset.
std::optional<std::filesystem::path> chosen_onnx_runtime(const std::optional<std::filesystem::path>& option,
                                                         const KeyValueStore* store,
                                                         const std::filesystem::path& settings_folder,
                                                         const std::optional<std::string>& home) {
  if (option) return option;
  if (store == nullptr) return std::nullopt;
  const std::optional<std::string> value = store->read(kOnnxRuntimeKey);
  if (!value || value->empty()) return std::nullopt;
  const std::filesystem::path path(*value);
  if (path.is_absolute()) return path;
  // With home "/home/u", "~/lib/x.so" becomes "/home/u/lib/x.so". Both characters of "~/" must go,
  // because joining a path that starts with "/" would discard the home part.
  if (value->starts_with("~/") && home && !home->empty() && home->front() == '/') {
    return std::filesystem::path(*home) / value->substr(2);
  }
  // A relative setting is resolved against the settings folder, not the process's working
  // directory.
  return settings_folder / path;
}

// Looks only at the option, which mirrors the precedence in chosen_onnx_runtime; the answer
// describes a path only when that function returned one.
std::string chosen_onnx_runtime_origin(const std::optional<std::filesystem::path>& option) {
  if (option) return "--ort-library";
  return "the " + std::string(kOnnxRuntimeKey) + " setting";
}

}  // namespace merrow
