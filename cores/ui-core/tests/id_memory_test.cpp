/*
 * Checks that interface ids come out the same in every process and that the memory keyed by them
 * survives a save and a load. The id tests compare hashes with pinned constants, with those of a
 * second process and with those of texts prepared in advance. The memory tests then use such ids
 * as keys, first within one Memory, then across several that share nothing but a MapStore, which
 * stands in for the settings on disk. The last tests feed in damaged text and refused writes, and
 * expect an absent value or an error.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "ui-core/context.hpp"
#include "ui-core/id.hpp"
#include "ui-core/memory.hpp"

namespace {

// Fixed values (checked against an independent FNV-1a + splitmix64 computation): ids must be
// the same in every process and build, or persisted memory is never found after a restart.
constexpr std::uint64_t kThemeId = 0x2fd40f239741189cull;
constexpr std::uint64_t kSegThreeId = 0x3c92fa8da671a165ull;

TEST(Ids, GoldenValuesAreStable) {
  const ui_core::Id theme = ui_core::Id::global("velt-theme");
  EXPECT_EQ(theme.value, kThemeId);
  EXPECT_EQ(theme.child("seg", 3).value, kSegThreeId);
}

// A second process computes the same ids: the hash depends on nothing of the process
// (no address, no per-process seed).
TEST(Ids, AnotherProcessComputesTheSameIds) {
  // The test runs its own binary again, and this branch is the child's side. It must return before
  // the popen below, or each child would start another.
  if (std::getenv("UI_CORE_PRINT_IDS")) {
    std::printf("ids %016llx %016llx\n", static_cast<unsigned long long>(ui_core::Id::global("velt-theme").value),
                static_cast<unsigned long long>(ui_core::Id::global("velt-theme").child("seg", 3).value));
    return;
  }
  // The pid is written out because popen goes through a shell, where /proc/self/exe would name
  // another program. The filter keeps the child to this one test.
  const std::string cmd = "UI_CORE_PRINT_IDS=1 /proc/" + std::to_string(::getpid()) +
                          "/exe --gtest_filter=Ids.AnotherProcessComputesTheSameIds";
  FILE* child = ::popen(cmd.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string text;
  char buf[256];
  while (std::fgets(buf, sizeof buf, child)) text += buf;
  // The loop above reads to end of file first, so a child with much output is not cut off by a
  // closed pipe. A failed child shows here as a nonzero status.
  ASSERT_EQ(::pclose(child), 0) << text;
  char expected[64];
  std::snprintf(expected, sizeof expected, "ids %016llx %016llx\n", static_cast<unsigned long long>(kThemeId),
                static_cast<unsigned long long>(kSegThreeId));
  // Searched for, not compared whole, because the test runner prints its own lines around the ids.
  EXPECT_NE(text.find(expected), std::string::npos) << text;
}

TEST(Ids, TextNumberAndTupleChildrenDiffer) {
  const ui_core::Id parent = ui_core::Id::global("velt-theme");
  const ui_core::Id a = parent.child("3");
  const ui_core::Id b = parent.child(std::int64_t{3});
  const ui_core::Id c = parent.child("", 3);
  const ui_core::Id d = parent.child("seg", 3);
  const ui_core::Id e = parent.child("seg", 4);
  const ui_core::Id f = ui_core::Id::global("other").child("seg", 3);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_NE(a, c);
  EXPECT_NE(d, e);
  EXPECT_NE(d, f);
  EXPECT_EQ(d, ui_core::Id::global("velt-theme").child("seg", 3));
  // Both chains spell "abc", so the ids differ only if the boundary between parent and child
  // counts.
  EXPECT_NE(ui_core::Id::global("ab").child("c"), ui_core::Id::global("a").child("bc"));
}

// Texts hashed beforehand give exactly the ids of the plain texts: 1500 parents meet nearly
// every low byte of the hash state, and the texts run from empty to past 32 bytes.
TEST(Ids, PreparedTextsGiveThePlainTextIds) {
  // The explicit length 3 keeps the text that starts with a NUL byte, which a plain C string would
  // cut to nothing.
  const std::string texts[] = {"", "a", "hover", "velt-button", "velt-transition", "書き出し",
                               std::string("\0x\xff", 3), std::string(40, 'q')};
  const std::int64_t numbers[] = {0, -1, 3, 1600000011200ll, INT64_MIN};
  for (const std::string& t : texts) {
    const ui_core::IdText prepared(t);
    ui_core::Id parent = ui_core::kNoId;
    // Each parent is the child of the one before, starting from kNoId. The increment runs first,
    // so the second parent is kNoId.child(1).
    for (int i = 0; i < 1500; ++i, parent = parent.child(std::int64_t{i})) {
      ASSERT_EQ(parent.child(prepared), parent.child(t)) << t << " parent " << parent.value;
      for (const std::int64_t n : numbers) ASSERT_EQ(parent.child(prepared, n), parent.child(t, n)) << t << " " << n;
    }
  }
  // Ties the prepared path to the pinned value too, since the loop would still pass if both paths
  // changed alike.
  EXPECT_EQ(ui_core::Id::global("velt-theme").child(ui_core::IdText("seg"), 3).value, kSegThreeId);
}

TEST(Memory, EntriesAreKeyedByIdAndType) {
  ui_core::Memory m;
  const ui_core::Id id = ui_core::Id::global("dk-hover");
  m.insert<double>(id, 2.5);
  EXPECT_EQ(m.get<double>(id), 2.5);
  EXPECT_EQ(m.get<float>(id), std::nullopt);
  EXPECT_EQ(m.get<std::int64_t>(id), std::nullopt);
  m.insert<float>(id, 1.0f);
  EXPECT_EQ(m.get<double>(id), 2.5);
  EXPECT_EQ(m.get<float>(id), 1.0f);
  // Two parents, one child text: independent records.
  const ui_core::Id other = ui_core::Id::global("row-2").child("dk-hover");
  EXPECT_EQ(m.get<double>(other), std::nullopt);

  // Taking removes the double alone; the float under the same id stays.
  EXPECT_EQ(m.take<double>(id), 2.5);
  EXPECT_EQ(m.get<double>(id), std::nullopt);
  EXPECT_EQ(m.get<float>(id), 1.0f);
  m.remove<float>(id);
  EXPECT_EQ(m.get<float>(id), std::nullopt);

  // No int is stored yet, so update starts from 7. The callback returns the old value, 7, and
  // leaves 8 behind through the reference.
  const int seen = m.update<int>(id, 7, [](int& v) { return v++; });
  EXPECT_EQ(seen, 7);
  EXPECT_EQ(m.get<int>(id), 8);
}

// Outlives the Memory objects that save to it, as a settings store outlives a run. With refuse
// set, a write fails before it changes anything.
class MapStore : public ui_core::PersistStore {
 public:
  std::optional<std::string> read(std::string_view key) const override {
    const auto it = values.find(std::string(key));
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  bool write(std::string_view key, std::string_view value) override {
    if (refuse) return false;
    values[std::string(key)] = value;
    return true;
  }
  std::map<std::string, std::string> values;
  bool refuse = false;
};

TEST(Memory, PersistedValuesSurviveSaveAndLoad) {
  const ui_core::Id selection = ui_core::Id::global("velt.language.selection");
  const ui_core::Id odd = ui_core::Id::global("odd");
  MapStore store;
  {
    // This Memory is gone at the end of the block, so whatever is read later came through the
    // store.
    ui_core::Memory m;
    m.insert_persisted<std::string>(selection, "zh-Hant");
    // Entries are stored one to a line with backslash escapes, so a newline and a backslash in the
    // value must both be escaped to come back whole.
    m.insert_persisted<std::string>(odd, "two\nlines \\ and a slash");
    m.insert_persisted<double>(odd, 0.1);
    m.insert<std::string>(ui_core::Id::global("temporary"), "gone");
    ASSERT_TRUE(m.save(store).has_value());
  }
  ui_core::Memory m;
  ASSERT_TRUE(m.load(store).has_value());
  EXPECT_EQ(m.get_persisted<std::string>(selection), "zh-Hant");
  EXPECT_EQ(m.get<std::string>(selection), "zh-Hant");  // decoded once, then an ordinary entry
  EXPECT_EQ(m.get_persisted<std::string>(odd), "two\nlines \\ and a slash");
  EXPECT_EQ(m.get_persisted<double>(odd), 0.1);
  EXPECT_EQ(m.get_persisted<bool>(odd), std::nullopt);
  EXPECT_EQ(m.get<std::string>(ui_core::Id::global("temporary")), std::nullopt);

  // Saved again, entries never read in this run survive too.
  ui_core::Memory half;
  ASSERT_TRUE(half.load(store).has_value());
  EXPECT_EQ(half.get_persisted<double>(odd), 0.1);
  MapStore second;
  ASSERT_TRUE(half.save(second).has_value());
  // Compares the stored text itself, so the double that was decoded and the strings that never
  // were must both be written back exactly as before.
  EXPECT_EQ(second.values, store.values);
}

TEST(Memory, RestoredValueThatDoesNotDecodeReadsAbsent) {
  MapStore store;
  const ui_core::Id id = ui_core::Id::global("flag");
  char line[64];
  // A well-formed line: sixteen hex digits, a type name, the value. Load accepts it, and the bad
  // value shows only when it is read as a bool.
  std::snprintf(line, sizeof line, "%016llx bool maybe\n", static_cast<unsigned long long>(id.value));
  store.values[std::string(ui_core::kMemoryStoreKey)] = line;
  ui_core::Memory m;
  ASSERT_TRUE(m.load(store).has_value());
  EXPECT_EQ(m.get_persisted<bool>(id), std::nullopt);
}

TEST(Memory, DamagedStoreTextAndRefusedWritesAreErrors) {
  ui_core::Memory m;
  m.insert_persisted<std::string>(ui_core::Id::global("kept"), "value");
  // Each text breaks one rule: no id at all, no value after the type, a "g" among the hex digits,
  // an unknown escape.
  for (const char* text : {"not an entry\n", "0123456789abcdef text\n", "0123456789abcdeg text v\n",
                           "0123456789abcdef text bad\\escape\n"}) {
    MapStore bad;
    bad.values[std::string(ui_core::kMemoryStoreKey)] = text;
    const auto r = m.load(bad);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().kind, ui_core::UiError::Kind::memory_malformed);
    EXPECT_EQ(r.error().display(), "Saved interface state is damaged: line 1");
  }
  // A failed load leaves what the user set untouched.
  EXPECT_EQ(m.get_persisted<std::string>(ui_core::Id::global("kept")), "value");

  MapStore refusing;
  refusing.refuse = true;
  const auto w = m.save(refusing);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().display(), "The settings store could not be used: the write was refused");
}

}  // namespace
