#include "font-core/cjk_font.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "scratch-dir/scratch_dir.hpp"
#include "tiny_font.hpp"

namespace font_core {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFonts = "share/ostrel-software/fonts";

class CjkSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    ::chmod(root_.c_str(), 0755);
    font_ = test_support::tiny_cjk_font();
  }

  // A plan over the given bases only: no environment, no assets, no system fonts.
  CjkSearchPlan plan(std::vector<fs::path> bases) const {
    CjkSearchPlan p;
    p.bases = std::move(bases);
    p.user = ::geteuid();
    return p;
  }
  std::optional<fs::path> found(const CjkSearchPlan& p) const {
    auto f = search_cjk_font(p);
    if (!f) return std::nullopt;
    EXPECT_EQ(f->bytes, font_);
    return f->path;
  }

  scratch_dir::ScratchDir dir_{"font-core-cjk"};
  fs::path root_;
  std::vector<unsigned char> font_;
};

TEST_F(CjkSearchTest, NamedFileWinsAndABadOneDoesNotStopTheSearch) {
  const fs::path base = root_ / "app/bin";
  test_support::make_dirs(base);
  test_support::write_file(base / "fonts/NotoSansCJKsc-Regular.otf", font_);
  test_support::write_file(root_ / "mine.otf", font_);
  test_support::write_file(
      root_ / "notes.txt",
      std::string_view("true story, and long enough to pass the signature test"));
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);

  CjkSearchPlan p = plan({base});
  p.named_file = root_ / "mine.otf";
  EXPECT_EQ(found(p), root_ / "mine.otf");
  // A text that starts "true" passes the signature check but is no font: the search goes on.
  p.named_file = root_ / "notes.txt";
  EXPECT_EQ(found(p), base / "fonts/NotoSansCJKsc-Regular.otf");
  // A FIFO is refused at once instead of waiting for a writer.
  p.named_file = root_ / "fifo";
  EXPECT_EQ(found(p), base / "fonts/NotoSansCJKsc-Regular.otf");
  p.named_file = root_ / "missing.otf";
  EXPECT_EQ(found(p), base / "fonts/NotoSansCJKsc-Regular.otf");
}

TEST_F(CjkSearchTest, TriesTheCompressedFileFirstThenThePlainOneBeside) {
  const fs::path base = root_ / "opt/app/lib";
  test_support::make_dirs(base);
  const fs::path folder = root_ / "opt/app" / kFonts;
  test_support::write_file(folder / "NotoSansCJKsc-Regular.otf.br", test_support::brotli(font_));
  EXPECT_EQ(found(plan({base})), folder / "NotoSansCJKsc-Regular.otf.br");  // second level
  // Decodes to something that is not a font: the plain file in the same folder is next.
  const std::string_view text = "no font here, only words of text";
  test_support::write_file(folder / "NotoSansCJKsc-Regular.otf.br",
                           test_support::brotli(std::span(
                               reinterpret_cast<const unsigned char*>(text.data()), text.size())));
  test_support::write_file(folder / "NotoSansCJKsc-Regular.otf", font_);
  EXPECT_EQ(found(plan({base})), folder / "NotoSansCJKsc-Regular.otf");
}

TEST_F(CjkSearchTest, ClimbsToTheFifthParentAndNoFurther) {
  const fs::path base = root_ / "p5/p4/p3/p2/p1/base";
  test_support::make_dirs(base);
  test_support::write_file(root_ / "p5/resources/fonts/NotoSansCJKsc-Regular.otf", font_);
  EXPECT_EQ(found(plan({base})), root_ / "p5/resources/fonts/NotoSansCJKsc-Regular.otf");

  const fs::path deeper = root_ / "p5/p4/p3/p2/p1/base/deeper";
  test_support::make_dirs(deeper);
  EXPECT_EQ(found(plan({deeper})), std::nullopt);  // p5 is its sixth parent
}

TEST_F(CjkSearchTest, SkipsFoldersAndFilesOthersCouldHavePlanted) {
  const fs::path base = root_ / "mnt/app/usr/bin";
  test_support::make_dirs(base);
  // A world-writable folder up the tree (a shared temporary folder) with a planted font.
  const fs::path shared = root_ / "mnt";
  ::chmod(shared.c_str(), 01777);
  test_support::write_file(shared / "fonts/NotoSansCJKsc-Regular.otf", font_);
  EXPECT_EQ(found(plan({base})), std::nullopt);

  ::chmod(shared.c_str(), 0755);
  EXPECT_EQ(found(plan({base})), shared / "fonts/NotoSansCJKsc-Regular.otf");

  // A group-writable font folder, and a world-writable file.
  ::chmod((shared / "fonts").c_str(), 0775);
  EXPECT_EQ(found(plan({base})), std::nullopt);
  ::chmod((shared / "fonts").c_str(), 0755);
  ::chmod((shared / "fonts/NotoSansCJKsc-Regular.otf").c_str(), 0666);
  EXPECT_EQ(found(plan({base})), std::nullopt);
  ::chmod((shared / "fonts/NotoSansCJKsc-Regular.otf").c_str(), 0644);

  // Owned by someone who is neither root nor the user (only root can arrange that here).
  if (::geteuid() == 0) {
    CjkSearchPlan p = plan({base});
    p.user = 4242;
    ASSERT_EQ(::chown((shared / "fonts").c_str(), 4343, 4343), 0);
    EXPECT_EQ(found(p), std::nullopt);
    ASSERT_EQ(::chown((shared / "fonts").c_str(), 4242, 4242), 0);
    EXPECT_EQ(found(p), shared / "fonts/NotoSansCJKsc-Regular.otf");
    ASSERT_EQ(::chown((shared / "fonts").c_str(), 0, 0), 0);
  }
  // The file the user names is taken as named.
  CjkSearchPlan named = plan({});
  test_support::write_file(root_ / "loose.otf", font_, 0666);
  named.named_file = root_ / "loose.otf";
  EXPECT_EQ(found(named), root_ / "loose.otf");
}

