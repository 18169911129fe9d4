// Private scratch folders for tests and benchmarks. Each is a fresh folder made by mkdtemp
// (mode 0700) in the user's cache folder ($XDG_CACHE_HOME, else $HOME/.cache), never at a
// predictable path of the shared temporary directory, and is removed with everything in it
// when the ScratchDir goes (by the process that made it, not by a forked child).
#pragma once

#include <filesystem>
#include <string_view>

namespace scratch_dir {

// Where scratch folders are made: $XDG_CACHE_HOME when it is an absolute path, else
// $HOME/.cache (the password database's home when HOME is unset). Created when missing.
// Throws std::runtime_error when there is none.
std::filesystem::path scratch_root();

class ScratchDir {
 public:
  // A folder named `<prefix>-XXXXXX`. Throws std::runtime_error when it cannot be made.
  explicit ScratchDir(std::string_view prefix = "merrow-scratch");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Canonical, so that it compares equal to paths the code under test resolves.
  const std::filesystem::path& path() const noexcept { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
  int owner_pid_ = 0;
};

}  // namespace scratch_dir
