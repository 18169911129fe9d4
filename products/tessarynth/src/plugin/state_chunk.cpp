/*
 * Turns a rack into a versioned little-endian byte chunk and back, and carries byte chunks through
 * a host stream behind a four-byte length. Encoding picks the lowest format that can hold the
 * rack, so the version, the number of stored values and the header size all depend on which
 * modules are in use. Decoding works on its own copy of a starting rack and reports the first
 * problem as text. A voice name can follow the values; it is found by computing where they end, so
 * it must be appended to a finished chunk, and decoding the rack does not look at it.
 */
#include "tessarynth/plugin/state_chunk.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "project-core/json/json_write.hpp"
#include "tessarynth-engine/domain/module_catalog.hpp"
#include "tessarynth-engine/domain/parameter_address.hpp"

namespace tessarynth {

namespace te = tessarynth_engine;
namespace v = ::vst3_abi;

namespace {

// The four bytes that open a chunk. Decoding and the search for the voice record both refuse a
// chunk that starts differently.
constexpr std::array<std::uint8_t, 4> kTag = {'T', 'Y', '0', '1'};
// Number of parameter values in the newest layout, stored as ids 0 to 224, which take 900 bytes.
constexpr std::uint32_t kAllValues = 225;
// From this id on, decoding compares a module parameter with its default before storing it; lower
// ids go straight through the normal setter.
constexpr std::uint32_t kFirstStudioSwitchId = 145;

// Pairs a module with the first format that stores its values. A module whose first_version is
// above a chunk's version has no values in that chunk.
struct StudioVersion {
  te::ModuleKind kind;
  std::uint16_t first_version;
};
// Must stay in ascending version order: state_value_count stops at the first entry that is too
// new, and state_version_for walks backwards to find the newest one in use. The parameter ids have
// to grow in the same order, because each format stores an unbroken run of ids from 0.
constexpr std::array<StudioVersion, 5> kStudioVersions = {{{te::ModuleKind::DynamicEq, 4},
                                                           {te::ModuleKind::Expander, 5},
                                                           {te::ModuleKind::AcousticRoom, 6},
                                                           {te::ModuleKind::ResonanceSuppressor, 7},
                                                           {te::ModuleKind::StereoDetune, 8}}};

// The guard fields' logarithmic mapping is not exactly invertible in f32: a few plain
// values read back one step off. Searching the neighbouring plain values for one that
// maps back to the stored value keeps getState(setState(x)) == x byte for byte.
void settle_guard_field(std::uint32_t id, tessarynth_engine::RackState& rack, float value) {
  // Most of the search is avoided here: when the value already reads back exactly, the stored
  // setting stays as it is.
  if (te::parameter_normalized_value(id, rack) == value) return;
  const auto field = static_cast<fx_core::GuardField>(te::decode_parameter_address(id).index);
  const float plain = fx_core::guard_field_value(rack.master.guard, field);
  float down = plain, up = plain;
  // Walks outwards one representable float at a time, so the closest match wins, and the lower
  // neighbour is tried before the upper one. After 64 steps each way without a match the rack
  // keeps the value it had.
  for (int step = 0; step < 64; ++step) {
    down = std::nextafter(down, -std::numeric_limits<float>::infinity());
    up = std::nextafter(up, std::numeric_limits<float>::infinity());
    for (float candidate : {down, up}) {
      // Each candidate is tried on a copy, so a miss leaves the rack's guard settings alone.
      fx_core::PeakGuardSettings trial = rack.master.guard;
      fx_core::set_guard_field(trial, field, candidate);
      if (fx_core::guard_field_to_normalized(field, fx_core::guard_field_value(trial, field)) == value) {
        rack.master.guard = trial;
        return;
      }
    }
  }
}

// Gives the id of a module's on/off switch, which is where that module's block of values begins. A
// module without such an id gives kAllValues, so it cuts nothing off the stored run.
std::uint32_t switch_id(te::ModuleKind kind) {
  return te::parameter_id_of_address(te::enabled_address(kind)).value_or(kAllValues);
}

}  // namespace

// Finds how many values a format stores by taking the switch id of the first module that is too
// new for it. Version 4 stops at the Expander's switch, versions 1 to 3 all stop at the
// DynamicEq's, and version 8 has no newer module and gives 225. Encoder and decoder must share
// this count, or offsets drift.
std::uint32_t state_value_count(std::uint16_t version) {
  for (const auto& s : kStudioVersions) {
    if (s.first_version > version) return switch_id(s.kind);
  }
  return kAllValues;
}

// Chooses the oldest format that loses nothing. The newest studio module in use decides: with
// Expander and DynamicEq both in use the result is 5. With none in use, a guard mode other than
// Live needs version 3, the first with a guard byte, and the rest is version 2. Version 1 is read
// but not written.
std::uint16_t state_version_for(const tessarynth_engine::RackState& rack) {
  for (auto it = kStudioVersions.rbegin(); it != kStudioVersions.rend(); ++it) {
    if (te::module_in_use(rack, it->kind)) return it->first_version;
  }
  return rack.master.guard.mode != fx_core::GuardMode::Live ? 3 : 2;
}

// Layout: tag, two version bytes, slot count, one byte per slot, a guard mode byte from version 3
// on, then four bytes per value in id order.
std::vector<std::uint8_t> encode_state_chunk(const tessarynth_engine::RackState& rack) {
  const std::uint16_t version = state_version_for(rack);
  const std::uint32_t n = state_value_count(version);
  const auto chain = te::rack_chain_slots(rack.chain);
  // The 7 covers tag, version and slot count. A version 8 rack with two slots takes 7 + 2 + 1 +
  // 900 = 910 bytes. The loops below write through `at` without checking, so every field added
  // there must be counted here too.
  const std::size_t size = 7 + chain.size() + (version > 2 ? 1 : 0) + 4 * static_cast<std::size_t>(n);
  std::vector<std::uint8_t> out(size, 0);
  std::size_t at = 0;
  for (std::uint8_t byte : kTag) out[at++] = byte;
  out[at++] = static_cast<std::uint8_t>(version & 0xFF);
  out[at++] = static_cast<std::uint8_t>(version >> 8);
  out[at++] = static_cast<std::uint8_t>(chain.size());  // at most 21 by construction
  for (te::ModuleKind kind : chain) out[at++] = static_cast<std::uint8_t>(kind);
  if (version > 2) out[at++] = static_cast<std::uint8_t>(rack.master.guard.mode);
  for (std::uint32_t id = 0; id < n; ++id) {
    // The float's bits are stored rather than a rounded number, and shifting them out low byte
    // first keeps the chunk the same on any machine.
    const auto bits = std::bit_cast<std::uint32_t>(te::parameter_normalized_value(id, rack));
    for (int b = 0; b < 4; ++b) out[at++] = static_cast<std::uint8_t>(bits >> (8 * b));
  }
  return out;
}

// Rebuilds a rack from a chunk of any supported version. The rack comes in by value, so an error
// halfway through leaves the caller's rack untouched. Whatever the chunk does not cover is either
// set to a default or keeps what the given rack held.
std::expected<tessarynth_engine::RackState, std::string> decode_state_chunk(const std::vector<std::uint8_t>& bytes,
                                                                            tessarynth_engine::RackState rack) {
  // Versions 1 and 2 have no guard byte, so Live is set first and only version 3 or later may
  // change it.
  rack.master.guard.mode = fx_core::GuardMode::Live;
  const std::size_t size = bytes.size();
  if (size < 6) return std::unexpected("state is too short to be a Tessarynth rack");
  if (!std::equal(kTag.begin(), kTag.end(), bytes.begin())) {
    return std::unexpected("state does not start with the Tessarynth tag");
  }
  const auto version = static_cast<std::uint16_t>(bytes[4] | (bytes[5] << 8));
  if (version == 0) return std::unexpected("state format 0 is not supported");
  if (version > kStateVersionMax) {
    return std::unexpected(fmt::format("state format {} is newer than this build supports", version));
  }
  std::size_t at = 6;
  // Version 1 has no chain header: the values start right after the version at offset 6, and the
  // chain is every vocal module in catalogue order.
  if (version == 1) {
    rack.chain = {};
    for (std::size_t k = 0; k < te::kVocalModuleCount; ++k) te::rack_chain_push(rack.chain, te::kind_at(k));
  } else {
    if (size == 6) return std::unexpected("state is truncated before the rack chain header");
    const std::size_t count = bytes[6];
    if (count >= 22) {
      return std::unexpected(fmt::format("state declares {} rack slots, more than this build supports", count));
    }
    // The slot count byte and its slots must all be there. With 3 slots, size - 6 must be at least
    // 4, so the chunk needs 10 bytes. The size check above keeps the subtraction from wrapping.
    if (size - 6 < count + 1) return std::unexpected("state is truncated inside the rack chain");
    te::RackChain chain;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t byte = bytes[7 + i];
      // The byte is checked before kind_at turns it into a module, so an unknown index is reported
      // instead of looked up.
      if (byte >= te::kModuleCount) return std::unexpected(fmt::format("state references unknown rack module slot {}", byte));
      const te::ModuleKind kind = te::kind_at(byte);
      if (te::rack_chain_contains(chain, kind)) {
        return std::unexpected(fmt::format("state repeats rack module {} in the chain", te::module_id(kind)));
      }
      te::rack_chain_push(chain, kind);
    }
    // The chain is built aside and stored only after every slot has passed.
    rack.chain = chain;
    at = 7 + count;
    if (version >= 3) {
      if (at >= size) return std::unexpected("state has a missing or unsupported master guard mode");
      const std::uint8_t guard = bytes[at];
      // Version 3 is written only for a guard mode other than Live, so it must carry 1 here. Later
      // versions exist for their modules and accept 0 as well.
      if ((version == 3 && guard != 1) || guard > 1) {
        return std::unexpected("state has a missing or unsupported master guard mode");
      }
      rack.master.guard.mode = static_cast<fx_core::GuardMode>(guard);
      ++at;
      // From version 3 on, missing values are an error. Versions 1 and 2 skip this check and fall
      // back to defaults for each value that is missing.
      if (size - at < 4 * static_cast<std::size_t>(state_value_count(version))) {
        return std::unexpected(fmt::format("state format {} is truncated inside its parameters", version));
      }
    }
  }
  // Modules newer than the chunk have no values in it. One that stands in the chain makes the
  // chunk unusable; the others go back to defaults, so settings from the rack passed in do not
  // leak into the loaded one.
  for (const auto& s : kStudioVersions) {
    if (s.first_version <= version) continue;
    if (te::rack_chain_contains(rack.chain, s.kind)) {
      return std::unexpected(
          fmt::format("state requires a {} payload for that module", te::module_descriptor(s.kind).name));
    }
    te::module_values(rack, s.kind) = te::module_default_values(te::module_descriptor(s.kind));
  }
  const std::uint32_t n = state_value_count(version);
  for (std::uint32_t id = 0; id < n; ++id) {
    float value = 0.0F;
    const std::size_t place = at + 4 * static_cast<std::size_t>(id);
    // A value counts as present only if all four of its bytes are, so a cut in the middle of a
    // value gives the default for that id.
    if (place + 4 <= size) {
      const std::uint32_t bits = static_cast<std::uint32_t>(bytes[place]) | (static_cast<std::uint32_t>(bytes[place + 1]) << 8) |
                                 (static_cast<std::uint32_t>(bytes[place + 2]) << 16) |
                                 (static_cast<std::uint32_t>(bytes[place + 3]) << 24);
      value = std::bit_cast<float>(bits);
    } else if (te::parameter_address_in_range(id)) {
      value = te::parameter_default_normalized(id);
    } else {
      // With neither stored bytes nor a valid address, the rack keeps what it already has.
      continue;
    }
    const te::ParameterAddress a = te::decode_parameter_address(id);
    if (id >= kFirstStudioSwitchId && a.kind == te::AddressKind::ModuleParameter) {
      const auto& spec = te::module_descriptor(a.module).params[a.index];
      // An untouched studio unit stays bitwise at its defaults, so it is not counted in use.
      if (value == te::spec_normalized_from_plain(spec, spec.default_value)) {
        // The plain default is written directly because converting the normalized value back could
        // land on a neighbouring float.
        te::module_values(rack, a.module).values[a.index] = spec.default_value;
        continue;
      }
    }
    te::set_parameter_normalized(id, rack, value);
    // This has to follow the setter, since the search starts from the plain value just stored.
    if (a.kind == te::AddressKind::GuardField) settle_guard_field(id, rack, value);
  }
  // Runs last, when the chain, the guard and all values are in place.
  te::sanitize_rack_state(rack);
  return rack;
}

