// Companion module check: verifying a 23 MB module (the size of the built companion) whose
// digest is remembered, next to reading and hashing it whole as every instance creation
// did before. One thread; CPU time of this thread. Prints the ratio.
#include <elf.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "bench_clock.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "vst3-host-core/companion.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kModuleBytes = 23 * 1024 * 1024;
constexpr int kChecks = 40;

// A bundle whose module file is `bytes`; its modification time an hour back (or now).
fs::path make_bundle(const fs::path& root, const std::vector<std::uint8_t>& bytes, bool settled) {
  const fs::path bundle = root / "Tessarynth.vst3";
  const fs::path module = bundle / "Contents/x86_64-linux/Tessarynth.so";
  fs::create_directories(module.parent_path());
  std::ofstream(module, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (settled) fs::last_write_time(module, fs::file_time_type::clock::now() - std::chrono::hours(1));
  return bundle;
}

// The bytes made an ELF module whose one loaded segment is the whole file, so all of it is
// hashed as the built module's image is.
void as_elf_module(std::vector<std::uint8_t>& bytes) {
  Elf64_Ehdr ehdr{};
  std::memcpy(ehdr.e_ident, ELFMAG, SELFMAG);
  ehdr.e_ident[EI_CLASS] = ELFCLASS64;
  ehdr.e_ident[EI_DATA] = ELFDATA2LSB;
  ehdr.e_ident[EI_VERSION] = EV_CURRENT;
  ehdr.e_type = ET_DYN;
  ehdr.e_machine = EM_X86_64;
  ehdr.e_version = EV_CURRENT;
  ehdr.e_phoff = sizeof ehdr;
  ehdr.e_ehsize = sizeof ehdr;
  ehdr.e_phentsize = sizeof(Elf64_Phdr);
  ehdr.e_phnum = 1;
  Elf64_Phdr ph{};
  ph.p_type = PT_LOAD;
  ph.p_flags = PF_R | PF_X;
  ph.p_filesz = ph.p_memsz = bytes.size();
  ph.p_align = 4096;
  std::memcpy(bytes.data(), &ehdr, sizeof ehdr);
  std::memcpy(bytes.data() + sizeof ehdr, &ph, sizeof ph);
}

double seconds_per_check(const vst3_host_core::CompanionLocation& location) {
  const double start = bench::thread_cpu_seconds();
  for (int i = 0; i < kChecks; ++i) {
    if (!vst3_host_core::verified_companion_module(location)) {
      std::printf("check failed\n");
      return 0.0;
    }
  }
  return (bench::thread_cpu_seconds() - start) / kChecks;
}

}  // namespace

int main() {
  std::vector<std::uint8_t> bytes(kModuleBytes);
  std::mt19937 random(7);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  as_elf_module(bytes);

  scratch_dir::ScratchDir fresh_dir{"companion-bench-fresh"};
  scratch_dir::ScratchDir settled_dir{"companion-bench-settled"};
  const fs::path settled_bundle = make_bundle(settled_dir.path(), bytes, true);
  const auto measured =
      vst3_host_core::module_image_identity(settled_bundle / "Contents/x86_64-linux/Tessarynth.so");
  if (!measured) {
    std::printf("module: %s\n", measured.error().c_str());
    return 1;
  }
  const vst3_host_core::CompanionIdentity identity = *measured;
  const vst3_host_core::CompanionLocation settled{settled_bundle, identity};
  // Modified just now: read whole on every check, as before the digest was remembered.
  const vst3_host_core::CompanionLocation fresh{make_bundle(fresh_dir.path(), bytes, false),
                                                identity};

  std::printf("threads: 1 (the calling thread)\n");
  const std::uint64_t reads_before = vst3_host_core::companion_module_reads();
  const double whole = seconds_per_check(fresh);
  // The settled module's change time is as fresh as the other's (it was written just now):
  // its digest is remembered at once, as it would be once both times lay in the past.
  const std::int64_t window = vst3_host_core::set_companion_settle_seconds(-1);
  const double remembered = seconds_per_check(settled);
  vst3_host_core::set_companion_settle_seconds(window);
  std::printf(
      "module reads: %llu for %d + %d checks\n",
      static_cast<unsigned long long>(vst3_host_core::companion_module_reads() - reads_before),
      kChecks, kChecks);
  std::printf("check reading the 23 MB module: %.3f ms\n", whole * 1e3);
  std::printf("check with the digest remembered: %.4f ms\n", remembered * 1e3);
  std::printf("ratio remembered / read: %.5f\n", whole > 0.0 ? remembered / whole : 0.0);
  return 0;
}