TEST_F(CjkSearchTest, NeedsAFontThatMapsHanAndThenTheSystemFiles) {
  const fs::path base = root_ / "x/bin";
  test_support::make_dirs(base);
  static constexpr char32_t kLatin[] = {U'A'};
  test_support::write_file(root_ / "x/fonts/NotoSansCJKsc-Regular.otf",
                           test_support::tiny_font(kLatin));
  CjkSearchPlan p = plan({base});
  EXPECT_EQ(found(p), std::nullopt);
  test_support::write_file(root_ / "sys/NotoSansCJK-Regular.ttc", font_);
  p.system_files = {root_ / "sys/missing.ttc", root_ / "sys/NotoSansCJK-Regular.ttc"};
  EXPECT_EQ(found(p), root_ / "sys/NotoSansCJK-Regular.ttc");
  // The assets folder comes before the system files.
  test_support::write_file(root_ / "assets/NotoSansCJKsc-Regular.otf", font_);
  p.assets_dir = root_ / "assets";
  EXPECT_EQ(found(p), root_ / "assets/NotoSansCJKsc-Regular.otf");
}

TEST(CjkSearchBases, ListsAModuleBesideItsExecutableOnce) {
  EXPECT_EQ(cjk_search_bases(fs::path("/usr/lib/merrow"), fs::path("/usr/lib/merrow")),
            std::vector<fs::path>{"/usr/lib/merrow"});
  EXPECT_EQ(cjk_search_bases(fs::path("/usr/lib/vst3"), fs::path("/usr/bin")),
            (std::vector<fs::path>{"/usr/lib/vst3", "/usr/bin"}));
  EXPECT_EQ(cjk_search_bases(std::nullopt, fs::path("/usr/bin")), std::vector<fs::path>{"/usr/bin"});
  EXPECT_TRUE(cjk_search_bases(std::nullopt, std::nullopt).empty());
}

TEST(CjkSearchPlan, ComesFromTheProcess) {
  const char* before = std::getenv("OSTREL_CJK_FONT_PATH");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;

  ::setenv("OSTREL_CJK_FONT_PATH", "/fonts/mine.otf", 1);
  CjkSearchPlan p = default_cjk_search_plan();
  EXPECT_EQ(p.named_file, fs::path("/fonts/mine.otf"));
  ::setenv("OSTREL_CJK_FONT_PATH", "/fonts/\xff.otf", 1);  // not Unicode: ignored
  EXPECT_EQ(default_cjk_search_plan().named_file, std::nullopt);
  ::unsetenv("OSTREL_CJK_FONT_PATH");
  p = default_cjk_search_plan();
  EXPECT_EQ(p.named_file, std::nullopt);
  EXPECT_EQ(p.user, ::geteuid());
  // This test program is both the module and the executable: one base, its folder.
  ASSERT_EQ(p.bases.size(), 1u);
  EXPECT_EQ(p.bases[0], executable_dir());
  EXPECT_EQ(module_dir(), executable_dir());
  ASSERT_EQ(p.system_files.size(), 2u);
  EXPECT_EQ(p.system_files[0], fs::path("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"));

  // A FIFO named in the variable is passed over at once, and the search goes on.
  scratch_dir::ScratchDir d{"font-core-fifo"};
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  ::setenv("OSTREL_CJK_FONT_PATH", (d / "fifo").c_str(), 1);
  const auto f = search_cjk_font(default_cjk_search_plan());
  if (f) {
    EXPECT_NE(f->path, d / "fifo");
  }

  if (saved) ::setenv("OSTREL_CJK_FONT_PATH", saved->c_str(), 1);
  else ::unsetenv("OSTREL_CJK_FONT_PATH");
}

TEST(CjkFontBytes, SearchesOnceForAllThreads) {
  std::span<const unsigned char> seen[4];
  std::thread threads[4];
  for (int i = 0; i < 4; ++i) threads[i] = std::thread([&seen, i] { seen[i] = cjk_font_bytes(); });
  for (std::thread& t : threads) t.join();
  for (const auto& s : seen) {
    EXPECT_EQ(s.data(), seen[0].data());
    EXPECT_EQ(s.size(), seen[0].size());
  }
  if (!seen[0].empty()) {
    EXPECT_TRUE(font_maps_han(seen[0]));
  }
}

}  // namespace
}  // namespace font_core
