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
std::uint32_t component_handler_restart_flags(void* handler);
std::uint32_t component_handler_io_generation(void* handler);
void component_handler_clear_flags(void* handler, std::uint32_t flags);
void host_object_release(void* object);

}  // namespace vst3_host_core
