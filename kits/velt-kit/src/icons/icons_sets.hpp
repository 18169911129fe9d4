// The ten icon sets: each paints the ids of its range and says whether it painted.
#pragma once

#include "velt-kit/icons/icons.hpp"

namespace velt_kit {

bool icon_set_navigation(IconId id, IconBox& b);  // 0-29
bool icon_set_layout(IconId id, IconBox& b);      // 30-49
bool icon_set_files(IconId id, IconBox& b);       // 50-73
bool icon_set_editing(IconId id, IconBox& b);     // 74-99
bool icon_set_audio(IconId id, IconBox& b);       // 100-130
bool icon_set_status(IconId id, IconBox& b);      // 131-152
bool icon_set_system(IconId id, IconBox& b);      // 153-176
bool icon_set_data(IconId id, IconBox& b);        // 177-194
bool icon_set_devices(IconId id, IconBox& b);     // 195-212
bool icon_set_people(IconId id, IconBox& b);      // 213-229

}  // namespace velt_kit
