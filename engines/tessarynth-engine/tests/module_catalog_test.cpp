/*
 * Checks the table of modules and parameters and the conversions built on each parameter's spec. A
 * plain value is what a rack stores, a normalized one runs from 0 to 1, and text is what a user
 * reads or types. The tests walk the table for consistency, then take single specs through
 * formatting, parsing, sanitizing and scaling, with NaN and out-of-range input among the cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "tessarynth-engine/domain/module_catalog.hpp"

namespace tessarynth_engine {
namespace {

// Finds a spec by module id and parameter key and returns the descriptor's own entry, not a copy.
// Both names must exist in the catalogue.
const ParameterSpec& spec(std::string_view module, std::string_view key) {
  const ModuleDescriptor* d = descriptor_by_id(module);
  EXPECT_NE(d, nullptr) << module;
  const ParameterSpec* s = parameter_spec_by_key(*d, key);
  EXPECT_NE(s, nullptr) << module << "/" << key;
  return *s;
}

TEST(ModuleCatalog, TwentyOneModulesWithTheirParameterLists) {
  std::size_t total = 0;
  std::set<std::string_view> ids;
  for (std::size_t k = 0; k < kModuleCount; ++k) {
    const ModuleDescriptor& d = module_descriptor(kind_at(k));
    // The table has to follow the index order of the kinds, because kind_at and kind_index are
    // used to walk it.
    EXPECT_EQ(kind_index(d.kind), k);
    // Comparing addresses also proves the id unique: with a repeated id, the lookup would return
    // the same entry for two kinds.
    EXPECT_EQ(descriptor_by_id(d.id), &d);
    // Values are kept in arrays of kMaxModuleParameters floats, so a longer list would not fit.
    EXPECT_LE(d.params.size(), kMaxModuleParameters);
    ids.insert(d.id);
    std::set<std::string_view> keys;
    for (const ParameterSpec& s : d.params) {
      EXPECT_TRUE(keys.insert(s.key).second) << d.id << " repeats " << s.key;
      // A default must survive its own sanitizing, which means it is in range and, for a choice, a
      // whole option.
      EXPECT_EQ(spec_sanitize_plain(s, s.default_value), s.default_value) << d.id << "/" << s.key;
    }
    total += d.params.size();
  }
  EXPECT_EQ(total, 198U);
  EXPECT_EQ(ids.size(), kModuleCount);
  EXPECT_EQ(module_descriptor(ModuleKind::Limiter).name, "Peak Limiter");
  EXPECT_EQ(module_descriptor(ModuleKind::StereoDetune).colour, "#dd89bb");
  // Ids are case-sensitive: "gate" exists, "Gate" does not.
  EXPECT_EQ(descriptor_by_id("Gate"), nullptr);
  EXPECT_EQ(descriptor_by_id(""), nullptr);
  // The result is the position in the parameter list, which is also the index into the module's
  // value array.
  EXPECT_EQ(find_parameter_spec(module_descriptor(ModuleKind::Comp), "stereo_link"), 17U);
  EXPECT_FALSE(find_parameter_spec(module_descriptor(ModuleKind::Comp), "nope"));
}

struct FormatCase {
  std::string_view module, key;
  float plain;
  std::string_view text;
};

TEST(ModuleCatalog, FormatsValuesWithUnitsAndOff) {
  // Off belongs to one end of a range: key_hp reads Off at 20 but 21 Hz one step up, and range
  // reads Off at 48. A choice is rounded first, so 2.6 shows option 3, and NaN shows the default.
  const FormatCase cases[] = {
      {"comp", "ratio", 3.8F, "3.8:1"},
      {"doubler", "mix", 0.35F, "35%"},
      {"doubler", "mix", 0.355F, "35.5%"},
      {"deesser", "freq", 6200, "6200 Hz"},
      {"chorus", "rate", 0.55F, "0.55 Hz"},
      {"delay", "time", 280, "280 ms"},
      {"comp", "attack", 12, "12.0 ms"},
      {"limiter", "ceiling", -0.5F, "-0.5 dB"},
      {"comp", "key_hp", 20, "Off"},
      {"comp", "key_hp", 21, "21 Hz"},
      {"comp", "range", 48, "Off"},
      {"acoustic-room", "mid_decay", 1.5F, "1.50 s"},
      {"formant", "shift", 3, "3 st"},
      {"formant", "shift", -7.5F, "-7.5 st"},
      {"formant", "shift", -7.25F, "-7.25 st"},
      {"stereo-detune", "detune_a", -9, "-9.0 ct"},
      {"harmonizer", "detune", 6, "6.00"},
      {"chorus", "phase", 110, "110°"},
      {"delay", "routing", 1, "Ping-Pong"},
      {"delay", "routing", 2.6F, "Tape"},
      {"pitch", "key", 1, "C♯"},
      {"gate", "threshold", NAN, "-52.0 dB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_spec_value(spec(c.module, c.key), c.plain), c.text) << c.module << "/" << c.key;
  }
}

// An empty plain means that the text must be rejected.
struct ParseCase {
  std::string_view module, key, text;
  std::optional<float> plain;
};

TEST(ModuleCatalog, ParsesTypedText) {
  // The word off gives the parameter's own off value, 48 for range and 0 for listen, and is
  // refused where there is none. Numbers out of range are clamped, so 999 becomes -18, and a comma
  // works as the decimal point. For a percentage, 45 and 45% both mean 0.45.
  const ParseCase cases[] = {
      {"comp", "range", "off", 48.0F},
      {"comp", "range", " OFF ", 48.0F},
      {"gate", "threshold", "off", std::nullopt},
      {"comp", "listen", "off", 0.0F},
      {"delay", "routing", "stereo", 0.0F},
      {"delay", "routing", "PING-PONG", 1.0F},
      {"delay", "routing", "mono", std::nullopt},
      {"harmonizer", "detune", "1,5", 1.5F},
      {"harmonizer", "detune", "abc", std::nullopt},
      {"harmonizer", "detune", "", std::nullopt},
      {"gate", "threshold", "999", -18.0F},
      {"gate", "threshold", "-60dB", -60.0F},
      {"comp", "makeup", "12.5 dB", 12.5F},
      {"comp", "makeup", "+3", 3.0F},
      {"comp", "makeup", "1.2.3", std::nullopt},
      {"comp", "makeup", "-", std::nullopt},
      {"doubler", "mix", "45%", 0.45F},
      {"doubler", "mix", "45", 0.45F},
  };
  for (const auto& c : cases) {
    const auto got = spec_parse_value_text(spec(c.module, c.key), c.text);
    // Stops the test on a mismatch, so both optionals hold a value when they are dereferenced
    // below.
    ASSERT_EQ(got.has_value(), c.plain.has_value()) << c.module << "/" << c.key << " '" << c.text << "'";
    if (got) {
      EXPECT_FLOAT_EQ(*got, *c.plain) << c.text;
    }
  }
}

TEST(ModuleCatalog, SanitizesAndNormalizesAtTheEdges) {
  const ParameterSpec& routing = spec("delay", "routing");
  EXPECT_EQ(spec_sanitize_plain(routing, 2.6F), 3.0F);
  EXPECT_EQ(spec_sanitize_plain(routing, 2.5F), 3.0F);  // halves away from zero
  EXPECT_EQ(spec_sanitize_plain(routing, -1.0F), 0.0F);
  EXPECT_EQ(spec_sanitize_plain(routing, 40.0F), 3.0F);
  // NaN gives option 1, not the 0 that clamping to the low end would give.
  EXPECT_EQ(spec_sanitize_plain(routing, NAN), 1.0F);
  // Four options span 0 to 3, so option 2 sits at 2/3. Going back, 0.6 x 3 = 1.8 rounds to 2.
  EXPECT_EQ(spec_normalized_from_plain(routing, 2.0F), 2.0F / 3.0F);
  EXPECT_EQ(spec_plain_from_normalized(routing, 0.6F), 2.0F);

  const ParameterSpec& freq = spec("deesser", "freq");
  EXPECT_EQ(spec_normalized_from_plain(freq, 2500), 0.0F);
  EXPECT_FLOAT_EQ(spec_normalized_from_plain(freq, 12000), 1.0F);
  EXPECT_EQ(spec_plain_from_normalized(freq, 2.0F), 12000.0F);
  EXPECT_EQ(spec_plain_from_normalized(freq, -3.0F), 2500.0F);
  // A normalized NaN counts as 0 and gives the minimum, whereas a plain NaN is replaced inside the
  // range.
  EXPECT_EQ(spec_plain_from_normalized(freq, NAN), 2500.0F);
  // Logarithmic: the middle is the geometric mean.
  EXPECT_NEAR(spec_plain_from_normalized(freq, 0.5F), std::sqrt(2500.0 * 12000.0), 0.01);
  // This scale is linear from -80 to -18, so its middle is the plain average, -49.
  const ParameterSpec& linear = spec("gate", "threshold");
  EXPECT_FLOAT_EQ(spec_plain_from_normalized(linear, 0.5F), -49.0F);
}

TEST(ModuleCatalog, EveryContinuousParameterRoundTripsThroughItsNormalizedForm) {
  for (std::size_t k = 0; k < kModuleCount; ++k) {
    const ModuleDescriptor& d = module_descriptor(kind_at(k));
    for (const ParameterSpec& s : d.params) {
      // Other scales are skipped, since a value between two options would be rounded and not come
      // back.
      if (s.scale != ScaleKind::Continuous) continue;
      for (int step = 0; step <= 16; ++step) {
        const float v = s.min + (s.max - s.min) * static_cast<float>(step) / 16.0F;
        const float back = spec_plain_from_normalized(s, spec_normalized_from_plain(s, v));
        // The tolerance grows with the larger end of the range, because float error does: 0.12 for
        // a maximum of 12000, and no less than 1e-5 for small ranges such as 0 to 1.
        const float tolerance = 1e-5F * std::max({std::abs(s.max), std::abs(s.min), 1.0F});
        EXPECT_NEAR(back, v, tolerance) << d.id << "/" << s.key << " at " << v;
      }
    }
  }
}

}  // namespace
}  // namespace tessarynth_engine
