// The save lock: its file name, exclusion without waiting, release on drop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>

#include "merrow-engine/document/project_files_lock.hpp"
#include "project-core/files/sha256.hpp"
#include "project_files_support.hpp"

namespace merrow_engine {
namespace {

TEST(SaveLock, FileNameIsDigestOfFullPath) {
  const std::filesystem::path dest = "/music/songs/take.merrow";
  const std::string text = dest.string();
  const std::string digest = project_core::sha256_hex(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  EXPECT_EQ(save_lock_path(dest), std::filesystem::path("/music/songs/.merrow-" + digest + ".lock"));
  EXPECT_NE(save_lock_path(dest), save_lock_path("/music/songs/other.merrow"));
}

TEST(SaveLock, SecondHolderFailsAtOnceUntilReleased) {
  test_support::Scratch dir;
  const auto dest = dir / "song.merrow";
  {
    auto first = lock_save_destination(dest);
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(first->path(), save_lock_path(dest));

    // flock excludes a second open file description even in the same process.
    auto second = lock_save_destination(dest);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, ProjectErrorKind::Io);
    EXPECT_EQ(second.error().io.os_error, EWOULDBLOCK);
    EXPECT_EQ(second.error().display(), std::strerror(EWOULDBLOCK));

    // Another destination in the same directory has its own lock.
    EXPECT_TRUE(lock_save_destination(dir / "other.merrow"));
  }
  // Released on drop; the lock file stays.
  EXPECT_TRUE(std::filesystem::exists(save_lock_path(dest)));
  EXPECT_TRUE(lock_save_destination(dest));
}

TEST(SaveLock, Refusals) {
  test_support::Scratch dir;
  // A link in place of the lock file is not followed into another place.
  std::filesystem::create_symlink(dir / "elsewhere", save_lock_path(dir / "a.merrow"));
  auto linked = lock_save_destination(dir / "a.merrow");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().kind, ProjectErrorKind::Io);
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));

  auto missing_dir = lock_save_destination(dir / "no-such-dir" / "a.merrow");
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().display(), std::strerror(ENOENT));
}

}  // namespace
}  // namespace merrow_engine
