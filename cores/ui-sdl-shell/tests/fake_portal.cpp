/*
 * Plays the desktop settings portal on a test bus, answering Read calls with a stored colour
 * scheme and sending SettingChanged signals on request. Both paths encode their number through
 * append_value, and the atomic value_ carries what change() stores to handle(), the callback given
 * to the bus peer.
 */
#include "fake_portal.hpp"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <cstring>

namespace ui_sdl_shell::test_support {
namespace {

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

// Appends a variant holding a uint32, wrapped in `depth` variants in all.
void append_value(DBusMessageIter* to, std::uint32_t value, int depth) {
  DBusMessageIter variant;
  // With depth 2 and value 1, the outer variant is opened as "v" and the recursion writes a "u"
  // variant holding 1 inside it.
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

FakePortal::FakePortal(const std::string& bus_address, std::uint32_t color_scheme)
    : value_(color_scheme),
      portal_(bus_address, "org.freedesktop.portal.Desktop",
              [this](test_bus::BusPeer& portal, DBusMessage* m) { handle(portal, m); }, "fake portal") {}

FakePortal::~FakePortal() = default;

void FakePortal::change(const char* name_space, const char* key, std::uint32_t value) {
  // Stored before the signal is sent, so a client that reads again on hearing it gets the new
  // value. Other keys are signalled but leave Read's answer alone.
  if (std::strcmp(key, "color-scheme") == 0) value_.store(value, std::memory_order_release);
  DBusMessage* signal = dbus_message_new_signal(kPath, kSettings, "SettingChanged");
  DBusMessageIter it;
  dbus_message_iter_init_append(signal, &it);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &name_space);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &key);
  append_value(&it, value, 1);
  portal_.send(signal);
}

void FakePortal::handle(test_bus::BusPeer& portal, DBusMessage* m) {
  // The requested key is not looked at: every Read gets the colour scheme.
  if (!dbus_message_is_method_call(m, kSettings, "Read")) return;
  DBusMessage* reply = dbus_message_new_method_return(m);
  DBusMessageIter it;
  dbus_message_iter_init_append(reply, &it);
  append_value(&it, value_.load(std::memory_order_acquire), 2);  // Read wraps the value twice
  portal.send(reply);
}

}  // namespace ui_sdl_shell::test_support
