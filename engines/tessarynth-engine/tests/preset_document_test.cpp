/*
 * Checks how a preset document moves between its three forms: JSON text, the document struct and
 * the rack state. The round trips build a rack or a document, write it, read the text back and
 * compare the end result with the start, so a loss in either direction shows up. Other tests feed
 * in hand-made documents and texts to pin which input is corrected silently and which is refused,
 * with the exact error wording. Store error texts and the cleaning of voice names are covered at
 * the end.
 */
#include <gtest/gtest.h>

#include <string>

#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth-engine/domain/preset_document.hpp"

namespace tessarynth_engine {
namespace {

using PresetDocumentK = ModuleKind;

// Returns the error text of an input the reader must refuse. If the text is accepted, the
// expectation fails and the empty string comes back, so the caller's comparison fails too instead
// of touching an error that does not exist.
std::string message_of(std::string_view text) {
  const auto doc = read_preset_document(text);
  EXPECT_FALSE(doc) << text;
  return doc ? std::string() : doc.error().display();
}

TEST(PresetDocument, WritesThePrettyGoldenForm) {
  PresetDocument doc;
  // The quotes in the name make the writer escape them, and the read further down must undo that.
  doc.name = "Lead \"A\"";
  doc.chain = std::vector<std::string>{"reverb", "gate"};
  // Modules and controls are filled in the reverse of the order the golden text has: `gate` is
  // written before `reverb` and `decay` before `mix`. Only the chain keeps the order it was given.
  // The numbers 0.25, 0.5 and -1.5 are exact in binary, so their printed form is short.
  doc.modules["reverb"] = ModuleWire{true, {{"mix", 0.25F}, {"decay", 0.5F}}};
  doc.modules["gate"] = ModuleWire{false, {}};
  doc.master.level_db = -1.5F;
  doc.master.limiter = false;
  // One changed guard field is enough to have the whole guard written, with its other four fields
  // at their default values. A guard left at its defaults is omitted, as the default rack test
  // shows.
  doc.master.guard.mode = fx_core::GuardMode::TruePeak;
  const char* golden = R"({
  "schemaVersion": 1,
  "name": "Lead \"A\"",
  "author": "",
  "chain": [
    "reverb",
    "gate"
  ],
  "modules": {
    "gate": {
      "enabled": false,
      "controls": {}
    },
    "reverb": {
      "enabled": true,
      "controls": {
        "decay": 0.5,
        "mix": 0.25
      }
    }
  },
  "master": {
    "level_db": -1.5,
    "limiter": false,
    "guard": {
      "mode": "truePeak",
      "ceilingDb": -0.445528,
      "releaseMs": 60.0,
      "holdMs": 0.0,
      "adaptivePercent": 0.0
    }
  }
})";
  const auto text = write_preset_document(doc);
  ASSERT_TRUE(text);
  // The comparison is byte for byte, so indentation, key order, number format and the missing
  // final newline are all part of the format.
  EXPECT_EQ(*text, golden);
  const auto back = read_preset_document(*text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, doc);
}

TEST(PresetDocument, DefaultRackDocument) {
  const RackState rack = default_rack_state();
  const PresetDocument doc = preset_document_from_rack("Default", rack);
  // A chain in the default order is left unset and its key is not written. Reading such a document
  // must therefore rebuild the default order by itself.
  EXPECT_FALSE(doc.chain);
  // The default chain holds 16 of the 21 modules. The five studio units are out of use here and
  // get no entry.
  EXPECT_EQ(doc.modules.size(), 16U);
  EXPECT_EQ(doc.modules.at("comp").controls.size(), 18U);
  const auto text = write_preset_document(doc);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("\"chain\""), std::string::npos);
  EXPECT_EQ(text->find("\"guard\""), std::string::npos);
  const auto read = read_preset_document(*text);
  ASSERT_TRUE(read);
  const auto back = preset_document_to_rack(*read);
  ASSERT_TRUE(back);
  EXPECT_TRUE(rack_states_identical(*back, rack));
}

