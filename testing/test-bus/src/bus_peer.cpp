/*
 * Opens a private libdbus connection, claims a name on it and feeds incoming messages to the
 * handler from one thread. The constructor ends either with a registered connection or with
 * connection_ null; unique_name and send check for null, so a peer that failed to start can still
 * be used and destroyed. The destructor joins the thread before it closes the connection that
 * thread reads.
 */
#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include "test-bus/test_bus.hpp"

namespace test_bus {

BusPeer::BusPeer(const std::string& bus_address, const std::string& name, Handler handler, std::string what)
    : handler_(std::move(handler)) {
  DBusError err;
  dbus_error_init(&err);
  connection_ = dbus_connection_open_private(bus_address.c_str(), &err);
  if (connection_ != nullptr) dbus_connection_set_exit_on_disconnect(connection_, FALSE);
  // DO_NOT_QUEUE makes a name that is already taken fail at once. That outcome is a reply code and
  // sets no error, hence the null check on err.message below.
  const bool ok = connection_ != nullptr && dbus_bus_register(connection_, &err) &&
                  (name.empty() || dbus_bus_request_name(connection_, name.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) ==
                                       DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER);
  if (!ok) ADD_FAILURE() << what << " could not start: " << (err.message != nullptr ? err.message : "");
  dbus_error_free(&err);
  if (!ok && connection_ != nullptr) {
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
    connection_ = nullptr;
  }
  if (connection_ != nullptr && handler_) thread_ = std::thread([this] { serve(); });
}

BusPeer::~BusPeer() {
  stop_.store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
  if (connection_ != nullptr) {
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
  }
}

std::string BusPeer::unique_name() const {
  const char* name = connection_ != nullptr ? dbus_bus_get_unique_name(connection_) : nullptr;
  return name != nullptr ? name : "";
}

void BusPeer::send(DBusMessage* message) const {
  if (message == nullptr) return;
  if (connection_ != nullptr) {
    dbus_connection_send(connection_, message, nullptr);
    dbus_connection_flush(connection_);
  }
  dbus_message_unref(message);
}

void BusPeer::serve() {
  while (!stop_.load(std::memory_order_acquire)) {
    // The 10 ms limit bounds how long an idle peer takes to notice stop_. One read can bring
    // several messages, so the inner loop empties the queue before waiting again.
    if (!dbus_connection_read_write(connection_, 10)) return;  // disconnected
    while (DBusMessage* m = dbus_connection_pop_message(connection_)) {
      handler_(*this, m);
      dbus_message_unref(m);
    }
  }
}

}  // namespace test_bus
