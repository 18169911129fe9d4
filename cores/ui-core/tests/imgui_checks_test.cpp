#include <gtest/gtest.h>

#include "ui-core/context.hpp"

namespace {

// ui-core must keep ImGui away from its checks: after every test of this program, none may
// have failed (the handler only records them).
class NoFailedImGuiChecks : public ::testing::Environment {
 public:
  void TearDown() override {
    EXPECT_EQ(ui_core::imgui_check_failures(), 0u) << "a failed ImGui check was recorded";
  }
};

[[maybe_unused]] const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new NoFailedImGuiChecks);

}  // namespace
