// A stand-in for the program in the end-to-end AppImage test. Without arguments it prints
// its version, read from bytes the test patches; with "--install <staged> <size> <sha256>"
// it replaces the AppImage it runs from with the staged file, as the install job does.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "update-core/appimage_install.hpp"

namespace {
// Read through volatile so the text stays in the file where the test can patch it.
volatile const char kVersion[] = "UPDATE-PROBE-VERSION=0.1.0;";
}  // namespace

int main(int argc, char** argv) {
  std::string version;
  for (std::size_t i = sizeof "UPDATE-PROBE-VERSION=" - 1; kVersion[i] != ';'; ++i) version += kVersion[i];
  if (argc == 1) {
    std::printf("%s\n", version.c_str());
    return 0;
  }
  if (argc != 5 || std::string(argv[1]) != "--install") return 2;
  update_core::Download release;
  release.version = "0.2.0";
  release.size = std::strtoull(argv[3], nullptr, 10);
  release.sha256 = argv[4];
  auto r = update_core::install_staged_update(update_core::locate_running_appimage(), argv[2], release);
  std::printf("%s\n", r ? "installed" : r.error().text.c_str());
  return r ? 0 : 1;
}
