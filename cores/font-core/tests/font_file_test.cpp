/*
 * Checks the font file reader against small generated fonts and deliberately bad files written to
 * a scratch folder. Each bad input is made to fail at one particular stage, so the error kind
 * shows which check caught it. Size limits are tried both at the boundary and just past it, for
 * the file as stored and for its decoded form.
 */
#include "font-core/font_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "scratch-dir/scratch_dir.hpp"
#include "tiny_font.hpp"

namespace font_core {
namespace {

std::vector<unsigned char> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(IsSfnt, NeedsTwelveBytesAndASignature) {
  // The literals with zero bytes in front need an explicit length of 4, since a string built from
  // the bare pointer would end at the first zero.
  const std::pair<std::string, bool> cases[] = {
      {std::string("OTTO") + std::string(7, 'x'), false},  // 11 bytes
      {std::string("OTTO") + std::string(8, 'x'), true},   // 12 bytes
      {std::string("\x00\x01\x00\x00", 4) + std::string(8, '\0'), true},
      {std::string("true") + std::string(8, ' '), true},  // even a text that starts so
      {std::string("ttcf") + std::string(8, '\0'), true},
      {std::string("wOF2") + std::string(8, '\0'), false},
      {std::string("otto") + std::string(8, '\0'), false},
      {"", false},
  };
  for (const auto& [data, want] : cases) EXPECT_EQ(is_sfnt(bytes_of(data)), want) << data.size() << " bytes";
}

// GoogleTest builds a new fixture for each test, so file names in one test cannot collide with
// those in another.
class FontFileTest : public ::testing::Test {
 protected:
  scratch_dir::ScratchDir dir{"font-core-file"};
};

TEST_F(FontFileTest, ReadsPlainAndBrotliFonts) {
  const std::vector<unsigned char> font = test_support::tiny_cjk_font();
  test_support::write_file(dir / "plain.otf", font);
  test_support::write_file(dir / "packed.otf.br", test_support::brotli(font));
  // Comparing the expected value with a vector is true only if the read succeeded and the bytes
  // match, so no separate has_value() check is needed.
  EXPECT_EQ(read_font_file(dir / "plain.otf"), font);
  EXPECT_EQ(read_font_file(dir / "packed.otf.br"), font);
  EXPECT_TRUE(font_maps_han(font));
}

TEST_F(FontFileTest, RefusesWhatIsNotAFontOrNotAFile) {
  struct Case {
    const char* name;
    std::filesystem::path path;
    FontError::Kind want;
  };
  const std::vector<unsigned char> font = test_support::tiny_cjk_font();
  test_support::write_file(dir / "text.otf.br",
                           test_support::brotli(bytes_of("This is not a font, only some text.")));
  std::vector<unsigned char> corrupt = test_support::brotli(font);
  // Half a stream leaves the decoder asking for more input, which must count as corrupt and not as
  // a short font.
  corrupt.resize(corrupt.size() / 2);
  test_support::write_file(dir / "cut.otf.br", corrupt);
  test_support::write_file(dir / "junk.otf.br", bytes_of("\xff\xff\xff\xff not brotli at all"));
  std::vector<unsigned char> trailing = test_support::brotli(font);
  // The stream itself is complete here; the one byte left over is what makes the read fail.
  trailing.push_back(0x42);
  test_support::write_file(dir / "trailing.otf.br", trailing);
  test_support::write_file(dir / "upper.otf.BR",
                           test_support::brotli(font));  // only ".br" is decoded
  // A blocking open of a FIFO for reading waits for a writer, so a regression here would show as a
  // hanging test.
  ASSERT_EQ(::mkfifo((dir / "fifo.otf").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.otf");

  const Case cases[] = {
      {"decodes to text", dir / "text.otf.br", FontError::Kind::not_sfnt},
      {"truncated Brotli", dir / "cut.otf.br", FontError::Kind::corrupt_brotli},
      {"not Brotli", dir / "junk.otf.br", FontError::Kind::corrupt_brotli},
      {"bytes after the Brotli stream", dir / "trailing.otf.br", FontError::Kind::corrupt_brotli},
      {"upper-case extension read as is", dir / "upper.otf.BR", FontError::Kind::not_sfnt},
      {"FIFO refused without waiting", dir / "fifo.otf", FontError::Kind::not_regular},
      {"folder", dir / "folder.otf", FontError::Kind::not_regular},
      {"missing", dir / "missing.otf", FontError::Kind::unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_font_file(c.path);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, c.want);
    // The path must be in the error whichever stage refused the file, the decoder included.
    EXPECT_EQ(read.error().path, c.path.string());
  }
}

TEST_F(FontFileTest, CapsWhatIsReadAndWhatIsDecoded) {
  // Over the decoding cap: a small file that expands past it.
  std::vector<unsigned char> big = test_support::tiny_cjk_font();
  // The zero padding compresses to very little, so the packed file stays under the 1 MiB file
  // limit and only the decoding limit can refuse it.
  big.resize(300000, 0);
  test_support::write_file(dir / "bomb.otf.br", test_support::brotli(big));
  // The first value limits the file on disk, the second the decoded bytes: 300000 decoded bytes do
  // not fit in 200000.
  const ReadLimits small{1 << 20, 200000};
  const auto bomb = read_font_file(dir / "bomb.otf.br", small);
  ASSERT_FALSE(bomb.has_value());
  EXPECT_EQ(bomb.error().kind, FontError::Kind::too_large);
  // At a limit of 300000 the decoder may be given room for 300001 bytes; it finishes with 300000,
  // which is still accepted.
  EXPECT_TRUE(read_font_file(dir / "bomb.otf.br", ReadLimits{1 << 20, 300000}).has_value());  // exactly at it

  test_support::write_file(dir / "big.otf", big);
  // The name does not end in ".br", so the second limit plays no part and the 300000 bytes are
  // measured against the first alone.
  EXPECT_EQ(read_font_file(dir / "big.otf", ReadLimits{299999, 1 << 20}).error().kind, FontError::Kind::too_large);
  EXPECT_TRUE(read_font_file(dir / "big.otf", ReadLimits{300000, 1 << 20}).has_value());

  // The default limit, 64 MiB, on a sparse file: refused before anything is read.
  {
    // The inner scope closes the stream, so the four signature bytes are in the file before
    // truncate extends it with zeros.
    std::ofstream f(dir / "huge.otf", std::ios::binary);
    f << "OTTO";
  }
  ASSERT_EQ(::truncate((dir / "huge.otf").c_str(), (off_t{64} << 20) + 1), 0);
  EXPECT_EQ(read_font_file(dir / "huge.otf").error().kind, FontError::Kind::too_large);
  ASSERT_EQ(::truncate((dir / "huge.otf").c_str(), off_t{64} << 20), 0);
  // At exactly 67108864 bytes the file is read in full and accepted, although only "OTTO" and
  // zeros are in it: reading checks the signature, not the tables.
  EXPECT_TRUE(read_font_file(dir / "huge.otf").has_value());
}

// The first font opens but lacks the character, while the text passes the signature check and
// fails only when FreeType opens it. Both must give false.
TEST(FontMapsHan, NeedsAFontWithU4E2D) {
  static constexpr char32_t kLatin[] = {U'A', U'B'};
  EXPECT_FALSE(font_maps_han(test_support::tiny_font(kLatin)));
  EXPECT_FALSE(font_maps_han(bytes_of("true, but not a font at all")));
  EXPECT_TRUE(font_maps_han(test_support::tiny_cjk_font()));
}

TEST(FontError, SaysWhatIsWrongWithWhichFile) {
  EXPECT_EQ((FontError{FontError::Kind::not_regular, "/x/f.otf"}.display()), "font file /x/f.otf is not a regular file");
  EXPECT_EQ((FontError{FontError::Kind::too_large, "f"}.display()), "font file f is larger than 64 MiB");
}

}  // namespace
}  // namespace font_core
