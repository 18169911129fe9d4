// A stand-in for the XDG desktop portal's Settings interface on a private bus: it answers
// Read for org.freedesktop.appearance color-scheme with the value it holds and emits
// SettingChanged when told, from a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "test-bus/test_bus.hpp"

namespace ui_sdl_shell::test_support {

class FakePortal {
 public:
  // Owns org.freedesktop.portal.Desktop before returning; reports a test failure when it cannot.
  FakePortal(const std::string& bus_address, std::uint32_t color_scheme);
  ~FakePortal();
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  // Holds the value and signals it (also when unchanged, as portals do).
  void change(const char* name_space, const char* key, std::uint32_t value);

 private:
  void handle(test_bus::BusPeer& portal, DBusMessage* message);

  std::atomic<std::uint32_t> value_;
  test_bus::BusPeer portal_;  // last: stops serving before the value goes
};

}  // namespace ui_sdl_shell::test_support
