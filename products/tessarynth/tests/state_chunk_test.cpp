// The state chunk: the default chunk's exact bytes, every decode error text, version
// choice, and random sanitised racks round-tripping byte for byte through the stream.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <random>

#include "host_doubles.hpp"
#include "project-core/files/sha256.hpp"
#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth/plugin/state_chunk.hpp"

namespace {

namespace te = tessarynth_engine;
namespace v = vst3_abi;
using Bytes = std::vector<std::uint8_t>;

// Reads the bytes back as a float in the machine's own byte order. The values start at an odd
// offset such as 23, so memcpy is used rather than a pointer cast, which would be misaligned.
// Value id 2 with a start of 23 is at bytes 31 to 34. Nothing checks the range, so the id must lie
// inside the chunk's value table.
float value_at(const Bytes& chunk, std::size_t values_start, std::uint32_t id) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, chunk.data() + values_start + 4 * id, 4);
  return std::bit_cast<float>(bits);
}

// Builds the part of a chunk that comes before the guard byte: tag, version with its low byte
// first, slot count, then the slots. header(2, {4, 0}) gives T Y 0 1 2 0 2 4 0, nine bytes. From
// version 3 on the guard byte comes next, and the tests push it themselves so that they can also
// leave it out or spoil it.
Bytes header(std::uint16_t version, std::initializer_list<std::uint8_t> chain) {
  Bytes b;
  for (char c : {'T', 'Y', '0', '1'}) b.push_back(static_cast<std::uint8_t>(c));
  b.push_back(static_cast<std::uint8_t>(version));
  b.push_back(static_cast<std::uint8_t>(version >> 8));
  b.push_back(static_cast<std::uint8_t>(chain.size()));
  for (std::uint8_t k : chain) b.push_back(k);
  return b;
}

TEST(StateChunk, DefaultRackIsVersionTwoWith145Values) {
  const Bytes chunk = tessarynth::encode_state_chunk(te::default_rack_state());
  // 7 bytes of header, 16 slots and 580 bytes of values make 603. Version 2 has no guard byte
  // between the slots and the values.
  ASSERT_EQ(chunk.size(), 7u + 16u + 4u * 145u);
  const Bytes head = {'T', 'Y', '0', '1', 2, 0, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), chunk.begin()));
  const std::uint32_t level = *te::parameter_id_of_address({te::AddressKind::MasterLevel});
  // The values begin at 23, which is 7 + 16.
  EXPECT_EQ(value_at(chunk, 23, level), 2.0F / 3.0F);  // 0 dB on the -24..+12 range
  // The whole chunk, pinned: any change of the format or of a default shows here.
  EXPECT_EQ(project_core::sha256_hex(chunk), "8e05e871f36363e9dfea4389839f22b7f73dd53d474b35b2fabf4d59e669702f");
}

// The encoder picks the lowest version that can hold the rack. True peak mode alone lifts the
// default rack from 2 to 3, and one StereoDetune module lifts it to 8 even with the guard mode
// left at its default.
TEST(StateChunk, VersionFollowsGuardModeAndTheNewestStudioUnitInUse) {
  te::RackState rack = te::default_rack_state();
  rack.master.guard.mode = fx_core::GuardMode::TruePeak;
  Bytes chunk = tessarynth::encode_state_chunk(rack);
  EXPECT_EQ(chunk[4], 3);
  EXPECT_EQ(chunk[7 + 16], 1);  // the guard byte
  // Version 3 adds only the guard byte; the value count stays at 145.
  EXPECT_EQ(chunk.size(), 7u + 16u + 1u + 4u * 145u);

  rack = te::default_rack_state();
  te::rack_add_module(rack, te::ModuleKind::StereoDetune);
  chunk = tessarynth::encode_state_chunk(rack);
  EXPECT_EQ(chunk[4], 8);
  // The added module makes 17 slots. The guard byte is written here too, although the guard mode
  // was not changed.
  EXPECT_EQ(chunk.size(), 7u + 17u + 1u + 4u * 225u);

  struct Case {
    std::uint16_t version;
    std::uint32_t values;
  };
  // A chunk stores no value count, so its length follows from the version alone. Changing a count
  // for an existing version would shift or cut the values of states already saved.
  for (const Case c : {Case{1, 145}, Case{2, 145}, Case{3, 145}, Case{4, 159}, Case{5, 176}, Case{6, 195},
                       Case{7, 207}, Case{8, 225}}) {
    EXPECT_EQ(tessarynth::state_value_count(c.version), c.values) << c.version;
  }
}

