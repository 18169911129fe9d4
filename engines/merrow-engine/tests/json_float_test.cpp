// Floats in the document's JSON: every finite value written reads back as the same bits, at
// both widths and on both reading paths, and is always written as a float (never as an
// integer that another reader would take for one).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "merrow-engine/document/document_json.hpp"

namespace merrow_engine {
namespace {

// One million divides evenly by 20,000, so check_round_trip runs exactly 50 full batches per
// width. Its batches are always full, so a count that did not divide evenly would be overshot.
constexpr std::size_t kValuesPerWidth = 1'000'000;
constexpr std::size_t kBatch = 20'000;

// Random finite values: raw bit patterns (every exponent, subnormals, both zeros), whole
// numbers (the ".0" rule) and short decimals (the shortest-form rule).
template <class F, class Bits>
F random_value(std::mt19937_64& rng) {
  // Raw bits whose exponent is all ones are an infinity or a NaN. Those are written as null, which
  // a plain F does not read, so they are drawn again.
  for (;;) {
    F v{};
    switch (rng() % 4) {
      case 0:
      // The cast keeps the low 32 bits of the draw for a float and all 64 for a double. Two of the
      // four cases land here, so about half the draws are raw patterns.
      case 1: v = std::bit_cast<F>(static_cast<Bits>(rng())); break;
      // The remainder is made signed before the subtraction, which would otherwise wrap below
      // zero. The result lies in -10,000,000 to 10,000,000, under 2^24, so a float holds each of
      // these whole numbers exactly.
      case 2: v = static_cast<F>(static_cast<std::int64_t>(rng() % 20'000'001) - 10'000'000); break;
      default:
        // A numerator from -1,000,000 to 1,000,000 is divided by 10^0 to 10^11: 12345 over 10^3
        // gives 12.345. The division is done in double and then rounded to F, which gives the
        // nearest or almost nearest value to a short decimal.
        v = static_cast<F>(static_cast<double>(static_cast<std::int64_t>(rng() % 2'000'001) -
                                               1'000'000) /
                           std::pow(10.0, static_cast<double>(rng() % 12)));
    }
    if (std::isfinite(v)) return v;
  }
}

// Writes the values as one compact JSON array. A failed write gives a text that is not JSON, so
// the caller's parse or comparison fails and shows it.
template <class F>
std::string write_batch(const std::vector<F>& values) {
  project_core::JsonWriter w(project_core::JsonStyle::Compact);
  w.begin_array();
  for (F v : values) {
    // The width picks the writer, because a float widened to double needs other digits: 0.1f is
    // "0.1" as f32 but "0.10000000149011612" as f64.
    if constexpr (std::is_same_v<F, float>) {
      w.f32_value(v);
    } else {
      w.f64_value(v);
    }
  }
  w.end_array();
  auto text = std::move(w).finish();
  return text ? *text : std::string("<write failed>");
}

// Bits has to be the unsigned integer of the same size as F, or bit_cast does not compile. The
// fixed seed repeats the same values on each run, so a failure can be reproduced.
template <class F, class Bits>
void check_round_trip(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<F> values(kBatch);
  for (std::size_t done = 0; done < kValuesPerWidth; done += kBatch) {
    for (F& v : values) v = random_value<F, Bits>(rng);
    const std::string text = write_batch(values);

    // The same text is read twice, once straight into the vector and once through a parsed tree,
    // since the two readers could round differently.
    auto from_text = from_json_text<std::vector<F>>(text);
    ASSERT_TRUE(from_text) << from_text.error().display();
    auto tree = project_core::parse_json_value(text);
    ASSERT_TRUE(tree);
    auto from_value = from_json_value<std::vector<F>>(*tree);
    ASSERT_TRUE(from_value);
    // The sizes are checked first because the loop below indexes both results by the positions of
    // the input.
    ASSERT_EQ(from_text->size(), values.size());
    ASSERT_EQ(from_value->size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Bits are compared rather than values because 0.0 == -0.0 holds, and a lost sign on zero
      // would go unseen.
      const auto bits = std::bit_cast<Bits>(values[i]);
      ASSERT_EQ(std::bit_cast<Bits>((*from_text)[i]), bits) << (*tree)[i].dump();
      ASSERT_EQ(std::bit_cast<Bits>((*from_value)[i]), bits) << (*tree)[i].dump();
      // A whole number written as "440" would still read back with the right bits, so only the
      // type of the parsed node shows that ".0" was left out.
      ASSERT_TRUE((*tree)[i].is_number_float()) << "written as an integer: " << (*tree)[i].dump();
    }
  }
}

// The f in the seed is a hexadecimal digit, not a float suffix: the seed is the integer 0x5eedf32.
TEST(JsonFloat, RandomF32ReadBackBitIdentical) {
  check_round_trip<float, std::uint32_t>(0x5eed'f32);
}

TEST(JsonFloat, RandomF64ReadBackBitIdentical) {
  check_round_trip<double, std::uint64_t>(0x5eed'f64);
}

// Pins the exact texts that the random tests cannot check: they prove that a value survives, not
// that its text is the short one expected here.
TEST(JsonFloat, FixedValuesAndTheirTexts) {
  const double dinf = std::numeric_limits<double>::infinity();
  const float finf = std::numeric_limits<float>::infinity();
  struct F32Case {
    float value;
    const char* text;
  };
  const F32Case f32_cases[] = {
      {440.0f, "440.0"},
      {0.1f, "0.1"},
      {-0.0f, "-0.0"},
      {0.0f, "0.0"},
      {1.0f / 3.0f, "0.33333334"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::min(), "1.1754944e-38"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {-std::numeric_limits<float>::max(), "-3.4028235e+38"},
      {16777216.0f, "16777216.0"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {finf, "null"},
      {-finf, "null"},
  };
  for (const F32Case& c : f32_cases) {
    const std::string text = write_batch(std::vector<float>{c.value});
    EXPECT_EQ(text, std::string("[").append(c.text).append("]")) << c.value;
    // The elements are read as optional so that null has somewhere to go: it becomes an empty
    // element, while a plain float refuses it.
    auto back = from_json_text<std::vector<std::optional<float>>>(text);
    ASSERT_TRUE(back) << text;
    if (std::isfinite(c.value)) {
      ASSERT_TRUE((*back)[0]);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(*(*back)[0]), std::bit_cast<std::uint32_t>(c.value));
    } else {
      EXPECT_FALSE((*back)[0]) << "a non-finite value reads back as absent";
    }
  }

  struct F64Case {
    double value;
    const char* text;
  };
  // The literal 9007199254740993 is 2^53 + 1, which no double holds. It is rounded to
  // 9007199254740992 before the writer sees it, so the text ends in 2.
  const F64Case f64_cases[] = {
      {440.0, "440.0"},
      {0.1, "0.1"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {1e300, "1e+300"},
      {9007199254740993.0, "9007199254740992.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {dinf, "null"},
      {-dinf, "null"},
  };
  for (const F64Case& c : f64_cases) {
    const std::string text = write_batch(std::vector<double>{c.value});
    EXPECT_EQ(text, std::string("[").append(c.text).append("]")) << c.value;
    auto back = from_json_text<std::vector<std::optional<double>>>(text);
    ASSERT_TRUE(back) << text;
    if (std::isfinite(c.value)) {
      ASSERT_TRUE((*back)[0]);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*(*back)[0]), std::bit_cast<std::uint64_t>(c.value));
    } else {
      EXPECT_FALSE((*back)[0]);
    }
  }

  // Where a field takes no null, null is refused on reading, and the document's writers of
  // such fields fail rather than write it.
  EXPECT_EQ(from_json_text<float>("null").error().display(),
            "invalid type: null, expected f32 at line 1 column 4");
  // The column is that of the last character of the refused token: "null" has four, and the twelve
  // of "3.4028236e38" give column 12 further down.
  EXPECT_EQ(from_json_text<double>("null").error().display(),
            "invalid type: null, expected f64 at line 1 column 4");
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), finf, -finf}) {
    project_core::JsonWriter w(project_core::JsonStyle::Compact);
    w.begin_object();
    // The failure is held inside the writer: the object is still closed as usual, and finish()
    // reports the error with the name of the field.
    write_finite_f32(w, "gain", bad);
    w.end_object();
    auto r = std::move(w).finish();
    // The streamed *r is evaluated only when the assertion fails, which is when r holds a text.
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error().display(), "cannot write `gain`: the value is not finite");
  }
  // A number beyond the f32 range is infinite as a float: the readers of fields that must
  // write back refuse it; the largest float itself reads.
  auto huge = project_core::read_json_text<float>("3.4028236e38");
  // The halfway point between the largest float and 2^128 is about 3.40282357e38. The input
  // 3.4028236e38 lies above it and becomes infinite, while 3.4028235e38 lies below it and rounds
  // to the largest float.
  ASSERT_TRUE(huge);
  EXPECT_TRUE(std::isinf(*huge));
  float finite = 0.0f;
  auto refused =
      project_core::read_json_text("3.4028236e38", project_core::json_finite_f32_reader, &finite);
  ASSERT_FALSE(refused);
  // The message shows the number as parsed and printed again, with "e+38", not as it was spelled
  // in the input.
  EXPECT_EQ(refused.error().display(),
            "invalid value: floating point `3.4028236e+38`, expected a finite f32 at line 1 "
            "column 12");
  ASSERT_TRUE(
      project_core::read_json_text("3.4028235e38", project_core::json_finite_f32_reader, &finite));
  EXPECT_EQ(finite, std::numeric_limits<float>::max());
}

}  // namespace
}  // namespace merrow_engine
