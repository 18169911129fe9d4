/*
 * Checks the text helpers for keys: a tonic number of 13 wraps round to pitch class 1, and scale
 * numbers above 13, the custom scale, read as chromatic.
 */
#include "merrow-views/shell/view_context.hpp"

#include <gtest/gtest.h>

namespace {

using merrow_views::key_text;
using merrow_views::scale_name_key;
using merrow_views::tonic_name;

TEST(ViewTexts, TonicNamesWrapByPitchClass) {
  EXPECT_EQ(tonic_name(0), "C");
  EXPECT_EQ(tonic_name(3), "E\u266D");
  EXPECT_EQ(tonic_name(13), "C\u266F");
}

TEST(ViewTexts, UnknownScaleKindReadsAsChromatic) {
  EXPECT_EQ(scale_name_key(13), "scale.custom");
  EXPECT_EQ(scale_name_key(14), "scale.chromatic");
  EXPECT_EQ(scale_name_key(200), "scale.chromatic");
}

}  // namespace
