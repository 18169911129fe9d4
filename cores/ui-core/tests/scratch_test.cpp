// Scratch kept in the context: one slot per type and context, made on first use and kept with
// its storage from frame to frame, never shared with another context on the same thread.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ui-core/context.hpp"
#include "ui-harness/harness.hpp"

namespace {

struct Buffer {
  std::vector<int> values;
};
struct OtherBuffer {
  std::vector<int> values;
};
struct Label {
  std::string text;
};

TEST(Scratch, ASlotKeepsItsStorageAndValueFromFrameToFrame) {
  ui_harness::Harness h;
  const Buffer* first = nullptr;
  const int* storage = nullptr;
  h.frame([&](ui_core::Context& ctx) {
    Buffer& b = ctx.scratch<Buffer>();
    EXPECT_TRUE(b.values.empty());  // value-initialised on first use
    b.values.assign(100, 7);
    first = &b;
    storage = b.values.data();
  });
  h.frame([&](ui_core::Context& ctx) {
    Buffer& b = ctx.scratch<Buffer>();
    EXPECT_EQ(&b, first);
    EXPECT_EQ(b.values.data(), storage);
    EXPECT_EQ(b.values, std::vector<int>(100, 7));
    // Another type is another slot, even of the same shape.
    OtherBuffer& other = ctx.scratch<OtherBuffer>();
    EXPECT_TRUE(other.values.empty());
    EXPECT_NE(static_cast<const void*>(&other), static_cast<const void*>(&b));
  });
}

// Context B runs a frame inside context A's, filling its slot of the same type: the view A
// took into its own slot still shows A's text, as it would not with scratch kept per thread.
TEST(Scratch, TwoContextsOnOneThreadNeverShareASlot) {
  ui_harness::Harness a, b;
  a.frame([&](ui_core::Context& ctx_a) {
    std::string& mine = ctx_a.scratch<Label>().text;
    mine.assign("context A's label, longer than a short string");
    const std::string_view view = mine;
    b.frame([&](ui_core::Context& ctx_b) {
      Label& theirs = ctx_b.scratch<Label>();
      EXPECT_TRUE(theirs.text.empty());
      theirs.text.assign("context B's label, as long as the other one");
    });
    EXPECT_EQ(view, "context A's label, longer than a short string");
    EXPECT_EQ(ctx_a.scratch<Label>().text, "context A's label, longer than a short string");
  });
  b.frame([&](ui_core::Context& ctx_b) {
    EXPECT_EQ(ctx_b.scratch<Label>().text, "context B's label, as long as the other one");
  });
}

}  // namespace
