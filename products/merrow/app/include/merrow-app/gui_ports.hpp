// What the application core asks of the GUI it runs under, as interfaces of its own: the
// key-value store the preferences are kept in, the toolkit's part of start-up and of the
// settings save, and the texts the App shows in the interface language. The core includes and
// links no GUI library: the views implement these over ui-core and the UI kit
// (merrow-views/shell/gui_ports.hpp), and the program hands them to `App::create`.
//
// The interface language is the view state's byte (`WorkspaceState::language`): 0 is English,
// the others follow the UI kit's order of its languages. The App only keeps and passes it.
//
// Threads: GUI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace merrow {

// The interface languages a language byte may name: 0 to kInterfaceLanguageCount - 1.
inline constexpr std::uint8_t kInterfaceLanguageCount = 10;
inline constexpr std::uint8_t kEnglish = 0;

// String values by key: the program's settings store ("settings.json", `SettingsStore`).
class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;
  virtual std::optional<std::string> read(std::string_view key) const = 0;
  // False when the value was not kept.
  virtual bool write(std::string_view key, std::string_view value) = 0;
};

// The GUI toolkit's part of the App's start-up and of its settings save.
class ToolkitPort {
 public:
  virtual ~ToolkitPort() = default;
  // At start-up, before the App reads its own keys: the toolkit's fonts installed, its saved
  // state read back from `store` (none: nothing read), and the interface language chosen (the
  // user's saved choice, else the system's) and overridden for this run only by the
  // environment variable `language_variable` when that is set and not empty. Returns the
  // language's byte.
  virtual std::uint8_t start(const KeyValueStore* store, const char* language_variable) = 0;
  // The toolkit's saved state, the user's language choice among it, written into `store`.
  virtual void save(KeyValueStore& store) = 0;
};

// A placeholder's value: "{name}" in a text becomes `value`.
struct TextArg {
  std::string_view name;
  std::string_view value;
};

// The texts the App shows itself (notices, file dialog titles, the default preset name), by
// key of the application's catalogue (resources/merrow/catalogue) in the language of the byte
// `language`, with the placeholders filled from `args`.
class AppTexts {
 public:
  virtual ~AppTexts() = default;
  virtual std::string text(std::uint8_t language, std::string_view key, std::span<const TextArg> args) const = 0;
};

// The texts of an App handed none (tests that run without the views): each text is its key
// with its arguments in order, "notice.saved(path=/a.merrow)", or the key alone.
const AppTexts& untranslated_texts();

}  // namespace merrow