TEST(StateChunk, DecodeErrorsInTheOrderTheyAreTested) {
  // Appends count parameters whose bits are all zero, which read as 0.0F.
  auto with_values = [](Bytes b, std::size_t count) {
    b.resize(b.size() + 4 * count, 0);
    return b;
  };
  struct Case {
    Bytes bytes;
    const char* error;
  };
  // Several inputs break more than one rule, and the expected text shows which check runs first.
  // header(3, {0}) lacks both its guard byte and its values, yet the guard is reported. Five bytes
  // are too short outright, while six pass that check and fail at the chain header. Guard byte 0
  // is refused in version 3 even with all 145 values present. Version 4 with 158 of its 159 values
  // is refused as truncated.
  const Case cases[] = {
      {{'T', 'Y', '0', '1', 2}, "state is too short to be a Tessarynth rack"},
      {{'T', 'Y', '0', '2', 2, 0, 0}, "state does not start with the Tessarynth tag"},
      {{'T', 'Y', '0', '1', 0, 0, 0}, "state format 0 is not supported"},
      {{'T', 'Y', '0', '1', 9, 0, 0}, "state format 9 is newer than this build supports"},
      {{'T', 'Y', '0', '1', 2, 0}, "state is truncated before the rack chain header"},
      {header(2, {}) = Bytes{'T', 'Y', '0', '1', 2, 0, 22}, "state declares 22 rack slots, more than this build supports"},
      {Bytes{'T', 'Y', '0', '1', 2, 0, 3, 0, 1}, "state is truncated inside the rack chain"},
      {header(2, {0, 21}), "state references unknown rack module slot 21"},
      {header(2, {2, 2}), "state repeats rack module deesser in the chain"},
      {header(3, {0}), "state has a missing or unsupported master guard mode"},
      {with_values([] { Bytes b = header(3, {0}); b.push_back(0); return b; }(), 145),
       "state has a missing or unsupported master guard mode"},
      {with_values([] { Bytes b = header(4, {0}); b.push_back(2); return b; }(), 159),
       "state has a missing or unsupported master guard mode"},
      {with_values([] { Bytes b = header(4, {0}); b.push_back(0); return b; }(), 158),
       "state format 4 is truncated inside its parameters"},
      {with_values([] { Bytes b = header(4, {17}); b.push_back(0); return b; }(), 159),
       "state requires a Stereo Expander payload for that module"},
  };
  for (const Case& c : cases) {
    const auto decoded = tessarynth::decode_state_chunk(c.bytes, te::default_rack_state());
    // A fatal check, because error() may only be read from a failed result.
    ASSERT_FALSE(decoded.has_value()) << c.error;
    EXPECT_EQ(decoded.error(), c.error);
  }
  // Accepted neighbours of the refusals above.
  Bytes dyn_eq = header(4, {16});
  // Guard byte 0 is valid in version 4, unlike version 3, and slot 16 is accepted where slot 17
  // was refused.
  dyn_eq.push_back(0);
  EXPECT_TRUE(tessarynth::decode_state_chunk(with_values(dyn_eq, 159), te::default_rack_state()).has_value());
}