namespace {
// Opens the optional voice record: these four bytes, a user flag, a two-byte length, then the name
// without a terminator.
constexpr std::array<std::uint8_t, 4> kVoiceTag = {'T', 'Y', 'V', 'N'};
// Counted in bytes of UTF-8. It is checked on writing and on reading, and keeps the length well
// inside its two bytes.
constexpr std::size_t kVoiceNameLimit = 1024;

// Where the values of a whole chunk end; none for a chunk that is not whole.
std::optional<std::size_t> values_end(const std::vector<std::uint8_t>& bytes) {
  // Walks the header the way decode_state_chunk does, but checks no slots and allows no missing
  // values. The two must agree on every offset: the 910-byte chunk of a version 8 rack with two
  // slots ends its values at 910, and a voice record would start there.
  if (bytes.size() < 6 || !std::equal(kTag.begin(), kTag.end(), bytes.begin())) return std::nullopt;
  const auto version = static_cast<std::uint16_t>(bytes[4] | (bytes[5] << 8));
  if (version == 0 || version > kStateVersionMax) return std::nullopt;
  std::size_t at = 6;
  if (version >= 2) {
    if (bytes.size() < 7) return std::nullopt;
    // The guard byte exists from version 3 on, so it adds one to the offset only there.
    at = 7 + std::size_t{bytes[6]} + (version >= 3 ? 1 : 0);
  }
  at += 4 * static_cast<std::size_t>(state_value_count(version));
  if (at > bytes.size()) return std::nullopt;
  return at;
}

}  // namespace

