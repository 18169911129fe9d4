#include <gtest/gtest.h>

#include "velt-studio-kit/knob.hpp"
