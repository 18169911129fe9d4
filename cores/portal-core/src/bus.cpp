#include "portal-core/bus.hpp"

#include <dbus/dbus.h>
#include <sys/stat.h>

#include <cstdlib>

namespace portal_core {

std::optional<std::string> session_bus_address() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a != nullptr && *a != 0) return std::string(a);
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run == '/') {
    const std::string socket = std::string(run) + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + socket;
  }
  return std::nullopt;
}

void BusCloser::operator()(DBusConnection* bus) const noexcept {
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
}

std::expected<BusConnection, std::string> open_private_bus(std::string_view address) {
  std::string where(address);
  if (where.empty()) {
    auto session = session_bus_address();
    if (!session) return std::unexpected(std::string("no session bus (DBUS_SESSION_BUS_ADDRESS is not set)"));
    where = std::move(*session);
  }
  DBusError err;
  dbus_error_init(&err);
  BusConnection bus(dbus_connection_open_private(where.c_str(), &err));
  if (bus) {
    // Before registering: a bus that drops us during the handshake must not end the process.
    dbus_connection_set_exit_on_disconnect(bus.get(), FALSE);
    if (!dbus_bus_register(bus.get(), &err)) bus.reset();
  }
  if (!bus) {
    std::string text = dbus_error_is_set(&err) && err.message != nullptr ? err.message : "cannot connect to the bus";
    dbus_error_free(&err);
    return std::unexpected(std::move(text));
  }
  dbus_error_free(&err);
  return bus;
}

int enter_variants(DBusMessageIter* it, int max_depth) {
  for (int unwrapped = 0;; ++unwrapped) {
    const int type = dbus_message_iter_get_arg_type(it);
    if (type != DBUS_TYPE_VARIANT) return type;
    if (unwrapped == max_depth) return DBUS_TYPE_INVALID;
    DBusMessageIter inner;
    dbus_message_iter_recurse(it, &inner);
    *it = inner;
  }
}

std::optional<std::uint32_t> read_variant_uint32(DBusMessageIter* it) {
  if (enter_variants(it) != DBUS_TYPE_UINT32) return std::nullopt;
  dbus_uint32_t v = 0;
  dbus_message_iter_get_basic(it, &v);
  return v;
}

}  // namespace portal_core
