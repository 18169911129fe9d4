#include "velt-studio-kit/knob.hpp"

namespace velt_studio_kit {}
