// Host-side interface objects handed to hosted plug-ins: the host application (with
// interface support queries) and the component handler that collects the plug-in's edits
// and restart requests. Each is counted through its interface; the creator owns one
// reference and releases it with host_object_release.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vst3-abi/vst3_abi.hpp"

namespace vst3_host_core {

inline constexpr std::size_t kPendingEditLimit = 4096;

struct PendingEdit {
  double value;
  std::uint32_t id;
};

// IHostApplication pointer reporting `name`.
void* host_application_new(const std::string& name);
// IComponentHandler pointer.
void* host_component_handler_new();
std::vector<PendingEdit> component_handler_take_edits(void* handler);
// Moves up to `max` of the oldest edits into `into` (within its spare capacity, so it never
// allocates) when the edit list is free at that moment; a list held elsewhere moves nothing.
void component_handler_try_take_edits(void* handler, std::vector<PendingEdit>& into,
                                      std::size_t max) noexcept;
std::size_t component_handler_edit_count(void* handler);
// Drops every edit recorded after the first `keep`.
void component_handler_truncate_edits(void* handler, std::size_t keep);
std::uint32_t component_handler_restart_flags(void* handler);
std::uint32_t component_handler_io_generation(void* handler);
std::uint32_t component_handler_midi_generation(void* handler);
void component_handler_bump_io_generation(void* handler);
void component_handler_bump_midi_generation(void* handler);
void component_handler_clear_flags(void* handler, std::uint32_t flags);
void component_handler_set_flags(void* handler, std::uint32_t flags);
// Clears `flags` and reports whether any of them was set, in one atomic step.
bool component_handler_take_flags(void* handler, std::uint32_t flags);
void host_object_release(void* object);

}  // namespace vst3_host_core
