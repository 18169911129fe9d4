#include "velt-studio-kit/waveform_preview.hpp"

namespace velt_studio_kit {}
