/*
 * Takes a file lock twice within one process to show that it excludes a second holder, reports
 * Busy with the caller's message, and is free again once the first holder is destroyed. A lock
 * file that can't be created gives an Io error instead.
 */
#include "tessarynth-engine/infrastructure/folder_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "scratch-dir/scratch_dir.hpp"

namespace tessarynth_engine {
namespace {

namespace fs = std::filesystem;

TEST(FolderLock, ASecondHolderGetsBusyUntilTheFirstLetsGo) {
  scratch_dir::ScratchDir scratch("tessarynth-lock");
  const fs::path file = scratch / ".x.lock";
  // The optional lets the test end the first lock's life before the scope closes.
  std::optional<FolderLock> first;
  {
    auto taken = FolderLock::take(file, std::chrono::milliseconds(0), "x busy");
    ASSERT_TRUE(taken) << taken.error().display();
    first.emplace(std::move(*taken));
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits; what remains is read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600U);

  // Zero gives up at once, 30 ms waits first; both must end in the same error.
  for (const std::chrono::milliseconds wait : {std::chrono::milliseconds(0), std::chrono::milliseconds(30)}) {
    const auto second = FolderLock::take(file, wait, "x busy");
    ASSERT_FALSE(second) << wait.count();
    EXPECT_EQ(second.error().kind, StoreErrorKind::Busy);
    EXPECT_EQ(second.error().action, "lock");
    EXPECT_EQ(second.error().display(), "could not lock `" + file.string() + "`: x busy");
    EXPECT_EQ(bank_error_message(second.error()), "x busy");
  }
  first.reset();
  EXPECT_TRUE(FolderLock::take(file, std::chrono::milliseconds(0), "x busy"));
}

TEST(FolderLock, ALockFileThatCannotBeMadeIsAnIoError) {
  scratch_dir::ScratchDir scratch("tessarynth-lock");
  // The parent directory does not exist, so opening the file fails before any locking.
  const fs::path file = scratch / "missing" / ".x.lock";
  const auto taken = FolderLock::take(file, std::chrono::milliseconds(0), "x busy");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, StoreErrorKind::Io);
  EXPECT_EQ(taken.error().display(), "could not open `" + file.string() + "`: No such file or directory");
}

}  // namespace
}  // namespace tessarynth_engine
