/*
 * Checks one event handed over by a plug-in and returns a copy that no longer points into plug-in
 * memory for its data bytes or text. Each event type gets its own field checks; byte and text
 * payloads are appended to a store, and the copy's pointer is redirected there. Those pointers
 * stay good only while the store's vectors never reallocate, so the store has to come from the
 * reserving function first, and every append is measured against the limits recorded there. Errors
 * come back as plain integer codes.
 */
#include "vst3-host-core/output_events.hpp"

#include <cmath>
#include <cstring>
#include <new>

namespace vst3_host_core {

namespace {

constexpr std::int32_t kInvalid = 2;
constexpr std::int32_t kUnsupported = 3;
constexpr std::int32_t kNoRoom = 6;

bool unit_range(double v) { return v >= 0.0 && v <= 1.0; }  // NaN fails
bool channel_ok(std::int16_t channel, std::int32_t n) { return channel >= 0 && channel < n; }
// The cast folds both bounds into one test: -1 becomes 65535 and fails just as 128 does.
bool pitch_ok(std::int16_t pitch) { return static_cast<std::uint16_t>(pitch) <= 127; }

// Copies L units plus a terminating 0 into the text store; the stored copy or an error.
std::expected<const char16_t*, std::int32_t> copy_event_text(OutputPayloadStore& store,
                                                             const char16_t* text,
                                                             std::size_t length) {
  // Position where this text will start. It is taken before the append and turned into a pointer
  // only afterwards.
  std::size_t used = store.text.size();
  if (length > 0) {
    if (text == nullptr || reinterpret_cast<std::uintptr_t>(text) % 2 != 0)
      return std::unexpected(kInvalid);
    // Uses >= because the terminator needs a unit too. With a limit of 8 and 3 used, 5 remain:
    // length 4 fits with its 0, length 5 is refused.
    if (length >= store.text_limit - used) return std::unexpected(kNoRoom);
    store.text.insert(store.text.end(), text, text + length);  // within the reserved capacity
  } else if (used >= store.text_limit) {
    // Even an empty text takes one unit for its terminator, so a full store refuses it.
    return std::unexpected(kNoRoom);
  }
  store.text.push_back(u'\0');
  return store.text.data() + used;
}

}  // namespace

// Both buffers are allocated here, so later appends within the limits neither allocate nor move
// what is stored. An allocation failure or an oversized request becomes a HostError instead of an
// exception.
std::expected<OutputPayloadStore, HostError> reserve_output_payload_store(std::size_t data_capacity,
                                                                          std::size_t text_capacity) {
  OutputPayloadStore store;
  try {
    store.data.reserve(data_capacity);
    store.text.reserve(text_capacity);
  } catch (const std::exception&) {
    return std::unexpected(HostError::simple(HostErrorKind::OutputCaptureStorage));
  }
  // The requested sizes are kept as limits because a vector may reserve more than it was asked
  // for.
  store.data_limit = data_capacity;
  store.text_limit = text_capacity;
  return store;
}

// The caller's event stays untouched, as edits go to the copy. Channels must lie in 0 to n - 1.
// Room is checked before anything is appended, so a refused event leaves the store as it was.
std::expected<vst3_abi::Event, std::int32_t> check_output_event(OutputPayloadStore& store,
                                                           const vst3_abi::Event& event,
                                                           std::int32_t n) noexcept {
  vst3_abi::Event e = event;
  if (!std::isfinite(e.ppqPosition)) return std::unexpected(kInvalid);
  switch (e.type) {
    case vst3_abi::kNoteOnEvent: {
      const auto& on = e.noteOn;
      if (!channel_ok(on.channel, n) || !pitch_ok(on.pitch) || !std::isfinite(on.tuning) ||
          !unit_range(on.velocity) || on.length < 0)
        return std::unexpected(kInvalid);
      return e;
    }
    case vst3_abi::kNoteOffEvent: {
      const auto& off = e.noteOff;
      if (!channel_ok(off.channel, n) || !pitch_ok(off.pitch) || !std::isfinite(off.tuning) ||
          !unit_range(off.velocity))
        return std::unexpected(kInvalid);
      return e;
    }
    case vst3_abi::kPolyPressureEvent: {
      const auto& pp = e.polyPressure;
      if (!channel_ok(pp.channel, n) || !pitch_ok(pp.pitch) || !unit_range(pp.pressure))
        return std::unexpected(kInvalid);
      return e;
    }
    case vst3_abi::kNoteExpressionValueEvent:
      if (!unit_range(e.noteExpressionValue.value)) return std::unexpected(kInvalid);
      return e;
    case vst3_abi::kDataEvent: {
      auto& d = e.data;
      if (d.size == 0) {
        // An empty payload ignores the plug-in's pointer, even a null one, and gets the store's
        // current end instead.
        d.bytes = store.data.data() + store.data.size();
        return e;
      }
      if (d.bytes == nullptr) return std::unexpected(kInvalid);
      if (store.data_limit - store.data.size() < d.size) return std::unexpected(kNoRoom);
      std::size_t at = store.data.size();
      store.data.insert(store.data.end(), d.bytes, d.bytes + d.size);
      d.bytes = store.data.data() + at;
      return e;
    }
    case vst3_abi::kNoteExpressionTextEvent: {
      auto copy = copy_event_text(store, e.noteExpressionText.text, e.noteExpressionText.textLen);
      if (!copy) return std::unexpected(copy.error());
      e.noteExpressionText.text = *copy;
      return e;
    }
    case vst3_abi::kChordEvent: {
      auto copy = copy_event_text(store, e.chord.text, e.chord.textLen);
      if (!copy) return std::unexpected(copy.error());
      e.chord.text = *copy;
      return e;
    }
    case vst3_abi::kScaleEvent: {
      auto copy = copy_event_text(store, e.scale.text, e.scale.textLen);
      if (!copy) return std::unexpected(copy.error());
      e.scale.text = *copy;
      return e;
    }
    case vst3_abi::kNoteExpressionIntValueEvent: return e;
    case vst3_abi::kLegacyMIDICCOutEvent: {
      auto& cc = e.midiCCOut;
      // Through the unsigned cast a negative channel such as -1 becomes 255 and fails the upper
      // bound.
      auto channel = static_cast<std::uint8_t>(cc.channel);
      if (channel > 15 || channel >= n || cc.value < 0) return std::unexpected(kInvalid);
      if (cc.controlNumber == 129 || cc.controlNumber == 131) {
        if (cc.value2 < 0) return std::unexpected(kInvalid);
      } else {
        // The second value counts for the two controller numbers above; elsewhere it is cleared,
        // so whatever the plug-in left there goes no further.
        cc.value2 = 0;
      }
      return e;
    }
    default: return std::unexpected(kUnsupported);
  }
}

}  // namespace vst3_host_core
