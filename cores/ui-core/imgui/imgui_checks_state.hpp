/*
 * Read access to the failure count and text `record_failure` keeps.
 */
#pragma once
#include <cstdint>
#include <string>

namespace ui_core::imgui_checks {
std::uint64_t failure_count() noexcept;
std::string last_failure();
}  // namespace ui_core::imgui_checks
