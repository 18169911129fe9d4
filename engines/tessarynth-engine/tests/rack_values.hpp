// Reading a rack's control values by key in the tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>

#include "tessarynth-engine/domain/module_catalog.hpp"
#include "tessarynth-engine/domain/rack_state.hpp"

namespace tessarynth_engine::test {

// The stored value of `key`; a key the module does not declare fails the test (and reads NaN).
inline float value_of(const RackState& rack, ModuleKind kind, std::string_view key) {
  const auto value = module_parameter_by_key(module_values(rack, kind), module_descriptor(kind), key);
  EXPECT_TRUE(value.has_value()) << module_id(kind) << " declares no control " << key;
  return value.value_or(NAN);
}

}  // namespace tessarynth_engine::test
