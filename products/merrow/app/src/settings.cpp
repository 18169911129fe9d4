// Reading and writing the user's preferences.
#include "merrow-app/settings.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "font-core/install_fonts.hpp"
#include "project-core/json/json_read.hpp"
#include "project-core/json/json_write.hpp"

namespace merrow {

namespace {

std::optional<velt_kit::Appearance> appearance_from_text(std::string_view text) {
  if (text == "system") return velt_kit::Appearance::System;
  if (text == "light") return velt_kit::Appearance::Light;
  if (text == "dark") return velt_kit::Appearance::Dark;
  return std::nullopt;
}

std::string_view appearance_text(velt_kit::Appearance appearance) {
  switch (appearance) {
    case velt_kit::Appearance::System:
      return "system";
    case velt_kit::Appearance::Light:
      return "light";
    case velt_kit::Appearance::Dark:
      return "dark";
  }
  return "dark";
}

velt_kit::Accent accent_from_text(std::string_view text) {
  if (text == "blue") return velt_kit::Accent::Blue;
  if (text == "teal") return velt_kit::Accent::Teal;
  if (text == "graphite") return velt_kit::Accent::Graphite;
  return velt_kit::Accent::Orange;
}

std::string_view accent_text(velt_kit::Accent accent) {
  switch (accent) {
    case velt_kit::Accent::Blue:
      return "blue";
    case velt_kit::Accent::Teal:
      return "teal";
    case velt_kit::Accent::Orange:
      return "orange";
    case velt_kit::Accent::Graphite:
      return "graphite";
  }
  return "orange";
}

}  // namespace

std::string encode_recent_files(std::span<const std::filesystem::path> recent_files) {
  std::string out = "[";
  std::size_t written = 0;
  for (const std::filesystem::path& path : recent_files) {
    if (written == kMaxRecentFiles) break;
    const auto quoted = project_core::json_quote(path.native());
    if (!quoted) continue;  // not UTF-8: no form in the list
    if (written != 0) out += ',';
    out += *quoted;
    ++written;
  }
  out += ']';
  return out;
}

std::optional<std::vector<std::filesystem::path>> decode_recent_files(std::string_view text) {
  auto list = project_core::read_json_text<std::vector<std::string>>(text);
  if (!list) return std::nullopt;
  std::vector<std::filesystem::path> out;
  for (std::string& entry : *list) {
    if (out.size() == kMaxRecentFiles) break;
    std::filesystem::path path(std::move(entry));
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(std::move(path));
  }
  return out;
}

SavedSettings read_settings(ui_core::Context& ctx, const ui_core::PersistStore* store) {
  font_core::install_fonts(ctx);
  // The kit's saved choices (the language among them) before the kit looks for them; a
  // store without them leaves the context's memory as it is, and a memory that cannot be
  // read back starts from the defaults.
  if (store != nullptr && store->read(ui_core::kMemoryStoreKey)) (void)ctx.memory().load(*store);
  velt_kit::init_language_with_override(ctx, kLanguageVariable);
  SavedSettings out;
  out.language = velt_kit::active_language(ctx);
  if (store == nullptr) return out;

  if (const auto stored = store->read(kAppearanceKey)) {
    if (const auto appearance = appearance_from_text(*stored)) {
      out.appearance = *appearance;
    } else {
      out.warning = fmt::format(fmt::runtime(kUnrecognizedAppearanceText), *stored);
    }
  }
  if (const auto stored = store->read(kAccentKey)) out.accent = accent_from_text(*stored);
  if (const auto stored = store->read(kRecentKey)) {
    if (auto list = decode_recent_files(*stored)) out.recent_files = std::move(*list);
  }
  return out;
}

void save_settings(ui_core::PersistStore& store, velt_kit::Appearance appearance, velt_kit::Accent accent,
                   std::span<const std::filesystem::path> recent_files) {
  store.write(kAppearanceKey, appearance_text(appearance));
  store.write(kAccentKey, accent_text(accent));
  store.write(kRecentKey, encode_recent_files(recent_files));
}

}  // namespace merrow
