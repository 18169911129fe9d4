// Private connections to a D-Bus bus for the desktop portal's interfaces, and reading the
// values its answers wrap in variants. Callers use libdbus on the connection directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct DBusConnection;
struct DBusMessageIter;

namespace portal_core {

// The session bus's address: the unix: entries of the environment's, else the per-user
// socket when it is one. Never libdbus's own search, nor an autolaunch:, unixexec: or tcp:
// address: those make libdbus start programs inside our process (a plug-in's host) or leave
// the machine.
std::optional<std::string> session_bus_address();
// The unix: entries of a ';'-separated address list, in order; none when it has none.
std::optional<std::string> unix_bus_addresses(std::string_view list);

struct BusCloser {
  void operator()(DBusConnection* bus) const noexcept;  // closes, then drops our reference
};
using BusConnection = std::unique_ptr<DBusConnection, BusCloser>;

// A private, registered connection to `address` (empty: the session bus; only its unix:
// entries are used) that never exits the process when the bus goes away. Closing it never
// disturbs a shared connection another library holds. Registering waits at most 25 s for a
// silent bus, and stops early once `cancel` (when given) is set; the error is then
// kBusCancelled. Other errors are D-Bus's own text.
inline constexpr std::string_view kBusCancelled = "cancelled";
std::expected<BusConnection, std::string> open_private_bus(std::string_view address,
                                                           const std::atomic<bool>* cancel = nullptr);

// Steps `it` through up to `max_depth` nested variants to the value inside and gives that
// value's D-Bus type code (0 when more variants are nested).
int enter_variants(DBusMessageIter* it, int max_depth = 4);
// A uint32 inside any nesting of variants; none for another type.
std::optional<std::uint32_t> read_variant_uint32(DBusMessageIter* it);

}  // namespace portal_core
