/*
 * Picks a cache folder from the environment or the password database, and makes and deletes
 * uniquely named folders in it. Each constructor call asks scratch_root() afresh, so a changed
 * environment moves only the folders made after it. The destructor works from the path and process
 * id recorded at construction.
 */
#include "scratch-dir/scratch_dir.hpp"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace scratch_dir {

namespace fs = std::filesystem;

fs::path scratch_root() {
  fs::path root;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') {
    root = cache;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    root = fs::path(home) / ".cache";
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    root = fs::path(pw->pw_dir) / ".cache";
  } else {
    throw std::runtime_error("no cache folder for scratch files (XDG_CACHE_HOME and HOME unset)");
  }
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) throw std::runtime_error("cannot make " + root.string() + ": " + ec.message());
  return root;
}

ScratchDir::ScratchDir(std::string_view prefix) {
  std::string pattern = (scratch_root() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so pattern holds the final name from here on.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  path_ = fs::canonical(pattern);
  owner_pid_ = ::getpid();
}

ScratchDir::~ScratchDir() {
  if (::getpid() != owner_pid_) return;
  std::error_code ec;
  // Tests take write bits away; give them back so that everything can be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // permissions() follows links, so without this test a link's target outside the folder would
    // be changed.
    if (!it->is_symlink(ec)) {
      // Done before increment() steps into a folder, which needs its read and search bits.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

}  // namespace scratch_dir
