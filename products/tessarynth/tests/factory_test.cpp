// The module's factory through its declared table: class description, ids, references.
#include <gtest/gtest.h>

#include <cstring>

#include "host_doubles.hpp"
#include "tessarynth/editor/editor_entry.hpp"
#include "tessarynth/editor/editor_module.hpp"

namespace {

namespace v = vst3_abi;

// Checks the plug-in factory through its function table, as a host would reach it: what it reports
// about itself and its class, how references are counted, which interface ids it answers, and what
// it creates. Each factory test gets its own factory and gives back every reference it takes, so
// the counts asserted along the way are exact. The last two tests leave the factory: one queries a
// finished instance, the other checks how stored settings become theme preferences.
const v::IPluginFactory2Vtbl& table(void* f) { return v::table_of<v::IPluginFactory2Vtbl>(f); }

TEST(Factory, DescribesOneClassWithTheTextIdBytes) {
  void* f = tessarynth::get_plugin_factory();
  EXPECT_EQ(table(f).countClasses(f), 1);

  v::PFactoryInfo info;
  // The 0x55 fill makes a field the callee skipped show up as garbage instead of passing as zero
  // by luck.
  std::memset(&info, 0x55, sizeof(info));
  ASSERT_EQ(table(f).getFactoryInfo(f, &info), v::kResultOk);
  EXPECT_STREQ(info.vendor, "Ostrel Software");
  EXPECT_EQ(info.flags, 16);
  // Every byte is checked, not just the first, so the unused field must be cleared to its end.
  for (char c : info.email) EXPECT_EQ(c, 0);

  v::PClassInfo2 c2;
  std::memset(&c2, 0x55, sizeof(c2));
  ASSERT_EQ(table(f).getClassInfo2(f, 0, &c2), v::kResultOk);
  // The id is the 16 characters themselves, with no terminator, hence memcmp over 16 bytes.
  EXPECT_EQ(std::memcmp(c2.cid, "TessarynthEffect", 16), 0);
  EXPECT_EQ(c2.cardinality, 2147483647);
  EXPECT_STREQ(c2.category, "Audio Module Class");
  EXPECT_STREQ(c2.name, "Tessarynth");
  EXPECT_EQ(c2.classFlags, 0u);
  EXPECT_STREQ(c2.subCategories, "Fx");
  EXPECT_STREQ(c2.version, "0.1.1");
  EXPECT_STREQ(c2.sdkVersion, "VST 3.8.1");
  // The string comparison stops at the first zero; this last byte would still be 0x55 if the rest
  // of the field were left unwritten.
  EXPECT_EQ(c2.name[sizeof(c2.name) - 1], 0);

  v::PClassInfo c1;
  // With one class, index 0 is the only valid one, so 1 is already past the end.
  EXPECT_EQ(table(f).getClassInfo(f, 1, &c1), v::kInvalidArgument);
  EXPECT_EQ(table(f).getClassInfo2(f, 1, &c2), v::kInvalidArgument);
  EXPECT_EQ(table(f).getClassInfo(f, 0, nullptr), v::kInvalidArgument);
  // A zero here proves that none of the calls above kept a reference.
  EXPECT_EQ(table(f).release(f), 0u);
}

TEST(Factory, EveryCallIsANewObjectWithItsOwnCount) {
  void* a = tessarynth::get_plugin_factory();
  void* b = tessarynth::get_plugin_factory();
  EXPECT_NE(a, b);
  // A new factory starts at 1, so addRef gives 2 and release 1; b's count falls to 0 without
  // touching a's.
  EXPECT_EQ(table(a).addRef(a), 2u);
  EXPECT_EQ(table(a).release(a), 1u);
  EXPECT_EQ(table(b).release(b), 0u);
  EXPECT_EQ(table(a).countClasses(a), 1);  // a lives on
  table(a).release(a);
}

TEST(Factory, QueryInterfaceAnswersOnlyFactoryIds) {
  void* f = tessarynth::get_plugin_factory();
  struct Case {
    const v::TUID* iid;
    v::tresult expected;
  };
  const Case cases[] = {{&v::kFUnknownIid, v::kResultOk},
                        {&v::kIPluginFactoryIid, v::kResultOk},
                        {&v::kIPluginFactory2Iid, v::kResultOk},
                        {&v::kIPluginFactory3Iid, v::kNoInterface},
                        {&v::kIComponentIid, v::kNoInterface}};
  for (const Case& c : cases) {
    // A non-null marker: finding nullptr afterwards proves that the refused query cleared the
    // output itself.
    void* obj = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(table(f).queryInterface(f, c.iid->data(), &obj), c.expected);
    if (c.expected == v::kResultOk) {
      EXPECT_EQ(obj, f);
      // A successful query added a reference; returning it keeps the count at 1 for the next case.
      table(f).release(f);
    } else {
      EXPECT_EQ(obj, nullptr);
    }
  }
  void* obj = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(table(f).queryInterface(f, nullptr, &obj), v::kInvalidArgument);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(table(f).queryInterface(f, v::kFUnknownIid.data(), nullptr), v::kInvalidArgument);
  table(f).release(f);
}

TEST(Factory, CreateInstanceChecksTheClassAndTheInterface) {
  void* f = tessarynth::get_plugin_factory();
  void* obj = reinterpret_cast<void*>(0x1);
  // Only the last character of the id differs, so a comparison that stops short of 16 bytes would
  // wrongly match.
  EXPECT_EQ(table(f).createInstance(f, "TessarynthEffecX", reinterpret_cast<const char*>(v::kIComponentIid.data()), &obj),
            v::kNoInterface);
  EXPECT_EQ(obj, nullptr);
  obj = reinterpret_cast<void*>(0x1);
  // Here the class is right but the object lacks the interface; the result is the same code, and
  // the output is cleared again.
  EXPECT_EQ(table(f).createInstance(f, "TessarynthEffect", reinterpret_cast<const char*>(v::kIEditController2Iid.data()), &obj),
            v::kNoInterface);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(table(f).createInstance(f, nullptr, reinterpret_cast<const char*>(v::kIComponentIid.data()), &obj),
            v::kInvalidArgument);

  ASSERT_EQ(table(f).createInstance(f, "TessarynthEffect", reinterpret_cast<const char*>(v::kIComponentIid.data()), &obj),
            v::kResultOk);
  const auto& unknown = v::table_of<v::FUnknownVtbl>(obj);
  EXPECT_EQ(unknown.addRef(obj), 2u);  // the caller held the only reference
  EXPECT_EQ(unknown.release(obj), 1u);
  // One object answers component and controller: the controller leads back to the same object.
  void* controller = nullptr;
  ASSERT_EQ(unknown.queryInterface(obj, v::kIEditControllerIid.data(), &controller), v::kResultOk);
  void* component_again = nullptr;
  ASSERT_EQ(v::table_of<v::FUnknownVtbl>(controller).queryInterface(controller, v::kIComponentIid.data(), &component_again),
            v::kResultOk);
  EXPECT_EQ(component_again, obj);
  // Both interfaces share one count: creation gives 1, the controller query 2, the component query
  // 3. Releasing the controller therefore leaves 2, component_again leaves 1, and obj reaches 0.
  EXPECT_EQ(v::table_of<v::FUnknownVtbl>(controller).release(controller), 2u);
  unknown.release(component_again);
  EXPECT_EQ(unknown.release(obj), 0u);
  table(f).release(f);
}

TEST(Factory, TheInstanceAnswersItsSevenInterfacesAndNothingElse) {
  host_doubles::Plugin p;
  // Eight ids are listed: FUnknown, the base of them all, and the seven interfaces of the test's
  // name.
  for (const v::TUID* iid : {&v::kFUnknownIid, &v::kIPluginBaseIid, &v::kIComponentIid, &v::kIAudioProcessorIid,
                             &v::kIEditControllerIid, &v::kIUnitInfoIid, &v::kIProgramListDataIid,
                             &v::kIConnectionPointIid}) {
    EXPECT_NE(p.query(*iid), nullptr);
  }
  for (const v::TUID* iid : {&v::kIEditController2Iid, &v::kIMidiMappingIid, &v::kIProcessContextRequirementsIid,
                             &v::kIPlugViewIid}) {
    void* obj = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(v::table_of<v::FUnknownVtbl>(p.component).queryInterface(p.component, iid->data(), &obj), v::kNoInterface);
    EXPECT_EQ(obj, nullptr);
  }
  // The controller's class id equals the component's, since one object plays both parts and the
  // factory lists no second class.
  std::uint8_t cid[16] = {};
  ASSERT_EQ(p.comp().getControllerClassId(p.component, cid), v::kResultOk);
  EXPECT_EQ(std::memcmp(cid, "TessarynthEffect", 16), 0);
}

TEST(Factory, ThemeAcceptsBothSpellingsOfTheOrangeAccent) {
  using tessarynth::Accent;
  using tessarynth::Appearance;
  tessarynth_engine::StoredSettings s;
  struct Case {
    std::optional<std::string> appearance, accent;
    Appearance want_appearance;
    Accent want_accent;
  };
  // A missing or unknown appearance falls back to Dark, and an unknown accent such as "pink" to
  // Graphite.
  const Case cases[] = {{"system", "amber", Appearance::System, Accent::Orange},
                        {"light", "orange", Appearance::Light, Accent::Orange},
                        {"dark", "blue", Appearance::Dark, Accent::Blue},
                        {std::nullopt, "teal", Appearance::Dark, Accent::Teal},
                        {"sepia", "pink", Appearance::Dark, Accent::Graphite}};
  for (const Case& c : cases) {
    s.appearance.appearance = c.appearance;
    s.appearance.accent = c.accent;
    const auto theme = tessarynth::theme_from_settings(s);
    EXPECT_EQ(theme.appearance, c.want_appearance);
    EXPECT_EQ(theme.accent, c.want_accent);
    EXPECT_TRUE(theme.comfortable_density);
  }
  // Without any stored settings the result equals a default-constructed ThemePreferences.
  EXPECT_EQ(tessarynth::theme_from_settings(std::nullopt), tessarynth::ThemePreferences{});
}

}  // namespace
