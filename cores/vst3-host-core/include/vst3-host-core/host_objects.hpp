// Host-side interface objects handed to hosted plug-ins: the host application (with
// interface support queries) and the component handler that collects the plug-in's edits
// and restart requests. Each is counted through its interface; the creator owns one
// reference and releases it with host_object_release.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vst3-host-core/factory_abi.hpp"

namespace vst3_host_core {

namespace abi {
inline constexpr TUID kIHostApplicationIid = {0x58, 0xE5, 0x95, 0xCC, 0xDB, 0x2D, 0x49, 0x69,
                                              0x8B, 0x6A, 0xAF, 0x8C, 0x36, 0xA6, 0x64, 0xE5};
inline constexpr TUID kIPlugInterfaceSupportIid = {0x4F, 0xB5, 0x8B, 0x9E, 0x9E, 0xAA, 0x4E, 0x0F,
                                                   0xAB, 0x36, 0x1C, 0x1C, 0xCC, 0xB5, 0x6F, 0xEA};
struct IConnectionPointVtbl {
  tresult (*queryInterface)(void* self, const std::uint8_t* iid, void** obj);
  std::uint32_t (*addRef)(void* self);
  std::uint32_t (*release)(void* self);
  tresult (*connect)(void* self, void* other);
  tresult (*disconnect)(void* self, void* other);
  tresult (*notify)(void* self, void* message);
};
}  // namespace abi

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
