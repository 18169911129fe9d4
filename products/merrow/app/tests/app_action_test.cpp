#include "merrow-app/app_action.hpp"

#include <gtest/gtest.h>

namespace merrow {
namespace {

TEST(AppAction, CanvasEditKeepsItsKind) {
  const AppAction split{AppAction::CanvasEdit{velt_pitch_kit::SplitNote{7, 1.5}}};
  EXPECT_EQ(split.tag(), 13);
  EXPECT_LT(split.tag(), AppAction::Undo::tag);  // below every action of the application's own
}

}  // namespace
}  // namespace merrow
