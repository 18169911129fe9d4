/*
 * Checks how the kit turns a language and a key into displayed text. A lookup goes through a
 * Catalog, which holds an English base table, the language overlays and a language byte; the text
 * found is then split into segments and its placeholders are filled. The later tests cover records
 * built for dialogs and for a preset menu, and the formatting of percentages. Several expectations
 * depend on the numeric order of Language, and the context tests read English first and then store
 * another language in the same context.
 */
#include "velt-kit/texts/catalogue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "ui-core/context.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/texts/texts.hpp"

namespace velt_kit {
namespace {

using Kind = TemplateSegment::Kind;

// Collects names into a multiset, so a translation may put its placeholders in another order but
// may not drop, add or repeat one. Names from doubled braces or malformed ones are left out,
// because the parser gives those segments another kind.
std::multiset<std::string> placeholder_names(std::string_view text) {
  std::multiset<std::string> out;
  for (const TemplateSegment& s : parse_catalog_template(text))
    if (s.kind == Kind::placeholder) out.emplace(s.name);
  return out;
}

TEST(KitCatalogue, LooksUpEveryLanguageWithFallbacks) {
  // Both tables are indexed by the numeric value of Language, so their columns must follow the
  // enum order: German is 5 and reads "Schließen". A language inserted in the middle shifts the
  // columns after it.
  const std::string_view expected_close[kLanguageCount] = {"Close",     "关闭",   "關閉",   "閉じる", "닫기",
                                                           "Schließen", "Fermer", "Cerrar", "Fechar", "Закрыть"};
  const std::string_view expected_label[kLanguageCount] = {"Language", "语言",  "語言",   "言語",   "언어",
                                                           "Sprache",  "Langue", "Idioma", "Idioma", "Язык"};
  for (const Language l : kLanguages) {
    SCOPED_TRACE(std::string(language_code(l)));
    EXPECT_EQ(kit_text(l, "window.close"), expected_close[static_cast<int>(l)]);
    EXPECT_EQ(kit_text(l, "language.label"), expected_label[static_cast<int>(l)]);
    // A key found in neither the overlay nor the base comes back as its own text, so a missing
    // entry shows up on screen as the key.
    EXPECT_EQ(kit_text(l, "no.such.key"), "no.such.key");
    EXPECT_EQ(kit_text(l, "Window.Close"), "Window.Close");  // case-sensitive
  }
  // Starting from the German catalogue and changing just the language byte shows that the byte
  // selects the overlay. With no match the lookup falls through to the English base.
  Catalog none = kit_catalog_for(Language::de);
  none.language = kNoLanguage;
  EXPECT_EQ(catalog_text(none, "window.close"), "Close");
  none.language = 200;  // a corrupt byte matches no overlay either
  EXPECT_EQ(catalog_text(none, "window.close"), "Close");

  ui_core::Context ctx;
  EXPECT_EQ(catalog_text(kit_catalog(ctx), "window.close"), "Close");  // nothing stored: English
  store_active_language(ctx, Language::ru);
  EXPECT_EQ(catalog_text(kit_catalog(ctx), "window.close"), "Закрыть");
}

TEST(Catalogue, ConsultsOnlyTheFirstOverlayOfALanguageAndTheFirstDuplicateKey) {
  // The tables repeat keys on purpose. For language 5 the key "b" stops at the first entry of
  // first_de. The key "a" is absent there, so the lookup goes on to the base and takes its first
  // "a", passing over second_de although it has one.
  const CatalogEntry base[] = {{"a", "base a"}, {"b", "base b"}, {"a", "second a"}};
  const CatalogEntry first_de[] = {{"b", "erstes b"}, {"b", "zweites b"}};
  const CatalogEntry second_de[] = {{"a", "zweites Overlay a"}};
  const CatalogOverlay overlays[] = {{first_de, 5}, {second_de, 5}};
  const Catalog c{base, overlays, 5};
  EXPECT_EQ(catalog_text(c, "b"), "erstes b");
  EXPECT_EQ(catalog_text(c, "a"), "base a");  // not the second German overlay
  const Catalog en{base, overlays, 0};
  EXPECT_EQ(catalog_text(en, "b"), "base b");  // English never reads an overlay
  EXPECT_EQ(find_catalog_entry(base, "a"), "base a");
  // The plain table search reports a miss as nullopt, while catalog_text turns a miss into the
  // key.
  EXPECT_EQ(find_catalog_entry(base, "c"), std::nullopt);
}

TEST(KitCatalogue, BaseTableIsTranscribedWithItsTypography) {
  const auto base = kit_catalog_base();
  // An ASSERT, because front() and back() below must not be called on an empty table. A new base
  // entry has to raise this number, and one added at the end also changes the last key checked
  // here.
  ASSERT_EQ(base.size(), 121u);
  EXPECT_EQ(base.front().key, "window.close");
  EXPECT_EQ(base.back().key, "roll.strip");
  EXPECT_EQ(base.back().text, "1/16 triplet");
  const Catalog en = kit_catalog_for(Language::en);
  EXPECT_EQ(catalog_text(en, "search.placeholder"), "Search\u2026");
  EXPECT_EQ(catalog_text(en, "page.summary"), "{start}\u2013{end} of {total}");
  EXPECT_EQ(catalog_text(en, "roll.view_hint"), "Ctrl+Scroll zoom \u00B7 Drag to pan \u00B7 Dbl-click seek");
  EXPECT_EQ(catalog_text(en, "transport.starting"), "Starting...");
  EXPECT_EQ(catalog_text(en, "sparkline.summary"), "Latest: {latest}  (min {min} \u00B7 max {max})");
  EXPECT_EQ(catalog_text(en, "settings.save_failed"),
            "This machine would not keep the choice, so {product} opens the way it did before.");
  std::set<std::string_view> keys;
  // insert() returns false in second when the key is already there. Since a search stops at the
  // first match, the text of a repeated key could not be reached.
  for (const CatalogEntry& e : base) EXPECT_TRUE(keys.insert(e.key).second) << "duplicate " << e.key;
}

TEST(KitCatalogue, EveryOverlayListsEveryKeyInBaseOrderWithTheSamePlaceholders) {
  const auto base = kit_catalog_base();
  const auto overlays = kit_catalog_overlays();
  ASSERT_EQ(overlays.size(), 9u);
  for (std::size_t i = 0; i < overlays.size(); ++i) {
    const CatalogOverlay& o = overlays[i];
    SCOPED_TRACE(std::string(language_code(language_from_byte(o.language))));
    // Byte 0 is English, which lives in the base table, so the overlay at index 0 carries language
    // 1 and the one at index 8 carries 9.
    EXPECT_EQ(o.language, i + 1);  // Language order, zh-CN to ru
    // The loop below indexes the overlay with base positions, so a shorter overlay must stop the
    // test here.
    ASSERT_EQ(o.entries.size(), base.size());
    for (std::size_t k = 0; k < base.size(); ++k) {
      EXPECT_EQ(o.entries[k].key, base[k].key);
      EXPECT_FALSE(o.entries[k].text.empty()) << base[k].key;
      EXPECT_EQ(placeholder_names(o.entries[k].text), placeholder_names(base[k].text)) << base[k].key;
    }
  }
}

TEST(Catalogue, FormatsKitTextsWithArguments) {
  const Catalog en = kit_catalog_for(Language::en);
  EXPECT_EQ(format_catalog_text(en, "page.summary", {{"start", "1"}, {"end", "20"}, {"total", "57"}}),
            "1\u201320 of 57");
  // Without arguments the placeholders stay visible in the result instead of turning into empty
  // text.
  EXPECT_EQ(format_catalog_text(en, "page.summary", {}), "{start}\u2013{end} of {total}");
  EXPECT_EQ(format_catalog_text(kit_catalog_for(Language::de), "about.title", {{"product", "merrow"}}),
            "Über merrow");
}

struct TemplateCase {
  const char* name;
  std::string_view text;
  std::string_view filled;  // with x=1, y=2, and a second x=9
};

TEST(Catalogue, TemplateEdgeCases) {
  // A brace that does not open a well-formed placeholder is kept as written, and scanning goes on
  // behind it. In "{a {y}" the name "a" is followed by a space, so "{a " stays and "{y}" still
  // becomes 2.
  const TemplateCase cases[] = {
      {"doubled braces give single ones", "{{x}}", "{x}"},
      {"empty braces stay", "a {} b", "a {} b"},
      {"name starting with a digit stays", "{1x} {x}", "{1x} 1"},
      {"lone closing brace stays", "a } b {x}", "a } b 1"},
      {"open brace before a placeholder stays", "{a {y}", "{a 2"},
      {"unclosed brace at the end stays", "tail {x", "tail {x"},
      {"single open brace at the end", "end {", "end {"},
      {"non-ASCII name stays", "{n\u00E4me} {x}", "{n\u00E4me} 1"},
      {"unknown name stays", "{x} {z}", "1 {z}"},
      {"first of two same-named arguments", "{x}{x}", "11"},
      {"underscore and digits in a name", "{_a1}", "{_a1}"},
      {"printf and fmt notations are plain text", "%s %d {}", "%s %d {}"},
      {"empty template", "", ""},
  };
  for (const TemplateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The argument x is given twice to show that the first one wins: "{x}{x}" becomes "11", not
    // "99" or "19".
    EXPECT_EQ(format_template(c.text, {{"x", "1"}, {"y", "2"}, {"x", "9"}}), c.filled);
  }
}

TEST(Catalogue, ParsesTemplateSegments) {
  const std::string_view t = "a{{b}}{c}{1}}{";
  // The fields are kind, source text, name and byte offset. A doubled brace uses two bytes but its
  // segment holds one, so the offset goes from 1 to 3 after "{{". "{1}" is raw as a whole because
  // a name cannot start with a digit; the two stray braces at 12 and 13 give one raw segment
  // apiece.
  const std::vector<TemplateSegment> want = {
      {Kind::text, t.substr(0, 1), {}, 0},      {Kind::brace, t.substr(1, 1), {}, 1},
      {Kind::text, t.substr(3, 1), {}, 3},      {Kind::brace, t.substr(4, 1), {}, 4},
      {Kind::placeholder, t.substr(6, 3), t.substr(7, 1), 6}, {Kind::raw, t.substr(9, 3), {}, 9},
      {Kind::raw, t.substr(12, 1), {}, 12},     {Kind::raw, t.substr(13, 1), {}, 13},
  };
  EXPECT_EQ(parse_catalog_template(t), want);
  EXPECT_TRUE(parse_catalog_template("").empty());
}

TEST(Catalogue, FillPlaceholderReplacesEveryOccurrenceOnly) {
  // The inserted value is itself "{x}" and comes out untouched, so inserted text is not searched
  // again for placeholders.
  EXPECT_EQ(fill_placeholder("No shortcuts match \u201C{query}\u201D. {query}", "query", "{x}"),
            "No shortcuts match \u201C{x}\u201D. {x}");
  // Unlike format_template, this is a plain search for "{query}": the inner braces of "{{query}}"
  // match and the outer pair remains, giving "{v}".
  EXPECT_EQ(fill_placeholder("{{query}} %s", "query", "v"), "{v} %s");  // no escapes, no formats
  EXPECT_EQ(fill_placeholder("none", "query", "v"), "none");
}

TEST(DialogTexts, EveryLanguageHasAllEntriesFilledWithTheEnglishPlaceholders) {
  const DialogTexts en = dialog_texts(Language::en);
  for (const Language l : kLanguages) {
    SCOPED_TRACE(std::string(language_code(l)));
    const DialogTexts t = dialog_texts(l);
    std::size_t filled = 0;
    for (std::size_t i = 0; i < kDialogTextCount; ++i) {
      // Counting the non-empty texts fixes their total as well, so adding a dialog text means
      // updating the 69 below.
      filled += t.at(i).empty() ? 0u : 1u;
      EXPECT_EQ(placeholder_names(t.at(i)), placeholder_names(en.at(i))) << i;
    }
    EXPECT_EQ(filled, 69u);
    // An index one past the last entry gives an empty text.
    EXPECT_TRUE(t.at(kDialogTextCount).empty());
    EXPECT_EQ(t[DialogText::rights_line], en[DialogText::rights_line]);
  }
}

TEST(DialogTexts, KeepsTheTextsTheDialogsFix) {
  const DialogTexts en = dialog_texts(Language::en);
  EXPECT_EQ(en[DialogText::close], "Close");
  EXPECT_EQ(en[DialogText::dont_ask_again], "Don\u2019t ask again");
  EXPECT_EQ(en[DialogText::save_before_switching], "Save changes before switching to \u201C{target}\u201D?");
  EXPECT_EQ(en[DialogText::copy_diagnostics], "Copy Diagnostics");
  // Reads by number to pin the position of an entry; inserting a text before it breaks this line.
  EXPECT_EQ(en.at(33), "Save As\u2026");
  // The shortcuts dialog's "Clear" is its own entry and differs from the startup one in zh-CN.
  const DialogTexts zh = dialog_texts(Language::zh_cn);
  EXPECT_EQ(zh[DialogText::clear], "清空");
  EXPECT_EQ(zh[DialogText::recent_clear], "清除");
  EXPECT_EQ(dialog_texts(Language::ja)[DialogText::copied], "コピーしました");
  EXPECT_EQ(dialog_texts(Language::de)[DialogText::no_shortcuts_match], "Keine Kurzbefehle für „{query}“ gefunden.");
  EXPECT_EQ(dialog_texts(Language::fr)[DialogText::type_to_confirm], "Saisissez « {token} » pour confirmer");
  EXPECT_EQ(dialog_texts(Language::ru)[DialogText::delete_item], "Удалить");

  ui_core::Context ctx;
  EXPECT_EQ(active_kit_texts(ctx)[DialogText::cancel], "Cancel");
  store_active_language(ctx, Language::ko);
  EXPECT_EQ(active_kit_texts(ctx)[DialogText::cancel], "취소");
}

TEST(PresetMenuTexts, FillsTheRecordForTheToolbar) {
  const PresetMenuTexts en = preset_menu_texts("pitch-toolbar-tessarynth", Language::en);
  EXPECT_EQ(en.id, ui_core::Id::global("pitch-toolbar-tessarynth"));
  EXPECT_EQ(en.width, 138.0f);
  EXPECT_EQ(en.size, 2);
  EXPECT_EQ(en.inline_layout, 0);
  EXPECT_EQ(en.presets_enabled, 1);
  EXPECT_EQ(en[PresetMenuSlot::add_plugin], "Add Plugin FX");
  EXPECT_EQ(en[PresetMenuSlot::scanning], "Scanning\u2026");
  EXPECT_EQ(en[PresetMenuSlot::unavailable], "Unavailable");
  for (const Language l : kLanguages) {
    const PresetMenuTexts r = preset_menu_texts("pitch-toolbar-tessarynth", l);
    EXPECT_EQ(r.language, l);
    // Covers the slots not named above, so a preset menu text left empty in one language is
    // reported with its language code.
    for (const std::string_view t : r.texts) EXPECT_FALSE(t.empty()) << language_code(l);
  }
  EXPECT_EQ(preset_menu_texts("x", Language::ja)[PresetMenuSlot::preset], "プリセット");
}

TEST(Percent, UsesANoBreakSpaceInGermanFrenchSpanishAndRussian) {
  const std::pair<Language, std::string_view> cases[] = {
      {Language::en, "42%"},           {Language::zh_cn, "42%"},        {Language::zh_hant, "42%"},
      {Language::ja, "42%"},           {Language::ko, "42%"},           {Language::pt, "42%"},
      {Language::de, "42\u00A0%"},     {Language::fr, "42\u00A0%"},     {Language::es, "42\u00A0%"},
      {Language::ru, "42\u00A0%"},
  };
  for (const auto& [l, want] : cases) EXPECT_EQ(format_percent(l, 42), want) << language_code(l);
  EXPECT_EQ(format_percent(Language::de, 4294967295u), "4294967295\u00A0%");  // no grouping

  // 0.125 is exactly 12.5 percent, a tie: rounding to even would give 12, rounding away from zero
  // gives 13.
  EXPECT_EQ(percent_of(0.125), 13u);  // half away from zero
  EXPECT_EQ(percent_of(0.5), 50u);
  EXPECT_EQ(percent_of(0.0), 0u);
  // Negative fractions and NaN give 0, and a value too large for 32 bits stops at 4294967295.
  // These cases need handling before the conversion, since casting an out-of-range double to an
  // integer is undefined in C++.
  EXPECT_EQ(percent_of(-0.5), 0u);
  EXPECT_EQ(percent_of(std::nan("")), 0u);
  EXPECT_EQ(percent_of(1e300), 4294967295u);
}

}  // namespace
}  // namespace velt_kit
