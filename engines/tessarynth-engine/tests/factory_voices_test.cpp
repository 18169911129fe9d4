/*
 * Checks the built-in voices: their names and order, the category at the start of each group, and
 * the rack that a name builds. Building looks a voice up by its exact name and returns an optional
 * rack, which the tests compare with the default rack and with its own sanitized copy. Single
 * settings are then read back by module and key.
 */
#include <gtest/gtest.h>

#include "tessarynth-engine/domain/factory_voices.hpp"

#include "rack_values.hpp"

namespace tessarynth_engine {
namespace {

using K = ModuleKind;

TEST(FactoryVoices, TwentyEightInProgramOrderWithCategories) {
  const auto names = factory_voice_names();
  ASSERT_EQ(names.size(), 28U);
  EXPECT_EQ(names[0], "Studio Lead");
  EXPECT_EQ(names[8], "Boom Bap Punch");
  EXPECT_EQ(names[19], "Third & Fifth Choir");
  EXPECT_EQ(names[27], "Lo-Fi Cassette");
  const VoiceCategory expected[] = {VoiceCategory::Pop,   VoiceCategory::Pop,   VoiceCategory::RnB,
                                    VoiceCategory::Rock,  VoiceCategory::Voice, VoiceCategory::Choir,
                                    VoiceCategory::Fx};
  // Positions in the name list, paired one to one with expected. 5 and 6 are neighbours on either
  // side of the border between Pop and RnB.
  const std::size_t first_of[] = {0, 5, 6, 11, 15, 19, 23};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(factory_voice_category(names[first_of[i]]), expected[i]) << names[first_of[i]];
  }
  EXPECT_EQ(voice_category_text(factory_voice_category("Ad-Lib Stereo")), "R&B");
  // The category lookup has no failure value: this name gets Fx.
  EXPECT_EQ(factory_voice_category("My Voice"), VoiceCategory::Fx);
}

TEST(FactoryVoices, StudioLeadIsTheDefaultRackAndNamesMatchExactly) {
  const auto lead = build_factory_voice("Studio Lead");
  ASSERT_TRUE(lead);
  EXPECT_TRUE(rack_states_identical(*lead, default_rack_state()));
  // The lookup neither folds case nor trims spaces.
  EXPECT_FALSE(build_factory_voice("studio lead"));
  EXPECT_FALSE(build_factory_voice("Studio Lead "));
  EXPECT_FALSE(build_factory_voice(""));
}

TEST(FactoryVoices, EveryVoiceIsStableAndLeavesChainGuardAndStudioUnitsAlone) {
  const RackState defaults = default_rack_state();
  for (std::string_view name : factory_voice_names()) {
    const auto a = build_factory_voice(name);
    const auto b = build_factory_voice(name);
    ASSERT_TRUE(a && b) << name;
    EXPECT_TRUE(rack_states_identical(*a, *b)) << name;
    // Sanitizing a copy must change nothing, so the preset's values already lie in range and on
    // valid options.
    RackState sanitized = *a;
    sanitize_rack_state(sanitized);
    EXPECT_TRUE(rack_states_identical(sanitized, *a)) << name;
    EXPECT_TRUE(rack_chain_eq(a->chain, defaults.chain)) << name;
    EXPECT_EQ(a->master.guard, defaults.master.guard) << name;
    EXPECT_TRUE(a->master.limiter) << name;
    // Indices from kVocalModuleCount upward are the studio units, which a voice must leave out of
    // use.
    for (std::size_t k = kVocalModuleCount; k < kModuleCount; ++k) {
      EXPECT_FALSE(module_in_use(*a, kind_at(k))) << name;
    }
    // Studio Lead is the default rack itself, so it can't differ from it.
    if (name != "Studio Lead") {
      EXPECT_FALSE(rack_states_identical(*a, defaults)) << name;
    }
  }
}

TEST(FactoryVoices, ChangesLandByKeyAndLabel) {
  const RackState boom = *build_factory_voice("Boom Bap Punch");
  // The comparison is exact: the level must be stored as the same float as the literal, without
  // rounding drift.
  EXPECT_EQ(boom.master.level_db, -1.2F);
  EXPECT_FALSE(module_enabled(boom, K::Reverb));
  EXPECT_TRUE(module_enabled(boom, K::Limiter));
  EXPECT_EQ(test::value_of(boom, K::Delay, "routing"), 2.0F);  // "Slapback"

  const RackState podcast = *build_factory_voice("Podcast Broadcast");
  EXPECT_EQ(test::value_of(podcast, K::Limiter, "ceiling"), -1.0F);
  EXPECT_EQ(test::value_of(podcast, K::Limiter, "style"), 2.0F);  // "Broadcast"
  EXPECT_EQ(test::value_of(podcast, K::Gate, "range"), -28.0F);

  const RackState choir = *build_factory_voice("Third & Fifth Choir");
  // A choice is stored as its option index, not as the number in its label: "+3" is option 4.
  EXPECT_EQ(test::value_of(choir, K::Harmonizer, "voice1"), 4.0F);  // "+3"
  EXPECT_EQ(test::value_of(choir, K::Harmonizer, "voice2"), 5.0F);  // "+7"

  const RackState android = *build_factory_voice("Cyber Android");
  EXPECT_EQ(android.master.level_db, 1.8F);
  EXPECT_EQ(test::value_of(android, K::Pitch, "retune"), 0.0F);
  EXPECT_EQ(test::value_of(android, K::Formant, "character"), 3.0F);  // "Robot"
}

}  // namespace
}  // namespace tessarynth_engine