// Adds the voice record to a finished chunk, as 7 bytes plus the name. An empty name, one over the
// limit or one that is not valid UTF-8 adds nothing, and the chunk still loads as a rack.
void append_state_voice(std::vector<std::uint8_t>& chunk, const CurrentVoice& voice) {
  if (voice.name.empty() || voice.name.size() > kVoiceNameLimit || !project_core::is_valid_utf8(voice.name)) return;
  chunk.insert(chunk.end(), kVoiceTag.begin(), kVoiceTag.end());
  chunk.push_back(voice.user ? 1 : 0);
  const auto length = static_cast<std::uint16_t>(voice.name.size());
  chunk.push_back(static_cast<std::uint8_t>(length & 0xFF));
  chunk.push_back(static_cast<std::uint8_t>(length >> 8));
  chunk.insert(chunk.end(), voice.name.begin(), voice.name.end());
}

// Looks for the record exactly where the values end and gives nothing if any part of it is missing
// or out of range. Bytes after the name are ignored.
std::optional<CurrentVoice> read_state_voice(const std::vector<std::uint8_t>& chunk) {
  const auto end = values_end(chunk);
  // The subtraction cannot wrap, because values_end never returns an offset past the end of the
  // chunk.
  if (!end || chunk.size() - *end < 7) return std::nullopt;
  const std::size_t at = *end;
  if (!std::equal(kVoiceTag.begin(), kVoiceTag.end(), chunk.begin() + static_cast<std::ptrdiff_t>(at))) return std::nullopt;
  const std::uint8_t kind = chunk[at + 4];
  const std::size_t length = std::size_t{chunk[at + 5]} | (std::size_t{chunk[at + 6]} << 8);
  // The 7 header bytes are known to be there, so what remains after them is compared with the
  // declared length before the name is copied.
  if (kind > 1 || length == 0 || length > kVoiceNameLimit || chunk.size() - at - 7 < length) return std::nullopt;
  CurrentVoice voice;
  voice.user = kind == 1;
  voice.name.assign(reinterpret_cast<const char*>(chunk.data() + at + 7), length);
  if (!project_core::is_valid_utf8(voice.name)) return std::nullopt;
  return voice;
}

