#include <gtest/gtest.h>

#include "kit_pictures.hpp"
