/*
 * Checks the numbering of host parameters: how an id decodes to an address, how the address leads
 * back to the id, and how normalized values are written to and read from a rack through it. An
 * address names a kind (module switch, module parameter, master or guard field) plus a module and
 * an index where they apply. Ids are expected as literal numbers, so a change in the numbering
 * shows up as a failure. The last test covers unit numbers and the group of later parameters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tessarynth-engine/domain/parameter_address.hpp"

namespace tessarynth_engine {
namespace {

using ParameterAddressK = ModuleKind;

struct IdCase {
  std::uint32_t id;
  ParameterAddress address;
  std::string_view title;
  float default_normalized;
};

TEST(ParameterIds, BoundaryIdsDecodeWithTitleAndDefault) {
  // The rows sit at the borders of the id blocks: modules from 0, master at 107 and 108, added
  // module parameters from 109, guard from 141, studio units from 145. Id 225 is the first without
  // an address. Defaults follow from the ranges: a gate threshold of -52 within -80 to -18 is
  // 28/62, and 0 dB within -24 to 12 is 24/36.
  const IdCase cases[] = {
      {0, enabled_address(ParameterAddressK::Gate), "Breath Gate / Enabled", 0.0F},
      {1, parameter_address(ParameterAddressK::Gate, 0), "Breath Gate / Threshold", 28.0F / 62.0F},
      {13, enabled_address(ParameterAddressK::DeEsser), "De-Esser / Enabled", 1.0F},
      {30, parameter_address(ParameterAddressK::Comp, 4), "Opto Comp / Blend", 0.9F},
      {101, enabled_address(ParameterAddressK::Limiter), "Peak Limiter / Enabled", 0.0F},
      {102, parameter_address(ParameterAddressK::Limiter, 0), "Peak Limiter / Ceiling", 11.5F / 12.0F},
      {107, {AddressKind::MasterLevel, ParameterAddressK::Gate, 0}, "Master / Level", 2.0F / 3.0F},
      {108, {AddressKind::MasterLimiter, ParameterAddressK::Gate, 0}, "Master / Limiter", 1.0F},
      {109, parameter_address(ParameterAddressK::Delay, 6), "Vocal Delay / L/R Offset", 0.5F},
      {119, parameter_address(ParameterAddressK::Comp, 7), "Opto Comp / Key Low Cut", 0.0F},
      {140, parameter_address(ParameterAddressK::Chorus, 16), "Dimension / Wet Gain", 0.6F},
      {141, guard_address(fx_core::GuardField::Ceiling), "Master / Peak Guard / Ceiling", 0.975248F},
      {142, guard_address(fx_core::GuardField::Release), "Master / Peak Guard / Release", 0.4689992F},
      {144, guard_address(fx_core::GuardField::AutoRelease), "Master / Peak Guard / Auto Release", 0.0F},
      {145, enabled_address(ParameterAddressK::DynamicEq), "Dynamic EQ / Enabled", 0.0F},
      {224, parameter_address(ParameterAddressK::StereoDetune, 16), "Stereo Detune / Voice Input", 0.0F},
      {225, {}, "—", 0.0F},
  };
  EXPECT_EQ(parameter_count(), 225U);
  EXPECT_EQ(all_parameter_ids().size(), 225U);
  for (const auto& c : cases) {
    EXPECT_EQ(decode_parameter_address(c.id), c.address) << c.id;
    EXPECT_EQ(parameter_title(c.id), c.title) << c.id;
    EXPECT_NEAR(parameter_default_normalized(c.id), c.default_normalized, 1e-6) << c.id;
  }
}

TEST(ParameterIds, EveryIdRoundTripsThroughItsAddressAndCoversTheCatalogue) {
  std::size_t module_parameters = 0;
  // The ids have no gaps: 198 module parameters, 21 module switches, 2 master and 4 guard ids make
  // 225.
  for (std::uint32_t id = 0; id < 225; ++id) {
    const ParameterAddress a = decode_parameter_address(id);
    ASSERT_NE(a.kind, AddressKind::Unassigned) << id;
    EXPECT_EQ(parameter_id_of_address(a), id);
    module_parameters += a.kind == AddressKind::ModuleParameter ? 1 : 0;
  }
  EXPECT_EQ(module_parameters, 198U);
  // An index without a parameter behind it gives no id, and neither does an empty address.
  EXPECT_FALSE(parameter_id_of_address(parameter_address(ParameterAddressK::Gate, 5)));
  EXPECT_FALSE(parameter_id_of_address({}));
  // The largest possible id must decode to the empty address like any other unknown id.
  EXPECT_EQ(decode_parameter_address(~0U), ParameterAddress{});
}

TEST(ParameterIds, WritingAndReadingMasterAndGuard) {
  RackState rack = default_rack_state();
  EXPECT_EQ(format_parameter_value(107, rack), "+0.0 dB");
  // The level runs from -24 to 12 dB, so half way is -24 + 0.5 x 36 = -6.
  set_parameter_normalized(107, rack, 0.5F);
  EXPECT_EQ(rack.master.level_db, -6.0F);
  set_parameter_normalized(107, rack, 1.0F);
  EXPECT_EQ(rack.master.level_db, 12.0F);
  // For the level, NaN counts as 0 and lands on the minimum.
  set_parameter_normalized(107, rack, NAN);
  EXPECT_EQ(rack.master.level_db, -24.0F);

  // A switch turns on from 0.5 upward, with 0.5 itself included.
  set_parameter_normalized(108, rack, 0.49F);
  EXPECT_FALSE(rack.master.limiter);
  set_parameter_normalized(108, rack, 0.5F);
  EXPECT_TRUE(rack.master.limiter);

  set_parameter_normalized(141, rack, 0.0F);
  EXPECT_EQ(rack.master.guard.ceiling_db, -18.0F);
  // A guard field answers NaN with its default, unlike the master level above.
  set_parameter_normalized(141, rack, NAN);
  EXPECT_EQ(rack.master.guard.ceiling_db, fx_core::kDefaultGuardCeilingDb);
  EXPECT_EQ(format_parameter_value(141, rack), "-0.45 dBFS");
  // The guard mode changes the unit in the text, not the stored ceiling.
  rack.master.guard.mode = fx_core::GuardMode::TruePeak;
  EXPECT_EQ(format_parameter_value(141, rack), "-0.45 dBTP");

  const RackState before = rack;
  // Writing to an id past the last one must leave the whole rack untouched; reading it gives 0 and
  // a dash.
  set_parameter_normalized(225, rack, 1.0F);
  EXPECT_TRUE(rack_states_identical(before, rack));
  EXPECT_EQ(parameter_normalized_value(225, rack), 0.0F);
  EXPECT_EQ(format_parameter_value(225, rack), "—");
}

TEST(ParameterIds, WritingModuleValuesSanitizesAndChoicesLandOnOptions) {
  RackState rack = default_rack_state();
  const std::uint32_t routing = *parameter_id_of_address(parameter_address(ParameterAddressK::Delay, 5));
  set_parameter_normalized(routing, rack, 0.6F);  // 0.6 x 3 = 1.8 -> option 2
  EXPECT_EQ(module_values(rack, ParameterAddressK::Delay).values[5], 2.0F);
  // What reads back is the position of the chosen option, 2/3, and not the 0.6 that was written,
  // so a host sees the value snap.
  EXPECT_FLOAT_EQ(parameter_normalized_value(routing, rack), 2.0F / 3.0F);
  EXPECT_EQ(format_parameter_value(routing, rack), "Slapback");

  set_parameter_normalized(0, rack, 0.7F);
  EXPECT_TRUE(module_enabled(rack, ParameterAddressK::Gate));
  EXPECT_EQ(format_parameter_value(0, rack), "On");
  // Values above 1 are clamped first, which gives the top of the range.
  set_parameter_normalized(1, rack, 2.0F);
  EXPECT_EQ(module_values(rack, ParameterAddressK::Gate).values[0], -18.0F);
  // A normalized NaN gives the minimum of -80; the default of -52 is used for a plain NaN.
  set_parameter_normalized(1, rack, NAN);
  EXPECT_EQ(module_values(rack, ParameterAddressK::Gate).values[0], -80.0F);
}

TEST(ParameterIds, PlainToNormalizedPerAddressKind) {
  // (-6 + 24) / 36 = 0.5, the inverse of the write tested above.
  EXPECT_EQ(address_normalized_from_plain({AddressKind::MasterLevel, ParameterAddressK::Gate, 0}, -6.0F), 0.5F);
  EXPECT_EQ(address_normalized_from_plain({AddressKind::MasterLevel, ParameterAddressK::Gate, 0}, 40.0F), 1.0F);
  EXPECT_EQ(address_normalized_from_plain(enabled_address(ParameterAddressK::Gate), 0.5F), 1.0F);
  EXPECT_EQ(address_normalized_from_plain(enabled_address(ParameterAddressK::Gate), 0.49F), 0.0F);
  // An index that the module does not have gives 0.
  EXPECT_EQ(address_normalized_from_plain(parameter_address(ParameterAddressK::Gate, 9), 1.0F), 0.0F);
  EXPECT_FLOAT_EQ(address_normalized_from_plain(parameter_address(ParameterAddressK::Gate, 1), -30.0F), 0.5F);
  EXPECT_EQ(address_normalized_from_plain(guard_address(fx_core::GuardField::Hold), 50.0F), 0.5F);
}

TEST(ParameterIds, UnitsAndLaterParameters) {
  EXPECT_EQ(module_unit_id(ParameterAddressK::Gate), 1U);
  EXPECT_EQ(module_unit_id(ParameterAddressK::Limiter), 16U);
  EXPECT_EQ(module_unit_id(ParameterAddressK::DynamicEq), 18U);
  EXPECT_EQ(module_unit_id(ParameterAddressK::StereoDetune), 22U);
  // Unit 17 belongs to no module, so the numbers jump from 16 for the limiter to 18 for the first
  // studio unit. Code that turns a unit into a kind must handle that gap as well as 0 and 23.
  EXPECT_EQ(module_kind_of_unit(16), ParameterAddressK::Limiter);
  EXPECT_EQ(module_kind_of_unit(18), ParameterAddressK::DynamicEq);
  EXPECT_FALSE(module_kind_of_unit(0));
  EXPECT_FALSE(module_kind_of_unit(17));
  EXPECT_FALSE(module_kind_of_unit(23));
  EXPECT_EQ(module_unit_name(ParameterAddressK::Limiter), "Peak Limiter");  // as the editor names it
  EXPECT_EQ(module_unit_name(ParameterAddressK::Eq), "Vocal EQ");

  std::size_t later = 0;
  // The count runs one past the last id, so unassigned 225 must add nothing. For a studio unit,
  // the switch and the first four parameters are left out: Dynamic EQ starts at 145 and counts
  // from 150.
  for (std::uint32_t id = 0; id < 226; ++id) later += parameter_address_in_range(id) ? 1U : 0U;
  // comp 11, chorus 11, delay 5, reverb 5, guard 4, studio units (13+16+18+11+17) - 5 x 4.
  EXPECT_EQ(later, 11U + 11U + 5U + 5U + 4U + 75U - 20U);
  EXPECT_TRUE(parameter_address_in_range(119));
  // Id 32 lies in the compressor's first block, while 119 is one of its added parameters, so one
  // module can have ids in both groups.
  EXPECT_FALSE(parameter_address_in_range(32));
  EXPECT_FALSE(parameter_address_in_range(149));  // dynamic-eq parameter 3
  EXPECT_TRUE(parameter_address_in_range(150));
}

}  // namespace
}  // namespace tessarynth_engine
