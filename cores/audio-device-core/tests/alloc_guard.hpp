// The shared allocation guard under this component's test namespace.
#pragma once

#include "alloc-guard/alloc_guard.hpp"

namespace audio_device_core::test_support {
using alloc_guard::audio_section_violations;
using alloc_guard::AudioSection;
using alloc_guard::RealtimeExempt;
using alloc_guard::wraps_malloc;
}  // namespace audio_device_core::test_support
