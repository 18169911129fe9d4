// Message catalogues: texts looked up by dotted keys ("window.close") in the active
// language, and the template notation they are written in.
//
// A `Catalog` is a base table (English) plus one overlay table per language; a lookup tries
// the overlay of the catalogue's language, then the base table, then gives the key itself.
// Texts are templates: "{name}" placeholders, "{{" and "}}" for literal braces; anything
// malformed stays as written. Catalogue texts are filled only by `format_template` and
// `fill_placeholder`, never used as printf or fmt formats (a translated "%s" or "{}" must
// stay text).
//
// Threads: tables are immutable static data; everything here is pure except `kit_catalog`,
// which reads the active language from the context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velt-kit/texts/language.hpp"

namespace ui_core {
class Context;
}

namespace velt_kit {

struct CatalogEntry {
  std::string_view key;
  std::string_view text;
};

struct CatalogOverlay {
  std::span<const CatalogEntry> entries;
  std::uint8_t language = kNoLanguage;  // a `Language` byte
};

// Built on demand and passed by reference; a few words.
struct Catalog {
  std::span<const CatalogEntry> base;
  std::span<const CatalogOverlay> overlays;
  std::uint8_t language = 0;  // a `Language` byte; kNoLanguage matches no overlay
};

// One piece of a parsed template; views into the template.
struct TemplateSegment {
  enum class Kind : std::uint8_t {
    text,         // literal run: `text`
    brace,        // "{{" or "}}": `text` is the single brace it gives
    placeholder,  // "{name}": `name`, and `text` is the raw "{name}"
    raw,          // malformed braces, output as written: `text` at byte `offset`
  };
  Kind kind = Kind::text;
  std::string_view text;
  std::string_view name;
  std::size_t offset = 0;
  friend bool operator==(const TemplateSegment&, const TemplateSegment&) = default;
};

struct TemplateArg {
  std::string_view name;
  std::string_view value;
};

// Exact match (bytes, case-sensitive) in one table; the first of duplicate keys wins.
std::optional<std::string_view> find_catalog_entry(std::span<const CatalogEntry> entries, std::string_view key);
// Overlay of the catalogue's language (only the first overlay of that language), then the
// base table, then the key itself. Borrows the table or the key; never fails.
std::string_view catalog_text(const Catalog& catalog, std::string_view key);

std::vector<TemplateSegment> parse_catalog_template(std::string_view text);
// Fills placeholders with the first argument of the same name; an unmatched placeholder
// and malformed braces stay as written. Values are inserted as given.
std::string format_template(std::string_view text, std::span<const TemplateArg> args);
std::string format_template(std::string_view text, std::initializer_list<TemplateArg> args);
std::string format_catalog_text(const Catalog& catalog, std::string_view key, std::span<const TemplateArg> args);
std::string format_catalog_text(const Catalog& catalog, std::string_view key, std::initializer_list<TemplateArg> args);
// Every occurrence of "{" + name + "}" replaced by value (no other template rules).
std::string fill_placeholder(std::string_view text, std::string_view name, std::string_view value);

// The kit's own catalogue (121 keys, nine overlays) bound to the context's active language.
Catalog kit_catalog(const ui_core::Context& ctx);
// The kit's catalogue for an explicit language.
Catalog kit_catalog_for(Language language);
// The same lookup on the kit's tables for an explicit language.
std::string_view kit_text(Language language, std::string_view key);

// The kit catalogue's tables (base first), for checks and for applications' menus.
std::span<const CatalogEntry> kit_catalog_base();
std::span<const CatalogOverlay> kit_catalog_overlays();

}  // namespace velt_kit
