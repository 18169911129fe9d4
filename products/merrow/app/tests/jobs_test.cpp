#include "merrow-app/jobs.hpp"

#include <gtest/gtest.h>

namespace merrow {
namespace {

TEST(Jobs, FreshHubStartsAtGenerationOneWithNoRender) {
  Jobs jobs(nullptr, {});
  EXPECT_EQ(jobs.generation(), 1u);
  EXPECT_EQ(jobs.render_sequence(), 0u);
  EXPECT_TRUE(drain_job_events(jobs).empty());
}

}  // namespace
}  // namespace merrow
