#include "ui-sdl-shell/color_scheme.hpp"

#include <dbus/dbus.h>

namespace ui_sdl_shell {

ColorScheme color_scheme_from_portal(std::uint32_t value) {
  switch (value) {
    case 1: return ColorScheme::prefer_dark;
    case 2: return ColorScheme::prefer_light;
    default: return ColorScheme::no_preference;
  }
}

namespace {

// Settings.Read answers a variant holding the value's variant; unwrap every level.
std::optional<std::uint32_t> read_uint(DBusMessageIter* it) {
  for (int depth = 0; depth < 4; ++depth) {
    const int type = dbus_message_iter_get_arg_type(it);
    if (type == DBUS_TYPE_UINT32) {
      dbus_uint32_t v = 0;
      dbus_message_iter_get_basic(it, &v);
      return v;
    }
    if (type != DBUS_TYPE_VARIANT) return std::nullopt;
    DBusMessageIter inner;
    dbus_message_iter_recurse(it, &inner);
    *it = inner;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ColorScheme> read_portal_color_scheme(int timeout_ms) {
  DBusError err;
  dbus_error_init(&err);
  // A private connection: closing it never disturbs a shared one another library uses.
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
  if (bus == nullptr) {
    dbus_error_free(&err);
    return std::nullopt;
  }
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  std::optional<ColorScheme> out;
  DBusMessage* call = dbus_message_new_method_call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                   "org.freedesktop.portal.Settings", "Read");
  const char* ns = "org.freedesktop.appearance";
  const char* key = "color-scheme";
  if (call != nullptr &&
      dbus_message_append_args(call, DBUS_TYPE_STRING, &ns, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID)) {
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, timeout_ms, &err);
    if (reply != nullptr) {
      DBusMessageIter it;
      if (dbus_message_iter_init(reply, &it))
        if (const auto v = read_uint(&it)) out = color_scheme_from_portal(*v);
      dbus_message_unref(reply);
    }
  }
  if (call != nullptr) dbus_message_unref(call);
  dbus_error_free(&err);
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  return out;
}

}  // namespace ui_sdl_shell
