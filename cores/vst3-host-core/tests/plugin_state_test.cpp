/*
 * Checks saving and restoring plug-in state, from the memory stream that carries the bytes,
 * through the Base64 text they are stored as, to the calls made on a plug-in. The plug-in is a
 * stack object with hand-filled function tables: it returns the statuses a test sets and logs each
 * state it is given, so the tests can compare both the error text and the order of calls. Many
 * functions take a strict flag, and the tests pin down which failures are forgiven without it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "vst3-abi/vst3_abi.hpp"
#include "vst3-host-core/memory_stream.hpp"
#include "vst3-host-core/plugin_state.hpp"

namespace plugin_state_test {

namespace v = vst3_abi;

// ---- memory stream ----

struct StreamRef {
  // The new stream comes with one reference, which the destructor gives back.
  void* s = vst3_host_core::memory_stream_new();
  ~StreamRef() { vst3_host_core::memory_stream_release(s); }
  const v::IBStreamVtbl& t() const { return v::table_of<v::IBStreamVtbl>(s); }
};

TEST(MemoryStream, GapsAreZeroAndReadsStopAtTheEnd) {
  StreamRef m;
  std::uint8_t four[4] = {1, 2, 3, 4}, two[2] = {5, 6};
  std::int32_t done = -1;
  EXPECT_EQ(m.t().write(m.s, four, 4, &done), v::kResultOk);
  EXPECT_EQ(done, 4);
  std::int64_t pos = -1;
  // Seeking past the end is allowed and the later write fills the gap: 4 bytes, then zeros at 4 to
  // 9, then two bytes, 12 in all.
  EXPECT_EQ(m.t().seek(m.s, 10, v::kIBSeekSet, &pos), v::kResultOk);
  EXPECT_EQ(m.t().write(m.s, two, 2, nullptr), v::kResultOk);
  EXPECT_EQ(vst3_host_core::memory_stream_bytes(m.s), (vst3_host_core::Bytes{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 5, 6}));
  EXPECT_EQ(m.t().tell(m.s, &pos), v::kResultOk);
  EXPECT_EQ(pos, 12);
  std::uint8_t out[8];
  // Reading at the end is not an error: the status is still OK, and only the count of 0 shows that
  // nothing was read.
  EXPECT_EQ(m.t().read(m.s, out, 8, &done), v::kResultOk);
  EXPECT_EQ(done, 0);
  // 12 - 3 gives position 9, so the read returns the last gap byte, 5 and 6, and stops there
  // although 8 bytes were asked for.
  EXPECT_EQ(m.t().seek(m.s, -3, 2, &pos), v::kResultOk);  // from the end
  EXPECT_EQ(m.t().read(m.s, out, 8, &done), v::kResultOk);
  EXPECT_EQ(done, 3);
  EXPECT_EQ(out[2], 6);
}

// The stream stands at its limit during the seek checks, and a refused seek has to leave it there,
// because the relative seeks that follow are worked out from that position.
TEST(MemoryStream, LimitsAndBadArguments) {
  StreamRef m;
  std::uint8_t b = 7;
  std::int64_t pos = 0;
  // The limit itself is a valid position; only going beyond it fails.
  EXPECT_EQ(m.t().seek(m.s, vst3_host_core::kMemoryStreamLimit, v::kIBSeekSet, &pos), v::kResultOk);
  EXPECT_EQ(m.t().write(m.s, &b, 1, nullptr), v::kOutOfMemory);  // would end at 128 MiB + 1
  EXPECT_TRUE(vst3_host_core::memory_stream_bytes(m.s).empty());
  // Mode 1 counts from the current position, so this would land one past the limit.
  EXPECT_EQ(m.t().seek(m.s, 1, 1, &pos), v::kOutOfMemory);
  // From the limit this would land at -1, and a negative position is a bad argument, not a lack of
  // memory.
  EXPECT_EQ(m.t().seek(m.s, -vst3_host_core::kMemoryStreamLimit - 1, 1, &pos), v::kInvalidArgument);
  EXPECT_EQ(m.t().seek(m.s, INT64_MAX, 1, &pos), v::kInvalidArgument);  // overflow
  EXPECT_EQ(m.t().seek(m.s, 0, 3, &pos), v::kInvalidArgument);
  EXPECT_EQ(m.t().write(m.s, nullptr, 1, nullptr), v::kInvalidArgument);
  EXPECT_EQ(m.t().read(m.s, &b, -1, nullptr), v::kInvalidArgument);
  EXPECT_EQ(m.t().tell(m.s, nullptr), v::kInvalidArgument);

  // Starts as a non-null value so that the check below proves a failed query clears it.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(m.t().queryInterface(m.s, v::kIComponentIid.data(), &other), v::kNoInterface);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(m.t().queryInterface(m.s, nullptr, &other), v::kInvalidArgument);
  EXPECT_EQ(m.t().queryInterface(m.s, v::kIBStreamIid.data(), &other), v::kResultOk);
  // The query added a reference. Dropping it leaves the one that StreamRef owns, and its
  // destructor needs that one.
  EXPECT_EQ(m.t().release(other), 1u);
}

// ---- Base64 ----

TEST(Base64, RoundTripsAndRefusesNonCanonicalText) {
  // Lengths 0 to 6 cover input with no padding, with one `=` and with two.
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    vst3_host_core::Bytes b(s.begin(), s.end());
    EXPECT_EQ(*vst3_host_core::base64_decode(vst3_host_core::base64_encode(b)), b) << s;
  }
  EXPECT_EQ(vst3_host_core::base64_encode(vst3_host_core::Bytes{'f', 'o', 'o', 'b'}), "Zm9vYg==");
  // Missing padding, a wrong length, a foreign character and bare padding are refused. So are
  // unused bits that are not zero: in "Zh==" the h stands for 100001, whose low four bits should
  // be 0, as in the g of "Zg==".
  for (const char* bad : {"Zg", "Zm9=v", "Zh==", "Zm9vYh==", "Zm9v!A==", "===="})
    EXPECT_FALSE(vst3_host_core::base64_decode(bad)) << bad;
}

// ---- a plug-in double: component, separate or built-in controller, unit info ----

struct FakePlugin {
  // Interface pointers: each is the address of its table slot.
  const v::IComponentVtbl* component = nullptr;
  // The three table pointers must stay first and in this order, because `of` finds the start of
  // the object by counting slots back from an interface pointer.
  const v::IEditControllerVtbl* controller = nullptr;
  const v::IUnitInfoVtbl* units = nullptr;
  // The statuses the fake returns. A getState that is set to fail also writes no bytes.
  v::tresult get_state_result = v::kResultOk;
  v::tresult set_state_result = v::kResultOk;
  v::tresult controller_get_result = v::kResultOk;
  v::tresult set_component_state_result = v::kResultOk;
  vst3_host_core::Bytes component_bytes{1, 2, 3};
  vst3_host_core::Bytes controller_bytes{9};
  std::vector<std::string> calls;
  std::vector<std::string> program_names = {"Init", "", "Warm", "Bright"};  // "" fails
  // Kept apart from the names, so a list can claim more programs than it can name.
  std::int32_t program_count = 4;

  static FakePlugin* of(void* self);
};

void plugin_state_write_bytes(void* stream, const vst3_host_core::Bytes& b) {
  v::table_of<v::IBStreamVtbl>(stream).write(stream, const_cast<std::uint8_t*>(b.data()),
                                             static_cast<std::int32_t>(b.size()), nullptr);
}
// One read of at most 64 bytes is enough for the short states used here; the result is cut to the
// count that was read.
vst3_host_core::Bytes read_all(void* stream) {
  vst3_host_core::Bytes out(64);
  std::int32_t n = 0;
  v::table_of<v::IBStreamVtbl>(stream).read(stream, out.data(), 64, &n);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Declared before their definitions because `of` compares their addresses, while the tables
// themselves use functions that call `of`. The extern also gives these constants external linkage,
// which a const at namespace scope lacks by default.
extern const v::IComponentVtbl kComponent;
extern const v::IEditControllerVtbl kController;

// Which slot `self` is tells how far back the object starts.
FakePlugin* FakePlugin::of(void* self) {
  // An interface pointer points to a slot that holds the address of its table, so reading through
  // it tells which interface the call came in on.
  const void* table = *static_cast<const void* const*>(self);
  // The unit table is not compared: whatever is neither of the first two is taken to be slot 2.
  std::size_t slot = table == &kComponent ? 0 : table == &kController ? 1 : 2;
  // For the controller, slot 1, the object starts one pointer size before `self`.
  return reinterpret_cast<FakePlugin*>(static_cast<char*>(self) - slot * sizeof(void*));
}

// Unit info is the only interface handed out, as the address of its slot. Any other query fails,
// which the program data check at the end relies on.
v::tresult fake_query(void* self, const std::uint8_t* iid, void** obj) {
  auto* p = FakePlugin::of(self);
  if (v::iid_equal(iid, v::kIUnitInfoIid)) {
    *obj = &p->units;
    return v::kResultOk;
  }
  *obj = nullptr;
  return v::kNoInterface;
}
// The fake lives on the stack of the test, so references are not counted.
std::uint32_t fake_ref(void*) { return 1; }

// Entries that are not set stay null, so the code under test can only call the ones filled in
// here.
extern const v::IComponentVtbl kComponent = [] {
  v::IComponentVtbl t{};
  t.queryInterface = fake_query;
  t.addRef = fake_ref;
  t.release = fake_ref;
  t.setState = [](void* self, void* stream) {
    auto* p = FakePlugin::of(self);
    // The size is logged before the status is returned, so a refused state shows up in the log
    // too.
    p->calls.push_back("setState " + std::to_string(read_all(stream).size()));
    return p->set_state_result;
  };
  t.getState = [](void* self, void* stream) {
    auto* p = FakePlugin::of(self);
    if (p->get_state_result == v::kResultOk) plugin_state_write_bytes(stream, p->component_bytes);
    return p->get_state_result;
  };
  return t;
}();

extern const v::IEditControllerVtbl kController = [] {
  v::IEditControllerVtbl t{};
  t.queryInterface = fake_query;
  t.addRef = fake_ref;
  t.release = fake_ref;
  t.setComponentState = [](void* self, void* stream) {
    auto* p = FakePlugin::of(self);
    p->calls.push_back("setComponentState " + std::to_string(read_all(stream).size()));
    return p->set_component_state_result;
  };
  t.setState = [](void* self, void* stream) {
    auto* p = FakePlugin::of(self);
    p->calls.push_back("controller setState " + std::to_string(read_all(stream).size()));
    return v::kResultOk;
  };
  t.getState = [](void* self, void* stream) {
    auto* p = FakePlugin::of(self);
    if (p->controller_get_result == v::kResultOk) plugin_state_write_bytes(stream, p->controller_bytes);
    return p->controller_get_result;
  };
  return t;
}();

// Writes no terminating 0, so the buffer passed in must already be zeroed.
void put_text(v::char16* out, const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = static_cast<v::char16>(s[i]);
}

const v::IUnitInfoVtbl kUnits = [] {
  v::IUnitInfoVtbl t{};
  t.queryInterface = fake_query;
  t.addRef = fake_ref;
  t.release = fake_ref;
  t.getProgramListCount = [](void*) -> std::int32_t { return 1; };
  t.getProgramListInfo = [](void* self, std::int32_t, v::ProgramListInfo* info) {
    info->id = 77;
    info->programCount = FakePlugin::of(self)->program_count;
    return v::kResultOk;
  };
  t.getProgramName = [](void* self, std::int32_t, std::int32_t i, v::char16* name) {
    const auto& names = FakePlugin::of(self)->program_names;
    auto idx = static_cast<std::size_t>(i);
    // An index past the end and an unnamed program both count as having no name.
    if (idx >= names.size() || names[idx].empty()) return v::kResultFalse;
    put_text(name, names[idx]);
    return v::kResultOk;
  };
  t.getProgramInfo = [](void*, std::int32_t, std::int32_t i, const char* attr, v::char16* value) {
    // Only program 3 has a category, so the list test sees one entry with it and others without.
    if (std::strcmp(attr, "Category") != 0 || i != 3) return v::kResultFalse;
    put_text(value, "USER");
    return v::kResultOk;
  };
  return t;
}();

struct Fake : FakePlugin {
  Fake() {
    component = &kComponent;
    controller = &kController;
    units = &kUnits;
  }
  // The address of the slot, not its value, is what serves as an interface pointer.
  void* comp() { return &component; }
  void* ctrl() { return &controller; }
};

const std::string kUid = "0123456789abcdef0123456789abcdef";

TEST(PluginState, ReadAndEncode) {
  Fake f;
  // Bytes 1, 2, 3 encode to "AQID" and the single byte 9 to "CQ==".
  auto saved = vst3_host_core::read_instance_state(kUid, f.comp(), f.ctrl(), false);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (vst3_host_core::SavedPluginState{kUid, "AQID", "CQ=="}));

  f.get_state_result = v::kNotImplemented;
  EXPECT_EQ(vst3_host_core::read_instance_state(kUid, f.comp(), nullptr, false)->component, "");
  // The same status that the tolerant read above accepts becomes an error once strict is set.
  auto strict = vst3_host_core::read_instance_state(kUid, f.comp(), nullptr, true);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().display(), "VST3 ABI call `IComponent::getState` failed with status 3");
  // No strict flag here: a component without state leaves its block unset, and the controller is
  // still read.
  auto captured = vst3_host_core::capture_state_blocks(f.comp(), f.ctrl());
  ASSERT_TRUE(captured);
  EXPECT_FALSE(captured->component);
  EXPECT_EQ(captured->controller, vst3_host_core::Bytes{9});

  f.controller_get_result = v::kInvalidArgument;
  // Two levels: the read itself succeeds, but the optional inside it holds no block.
  EXPECT_TRUE(vst3_host_core::read_controller_state(f.ctrl(), false)->has_value() == false);
  EXPECT_EQ(vst3_host_core::read_controller_state(f.ctrl(), true).error().display(),
            "VST3 ABI call `IEditController::getState` failed with status 2");
}

TEST(PluginState, DecodeRules) {
  // In "AR==" the R stands for 010001, whose low four bits are dropped on decoding and must be 0,
  // so the text is refused although its length is right.
  struct Case {
    vst3_host_core::SavedPluginState saved;
    bool strict;
    std::string error;  // empty: decodes
  } cases[] = {
      {{"", "", ""}, false, ""},
      {{"0123456789ABCDEF0123456789ABCDEF", "AQID", ""}, true, ""},  // case of the id is free
      {{"ffffffffffffffffffffffffffffffff", "AQID", ""}, false,
       "VST3 state belongs to class ffffffffffffffffffffffffffffffff, expected " + kUid},
      {{"nope", "AQID", ""}, false, "invalid VST3 UID string: nope"},
      {{kUid, "AQ=", ""}, false, "state encoding error: invalid Base64 length"},
      {{kUid, "AQ", ""}, false, "state encoding error: invalid Base64 length"},
      {{kUid, "AR==", ""}, false, "state encoding error: invalid Base64 trailing bits"},
  };
  for (const auto& c : cases) {
    auto r = vst3_host_core::decode_saved_state(kUid, c.saved, c.strict);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.saved.component << ": " << r.error().display();
    } else {
      ASSERT_FALSE(r) << c.saved.class_uid << " " << c.saved.component;
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
  auto empty = vst3_host_core::decode_saved_state(kUid, {"", "", ""}, false);
  EXPECT_FALSE(empty->component);
  EXPECT_FALSE(empty->controller);
  auto blank_strict = vst3_host_core::decode_saved_state(kUid, {kUid, "", ""}, true);
  EXPECT_EQ(blank_strict->component, vst3_host_core::Bytes{});  // strict keeps an empty block
}

TEST(PluginState, ApplyRules) {
  {
    Fake f;
    vst3_host_core::StateBlocks blocks{vst3_host_core::Bytes{1, 2}, vst3_host_core::Bytes{9}, true};
    // The conflict is found before the first call, so a refused restore leaves the plug-in
    // untouched, as the empty log shows.
    auto r = vst3_host_core::apply_state_blocks(blocks, f.comp(), f.comp(), false);  // single object
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "state encoding error: saved controller state requires a separate edit controller");
    EXPECT_TRUE(f.calls.empty());
    blocks.strict = false;
    // The last argument, not the pointers, says whether the controller is separate: f.ctrl()
    // differs from f.comp(), yet its own block is left out.
    EXPECT_TRUE(vst3_host_core::apply_state_blocks(blocks, f.comp(), f.ctrl(), false));
    // Tolerant: the component block reaches the component and the controller, the
    // controller block is ignored without a separate controller.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"setState 2", "setComponentState 2"}));
  }
  {
    Fake f;
    EXPECT_TRUE(vst3_host_core::apply_state_blocks({vst3_host_core::Bytes{1}, vst3_host_core::Bytes{9, 9}, true},
                                                   f.comp(), f.ctrl(), true));
    // The order is fixed: the component first, then its state handed to the controller, then the
    // controller's own state. The sizes show that the first two calls both got the whole component
    // block.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"setState 1", "setComponentState 1",
                                                 "controller setState 2"}));
  }
  // Without strict, setState may answer that it is not implemented, but a bad argument still
  // fails. Errors from setComponentState are forgiven without strict; with it, kResultFalse still
  // passes while a bad argument or a missing interface does not.
  struct Case {
    v::tresult set_state, set_component_state;
    bool strict;
    std::string error;
  } cases[] = {
      {v::kNotImplemented, v::kResultOk, false, ""},
      {v::kNotImplemented, v::kResultOk, true, "VST3 ABI call `IComponent::setState` failed with status 3"},
      {v::kInvalidArgument, v::kResultOk, false, "VST3 ABI call `IComponent::setState` failed with status 2"},
      {v::kResultOk, v::kResultFalse, true, ""},
      {v::kResultOk, v::kInvalidArgument, true,
       "VST3 ABI call `IEditController::setComponentState` failed with status 2"},
      {v::kResultOk, v::kNoInterface, true,
       "VST3 ABI call `IEditController::setComponentState` failed with status -1"},
      {v::kResultOk, v::kInternalError, false, ""},
  };
  for (const auto& c : cases) {
    Fake f;
    f.set_state_result = c.set_state;
    f.set_component_state_result = c.set_component_state;
    // Leaving out the controller block means that only the two statuses under test can decide the
    // outcome.
    auto r = vst3_host_core::apply_state_blocks({vst3_host_core::Bytes{1}, std::nullopt, c.strict}, f.comp(), f.ctrl(),
                                                true);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().display();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
}

TEST(PluginState, ProgramListsSkipUnnamedProgramsAndHonourTheLimit) {
  Fake f;
  auto programs = vst3_host_core::read_program_lists(f.comp(), f.ctrl(), vst3_host_core::kProbeProgramLimit);
  ASSERT_TRUE(programs);
  // Program 1 has no name and is dropped, but the others keep their own indexes 0, 2 and 3, which
  // are needed to address them in list 77.
  EXPECT_EQ(*programs, (std::vector<vst3_host_core::ProgramEntry>{
                           {"Init", "", 0, 77, false}, {"Warm", "", 2, 77, false}, {"Bright", "USER", 3, 77, true}}));
  // Goes past the probe limit. With the names cleared as well, each name lookup fails, so the
  // count alone causes the error.
  f.program_count = 8193;
  f.program_names.clear();
  auto over = vst3_host_core::read_program_lists(f.comp(), f.ctrl(), vst3_host_core::kProbeProgramLimit);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(),
            "VST3 controller reported an unsupported program count of 8193");
  // The same count passes under a higher limit, so the limit belongs to the caller and is not
  // fixed in the reader.
  EXPECT_TRUE(vst3_host_core::read_program_lists(f.comp(), f.ctrl(), 2147483647));

  // fake_query does not know IProgramListData, so its status for a missing interface, -1, ends up
  // in the message.
  auto no_data = vst3_host_core::get_program_data(f.comp(), f.ctrl(), 77, 0);
  ASSERT_FALSE(no_data);
  EXPECT_EQ(no_data.error().display(),
            "VST3 ABI call `query IProgramListData` failed with status -1");
}

}  // namespace plugin_state_test
