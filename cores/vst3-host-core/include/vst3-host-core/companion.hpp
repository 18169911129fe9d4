// The companion plug-in as this installation ships it. Only the bundle inside the
// installation (<program dir>/../lib/tessarynth/plugins/Tessarynth.vst3) counts as the
// companion, and its module is loaded into this process only after the size and SHA-256 of
// its loaded image match the values recorded when the program was built. Everything else a
// scan finds is third-party code and is only ever probed in a child process.
//
// The loaded image is what the dynamic loader maps: the ELF header (without the fields that
// place the section headers), the program headers and the file bytes of every PT_LOAD
// segment. Stripping (strip, dh_strip, objcopy --strip-*) removes or rewrites only sections
// outside those segments, so a stripped module keeps its identity, while any change to what
// is loaded changes it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vst3-host-core/bundles.hpp"
#include "vst3-host-core/host_error.hpp"
#include "vst3-host-core/module_registry.hpp"

namespace vst3_host_core {

inline constexpr std::string_view kCompanionProductId = "tessarynth";
inline constexpr std::string_view kCompanionBundleName = "Tessarynth";
inline constexpr std::string_view kCompanionMismatchText =
    "the module does not match the one this installation was built with";

// Size and digest of the companion module's loaded image, recorded at build time.
struct CompanionIdentity {
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
};

// The loaded image's identity of an ELF module file (64-bit, little-endian); the reason as
// text for a file that cannot be read or is no such module.
std::expected<CompanionIdentity, std::string> module_image_identity(const std::filesystem::path& file);

struct CompanionLocation {
  std::filesystem::path bundle;
  CompanionIdentity module;
};

// The installation's own companion bundle with the identity its module must have; none when
// the program's own path is unknown.
std::optional<CompanionLocation> installed_companion(const CompanionIdentity& identity);

// The canonical module file of the companion bundle once it is a regular file inside the
// bundle whose loaded image has the recorded size and digest; LibraryLoad with kCompanionMismatchText (or the
// reason it could not be read) otherwise, BundleNotFound without a module file.
//
// The digest of a file is remembered per version of the file (canonical path, device, inode,
// size, modification and change times), so creating instances does not read the module again
// and again; any other version is read afresh. A file changed in the last few seconds is
// always read, as its times may not yet tell a later change apart. Safe from any thread.
std::expected<std::filesystem::path, HostError> verified_companion_module(
    const CompanionLocation& location);

// How many times a module file has been read whole for its digest in this process.
std::uint64_t companion_module_reads();
// How many whole seconds both file times must lie in the past before a digest is remembered
// (2 unless changed; -1 remembers at once). Returns the previous value. For tests.
std::int64_t set_companion_settle_seconds(std::int64_t seconds);

// True for a class whose product id is the companion's and whose bundle is the location's
// bundle (compared canonically).
bool is_companion_class(const DiscoveredClass& cls, const CompanionLocation& location);

// The one in-process scan: the companion bundle after the module check, nothing else.
ScanReport scan_companion_in_process(const CompanionLocation& location);

// The companion's module, checked and opened for live instances.
std::expected<LiveModuleHandle, HostError> open_companion_module(const CompanionLocation& location);

}  // namespace vst3_host_core
