/*
 * Checks how the document's identifiers, fingerprints, sample spans and stem mixes are read from
 * JSON and written back, down to the exact error text. Most tests pass a JSON literal to read_as
 * or read_error, choosing Path::Text or Path::Value for the way it is read. Messages from the Text
 * path end with a line and column while those from the Value path do not, so the expected strings
 * depend on the path. The Uuid tests also call parse_uuid, uuid_text and the id makers directly.
 * No test depends on another having run.
 */
#include "merrow-engine/document/document_ids.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "json_test_support.hpp"
#include "merrow-engine/document/document_json.hpp"

namespace merrow_engine {
namespace {

// The one spelling that ids are written in, whatever form they were read from: lower case, with
// hyphens.
constexpr std::string_view kLower = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, EveryAcceptedFormReadsAndWritesBackLowerCase) {
  // The rows cover the four lengths the parser takes: 36 with hyphens, 32 bare digits, 38 in
  // braces and 45 with the `urn:uuid:` prefix. Digits and the prefix may be in either case, even
  // mixed within one id.
  const std::string_view forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247BB680E5FE0C8",
      "{67E55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8",
  };
  for (std::string_view form : forms) {
    // The readers take JSON, so the form must be wrapped in quotes. None of its characters needs
    // escaping.
    const std::string json = std::string("\"").append(form).append("\"");
    for (test_support::Path path : {test_support::Path::Text, test_support::Path::Value}) {
      auto asset = test_support::read_as<AssetId>(json, path);
      ASSERT_TRUE(asset) << form << ": " << asset.error();
      EXPECT_EQ(test_support::compact(*asset), "\"" + std::string(kLower) + "\"") << form;
      // A second id type and a direct uuid_text call show that the bytes themselves are right, not
      // just the JSON written for AssetId.
      auto clip = test_support::read_as<ClipId>(json, path);
      ASSERT_TRUE(clip);
      EXPECT_EQ(uuid_text(clip->uuid), kLower);
    }
  }
}