// Writes the length and then the bytes. A failure in the middle returns kResultFalse, and whatever
// was already written stays in the stream.
v::tresult write_length_prefixed(void* stream, const std::vector<std::uint8_t>& bytes) {
  if (stream == nullptr || bytes.size() > kStreamChunkLimit) return v::kInvalidArgument;
  const auto& s = v::table_of<v::IBStreamVtbl>(stream);
  auto write_all = [&](const std::uint8_t* data, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
      // The stream counts in signed 32 bits, so one request is capped at the largest such value.
      const auto ask = static_cast<std::int32_t>(std::min<std::size_t>(count - done, 0x7FFFFFFF));
      std::int32_t written = 0;
      const v::tresult r = s.write(stream, const_cast<std::uint8_t*>(data + done), ask, &written);
      // A stream may take less than asked, and the loop then goes on from there. A report of zero,
      // a negative count or more than was asked ends it, since it would otherwise spin or run past
      // the buffer.
      if (r != v::kResultOk || written <= 0 || written > ask) return false;
      done += static_cast<std::size_t>(written);
    }
    return true;
  };
  const auto length = static_cast<std::uint32_t>(bytes.size());
  // Low byte first: a length of 910, or 0x38E, is written as 8E 03 00 00.
  const std::array<std::uint8_t, 4> prefix = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                              static_cast<std::uint8_t>(length >> 16),
                                              static_cast<std::uint8_t>(length >> 24)};
  if (!write_all(prefix.data(), 4) || !write_all(bytes.data(), bytes.size())) return v::kResultFalse;
  return v::kResultOk;
}

