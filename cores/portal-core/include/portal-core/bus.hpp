// Private connections to a D-Bus bus for the desktop portal's interfaces, and reading the
// values its answers wrap in variants. Callers use libdbus on the connection directly.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct DBusConnection;
struct DBusMessageIter;

namespace portal_core {

// The session bus's address: the environment's, else the per-user socket. Never libdbus's
// own search, which may start a bus daemon through X11 autolaunch.
std::optional<std::string> session_bus_address();

struct BusCloser {
  void operator()(DBusConnection* bus) const noexcept;  // closes, then drops our reference
};
using BusConnection = std::unique_ptr<DBusConnection, BusCloser>;

// A private, registered connection to `address` (empty: the session bus) that never exits
// the process when the bus goes away. Closing it never disturbs a shared connection another
// library holds. The error is D-Bus's own text.
std::expected<BusConnection, std::string> open_private_bus(std::string_view address);

// Steps `it` through up to `max_depth` nested variants to the value inside and gives that
// value's D-Bus type code (0 when more variants are nested).
int enter_variants(DBusMessageIter* it, int max_depth = 4);
// A uint32 inside any nesting of variants; none for another type.
std::optional<std::uint32_t> read_variant_uint32(DBusMessageIter* it);

}  // namespace portal_core
