#include "fake_portal.hpp"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <cstring>

namespace ui_sdl_shell::testing {
namespace {

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

// Appends a variant holding a uint32, wrapped in `depth` variants in all.
void append_value(DBusMessageIter* to, std::uint32_t value, int depth) {
  DBusMessageIter variant;
  if (depth > 1) {
    dbus_message_iter_open_container(to, DBUS_TYPE_VARIANT, "v", &variant);
    append_value(&variant, value, depth - 1);
  } else {
    dbus_message_iter_open_container(to, DBUS_TYPE_VARIANT, "u", &variant);
    const dbus_uint32_t v = value;
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT32, &v);
  }
  dbus_message_iter_close_container(to, &variant);
}

}  // namespace

FakePortal::FakePortal(const std::string& bus_address, std::uint32_t color_scheme) : value_(color_scheme) {
  DBusError err;
  dbus_error_init(&err);
  connection_ = dbus_connection_open_private(bus_address.c_str(), &err);
  if (connection_ == nullptr || !dbus_bus_register(connection_, &err) ||
      dbus_bus_request_name(connection_, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) !=
          DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    ADD_FAILURE() << "fake portal could not start: " << (err.message ? err.message : "");
  }
  dbus_error_free(&err);
  if (connection_ != nullptr) {
    dbus_connection_set_exit_on_disconnect(connection_, FALSE);
    thread_ = std::thread([this] { serve(); });
  }
}

FakePortal::~FakePortal() {
  stop_.store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
  if (connection_ != nullptr) {
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
  }
}

void FakePortal::change(const char* name_space, const char* key, std::uint32_t value) {
  if (std::strcmp(key, "color-scheme") == 0) value_.store(value, std::memory_order_release);
  DBusMessage* signal = dbus_message_new_signal(kPath, kSettings, "SettingChanged");
  DBusMessageIter it;
  dbus_message_iter_init_append(signal, &it);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &name_space);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &key);
  append_value(&it, value, 1);
  dbus_connection_send(connection_, signal, nullptr);
  dbus_connection_flush(connection_);
  dbus_message_unref(signal);
}

void FakePortal::serve() {
  while (!stop_.load(std::memory_order_acquire)) {
    if (!dbus_connection_read_write(connection_, 10)) return;
    while (DBusMessage* m = dbus_connection_pop_message(connection_)) {
      if (dbus_message_is_method_call(m, kSettings, "Read")) {
        DBusMessage* reply = dbus_message_new_method_return(m);
        DBusMessageIter it;
        dbus_message_iter_init_append(reply, &it);
        append_value(&it, value_.load(std::memory_order_acquire), 2);  // Read wraps the value twice
        dbus_connection_send(connection_, reply, nullptr);
        dbus_message_unref(reply);
      }
      dbus_message_unref(m);
    }
  }
}

}  // namespace ui_sdl_shell::testing
