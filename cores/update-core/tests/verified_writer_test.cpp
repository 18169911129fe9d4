/*
 * Drives the writer against a real file and against a device that refuses data. Each test opens a
 * descriptor, appends pieces, then calls finish, which yields either the digest or the errno. The
 * first test also reads the file back, so the bytes on disk and the digest are checked separately.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "loopback.hpp"
#include "project-core/files/unique_fd.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "verified_writer.hpp"

namespace update_core {
namespace {

TEST(VerifiedWriter, WritesAndHashesEveryPieceInOrder) {
  scratch_dir::ScratchDir dir("update-writer");
  const auto path = dir / "out";
  project_core::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_GE(fd.get(), 0);
  std::string data;
  for (int i = 0; i < 3'000'000; ++i) data += static_cast<char>(i * 31 % 253);
  {
    detail::VerifiedWriter writer(fd.get());
    // Pieces of odd sizes that straddle the blocks.
    for (std::size_t at = 0, n = 1; at < data.size(); at += n, n = n * 3 % 70'001 + 1) {
      // Sizes run 1, 4, 13, 40 and so on, at most 70,001; the last piece is cut to what remains of
      // data.
      const std::size_t take = std::min(n, data.size() - at);
      ASSERT_TRUE(writer.append({reinterpret_cast<const std::uint8_t*>(data.data()) + at, take}));
    }
    auto digest = writer.finish();
    ASSERT_TRUE(digest);
    EXPECT_EQ(project_core::to_hex(*digest), test::sha256_hex_of(data));
  }
  std::string back(data.size(), '\0');
  ASSERT_EQ(::pread(fd.get(), back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
  EXPECT_EQ(back, data);
}

TEST(VerifiedWriter, ReportsTheWriteFailure) {
  project_core::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (full.get() < 0) GTEST_SKIP() << "no /dev/full";
  detail::VerifiedWriter writer(full.get());
  const std::string piece(300'000, 'x');
  std::expected<void, int> appended;
  // A default std::expected holds success, so the loop starts. If no append reports the failure,
  // finish still must.
  for (int i = 0; i < 200 && appended; ++i) {
    appended = writer.append({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
  }
  auto digest = writer.finish();
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error(), ENOSPC);
  if (!appended) {
    EXPECT_EQ(appended.error(), ENOSPC);
  }
}

}  // namespace
}  // namespace update_core