// The counterpart of write_length_prefixed. A null stream, a short read and an oversized length
// all give kInvalidArgument; a length of 0 gives an empty vector.
std::expected<std::vector<std::uint8_t>, v::tresult> read_length_prefixed(void* stream) {
  if (stream == nullptr) return std::unexpected(v::kInvalidArgument);
  const auto& s = v::table_of<v::IBStreamVtbl>(stream);
  auto read_exact = [&](std::uint8_t* data, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
      const auto ask = static_cast<std::int32_t>(std::min<std::size_t>(count - done, 0x7FFFFFFF));
      std::int32_t got = 0;
      const v::tresult r = s.read(stream, data + done, ask, &got);
      // kResultFalse is tolerated as long as bytes arrived, so progress is judged by the count
      // rather than by the result code alone.
      if ((r != v::kResultOk && r != v::kResultFalse) || got < 1 || got > ask) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  };
  std::array<std::uint8_t, 4> prefix{};
  if (!read_exact(prefix.data(), 4)) return std::unexpected(v::kInvalidArgument);
  const std::uint32_t length = static_cast<std::uint32_t>(prefix[0]) | (static_cast<std::uint32_t>(prefix[1]) << 8) |
                               (static_cast<std::uint32_t>(prefix[2]) << 16) | (static_cast<std::uint32_t>(prefix[3]) << 24);
  // Checked before the vector is allocated, so a damaged prefix cannot ask for up to 4 GiB.
  if (length > kStreamChunkLimit) return std::unexpected(v::kInvalidArgument);
  std::vector<std::uint8_t> bytes(length);
  if (!read_exact(bytes.data(), length)) return std::unexpected(v::kInvalidArgument);
  return bytes;
}

}  // namespace tessarynth