// The base rack gets a level and a ceiling that differ from the defaults, so the result shows
// whether a missing value came from the base or from the defaults.
TEST(StateChunk, ShortOldChunksTakeDefaultsAndLegacyHasTheVocalChain) {
  te::RackState base = te::default_rack_state();
  base.master.level_db = 6.0F;
  base.master.guard.ceiling_db = -6.0F;
  Bytes v2 = header(2, {4, 0});
  // Ten of the 145 values, 49 bytes in all. Version 2 accepts such a cut, while version 4 refuses
  // even one missing value.
  v2.resize(v2.size() + 4 * 10, 0);  // ends inside the values
  auto decoded = tessarynth::decode_state_chunk(v2, base);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(te::rack_chain_len(decoded->chain), 2u);
  // Guard fields may be missing from old states: they take their defaults; the master
  // level is in every state and keeps the base rack's value when cut off.
  EXPECT_EQ(decoded->master.guard.ceiling_db, fx_core::PeakGuardSettings{}.ceiling_db);
  EXPECT_EQ(decoded->master.level_db, 6.0F);

  // Only the tag and the version. Version 1 may end here, where version 2 is refused for lacking a
  // chain header.
  Bytes v1 = {'T', 'Y', '0', '1', 1, 0};
  decoded = tessarynth::decode_state_chunk(v1, base);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(te::rack_chain_eq(decoded->chain, te::default_rack_chain()));
  EXPECT_EQ(decoded->master.guard.mode, fx_core::GuardMode::Live);
}

// Keeps each module with a chance of 0.7, shuffles those kept, and gives about half the parameters
// a random normalised value, leaving the others at their defaults. Sanitising comes last, after
// every change, because the round trip compares bytes and needs a rack that is already in its
// settled form.
te::RackState random_rack(std::mt19937& rng) {
  te::RackState rack = te::default_rack_state();
  std::uniform_real_distribution<float> unit(0.0F, 1.0F);
  std::vector<te::ModuleKind> kinds;
  for (std::size_t k = 0; k < te::kModuleCount; ++k) {
    if (unit(rng) < 0.7F) kinds.push_back(te::kind_at(k));
  }
  std::shuffle(kinds.begin(), kinds.end(), rng);
  rack.chain = te::rack_chain_from_kinds(kinds);
  for (std::uint32_t id = 0; id < te::kParameterCount; ++id) {
    if (unit(rng) < 0.5F) te::set_parameter_normalized(id, rack, unit(rng));
  }
  rack.master.guard.mode = unit(rng) < 0.5F ? fx_core::GuardMode::Live : fx_core::GuardMode::TruePeak;
  te::sanitize_rack_state(rack);
  return rack;
}

TEST(StateChunk, RandomSanitisedRacksRoundTripByteExact) {
  // A fixed seed repeats the same sequence on each run, so the rack number in a failure message
  // can be found again.
  std::mt19937 rng(20261213);
  for (int i = 0; i < 1000; ++i) {
    const te::RackState rack = random_rack(rng);
    const Bytes chunk = tessarynth::encode_state_chunk(rack);
    host_doubles::MemoryStream stream;
    ASSERT_EQ(tessarynth::write_length_prefixed(&stream, chunk), v::kResultOk);
    // With three bytes per call even the four byte length prefix takes more than one read, so the
    // reader has to loop until it has everything.
    stream.read_limit = 3;  // a stream that hands out a few bytes per call
    auto read = tessarynth::read_length_prefixed(&stream);
    ASSERT_TRUE(read.has_value());
    const auto decoded = tessarynth::decode_state_chunk(*read, te::default_rack_state());
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    // Comparing encoded bytes instead of racks compares the floats bit by bit, so a rounding drift
    // in the last place also fails.
    const Bytes again = tessarynth::encode_state_chunk(*decoded);
    // Fatal, since the loop below indexes both chunks by the size of the first.
    ASSERT_EQ(again.size(), chunk.size());
    for (std::size_t k = 0; k < chunk.size(); ++k) {
      if (again[k] != chunk[k]) {
        // Counting back from the end finds the values whatever the chain length and with or
        // without a guard byte. For the default rack that is 603 - 580 = 23, so a difference at
        // byte 27 is reported as id 1.
        const std::size_t values_start = chunk.size() - 4 * tessarynth::state_value_count(chunk[4]);
        ADD_FAILURE() << "rack " << i << " byte " << k << " id " << (k - values_start) / 4;
        break;
      }
    }
    EXPECT_TRUE(te::rack_chain_eq(decoded->chain, rack.chain));
  }
}

