/*
 * Checks the folder's place, mode, uniqueness and removal, then how the root is chosen from the
 * environment. The cases use the real process environment, which ScopedEnv changes for a block and
 * puts back at its end. Expected parents go through fs::canonical because path() is canonical
 * while scratch_root() need not be.
 */
#include "scratch-dir/scratch_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace scratch_dir {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope, restoring the old value after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // An empty optional means the variable was unset before, which is kept apart from set but
    // empty.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the literals passed here do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ScratchDirTest, IsAPrivateFolderUnderTheCacheFolderRemovedWithItsContents) {
  fs::path kept;
  {
    const ScratchDir dir("scratch-dir-test");
    kept = dir.path();
    EXPECT_EQ(dir.path().parent_path(), fs::canonical(scratch_root()));
    EXPECT_EQ(dir.path().filename().string().rfind("scratch-dir-test-", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Contents the test made read-only go too.
    fs::create_directories(dir / "locked" / "deeper");
    std::ofstream(dir / "locked" / "deeper" / "file") << "x";
    // Without the write bit on locked, an ordinary user cannot unlink deeper from it, so removal
    // depends on the destructor giving the bit back.
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const ScratchDir other("scratch-dir-test");
    EXPECT_NE(other.path(), dir.path());
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(ScratchDirTest, RootFollowsTheCacheVariables) {
  // Made before the variables change and destroyed after they are restored, so it holds both trial
  // roots and removes them.
  const ScratchDir base("scratch-dir-test");
  const std::string xdg = (base / "xdg").string();
  const std::string home = (base / "home").string();
  {
    const ScopedEnv cache("XDG_CACHE_HOME", xdg.c_str());
    EXPECT_EQ(scratch_root(), fs::path(xdg));
    EXPECT_TRUE(fs::is_directory(xdg));  // made when missing
    const ScratchDir dir("inside");
    EXPECT_EQ(dir.path().parent_path(), fs::canonical(xdg));
  }
  {
    // A relative XDG_CACHE_HOME is not valid and falls back to HOME.
    const ScopedEnv cache("XDG_CACHE_HOME", "relative/cache");
    const ScopedEnv home_env("HOME", home.c_str());
    EXPECT_EQ(scratch_root(), fs::path(home) / ".cache");
  }
  {
    const ScopedEnv cache("XDG_CACHE_HOME", nullptr);
    const ScopedEnv home_env("HOME", home.c_str());
    EXPECT_EQ(scratch_root(), fs::path(home) / ".cache");
  }
}

}  // namespace
}  // namespace scratch_dir
