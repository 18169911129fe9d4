/*
 * Opens private bus connections that a silent bus cannot block for long, and unwraps values nested
 * in variants. open_private_bus filters the address down to unix: entries, connects, turns off
 * exit on disconnect and only then lets register_on_bus say Hello, which a bus expects before any
 * other message. From the moment of connecting, a BusConnection owns the result, so a failed
 * registration closes it on return. No state is kept between calls.
 */
#include "portal-core/bus.hpp"

#include <dbus/dbus.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

namespace portal_core {
namespace {

// Counted from the sending of Hello; the time spent connecting is not part of it.
constexpr auto kRegisterTimeout = std::chrono::seconds(25);
// The longest single wait on the socket, and so about the longest time a set `cancel` goes unseen
// while registering.
constexpr int kPollMs = 50;

// Escaping keeps a ';' or ',' in a path from being read as the end of an entry or key. libdbus
// allocates the text, so it is copied and given back with dbus_free; a null answer becomes an
// empty string, which the caller takes for no address.
std::string escaped(const std::string& value) {
  char* e = dbus_address_escape_value(value.c_str());
  if (e == nullptr) return {};
  std::string out = e;
  dbus_free(e);
  return out;
}

// Hello, answered while `cancel` is watched: dbus_bus_register would wait inside libdbus
// for as long as a frozen bus stays silent.
std::expected<void, std::string> register_on_bus(DBusConnection* bus, const std::atomic<bool>* cancel) {
  DBusMessage* hello = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
  if (hello == nullptr) return std::unexpected(std::string("out of memory"));
  dbus_uint32_t serial = 0;
  const bool sent = dbus_connection_send(bus, hello, &serial) != 0;
  // The connection holds its own reference to a queued message, so ours is dropped whether or not
  // the send worked.
  dbus_message_unref(hello);
  if (!sent) return std::unexpected(std::string("out of memory"));
  const auto deadline = std::chrono::steady_clock::now() + kRegisterTimeout;
  for (;;) {
    // The queue is emptied before `cancel` and the deadline are looked at, so an answer that has
    // already arrived wins over both.
    while (DBusMessage* m = dbus_connection_pop_message(bus)) {
      std::expected<void, std::string> out;
      bool done = true;
      if (dbus_message_is_signal(m, DBUS_INTERFACE_LOCAL, "Disconnected")) {
        out = std::unexpected(std::string("the bus closed the connection"));
      } else if (dbus_message_get_reply_serial(m) != serial) {
        done = false;  // nothing else is ours before the name
      } else if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_ERROR) {
        DBusError err;
        dbus_error_init(&err);
        dbus_set_error_from_message(&err, m);
        out = std::unexpected(std::string(err.message != nullptr ? err.message : "the bus refused the connection"));
        dbus_error_free(&err);
      } else {
        // `name` points into the message, so it is used before the unref below. Storing it on the
        // connection is what dbus_bus_register would have done; without it
        // dbus_bus_get_unique_name has nothing to give.
        const char* name = nullptr;
        if (!dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) ||
            !dbus_bus_set_unique_name(bus, name))
          out = std::unexpected(std::string("the bus sent an answer that could not be read"));
      }
      dbus_message_unref(m);
      if (done) return out;
    }
    if (cancel != nullptr && cancel->load(std::memory_order_acquire)) return std::unexpected(std::string(kBusCancelled));
    if (std::chrono::steady_clock::now() > deadline) return std::unexpected(std::string("the bus did not answer"));
    // This also writes out the queued Hello, so it has to run before an answer can come.
    if (!dbus_connection_read_write(bus, kPollMs)) return std::unexpected(std::string("the bus closed the connection"));
  }
}

}  // namespace

// For example "tcp:a;unix:b;unix:c" gives "unix:b;unix:c". Empty entries lack the prefix and drop
// out; the last entry has no ';', and substr up to npos then takes all that is left.
std::optional<std::string> unix_bus_addresses(std::string_view list) {
  std::string out;
  for (;;) {
    const std::size_t end = list.find(';');
    const std::string_view entry = list.substr(0, end);
    if (entry.starts_with("unix:")) {
      if (!out.empty()) out += ';';
      out += entry;
    }
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> session_bus_address() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a != nullptr)
    if (auto unix_only = unix_bus_addresses(a)) return unix_only;
  // Reached also when the variable above is set but holds no unix: entry.
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run == '/') {
    const std::string socket = std::string(run) + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      std::string path = escaped(socket);
      if (!path.empty()) return "unix:path=" + path;
    }
  }
  return std::nullopt;
}

// A private connection must be closed by its owner before the last reference goes, hence this
// order.
void BusCloser::operator()(DBusConnection* bus) const noexcept {
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
}

std::expected<BusConnection, std::string> open_private_bus(std::string_view address, const std::atomic<bool>* cancel) {
  std::optional<std::string> where = address.empty() ? session_bus_address() : unix_bus_addresses(address);
  if (!where)
    return std::unexpected(std::string(address.empty() ? "no session bus (no unix: address and no per-user socket)"
                                                       : "only unix: bus addresses are used"));
  DBusError err;
  dbus_error_init(&err);
  BusConnection bus(dbus_connection_open_private(where->c_str(), &err));
  if (!bus) {
    // The text is copied out before dbus_error_free releases the memory it points to.
    std::string text = dbus_error_is_set(&err) && err.message != nullptr ? err.message : "cannot connect to the bus";
    dbus_error_free(&err);
    return std::unexpected(std::move(text));
  }
  dbus_error_free(&err);
  // Before registering: a bus that drops us during the handshake must not end the process.
  dbus_connection_set_exit_on_disconnect(bus.get(), FALSE);
  if (auto registered = register_on_bus(bus.get(), cancel); !registered) return std::unexpected(registered.error());
  return bus;
}

// With the default of 4, a value inside four variants is reached on the fifth pass and its type
// returned; with five variants that pass still sees a variant and gives 0. `it` is overwritten at
// each step, so it stays at the deepest level reached even on failure.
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
