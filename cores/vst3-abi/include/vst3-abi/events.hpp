// The VST3 event record: 48 bytes, the type's payload union at offset 24. Type 8 (integer
// note expression) exists only in newer hosts and plug-ins. Text and byte pointers inside
// an event are valid only during the call that delivered it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vst3_abi {

struct NoteOnEvent { std::int16_t channel, pitch; float tuning, velocity; std::int32_t length, noteId; };
// Not a prefix of NoteOnEvent: velocity sits at offset 4 here, where a note-on has its tuning, so
// the two payloads cannot be read through each other.
struct NoteOffEvent { std::int16_t channel, pitch; float velocity; std::int32_t noteId; float tuning; };
struct DataEvent { std::uint32_t size, type; const std::uint8_t* bytes; };
struct PolyPressureEvent { std::int16_t channel, pitch; float pressure; std::int32_t noteId; };
struct NoteExpressionValueEvent { std::uint32_t typeId; std::int32_t noteId; double value; };
struct NoteExpressionIntValueEvent { std::uint32_t typeId; std::int32_t noteId; std::uint64_t value; };
// The three 32-bit fields end at byte 12, so four padding bytes bring the pointer to 16. At 24
// bytes this is the largest payload, and it sets the size of Event: 24 + 24 = 48.
struct NoteExpressionTextEvent {
  std::uint32_t typeId;
  std::int32_t noteId;
  std::uint32_t textLen;
  const char16_t* text;
};
struct ChordEvent { std::int16_t root, bassNote, mask; std::uint16_t textLen; const char16_t* text; };
// Three 16-bit fields take 6 bytes; two bytes of padding put text at offset 8, as in ChordEvent,
// though textLen is at 4 here and at 6 there.
struct ScaleEvent { std::int16_t root, mask; std::uint16_t textLen; const char16_t* text; };
struct LegacyMIDICCOutEvent { std::uint8_t controlNumber; std::int8_t channel, value, value2; };

// The value selects the union member in Event. The 16-bit unsigned base matches the type field and
// is just wide enough for 65535.
enum EventType : std::uint16_t {
  kNoteOnEvent = 0, kNoteOffEvent = 1, kDataEvent = 2, kPolyPressureEvent = 3,
  kNoteExpressionValueEvent = 4, kNoteExpressionTextEvent = 5, kChordEvent = 6, kScaleEvent = 7,
  kNoteExpressionIntValueEvent = 8, kLegacyMIDICCOutEvent = 65535,
};

// Check type before touching the union, since nothing else tells which member is filled. type ends
// at byte 20, and the pointers and doubles in the payloads need 8-byte alignment, so bytes 20 to
// 23 are padding.
struct Event {
  std::int32_t busIndex;
  std::int32_t sampleOffset;
  double ppqPosition;
  std::uint16_t flags;
  std::uint16_t type;
  union {
    NoteOnEvent noteOn;
    NoteOffEvent noteOff;
    DataEvent data;
    PolyPressureEvent polyPressure;
    NoteExpressionValueEvent noteExpressionValue;
    NoteExpressionIntValueEvent noteExpressionIntValue;
    NoteExpressionTextEvent noteExpressionText;
    ChordEvent chord;
    ScaleEvent scale;
    LegacyMIDICCOutEvent midiCCOut;
  };
};
static_assert(sizeof(NoteOnEvent) == 20 && sizeof(NoteOffEvent) == 16 && sizeof(DataEvent) == 16);
static_assert(sizeof(NoteExpressionTextEvent) == 24 && offsetof(NoteExpressionTextEvent, text) == 16);
static_assert(sizeof(ChordEvent) == 16 && offsetof(ChordEvent, text) == 8);
static_assert(sizeof(ScaleEvent) == 16 && offsetof(ScaleEvent, textLen) == 4);
static_assert(sizeof(LegacyMIDICCOutEvent) == 4);
static_assert(sizeof(Event) == 48 && alignof(Event) == 8 && offsetof(Event, type) == 18);
static_assert(offsetof(Event, noteOn) == 24);
static_assert(sizeof(PolyPressureEvent) == 12 && sizeof(NoteExpressionValueEvent) == 16);
static_assert(sizeof(NoteExpressionIntValueEvent) == 16 && offsetof(DataEvent, bytes) == 8);

// Event.flags
inline constexpr std::uint16_t kIsLive = 1;
// DataEvent.type
inline constexpr std::uint32_t kMidiSysEx = 0;
inline constexpr std::int32_t kNoNoteId = -1;

}  // namespace vst3_abi
