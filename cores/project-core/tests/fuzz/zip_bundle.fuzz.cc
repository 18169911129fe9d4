// libFuzzer target: the ZIP reader from memory, then bundle opening from a file, on the
// same bytes. Limits are lowered so a hostile input cannot ask for much memory.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <system_error>

#include "project-core/bundle/project_bundle.hpp"
#include "project-core/bundle/zip_archive.hpp"
#include "scratch-dir/scratch_dir.hpp"

namespace {

// Caps a single read at 1 MiB; the bundle limits in open_bundle are built from the same number.
constexpr std::uint64_t kReadLimit = 1 << 20;

void walk_archive(std::span<const std::uint8_t> data) {
  project_core::MemoryZipSource source(data);
  auto reader = project_core::ZipReader::open(source);
  if (!reader) {
    (void)reader.error().display();
    return;
  }
  // Bounds the walk at 4096 entries. It ends sooner when next_entry fails or has no further entry
  // to give.
  for (int i = 0; i < 4096; ++i) {
    auto e = reader->next_entry();
    if (!e || !*e) break;
    const project_core::ZipEntry& entry = **e;
    auto offset = reader->open_entry(entry);
    if (!offset) {
      (void)offset.error().display();
      // An entry that cannot be opened does not end the walk; the ones after it are still tried.
      continue;
    }
    // The limit sits one byte above the claimed size: an entry claiming 10 bytes is read with
    // limit 11, and getting 12 back would trap.
    const std::uint64_t limit = std::min(entry.size, kReadLimit) + 1;
    if (auto bytes = reader->read_entry(entry, *offset, limit); bytes && bytes->size() > limit) {
      __builtin_trap();  // the limit must hold whatever the archive claims
    }
  }
}

struct Scratch {
  scratch_dir::ScratchDir dir{"project-core-zip-fuzz"};
  std::filesystem::path file = dir / "input.merrow";
};

void open_bundle(std::span<const std::uint8_t> data) {
  static Scratch scratch;
  {
    // The inner block ends the stream's life, which flushes and closes it before the bundle is
    // opened by path. Truncating drops the previous run's bytes, as the scratch file is reused.
    std::ofstream out(scratch.file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  project_core::BundleProfile profile = project_core::project_bundle_profile();
  profile.max_manifest_bytes = kReadLimit;
  profile.max_document_bytes = kReadLimit;
  profile.max_entry_bytes = kReadLimit;
  profile.max_total_bytes = 4 * kReadLimit;
  auto opened = project_core::open_project_bundle(profile, scratch.file);
  if (!opened) {
    (void)opened.error().display();
    return;
  }
  for (const project_core::AssetManifest& a : opened->manifest.assets) {
    auto bytes = read_declared_asset(*opened, a.entry);
    // A failed read is an accepted outcome, but a successful one must match the size the manifest
    // declares.
    if (bytes && bytes->size() != a.size_bytes) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  walk_archive(bytes);
  open_bundle(bytes);
  return 0;
}
