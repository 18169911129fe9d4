#include <gtest/gtest.h>

#include "velt-studio-kit/waveform_preview.hpp"
