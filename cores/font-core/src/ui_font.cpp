#include "font-core/ui_font.hpp"

// The font file is pulled into read-only data by the assembler; the symbols are hidden, so a
// host that loads the plug-in never sees them. The build checked its length and SHA-256.
__asm__(".section .rodata\n"
        ".balign 16\n"
        ".hidden font_core_inter_begin\n"
        ".hidden font_core_inter_end\n"
        "font_core_inter_begin:\n"
        ".incbin \"" FONT_CORE_INTER_PATH "\"\n"
        "font_core_inter_end:\n"
        ".previous\n");
extern "C" const unsigned char font_core_inter_begin[];
extern "C" const unsigned char font_core_inter_end[];

namespace font_core {

std::span<const unsigned char> ui_font_bytes() {
  return {font_core_inter_begin, static_cast<std::size_t>(font_core_inter_end - font_core_inter_begin)};
}

ui_core::FontData instance_ui_font(float weight) {
  return ui_core::FontData{ui_font_bytes(), 0, {{{'w', 'g', 'h', 't'}, weight}, {{'o', 'p', 's', 'z'}, 14.0f}}};
}

}  // namespace font_core
