// The demo vocal's FLAC stream, assembled into the library from the committed file.
#include <cstdint>
#include <span>

#include "merrow-engine/api/demo_vocal.hpp"

#ifndef MERROW_DEMO_VOCAL_FLAC
#error "MERROW_DEMO_VOCAL_FLAC must name the demo vocal's FLAC file"
#endif

// The file's digest is part of this unit's compile line, so a new take rebuilds it even
// through a compiler cache that never looks at the included bytes.
[[maybe_unused]] static constexpr const char* kDemoVocalFlacSha256 = MERROW_DEMO_VOCAL_SHA256;

__asm__(
    ".pushsection .rodata.merrow_demo_vocal,\"a\",@progbits\n"
    ".balign 16\n"
    ".globl merrow_demo_vocal_flac_begin\n"
    ".hidden merrow_demo_vocal_flac_begin\n"
    "merrow_demo_vocal_flac_begin:\n"
    ".incbin \"" MERROW_DEMO_VOCAL_FLAC "\"\n"
    ".globl merrow_demo_vocal_flac_end\n"
    ".hidden merrow_demo_vocal_flac_end\n"
    "merrow_demo_vocal_flac_end:\n"
    ".popsection\n");

extern "C" const std::uint8_t merrow_demo_vocal_flac_begin[];
extern "C" const std::uint8_t merrow_demo_vocal_flac_end[];

namespace merrow_engine {

std::span<const std::uint8_t> demo_vocal_flac() noexcept {
  return {merrow_demo_vocal_flac_begin, merrow_demo_vocal_flac_end};
}

}  // namespace merrow_engine
