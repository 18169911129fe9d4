// The default fonts, embedded at build time from Debian's fonts-dejavu-core.
#pragma once

#include <span>

namespace ui_core::embedded_fonts {

std::span<const unsigned char> dejavu_sans();
std::span<const unsigned char> dejavu_sans_mono();

}  // namespace ui_core::embedded_fonts
