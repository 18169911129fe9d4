#include "text/embedded_fonts.hpp"

// The font files are pulled into read-only data by the assembler; the symbols are hidden,
// so a host that loads the plug-in never sees them.
#define UI_CORE_EMBED(name, path)                                   \
  __asm__(".section .rodata\n"                                      \
          ".balign 16\n"                                            \
          ".hidden " #name "_begin\n"                               \
          ".hidden " #name "_end\n"                                 \
          #name "_begin:\n"                                         \
          ".incbin \"" path "\"\n"                                  \
          #name "_end:\n"                                           \
          ".previous\n");                                           \
  extern "C" const unsigned char name##_begin[];                    \
  extern "C" const unsigned char name##_end[];

UI_CORE_EMBED(ui_core_dejavu_sans, UI_CORE_DEJAVU_SANS)
UI_CORE_EMBED(ui_core_dejavu_sans_mono, UI_CORE_DEJAVU_SANS_MONO)

namespace ui_core::embedded_fonts {

std::span<const unsigned char> dejavu_sans() {
  return {ui_core_dejavu_sans_begin, static_cast<std::size_t>(ui_core_dejavu_sans_end - ui_core_dejavu_sans_begin)};
}

std::span<const unsigned char> dejavu_sans_mono() {
  return {ui_core_dejavu_sans_mono_begin,
          static_cast<std::size_t>(ui_core_dejavu_sans_mono_end - ui_core_dejavu_sans_mono_begin)};
}

}  // namespace ui_core::embedded_fonts

#undef UI_CORE_EMBED