TEST(PresetDocument, EveryFactoryVoiceAndAStudioRackRoundTrip) {
  for (std::string_view name : factory_voice_names()) {
    // The optional is dereferenced without a check because each listed name is expected to build;
    // the recovery counter tests assert exactly that.
    const RackState rack = *build_factory_voice(name);
    const auto text = write_preset_document(preset_document_from_rack(name, rack));
    ASSERT_TRUE(text);
    const auto back = preset_document_to_rack(*read_preset_document(*text));
    ASSERT_TRUE(back);
    EXPECT_TRUE(rack_states_identical(*back, rack)) << name;
  }
  RackState studio = default_rack_state();
  rack_add_module(studio, PresetDocumentK::AcousticRoom);
  set_module_value_by_key(studio, PresetDocumentK::Expander, "ratio", 4.0F);  // out of the chain, in use
  // Moving the gate makes the order differ from the default one, which would also force the chain
  // to be written without the added module.
  rack_move_module(studio, PresetDocumentK::Gate, 5);
  studio.master.guard.hold_ms = 12.0F;
  const PresetDocument doc = preset_document_from_rack("Studio", studio);
  // 16 default modules, plus the room that joined the chain, plus the expander that has only a
  // changed value: 18.
  EXPECT_EQ(doc.modules.size(), 18U);
  EXPECT_TRUE(doc.chain);
  const auto back = preset_document_to_rack(*read_preset_document(*write_preset_document(doc)));
  ASSERT_TRUE(back);
  EXPECT_TRUE(rack_states_identical(*back, studio));
}

TEST(PresetDocument, ConversionRulesAndErrors) {
  PresetDocument doc = preset_document_from_rack("x", default_rack_state());
  // Everything set here is corrected rather than refused: the repeated `comp` is dropped, leaving
  // a chain of 2, the de-esser is switched off for being outside the chain, and 40 dB and -30 dB
  // are clamped to 12 and -18.
  doc.chain = std::vector<std::string>{"comp", "reverb", "comp"};
  doc.modules["deesser"].enabled = true;
  doc.master.level_db = 40.0F;
  doc.master.guard.ceiling_db = -30.0F;
  auto rack = preset_document_to_rack(doc);
  ASSERT_TRUE(rack);
  EXPECT_EQ(rack_chain_len(rack->chain), 2U);
  EXPECT_FALSE(module_enabled(*rack, PresetDocumentK::DeEsser));  // not in the given chain
  EXPECT_TRUE(module_enabled(*rack, PresetDocumentK::Comp));
  EXPECT_EQ(rack->master.level_db, 12.0F);
  EXPECT_EQ(rack->master.guard.ceiling_db, -18.0F);

  // Each case starts again from `doc`, which converts without error, so the one change made to the
  // copy is what causes the refusal.
  PresetDocument bad = doc;
  bad.schema_version = 2;
  EXPECT_EQ(preset_document_to_rack(bad).error().display(),
            "rack preset schema version 2 is not supported (expected 1)");
  bad = doc;
  // The index operator inserts the missing key, so this adds a control the gate does not have. The
  // `fuzz` entry below comes about the same way.
  bad.modules["gate"].controls["ratio"] = 2.0F;
  EXPECT_EQ(preset_document_to_rack(bad).error().display(), "module `gate` declares no control `ratio`");
  bad = doc;
  bad.modules["fuzz"] = ModuleWire{};
  EXPECT_EQ(preset_document_to_rack(bad).error().display(), "unknown rack module `fuzz`");
  bad = doc;
  // Names in the chain are checked as well as the keys of the module map, with the same error
  // text.
  bad.chain->push_back("wah");
  EXPECT_EQ(preset_document_to_rack(bad).error().display(), "unknown rack module `wah`");
}