TEST(Uuid, MalformedIdentifiersAreRefused) {
  struct Case {
    std::string_view input;
    std::string_view error;
  };
  // Positions in the messages count from 1 and include any prefix: in the last row `urn:uuid:`
  // takes 9 characters and the digits 8, so the `_` is at 18. A wrong length is reported as such,
  // and only the lengths 38 and 45 lead to the checks for braces and prefix. The row in round
  // brackets needs the `R"x(` delimiter because its text contains `)"`, which would end a plain
  // raw string.
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected a formatted UUID string"},
      {"null", "invalid type: null, expected a formatted UUID string"},
      {R"("")", "UUID parsing failed: invalid length 0, expected 32, 36, 38 or 45 characters"},
      {R"("67e55044-10b1-426f-9247-bb680e5fe0c")",
       "UUID parsing failed: invalid length 35, expected 32, 36, 38 or 45 characters"},
      {R"("67e55044-10b1-426f-9247-bb680e5fe0cg")",
       "UUID parsing failed: expected a hexadecimal digit at position 36, found `g`"},
      {R"("67e55044010b1-426f-9247-bb680e5fe0c8")",
       "UUID parsing failed: expected `-` at position 9, found `0`"},
      {R"("67e5504410b1426f9247bb680e5fe0c-")",
       "UUID parsing failed: expected a hexadecimal digit at position 32, found `-`"},
      {R"x("(67e55044-10b1-426f-9247-bb680e5fe0c8)")x",
       "UUID parsing failed: a 38-character UUID must be enclosed in braces"},
      {R"("urn:uid::67e55044-10b1-426f-9247-bb680e5fe0c8")",
       "UUID parsing failed: a 45-character UUID must start with the prefix `urn:uuid:`"},
      {R"("{67e55044-10b1-426f-9247-bb680e5fe0c8x")",
       "UUID parsing failed: a 38-character UUID must be enclosed in braces"},
      {R"("urn:uuid:67e55044_10b1-426f-9247-bb680e5fe0c8")",
       "UUID parsing failed: expected `-` at position 18, found `_`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test_support::read_error<TrackId>(c.input, test_support::Path::Value), c.error)
        << c.input;
  }
  // The text path gives the same words with the place of the string.
  EXPECT_EQ(test_support::read_error<TrackId>(R"("x")", test_support::Path::Text),
            "UUID parsing failed: invalid length 1, expected 32, 36, 38 or 45 characters at line "
            "1 column 3");
}

// Draws 1000 ids and checks the fixed version and variant bits, uniqueness, the text round trip
// and, bit by bit, that the rest vary. A random bit keeps one value through all draws with a
// chance of 2 to the power -999, so the test does not fail by bad luck.
TEST(Uuid, FreshIdsAreRandomVersion4) {
  std::set<Uuid> seen;
  // Bit masks gathered over all draws: `ones` marks each bit seen as 1, `zeros` each bit seen as
  // 0. A bit set in both has therefore changed at least once.
  std::array<std::uint8_t, 16> ones{};
  std::array<std::uint8_t, 16> zeros{};
  for (int i = 0; i < 1000; ++i) {
    const Uuid id = new_uuid();
    EXPECT_EQ(id.bytes[6] >> 4, 4) << uuid_text(id);
    // The top two bits must be 10, which puts byte 8 between 0x80 and 0xbf.
    EXPECT_EQ(id.bytes[8] & 0xc0, 0x80) << uuid_text(id);
    seen.insert(id);
    for (std::size_t b = 0; b < 16; ++b) {
      ones[b] |= id.bytes[b];
      // `~` works on a promoted int, so the cast cuts the result back to one byte.
      zeros[b] |= static_cast<std::uint8_t>(~id.bytes[b]);
    }
    const std::string text = uuid_text(id);
    ASSERT_EQ(text.size(), 36U);
    auto back = parse_uuid(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, id);
  }
  // A set drops duplicates, so a full count means that no id came twice.
  EXPECT_EQ(seen.size(), 1000U);
  // Each of the 122 random bits took both values; the fixed ones never changed.
  for (std::size_t b = 0; b < 16; ++b) {
    // Four bits of byte 6 and two of byte 8 are fixed, leaving 128 - 6 = 122. For byte 6 the mask
    // is 0xf0, so exactly 0x0f must have varied: a fixed bit that moved fails the check as surely
    // as a random one that did not.
    const std::uint8_t fixed = b == 6 ? 0xf0 : b == 8 ? 0xc0 : 0x00;
    EXPECT_EQ(ones[b] & zeros[b] & 0xff, static_cast<std::uint8_t>(~fixed)) << "byte " << b;
  }
  EXPECT_FALSE(new_asset_id().uuid.is_nil());
  EXPECT_NE(new_track_id(), new_track_id());
}

TEST(Uuid, DiagnosticTextsNameTheType) {
  // Dereferenced without a check, which holds only while kLower is a valid UUID.
  const Uuid id = *parse_uuid(kLower);
  EXPECT_EQ(debug_string(ClipId{id}), "ClipId(67e55044-10b1-426f-9247-bb680e5fe0c8)");
  EXPECT_EQ(debug_string(TrackId{id}), "TrackId(67e55044-10b1-426f-9247-bb680e5fe0c8)");
  EXPECT_EQ(debug_string(AssetId{id}), "AssetId(67e55044-10b1-426f-9247-bb680e5fe0c8)");
  EXPECT_TRUE(Uuid{}.is_nil());
  EXPECT_EQ(uuid_text(Uuid{}), "00000000-0000-0000-0000-000000000000");
}

// The largest u64 must come through exactly, which rules out a detour through a double with its 53
// bits of precision. Zero and negative integers are refused for their value, but `1.0` for its
// type, even though it is a whole number.
TEST(NoteIdJson, OnlyNonzeroU64) {
  auto big =
      test_support::read_as<pitch_core::NoteId>("18446744073709551615", test_support::Path::Value);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->value, 18446744073709551615ULL);
  EXPECT_EQ(test_support::compact(pitch_core::NoteId{42}), "42");
  EXPECT_EQ(test_support::read_error<pitch_core::NoteId>("0", test_support::Path::Value),
            "invalid value: integer `0`, expected a nonzero u64");
  EXPECT_EQ(test_support::read_error<pitch_core::NoteId>("-1", test_support::Path::Value),
            "invalid value: integer `-1`, expected a nonzero u64");
  EXPECT_EQ(test_support::read_error<pitch_core::NoteId>("1.0", test_support::Path::Value),
            "invalid type: floating point `1.0`, expected a nonzero u64");
  EXPECT_EQ(test_support::read_error<pitch_core::NoteId>("0", test_support::Path::Text),
            "invalid value: integer `0`, expected a nonzero u64 at line 1 column 1");
}

