// Applying factory programs of hosted plug-ins by index and by name.
#include <gtest/gtest.h>

#include "scripted_plugin.hpp"
#include "vst3-host-core/shared_plugin.hpp"

namespace presets_test {

// The one-byte payloads come back in the assertions as base64: 20 is 0x14 and encodes to "FA==",
// 10 is 0x0A and encodes to "Cg==". Changing a payload means changing those strings too.
void add_programs(scripted::Script& s) {
  s.programs = {{"Warm", "Factory", {10}}, {"Bright", "Factory", {20}}, {"Mine", "user", {30}}, {"Éclat", "", {40}}};
}

// A failed creation is recorded as a test failure and gives nullptr, so callers must check the
// pointer before using it. `product` ends up in the class's product_id, which decides whether a
// preset is applied as program data or as component state. The tests declare the script before the
// plug-in, so it is destroyed after it.
std::unique_ptr<vst3_host_core::HostedPlugin> open(scripted::Script& s,
                                                   std::optional<std::string> product = std::nullopt) {
  auto cls = scripted::scripted_class();
  cls.product_id = std::move(product);
  auto p = vst3_host_core::HostedPlugin::create(scripted::module_for(s), cls, vst3_host_core::InstanceConfig{});
  if (!p) {
    ADD_FAILURE() << p.error().display();
    return nullptr;
  }
  return std::move(*p);
}

TEST(Presets, ThirdPartyProgramsGoThroughTheProgramList) {
  scripted::Script s;
  add_programs(s);
  auto p = open(s);
  ASSERT_TRUE(p);
  const auto programs = p->program_lists();
  ASSERT_EQ(programs.size(), 4u);
  EXPECT_TRUE(programs[2].is_user);
  EXPECT_EQ(programs[1].list_id, 77);

  auto applied = p->apply_preset(1);
  ASSERT_TRUE(applied) << applied.error().display();
  EXPECT_EQ(applied->first.name, "Bright");
  EXPECT_EQ(s.count("setProgramData(1)"), 1u);
  EXPECT_EQ(s.count("setState"), 0u);  // program data is not component state
  // The saved state is what the plug-in now reports.
  EXPECT_EQ(applied->second, (vst3_host_core::SavedPluginState{p->class_uid(), "FA==", ""}));
}

TEST(Presets, CompanionProgramsAreRestoredAsState) {
  scripted::Script s;
  add_programs(s);
  auto p = open(s, "tessarynth");
  ASSERT_TRUE(p);
  auto applied = p->apply_preset(0);
  ASSERT_TRUE(applied) << applied.error().display();
  EXPECT_EQ(s.count("setState"), 1u);
  EXPECT_EQ(s.count("setProgramData(0)"), 0u);
  EXPECT_EQ(s.state, (std::vector<std::uint8_t>{10}));
  EXPECT_EQ(applied->second.component, "Cg==");
}

TEST(Presets, LookupsByIndexAndName) {
  scripted::Script s;
  add_programs(s);
  // Skipping leaves a gap and does not renumber: index 1 is unknown below, while index 3 still
  // reaches the last program.
  s.skip_program_name = 1;  // program 1 has no name and is skipped
  auto p = open(s);
  ASSERT_TRUE(p);
  // Case is folded for ASCII letters alone, so "WARM" finds "Warm" but "éclat" does not find
  // "Éclat". Blanks are not trimmed, so "Warm " fails.
  struct Case {
    std::string name;
    const char* applied;  // null: not found
  } by_name[] = {{"mine", "Mine"}, {"WARM", "Warm"}, {"éclat", nullptr}, {"Éclat", "Éclat"}, {"Warm ", nullptr}};
  for (const auto& c : by_name) {
    auto r = p->apply_preset_by_name(c.name);
    if (c.applied == nullptr) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().display(), "state encoding error: factory preset `" + c.name + "` not found");
    } else {
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(r->first.name, c.applied);
    }
  }
  auto missing = p->apply_preset(1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "state encoding error: unknown factory preset index 1");

  auto h = vst3_host_core::SharedHostedPlugin::share(std::move(p));
  EXPECT_EQ(h.locked_program_lists().size(), 3u);
  EXPECT_TRUE(h.locked_apply_preset(3));
}

TEST(Presets, ProgramCountIsCapped) {
  scripted::Script s;
  // One program over the cap empties the whole list instead of cutting it to 8192. The same
  // instance then sees the resized script, so the list is read afresh on each call.
  s.programs.assign(8193, scripted::Script::Program{"p", "", {1}});
  auto p = open(s);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->program_lists().empty());
  s.programs.resize(8192);
  EXPECT_EQ(p->program_lists().size(), 8192u);
}

}  // namespace presets_test