TEST(PresetDocument, ReaderRefusesWithTheJsonTexts) {
  // The column is the last character the reader consumed. Here it is the closing quote of the key
  // `"x"`, character 85, so an unknown key is refused before its value is read.
  EXPECT_EQ(message_of(R"({"schemaVersion":1,"name":"a","modules":{},"master":{"level_db":0,"limiter":true},"x":1})"),
            "unknown field `x`, expected one of `schemaVersion`, `name`, `author`, `chain`, `modules`, `master` at "
            "line 1 column 85");
  // A missing field can only be known at the end of the object, so the position is that of the
  // closing brace.
  EXPECT_EQ(message_of(R"({"schemaVersion":1,"name":"a","modules":{}})"), "missing field `master` at line 1 column 43");
  // The second `"name"` key ends at column 36; the duplicate is reported there, before `"b"` is
  // read.
  EXPECT_EQ(message_of(R"({"schemaVersion":1,"name":"a","name":"b","modules":{},"master":{"level_db":0,"limiter":true}})"),
            "duplicate field `name` at line 1 column 36");
  // A struct may also be given as an array of its fields in order, so the complaint is about the
  // length and not about the type.
  EXPECT_EQ(message_of(R"([1,"a"])"), "invalid length 2, expected struct PresetDocument with 6 elements at line 1 column 7");
  EXPECT_EQ(message_of(R"({"schemaVersion":1,"name":"a","modules":[],"master":{"level_db":0,"limiter":true}})"),
            "invalid type: sequence, expected a map at line 1 column 41");
  // Column 64 is the brace that closes the gate's object, not the end of the document.
  EXPECT_EQ(message_of(R"({"schemaVersion":1,"name":"a","modules":{"gate":{"enabled":true}},"master":{"level_db":0,"limiter":true}})"),
            "missing field `controls` at line 1 column 64");

  // The author may be left out, and the master may be a two-element array of level and limiter, in
  // which case the guard takes its defaults.
  const auto missing_author =
      read_preset_document(R"({"schemaVersion":1,"name":"a","modules":{},"master":[0.5,false]})");
  ASSERT_TRUE(missing_author) << missing_author.error().display();
  EXPECT_EQ(missing_author->author, "");
  EXPECT_EQ(missing_author->master.level_db, 0.5F);
  EXPECT_EQ(missing_author->master.guard, fx_core::PeakGuardSettings{});
}

TEST(PresetDocument, ErrorTextsForTheBank) {
  // `display()` gives the full text with the path, while `bank_error_message` gives a shorter one
  // without it.
  EXPECT_EQ(StoreError::invalid_json("/p/a.typreset.json", "oops").display(),
            "the file is not valid rack JSON: `/p/a.typreset.json`: oops");
  EXPECT_EQ(bank_error_message(StoreError::invalid_json("/p", "oops")), "not valid preset JSON: oops");
  EXPECT_EQ(StoreError::io("save", "/p", "disk full").display(), "could not save `/p`: disk full");
  EXPECT_EQ(bank_error_message(StoreError::io("save", "/p", "disk full")), "disk full");
  EXPECT_EQ(bank_error_message(StoreError::reserved_name()), "Choose a name other than a factory preset name.");
  EXPECT_EQ(StoreError::unsupported_settings_schema(2).display(),
            "settings schema version 2 is not supported (expected 1)");
}

struct NameCase {
  std::string input;
  std::string cleaned;
};

TEST(PresetDocument, VoiceNamesAreCleaned) {
  // 96 characters of 3 bytes are 288 bytes: within the limit on characters but over the limit on
  // bytes. The cut falls between characters, so no partial character is left.
  std::string cjk_96;
  for (int i = 0; i < 96; ++i) cjk_96 += "声";
  std::string cjk_80;
  for (int i = 0; i < 80; ++i) cjk_80 += "声";
  // A run of blanks alone counts as no name. A refused character becomes one dash whatever its
  // length in bytes, so the two-byte middle dot gives a single `-` while `ö` stays. In the last
  // case the cut at 96 leaves a trailing space, which is trimmed to give 95.
  const NameCase cases[] = {
      {"  /Lead", "-Lead"},
      {"    ", "Untitled"},
      {"", "Untitled"},
      {std::string(120, 'a'), std::string(96, 'a')},
      {"Größe 2 · ok", "Größe 2 - ok"},
      {"a\tb", "a-b"},
      {"x\xff" "y", "x-y"},
      {cjk_96, cjk_80},  // 80 characters of 3 bytes: 240 bytes
      {std::string(95, 'a') + "   b", std::string(95, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_voice_name(c.input), c.cleaned) << c.input;
}

}  // namespace
}  // namespace tessarynth_engine
