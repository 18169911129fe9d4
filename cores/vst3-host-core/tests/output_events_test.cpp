/*
 * Checks how an event written by a plug-in is validated and copied before the host keeps it. A
 * payload store with fixed room for data bytes and text units is reserved first. Each event then
 * goes through check_output_event together with the channel count of its bus, which returns either
 * a copy whose pointers lead into the store or a status: 2 for bad content, 3 for an unknown type,
 * 6 for no room. Payloads use up the store event by event, so the order of the checks in the
 * second test matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "alloc-guard/alloc_guard.hpp"
#include "vst3-host-core/output_events.hpp"

namespace output_events_test {

namespace abi = vst3_abi;

// The event starts zeroed, with null payload pointers, so a case only has to set the field it is
// about.
vst3_abi::Event make(std::uint16_t type) {
  vst3_abi::Event e{};
  e.type = type;
  return e;
}
vst3_abi::Event note_on(std::int16_t channel, std::int16_t pitch, float velocity = 0.5f) {
  vst3_abi::Event e = make(vst3_abi::kNoteOnEvent);
  e.noteOn.channel = channel;
  e.noteOn.pitch = pitch;
  e.noteOn.velocity = velocity;
  return e;
}
vst3_abi::Event cc(std::uint8_t number, std::int8_t channel, std::int8_t value, std::int8_t value2) {
  vst3_abi::Event e = make(vst3_abi::kLegacyMIDICCOutEvent);
  e.midiCCOut = {number, channel, value, value2};
  return e;
}

TEST(OutputEventCheck, RulesPerType) {
  // NaN compares false with everything, so a range check written as "below 0 or above 1" would let
  // it through; that is why it has cases of its own.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  vst3_abi::Event inf_ppq = note_on(0, 60);
  inf_ppq.ppqPosition = std::numeric_limits<double>::infinity();
  vst3_abi::Event off_bad = make(vst3_abi::kNoteOffEvent);
  off_bad.noteOff.velocity = 1.5f;
  vst3_abi::Event pressure = make(vst3_abi::kPolyPressureEvent);
  pressure.polyPressure.pressure = nan;
  vst3_abi::Event expr = make(vst3_abi::kNoteExpressionValueEvent);
  expr.noteExpressionValue.value = -0.1;
  vst3_abi::Event negative_length = note_on(0, 60);
  negative_length.noteOn.length = -1;
  vst3_abi::Event inf_tuning = note_on(0, 60);
  inf_tuning.noteOn.tuning = std::numeric_limits<float>::infinity();
  vst3_abi::Event null_data = make(vst3_abi::kDataEvent);
  null_data.data.size = 3;

  // Apart from the accepted ones and the unknown type, each case breaks a single field of an
  // otherwise valid event, so a status of 2 points to that field.
  struct Case {
    const char* what;
    vst3_abi::Event event;
    std::int32_t result;  // 0: accepted
  } cases[] = {
      {"note-on channel 15 of 16", note_on(15, 60), 0},
      {"note-on channel 16 of 16", note_on(16, 60), 2},
      {"note-on pitch 128", note_on(0, 128), 2},
      {"note-on negative pitch", note_on(0, -1), 2},
      {"note-on NaN velocity", note_on(0, 60, nan), 2},
      {"note-on negative length", negative_length, 2},
      {"note-on infinite tuning", inf_tuning, 2},
      {"infinite ppq", inf_ppq, 2},
      {"note-off velocity above 1", off_bad, 2},
      {"poly pressure NaN", pressure, 2},
      {"expression value below 0", expr, 2},
      {"data with null bytes", null_data, 2},
      {"integer note expression", make(vst3_abi::kNoteExpressionIntValueEvent), 0},
      {"cc 7 channel 15", cc(7, 15, 10, 99), 0},
      {"cc channel 16", cc(7, 16, 10, 0), 2},
      {"cc negative channel (unsigned 255)", cc(7, -1, 10, 0), 2},
      {"cc negative value", cc(7, 0, -1, 0), 2},
      {"pitch bend negative value2", cc(129, 0, 0, -1), 2},
      {"poly pressure cc negative value2", cc(131, 0, 0, -1), 2},
      {"type 9", make(9), 3},
  };
  // One store serves all cases, since none of the accepted events carries a payload that would use
  // it up.
  auto store = vst3_host_core::reserve_output_payload_store(16, 16);
  ASSERT_TRUE(store);
  for (const auto& c : cases) {
    // With 16 channels the valid numbers are 0 to 15.
    auto r = vst3_host_core::check_output_event(*store, c.event, 16);
    if (c.result == 0) {
      EXPECT_TRUE(r) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.result) << c.what;
    }
  }
  // Controllers other than pitch bend and poly pressure carry no second value.
  EXPECT_EQ(vst3_host_core::check_output_event(*store, cc(7, 0, 1, 99), 16)->midiCCOut.value2, 0);
  EXPECT_EQ(vst3_host_core::check_output_event(*store, cc(129, 0, 1, 99), 16)->midiCCOut.value2, 99);
}

TEST(OutputEventCheck, PayloadsAreCopiedWithinTheReservedStores) {
  // Room for 8 data bytes and 6 UTF-16 units, counted separately.
  auto store = vst3_host_core::reserve_output_payload_store(8, 6);
  ASSERT_TRUE(store);
  std::uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  vst3_abi::Event data = make(vst3_abi::kDataEvent);
  data.data.bytes = bytes;
  data.data.size = 5;

  const auto violations = alloc_guard::audio_section_violations();
  // Held in an optional so that reset() can close the section before the end of the test. The
  // violation count is compared only after that, and must not have grown during the copies.
  std::optional<alloc_guard::AudioSection> audio(std::in_place);
  auto first = vst3_host_core::check_output_event(*store, data, 1);
  ASSERT_TRUE(first);
  EXPECT_NE(first->data.bytes, bytes);
  bytes[0] = 42;  // the plug-in's buffer changes after the call
  EXPECT_EQ(first->data.bytes[0], 1);
  // The first event took 5 of the 8 bytes. A refused event must not use any room, or the 3 bytes
  // that follow would no longer fit.
  data.data.size = 4;  // one byte more than the 3 left
  EXPECT_EQ(check_output_event(*store, data, 1).error(), 6);
  data.data.size = 3;  // exactly the room left
  EXPECT_TRUE(check_output_event(*store, data, 1));

  // The text has no terminating 0; textLen alone gives its end. The copy adds one, so four
  // characters take five units.
  alignas(2) char16_t text[4] = {u'C', u'm', u'a', u'j'};
  vst3_abi::Event chord = make(vst3_abi::kChordEvent);
  chord.chord.text = text;
  chord.chord.textLen = 4;
  auto named = check_output_event(*store, chord, 1);  // 5 of 6 units
  ASSERT_TRUE(named);
  // Building the string from the pointer alone works only because the copy is terminated.
  EXPECT_EQ(std::u16string(named->chord.text), u"Cmaj");
  chord.chord.textLen = 0;  // the terminating 0 alone takes the last unit
  auto empty = check_output_event(*store, chord, 1);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->chord.text[0], u'\0');
  EXPECT_EQ(check_output_event(*store, chord, 1).error(), 6);  // store full
  audio.reset();
  EXPECT_EQ(alloc_guard::audio_section_violations(), violations);

  // Empties the store so that the refusals below come from the pointers and not from a lack of
  // room.
  store->clear();
  vst3_abi::Event odd = make(vst3_abi::kScaleEvent);
  // The array is aligned to 2, so one byte further is an odd address, which is not valid for
  // char16_t.
  odd.scale.text = reinterpret_cast<const char16_t*>(reinterpret_cast<const char*>(text) + 1);
  odd.scale.textLen = 1;
  EXPECT_EQ(check_output_event(*store, odd, 1).error(), 2);
  vst3_abi::Event null_text = make(vst3_abi::kNoteExpressionTextEvent);
  null_text.noteExpressionText.textLen = 2;
  EXPECT_EQ(check_output_event(*store, null_text, 1).error(), 2);
}

}  // namespace output_events_test
