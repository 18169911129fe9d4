#include <gtest/gtest.h>

#include "velt-studio-kit/enabled_buttons.hpp"