TEST(StateChunk, StreamFramingRefusesOversizeAndShortStreams) {
  host_doubles::MemoryStream too_long = host_doubles::MemoryStream::framed({});
  // The prefix is four bytes, low byte first: 1 + 65536 = 65537.
  too_long.bytes = {0x01, 0x00, 0x01, 0x00};  // 65537
  EXPECT_FALSE(tessarynth::read_length_prefixed(&too_long).has_value());
  EXPECT_EQ(too_long.position, 4u);  // nothing read past the prefix
  host_doubles::MemoryStream short_stream = host_doubles::MemoryStream::framed({1, 2, 3});
  // The prefix still promises three bytes but only two follow.
  short_stream.bytes.pop_back();
  EXPECT_FALSE(tessarynth::read_length_prefixed(&short_stream).has_value());
  host_doubles::MemoryStream empty = host_doubles::MemoryStream::framed({});
  // A length of zero is a valid frame holding an empty chunk, not an error. Whether such a chunk
  // is a usable rack is left to decode_state_chunk.
  EXPECT_EQ(tessarynth::read_length_prefixed(&empty).value().size(), 0u);
  EXPECT_EQ(tessarynth::write_length_prefixed(nullptr, {}), v::kInvalidArgument);
  EXPECT_EQ(tessarynth::write_length_prefixed(&empty, Bytes(65537)), v::kInvalidArgument);
  host_doubles::MemoryStream refusing;
  refusing.refuse_writes = true;
  // A stream that refuses the write gives kResultFalse, while a null stream or an oversize chunk
  // gives kInvalidArgument.
  EXPECT_EQ(tessarynth::write_length_prefixed(&refusing, {1}), v::kResultFalse);
}

TEST(StateChunk, SetStateThroughTheComponentAndController) {
  host_doubles::Plugin a, b;
  te::RackState rack = te::default_rack_state();
  rack.master.level_db = -6.0F;
  te::rack_remove_module(rack, te::ModuleKind::Comp);
  host_doubles::MemoryStream in = host_doubles::MemoryStream::framed(tessarynth::encode_state_chunk(rack));
  ASSERT_EQ(a.comp().setState(a.component, &in), v::kResultOk);
  EXPECT_EQ(a.state_chunk(), tessarynth::encode_state_chunk(rack));
  // The controller's getState writes the same bytes; setComponentState on another instance reproduces them.
  host_doubles::MemoryStream out;
  ASSERT_EQ(a.ctrl().getState(a.controller(), &out), v::kResultOk);
  out.position = 0;
  ASSERT_EQ(b.ctrl().setComponentState(b.controller(), &out), v::kResultOk);
  EXPECT_EQ(b.state_chunk(), tessarynth::encode_state_chunk(rack));

  // A refused chunk changes nothing.
  host_doubles::MemoryStream bad = host_doubles::MemoryStream::framed(header(2, {2, 2}));
  EXPECT_EQ(a.comp().setState(a.component, &bad), v::kInvalidArgument);
  // The rack set before the refused call must still be there in full, so decoding has to succeed
  // before anything is replaced.
  EXPECT_EQ(a.state_chunk(), tessarynth::encode_state_chunk(rack));
  EXPECT_EQ(a.comp().getState(a.component, nullptr), v::kInvalidArgument);
  host_doubles::MemoryStream refusing;
  refusing.refuse_writes = true;
  EXPECT_EQ(a.comp().getState(a.component, &refusing), v::kResultFalse);
}

