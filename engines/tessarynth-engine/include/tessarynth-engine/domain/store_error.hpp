// StoreError: the error of the rack's persistence layer (preset bank, rack JSON and the
// plug-in's settings), with the texts the user sees.
//
// Threads: plain values.
#pragma once

#include <cstdint>
#include <string>

namespace tessarynth_engine {

enum class StoreErrorKind : std::uint8_t {
  UnknownModule,              // "unknown rack module `{}`"
  UnknownControl,             // "module `{}` declares no control `{}`"
  UnsupportedPresetSchema,    // "rack preset schema version {} is not supported (expected {})"
  UnsupportedSettingsSchema,  // "settings schema version {} is not supported (expected {})"
  InvalidJson,                // "the file is not valid rack JSON: `{}`: {}"
  ReservedName,               // "Choose a name other than a factory preset name."
  Io,                         // "could not {} `{}`: {}"
  NoDataHome,                 // no absolute data folder is known: settings are not kept
  Busy,                       // "could not lock `{}`: {}": another instance held the lock too long
};

struct StoreError {
  StoreErrorKind kind = StoreErrorKind::Io;
  std::string module;        // UnknownModule, UnknownControl
  std::string key;           // UnknownControl
  std::uint64_t found = 0;   // Unsupported*Schema
  std::uint64_t expected = 0;
  std::string path;          // InvalidJson, Io, Busy (the lock file)
  std::string detail;        // InvalidJson: the reader's error; Io: the I/O error's text; Busy: what is busy
  std::string action;        // Io: "read", "create", "save", "encode", "lock"; Busy: "lock"

  static StoreError unknown_module(std::string id);
  static StoreError unknown_control(std::string id, std::string key);
  static StoreError unsupported_preset_schema(std::uint64_t found);
  static StoreError unsupported_settings_schema(std::uint64_t found);
  static StoreError invalid_json(std::string path, std::string reader_error);
  static StoreError reserved_name();
  static StoreError io(std::string action, std::string path, std::string error);
  static StoreError no_data_home();
  static StoreError busy(std::string lock_path, std::string text);

  std::string display() const;
};

inline constexpr const char* kNoDataHomeText =
    "settings are not saved: no absolute data folder is set (HOME, XDG_DATA_HOME or TESSARYNTH_DATA_HOME)";

// The short form the editor shows: the reader error alone for invalid JSON
// ("not valid preset JSON: {}"), the I/O error's own text for I/O, what is busy ("bank
// busy") for Busy, else the display text.
std::string bank_error_message(const StoreError& error);

}  // namespace tessarynth_engine
