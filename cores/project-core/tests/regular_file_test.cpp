/*
 * Checks that read_regular_file returns the whole content of a regular file up to a size cap and
 * refuses other input with an error the caller can tell apart. Oversized files, non-regular files
 * and missing files each have to be recognisable.
 */
#include "project-core/files/regular_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "scratch-dir/scratch_dir.hpp"

namespace project_core {
namespace {

TEST(RegularFile, ReadsSmallRegularFilesAndRefusesEverythingElse) {
  scratch_dir::ScratchDir dir{"regular-file"};
  // The temporary stream is destroyed at the end of its statement, so the text is on file before
  // the path is returned.
  const auto write = [&](const char* name, const std::string& text) {
    std::ofstream(dir.path() / name, std::ios::binary) << text;
    return dir.path() / name;
  };
  // The cap is inclusive: with a cap of 8, eight bytes are read and nine are refused.
  const auto at_cap = write("at_cap", "12345678");
  const auto empty = write("empty", "");
  const auto over = write("over", "123456789");
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  auto read = read_regular_file(at_cap, 8);
  ASSERT_TRUE(read.has_value()) << read.error().display();
  EXPECT_EQ(*read, "12345678");
  read = read_regular_file(empty, 8);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, "");

  read = read_regular_file(over, 8);
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(is_file_too_large(read.error()));
  EXPECT_EQ(read.error().display(), "file too large");
  // A FIFO without a writer would block a plain open; a directory opens fine.
  for (const auto& odd : {fifo, dir.path()}) {
    read = read_regular_file(odd, 8);
    ASSERT_FALSE(read.has_value()) << odd;
    EXPECT_TRUE(is_not_regular_file(read.error())) << odd;
    EXPECT_FALSE(is_file_too_large(read.error())) << odd;
  }
  read = read_regular_file(dir.path() / "missing", 8);
  ASSERT_FALSE(read.has_value());
  // A missing file keeps the system's error code and is not reported as a non-regular one.
  EXPECT_EQ(read.error().os_error, ENOENT);
  EXPECT_FALSE(is_not_regular_file(read.error()));
}

}  // namespace
}  // namespace project_core
