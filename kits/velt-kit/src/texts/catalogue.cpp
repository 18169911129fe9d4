/*
 * Finds interface texts by key and fills in their placeholders. A lookup tries the chosen
 * language's overlay, then the base table, and at last gives back the key itself, so a missing
 * text shows up as its key. Templates are cut into segments that view the source text, and
 * formatting joins those segments into a new string. Lookups return views without copying, so the
 * tables and the key must outlive the result.
 */
#include "velt-kit/texts/catalogue.hpp"

#include <array>

#include "velt-kit/texts/texts_tables.hpp"

namespace velt_kit {
namespace {

bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

bool valid_name(std::string_view name) {
  if (name.empty() || !name_start(name.front())) return false;
  for (const char c : name.substr(1))
    if (!name_char(c)) return false;
  return true;
}

using Kind = TemplateSegment::Kind;

// Table 0 is the base, so language l sits at index l - 1. Built on the first call and kept for the
// program's life, which lets the kit's catalogs hold spans into it.
const std::array<CatalogOverlay, kLanguageCount - 1>& overlays() {
  static const std::array<CatalogOverlay, kLanguageCount - 1> table = [] {
    std::array<CatalogOverlay, kLanguageCount - 1> t{};
    for (std::size_t l = 1; l < kLanguageCount; ++l)
      t[l - 1] = CatalogOverlay{tables::kit_catalogue[l], static_cast<std::uint8_t>(l)};
    return t;
  }();
  return table;
}

}  // namespace

// A linear search in which the first of duplicate keys wins. The empty key has its own path
// because back() needs at least one character.
std::optional<std::string_view> find_catalog_entry(std::span<const CatalogEntry> entries, std::string_view key) {
  if (key.empty()) {
    for (const CatalogEntry& e : entries)
      if (e.key.empty()) return e.text;
    return std::nullopt;
  }
  // Keys share their prefixes ("menu.", "status."): the last byte tells most of the same
  // length apart before a whole comparison.
  const char last = key.back();
  // The size test must come first: key isn't empty here, so equal sizes mean that e.key.back() is
  // valid too.
  for (const CatalogEntry& e : entries)
    if (e.key.size() == key.size() && e.key.back() == last && e.key == key) return e.text;
  return std::nullopt;
}

std::string_view catalog_text(const Catalog& catalog, std::string_view key) {
  if (catalog.language != 0) {
    for (const CatalogOverlay& o : catalog.overlays) {
      if (o.language != catalog.language) continue;
      if (const auto text = find_catalog_entry(o.entries, key)) return *text;
      break;  // only the first overlay of the language counts
    }
  }
  if (const auto text = find_catalog_entry(catalog.base, key)) return *text;
  return key;
}

// Splits "Hi {name}!" into text "Hi ", placeholder "{name}" and text "!". Doubled braces become
// one brace segment, and whatever doesn't form a placeholder is kept as raw, so malformed input
// loses no characters. Each segment also records the offset where it began.
std::vector<TemplateSegment> parse_catalog_template(std::string_view t) {
  std::vector<TemplateSegment> out;
  std::size_t p = 0;
  while (p < t.size()) {
    if (t[p] == '{') {
      if (p + 1 < t.size() && t[p + 1] == '{') {
        out.push_back({Kind::brace, t.substr(p, 1), {}, p});
        p += 2;
        continue;
      }
      if (p + 1 == t.size()) {
        out.push_back({Kind::raw, t.substr(p), {}, p});
        break;
      }
      const std::size_t q = t.find_first_of("{}", p + 1);
      if (q == std::string_view::npos) {
        out.push_back({Kind::raw, t.substr(p), {}, p});
        break;
      }
      // Another opening brace came before the closing one: "{a {b}" gives raw "{a " and parsing
      // resumes at the second brace, so {b} is still found.
      if (t[q] == '{') {
        out.push_back({Kind::raw, t.substr(p, q - p), {}, p});
        p = q;
        continue;
      }
      const std::string_view name = t.substr(p + 1, q - p - 1);
      const std::string_view whole = t.substr(p, q - p + 1);
      // Names such as "0" or an empty one fail the check and stay in the output with their braces.
      if (valid_name(name)) out.push_back({Kind::placeholder, whole, name, p});
      else out.push_back({Kind::raw, whole, {}, p});
      p = q + 1;
    } else if (t[p] == '}') {
      if (p + 1 < t.size() && t[p + 1] == '}') {
        out.push_back({Kind::brace, t.substr(p, 1), {}, p});
        p += 2;
      } else {
        out.push_back({Kind::raw, t.substr(p, 1), {}, p});
        p += 1;
      }
    } else {
      const std::size_t q = t.find_first_of("{}", p);
      const std::size_t end = q == std::string_view::npos ? t.size() : q;
      out.push_back({Kind::text, t.substr(p, end - p), {}, p});
      p = end;
    }
  }
  return out;
}

// The first argument with a matching name is used. A placeholder without one is written back
// whole, as "{name}", and inserted values are not parsed again.
std::string format_template(std::string_view text, std::span<const TemplateArg> args) {
  std::string out;
  out.reserve(text.size());
  for (const TemplateSegment& s : parse_catalog_template(text)) {
    if (s.kind != Kind::placeholder) {
      out += s.text;
      continue;
    }
    const TemplateArg* match = nullptr;
    for (const TemplateArg& a : args)
      if (a.name == s.name) {
        match = &a;
        break;
      }
    out += match != nullptr ? match->value : s.text;
  }
  return out;
}

std::string format_template(std::string_view text, std::initializer_list<TemplateArg> args) {
  return format_template(text, std::span<const TemplateArg>(args.begin(), args.size()));
}

std::string format_catalog_text(const Catalog& catalog, std::string_view key, std::span<const TemplateArg> args) {
  return format_template(catalog_text(catalog, key), args);
}

std::string format_catalog_text(const Catalog& catalog, std::string_view key,
                                std::initializer_list<TemplateArg> args) {
  return format_catalog_text(catalog, key, std::span<const TemplateArg>(args.begin(), args.size()));
}

// Plain search and replace, with no brace escaping: "{{name}}" becomes the value inside single
// braces, while format_template would give "{name}". The search resumes behind each match in the
// source, so a value that contains the needle can't make it loop.
std::string fill_placeholder(std::string_view text, std::string_view name, std::string_view value) {
  std::string needle;
  needle.reserve(name.size() + 2);
  needle += '{';
  needle += name;
  needle += '}';
  std::string out;
  out.reserve(text.size());
  std::size_t p = 0;
  for (std::size_t q; (q = text.find(needle, p)) != std::string_view::npos; p = q + needle.size()) {
    out += text.substr(p, q - p);
    out += value;
  }
  out += text.substr(p);
  return out;
}

std::span<const CatalogEntry> kit_catalog_base() { return tables::kit_catalogue[0]; }

std::span<const CatalogOverlay> kit_catalog_overlays() { return overlays(); }

Catalog kit_catalog_for(Language language) {
  return Catalog{kit_catalog_base(), kit_catalog_overlays(), static_cast<std::uint8_t>(language)};
}

Catalog kit_catalog(const ui_core::Context& ctx) {
  return Catalog{kit_catalog_base(), kit_catalog_overlays(), active_language_raw(ctx)};
}

std::string_view kit_text(Language language, std::string_view key) {
  return catalog_text(kit_catalog_for(language), key);
}

}  // namespace velt_kit