// The voice rides after the values, where a reader of the rack stops: older builds read
// the same rack. Only a whole, valid record counts.
TEST(StateChunk, TheCurrentVoiceRidesAfterTheValues) {
  te::RackState rack = *te::build_factory_voice("Vintage Telephone");
  const Bytes plain = tessarynth::encode_state_chunk(rack);
  Bytes with = plain;
  tessarynth::append_state_voice(with, {false, "Vintage Telephone"});
  EXPECT_EQ(tessarynth::read_state_voice(with), std::optional(tessarynth::CurrentVoice{false, "Vintage Telephone"}));
  // The rack decoder ignores the bytes after the values, so the appended record leaves no trace
  // when the rack is encoded again.
  EXPECT_EQ(tessarynth::encode_state_chunk(tessarynth::decode_state_chunk(with, te::default_rack_state()).value()),
            plain);
  EXPECT_FALSE(tessarynth::read_state_voice(plain).has_value());

  Bytes user = tessarynth::encode_state_chunk(te::default_rack_state());
  // The accented letter takes two bytes in UTF-8, so this name has more bytes than characters.
  tessarynth::append_state_voice(user, {true, "Lead \u00e9"});
  EXPECT_EQ(tessarynth::read_state_voice(user), std::optional(tessarynth::CurrentVoice{true, "Lead \u00e9"}));

  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
  };
  // The offsets count from plain.size(), where the record starts: +2 is inside its tag, +4 is its
  // kind byte, and the name ends the chunk. The last case removes 40 bytes, ten values, and leaves
  // the record itself whole. It must still be refused, because the record counts only directly
  // after a full set of values.
  const std::vector<Case> cases = {
      {"cut inside the name", [](Bytes& b) { b.pop_back(); }},
      {"another tag", [&](Bytes& b) { b[plain.size() + 2] = 'X'; }},
      {"an unknown kind", [&](Bytes& b) { b[plain.size() + 4] = 2; }},
      {"not UTF-8", [](Bytes& b) { b.back() = 0xFF; }},
      {"a chunk cut inside its values", [&](Bytes& b) { b.erase(b.begin() + 100, b.begin() + 140); }},
  };
  for (const Case& c : cases) {
    // Each case spoils a fresh copy, so that only one fault is present at a time.
    Bytes b = with;
    c.spoil(b);
    EXPECT_FALSE(tessarynth::read_state_voice(b).has_value()) << c.what;
  }
}

// Values the host set through the controller are in the state it asks for next, with no
// audio processed in between.
TEST(StateChunk, TheStateHoldsEveryValueTheControllerReceived) {
  host_doubles::Plugin p;
  const std::uint32_t level = *te::parameter_id_of_address({te::AddressKind::MasterLevel});
  const std::uint32_t comp = *te::parameter_id_of_address(te::enabled_address(te::ModuleKind::Comp));
  // 0.25 is exact in binary, so the double passed in and the float read back can be compared
  // without a tolerance.
  ASSERT_EQ(p.ctrl().setParamNormalized(p.controller(), level, 0.25), v::kResultOk);
  ASSERT_EQ(p.ctrl().setParamNormalized(p.controller(), comp, 0.0), v::kResultOk);
  // Checks the plugin helper's chunk and the one from the controller's own getState, as both must
  // already hold the new values.
  for (const Bytes& chunk : {p.state_chunk(), [&] {
                               host_doubles::MemoryStream s;
                               p.ctrl().getState(p.controller(), &s);
                               return s.chunk();
                             }()}) {
    const te::RackState rack = tessarynth::decode_state_chunk(chunk, te::default_rack_state()).value();
    EXPECT_EQ(te::parameter_normalized_value(level, rack), 0.25F);
    EXPECT_EQ(te::parameter_normalized_value(comp, rack), 0.0F);
  }
}

}  // namespace
