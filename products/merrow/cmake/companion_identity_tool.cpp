// Prints the size and SHA-256 of a module's loaded image ("<size> <sha256>"), as the program
// checks its companion; companion_identity.cmake records them at build time.
#include <cstdio>

#include "vst3-host-core/companion.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: merrow-companion-identity <module>\n");
    return 2;
  }
  auto identity = vst3_host_core::module_image_identity(argv[1]);
  if (!identity) {
    std::fprintf(stderr, "merrow-companion-identity: %s: %s\n", argv[1], identity.error().c_str());
    return 1;
  }
  std::printf("%llu %s\n", static_cast<unsigned long long>(identity->size), identity->sha256.c_str());
  return 0;
}
