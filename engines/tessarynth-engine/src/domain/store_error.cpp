/*
 * Builds an error value for each way the preset and settings stores can fail, and turns it into
 * text. Each factory fills just the fields its message needs, and display chooses the wording by
 * kind, so a new kind needs both a factory and a case there. The shorter bank message falls back
 * to display for kinds it doesn't treat itself.
 */
#include "tessarynth-engine/domain/store_error.hpp"

#include <utility>

#include <fmt/format.h>

namespace tessarynth_engine {

StoreError StoreError::unknown_module(std::string id) {
  StoreError e;
  e.kind = StoreErrorKind::UnknownModule;
  e.module = std::move(id);
  return e;
}

StoreError StoreError::unknown_control(std::string id, std::string key) {
  StoreError e;
  e.kind = StoreErrorKind::UnknownControl;
  e.module = std::move(id);
  e.key = std::move(key);
  return e;
}

// The expected number is fixed here, apart from the constant that preset_document_to_rack compares
// with, so both have to change together.
StoreError StoreError::unsupported_preset_schema(std::uint64_t found) {
  StoreError e;
  e.kind = StoreErrorKind::UnsupportedPresetSchema;
  e.found = found;
  e.expected = 1;
  return e;
}

// The settings loader compares with a constant of its own, so the same rule applies as for
// presets.
StoreError StoreError::unsupported_settings_schema(std::uint64_t found) {
  StoreError e;
  e.kind = StoreErrorKind::UnsupportedSettingsSchema;
  e.found = found;
  e.expected = 1;
  return e;
}

// The detail holds the JSON reader's own message, which both message functions append.
StoreError StoreError::invalid_json(std::string path, std::string reader_error) {
  StoreError e;
  e.kind = StoreErrorKind::InvalidJson;
  e.path = std::move(path);
  e.detail = std::move(reader_error);
  return e;
}

StoreError StoreError::reserved_name() {
  StoreError e;
  e.kind = StoreErrorKind::ReservedName;
  return e;
}

StoreError StoreError::io(std::string action, std::string path, std::string error) {
  StoreError e;
  e.kind = StoreErrorKind::Io;
  e.action = std::move(action);
  e.path = std::move(path);
  e.detail = std::move(error);
  return e;
}

StoreError StoreError::no_data_home() {
  StoreError e;
  e.kind = StoreErrorKind::NoDataHome;
  return e;
}

StoreError StoreError::busy(std::string lock_path, std::string text) {
  StoreError e;
  e.kind = StoreErrorKind::Busy;
  e.action = "lock";
  e.path = std::move(lock_path);
  e.detail = std::move(text);
  return e;
}

// With no default case, a compiler can warn about an unhandled kind; the empty return covers a
// value outside the enum.
std::string StoreError::display() const {
  switch (kind) {
    case StoreErrorKind::UnknownModule: return fmt::format("unknown rack module `{}`", module);
    case StoreErrorKind::UnknownControl: return fmt::format("module `{}` declares no control `{}`", module, key);
    case StoreErrorKind::UnsupportedPresetSchema:
      return fmt::format("rack preset schema version {} is not supported (expected {})", found, expected);
    case StoreErrorKind::UnsupportedSettingsSchema:
      return fmt::format("settings schema version {} is not supported (expected {})", found, expected);
    case StoreErrorKind::InvalidJson: return fmt::format("the file is not valid rack JSON: `{}`: {}", path, detail);
    case StoreErrorKind::ReservedName: return "Choose a name other than a factory preset name.";
    case StoreErrorKind::Io: return fmt::format("could not {} `{}`: {}", action, path, detail);
    case StoreErrorKind::NoDataHome: return kNoDataHomeText;
    case StoreErrorKind::Busy: return fmt::format("could not lock `{}`: {}", path, detail);
  }
  return {};
}

// Drops the path and action: an Io error on opening a file shows only its system message.
std::string bank_error_message(const StoreError& error) {
  switch (error.kind) {
    case StoreErrorKind::InvalidJson: return fmt::format("not valid preset JSON: {}", error.detail);
    case StoreErrorKind::Io:
    case StoreErrorKind::Busy: return error.detail;
    default: return error.display();
  }
}

}  // namespace tessarynth_engine
