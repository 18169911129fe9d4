#include "velt-studio-kit/enabled_buttons.hpp"

namespace velt_studio_kit {}