// On text the second `sha256` is refused as soon as its key ends, at column 45, before its value
// is read. On the Value path the repeat is no error and the later entry wins, hence "bb".
TEST(AssetFingerprintJson, RepeatsAreRefusedOnlyOnText) {
  const std::string twice =
      R"({"encodedBytes": 10, "sha256": "aa", "sha256": "bb"})";
  EXPECT_EQ(test_support::read_error<AssetFingerprint>(twice, test_support::Path::Text),
            "duplicate field `sha256` at line 1 column 45");
  auto kept = test_support::read_as<AssetFingerprint>(twice, test_support::Path::Value);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->sha256, "bb");
  EXPECT_EQ(
      test_support::read_error<AssetFingerprint>(R"({"sha256": "aa"})", test_support::Path::Value),
      "missing field `encodedBytes`");
  EXPECT_EQ(test_support::read_error<AssetFingerprint>(
                R"({"encodedBytes": 1, "sha256": "a", "md5": 1})", test_support::Path::Value),
            "unknown field `md5`, expected `encodedBytes` or `sha256`");
}

// A digest in good form is not enough: the byte count must also be nonzero. The last two rows keep
// the length at 64, so only the final character can make them fail.
TEST(AssetFingerprint, Sha256HexNeedsBytesAnd64LowerCaseDigits) {
  const std::string hex(64, 'a');
  struct Case {
    std::uint64_t bytes;
    std::string digest;
    bool ok;
  };
  const Case cases[] = {
      {1, hex, true},
      {1, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
      {0, hex, false},
      {1, std::string(63, 'a'), false},
      {1, std::string(65, 'a'), false},
      {1, std::string(63, 'a') + "A", false},
      {1, std::string(63, 'a') + "g", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_sha256_hex(AssetFingerprint{c.bytes, c.digest}), c.ok) << c.digest;
  }
}

TEST(SampleSpanJson, ExactlyTwoOrderedBounds) {
  // Equal bounds make an empty span, which is allowed; only an end below the start is refused.
  auto empty = test_support::read_as<SampleSpan>("[5, 5]", test_support::Path::Value);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (SampleSpan{5, 5}));
  struct Case {
    std::string_view input;
    test_support::Path path;
    std::string_view error;
  };
  // The two paths notice a third element differently. The Value path knows the array's length and
  // reports 3, while the text path expects the closing bracket after two numbers and stops at
  // column 8, where the 7 stands. The reversed span is reported at column 6, the closing bracket,
  // so the order is checked after both bounds are read.
  const Case cases[] = {
      {"[6, 5]", test_support::Path::Value, "sample span is reversed"},
      {"[6, 5]", test_support::Path::Text, "sample span is reversed at line 1 column 6"},
      {"[5]", test_support::Path::Value, "invalid length 1, expected an array of length 2"},
      {"[]", test_support::Path::Text,
       "invalid length 0, expected an array of length 2 at line 1 column 2"},
      {"[5, 6, 7]", test_support::Path::Value,
       "invalid length 3, expected fewer elements in array"},
      {"[5, 6, 7]", test_support::Path::Text, "trailing characters at line 1 column 8"},
      {R"({"start": 1, "end": 2})", test_support::Path::Value,
       "invalid type: map, expected an array of length 2"},
      {"[-1, 2]", test_support::Path::Value, "invalid value: integer `-1`, expected u64"},
      {"[1, 2.5]", test_support::Path::Value, "invalid type: floating point `2.5`, expected u64"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(test_support::read_error<SampleSpan>(c.input, c.path), c.error) << c.input;
}

// A mix may be an object or an array in the order gain, pan, mute, solo. Whatever is left out
// keeps its default, so `[0.5, -1]` sets gain and pan only, while extra elements and unknown keys
// are refused.
TEST(StemMixJson, EveryKeyMayBeMissing) {
  for (std::string_view input : {"{}", "[]"}) {
    auto mix = test_support::read_as<mix_core::StemMix>(input, test_support::Path::Value);
    ASSERT_TRUE(mix);
    EXPECT_EQ(*mix, mix_core::StemMix{});
  }
  auto partial = test_support::read_as<mix_core::StemMix>("[0.5, -1]", test_support::Path::Text);
  ASSERT_TRUE(partial) << partial.error();
  EXPECT_EQ(partial->gain, 0.5F);
  EXPECT_EQ(partial->pan, -1.0F);
  EXPECT_EQ(test_support::compact(mix_core::StemMix{}),
            R"({"gain":1.0,"pan":0.0,"mute":false,"solo":false})");
  EXPECT_EQ(test_support::read_error<mix_core::StemMix>("[1, 0, false, false, 1]",
                                                        test_support::Path::Value),
            "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(
      test_support::read_error<mix_core::StemMix>(R"({"volume": 1})", test_support::Path::Value),
      "unknown field `volume`, expected one of `gain`, `pan`, `mute`, `solo`");
}

}  // namespace
}  // namespace merrow_engine
