// The plug-in's catalogue: complete overlays, lookups by English text, every text the module
// descriptors show, and the widget texts the editor shows in every language.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "tessarynth-engine/domain/module_catalog.hpp"
#include "tessarynth/editor/plugin_catalog.hpp"
#include "velt-kit/texts/catalogue.hpp"

namespace {

// Collects the placeholder names without their order but with their number. A translation may
// therefore move {total} ahead of {active}, but dropping, renaming or repeating one makes the sets
// differ.
std::multiset<std::string> placeholder_names(std::string_view text) {
  std::multiset<std::string> out;
  for (const velt_kit::TemplateSegment& s : velt_kit::parse_catalog_template(text))
    if (s.kind == velt_kit::TemplateSegment::Kind::placeholder) out.emplace(s.name);
  return out;
}

TEST(PluginCatalog, EveryKeyIsInEveryOverlayWithTheSamePlaceholders) {
  const auto base = tessarynth::plugin_catalog_base();
  const auto overlays = tessarynth::plugin_catalog_overlays();
  ASSERT_EQ(overlays.size(), 9u);
  std::set<std::string_view> keys;
  for (const velt_kit::CatalogEntry& e : base) {
    // Since key and text are equal in the base, the key can stand in for the English text in the
    // placeholder comparison below.
    EXPECT_EQ(e.key, e.text);  // the base text is the English key itself
    EXPECT_TRUE(keys.insert(e.key).second) << "duplicate " << e.key;
  }
  for (std::size_t l = 0; l < overlays.size(); ++l) {
    // Overlays are stored in language order, one place behind the language's number, because index
    // 0 has no overlay and is served by the base.
    EXPECT_EQ(overlays[l].language, l + 1);
    // With equal sizes and unique base keys, finding every base key below also proves that the
    // overlay holds no key of its own.
    ASSERT_EQ(overlays[l].entries.size(), base.size());
    for (const velt_kit::CatalogEntry& e : base) {
      const auto text = velt_kit::find_catalog_entry(overlays[l].entries, e.key);
      // This must be an ASSERT, because the lines below dereference the result.
      ASSERT_TRUE(text) << e.key << " missing in overlay " << l + 1;
      EXPECT_FALSE(text->empty());
      EXPECT_EQ(placeholder_names(*text), placeholder_names(e.key)) << e.key;
    }
  }
}

// Walks the descriptors rather than listing their texts, so a module, parameter or choice
// added later without a catalogue row fails here.
TEST(PluginCatalog, EveryDescriptorTextIsAKey) {
  namespace te = tessarynth_engine;
  std::vector<std::string_view> texts;
  // Walks the sections by number, so SpaceMaster has to stay the last enumerator for all of them
  // to be covered.
  for (std::uint8_t s = 0; s <= static_cast<std::uint8_t>(te::ModuleSection::SpaceMaster); ++s)
    texts.push_back(te::module_section_title(static_cast<te::ModuleSection>(s)));
  for (std::size_t k = 0; k < te::kModuleCount; ++k) {
    const te::ModuleDescriptor& d = te::module_descriptor(te::kind_at(k));
    texts.push_back(d.name);
    texts.push_back(d.blurb);
    for (const te::ParameterSpec& p : d.params) {
      texts.push_back(p.label);
      for (const std::string_view option : p.options) texts.push_back(option);
    }
  }
  // Keeps the loop below from passing on an empty or shortened list: the names and blurbs alone
  // already give two texts per module.
  ASSERT_GT(texts.size(), 4 + 2 * te::kModuleCount);
  const auto base = tessarynth::plugin_catalog_base();
  for (const std::string_view text : texts) {
    EXPECT_FALSE(text.empty());
    EXPECT_NE(velt_kit::find_catalog_entry(base, text), std::nullopt) << "no catalogue row for \"" << text << '"';
  }
}

TEST(PluginCatalog, LookupsByEnglishText) {
  struct Case {
    velt_kit::Language language;
    std::string_view key, want;
  };
  // The expected texts are exact, punctuation included: the English em dash in the summary
  // template becomes a middle dot in Chinese and German. A text that is the same in both
  // languages, such as Harmonizer, would also pass if its row were missing; the descriptor walk
  // above covers that case.
  const Case cases[] = {
      {velt_kit::Language::zh_cn, "Signal flow", "信号流"},
      {velt_kit::Language::zh_hant, "Signal flow", "訊號流"},
      {velt_kit::Language::ja, "MIC IN", "マイク入力"},
      {velt_kit::Language::de, "MASTER OUT", "MASTER AUS"},
      {velt_kit::Language::ru, "Empty chain", "Цепочка пуста"},
      {velt_kit::Language::fr, "INPUT", "ENTRÉE"},
      {velt_kit::Language::pt, "OUTPUT", "SAÍDA"},
      {velt_kit::Language::zh_cn, "{summary} — Drag to reorder · Click dot to bypass",
       "{summary} · 拖动排序，点击圆点旁通"},
      {velt_kit::Language::de, "{summary} — Click dot to enable", "{summary} · Auf den Punkt klicken zum Aktivieren"},
      {velt_kit::Language::en, "Signal flow", "Signal flow"},
      // Descriptor texts, kept English where the language keeps the term.
      {velt_kit::Language::de, "Threshold", "Schwelle"},
      {velt_kit::Language::ja, "Off", "オフ"},
      {velt_kit::Language::ru, "Left / Right", "Левый / Правый"},
      {velt_kit::Language::de, "Harmonizer", "Harmonizer"},
      {velt_kit::Language::fr, "C♯", "C♯"},
      {velt_kit::Language::ko, "Follows host app", "호스트 앱을 따름"},
      // Unknown keys come back as asked, in every language.
      {velt_kit::Language::zh_cn, "No such text", "No such text"},
      {velt_kit::Language::ko, "", ""},
  };
  for (const Case& c : cases) {
    // Each case goes through both routes, the lookup in a catalogue object and the direct
    // plugin_text call, which have to give the same answer, also for unknown and empty keys.
    EXPECT_EQ(velt_kit::catalog_text(tessarynth::plugin_catalog(c.language), c.key), c.want) << c.key;
    EXPECT_EQ(tessarynth::plugin_text(c.language, c.key), c.want) << c.key;
  }
  // Templates keep their placeholders through translation.
  struct Filled {
    velt_kit::Language language;
    std::string_view key;
    std::vector<velt_kit::TemplateArg> args;
    std::string_view want;
  };
  // Arguments are inserted as given, so the caller formats the numbers: "12,5" keeps its comma and
  // only the unit around it is translated. They are matched by name, not position: active = 3 and
  // total = 7 come out in Chinese with the 7 first.
  const Filled filled[] = {
      {velt_kit::Language::ru, "{value} dB", {{"value", "12,5"}}, "12,5 дБ"},
      {velt_kit::Language::de, "{value}%", {{"value", "35"}}, "35 %"},
      {velt_kit::Language::en, "{value} ms", {{"value", "350"}}, "350 ms"},
      {velt_kit::Language::zh_cn, "{active} of {total} active", {{"active", "3"}, {"total", "7"}}, "7 个中 3 个启用"},
      {velt_kit::Language::fr, "Reset {effect}", {{"effect", "De-Esser"}}, "Réinitialiser De-Esser"},
      {velt_kit::Language::ja,
       "{count} vocal processors with a reorderable signal chain.",
       {{"count", "21"}},
       "並べ替え可能な信号チェーンを持つ 21 種のボーカル・プロセッサー。"},
  };
  for (const Filled& f : filled)
    EXPECT_EQ(velt_kit::format_catalog_text(tessarynth::plugin_catalog(f.language), f.key,
                                            std::span<const velt_kit::TemplateArg>(f.args)),
              f.want)
        << f.key;
  // The master panel's texts live here, not in the kit's dotted keys.
  for (const char* key : {"Level", "Gain reduction", "Peak", "OUT", "IN"})
    EXPECT_NE(velt_kit::find_catalog_entry(tessarynth::plugin_catalog_base(), key), std::nullopt) << key;
}

// The cases above are samples; this compares the two lookup routes for every base key in every
// language, so a hash that leads to the wrong row is found wherever it occurs.
TEST(PluginCatalog, TheHashedLookupAgreesWithTheTablesEverywhere) {
  for (const velt_kit::Language language : velt_kit::kLanguages) {
    const velt_kit::Catalog catalog = tessarynth::plugin_catalog(language);
    for (const velt_kit::CatalogEntry& e : tessarynth::plugin_catalog_base())
      EXPECT_EQ(tessarynth::plugin_text(language, e.key), velt_kit::catalog_text(catalog, e.key)) << e.key;
  }
  // A language byte outside the table reads as English.
  EXPECT_EQ(tessarynth::plugin_text(static_cast<velt_kit::Language>(40), "Signal flow"), "Signal flow");
}

}  // namespace
