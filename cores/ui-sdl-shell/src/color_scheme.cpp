#include "ui-sdl-shell/color_scheme.hpp"

#include <dbus/dbus.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "portal-core/bus.hpp"
#include "sync-core/named_thread.hpp"

namespace ui_sdl_shell {

ColorScheme color_scheme_from_portal(std::uint32_t value) {
  switch (value) {
    case 1: return ColorScheme::prefer_dark;
    case 2: return ColorScheme::prefer_light;
    default: return ColorScheme::no_preference;
  }
}

ui_core::SystemTheme system_theme(ColorScheme scheme) {
  switch (scheme) {
    case ColorScheme::prefer_dark: return ui_core::SystemTheme::dark;
    case ColorScheme::prefer_light: return ui_core::SystemTheme::light;
    case ColorScheme::no_preference: return ui_core::SystemTheme::no_preference;
  }
  return ui_core::SystemTheme::no_preference;
}

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

std::optional<ColorScheme> read_setting(DBusConnection* bus, int timeout_ms) {
  std::optional<ColorScheme> out;
  DBusError err;
  dbus_error_init(&err);
  DBusMessage* call = dbus_message_new_method_call(kPortal, kPath, kSettings, "Read");
  const char* ns = kNamespace;
  const char* key = kKey;
  if (call != nullptr && dbus_message_append_args(call, DBUS_TYPE_STRING, &ns, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID)) {
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, timeout_ms, &err);
    if (reply != nullptr) {
      DBusMessageIter it;
      // Read wraps the value in two variants, SettingChanged in one.
      if (dbus_message_iter_init(reply, &it))
        if (const auto v = portal_core::read_variant_uint32(&it)) out = color_scheme_from_portal(*v);
      dbus_message_unref(reply);
    }
  }
  if (call != nullptr) dbus_message_unref(call);
  dbus_error_free(&err);
  return out;
}

// The colour scheme a SettingChanged signal carries, if it is that setting.
std::optional<ColorScheme> changed_setting(DBusMessage* m) {
  if (!dbus_message_is_signal(m, kSettings, "SettingChanged")) return std::nullopt;
  DBusMessageIter it;
  if (!dbus_message_iter_init(m, &it)) return std::nullopt;
  const char* strings[2] = {nullptr, nullptr};
  for (const char*& s : strings) {
    if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING) return std::nullopt;
    dbus_message_iter_get_basic(&it, &s);
    if (!dbus_message_iter_next(&it)) return std::nullopt;
  }
  if (std::strcmp(strings[0], kNamespace) != 0 || std::strcmp(strings[1], kKey) != 0) return std::nullopt;
  const auto v = portal_core::read_variant_uint32(&it);
  return v ? std::optional(color_scheme_from_portal(*v)) : std::nullopt;
}

}  // namespace

std::optional<ColorScheme> read_portal_color_scheme(int timeout_ms) {
  // A private connection: closing it never disturbs a shared one another library uses.
  const auto bus = portal_core::open_private_bus({});
  if (!bus) return std::nullopt;
  return read_setting(bus->get(), timeout_ms);
}

struct ColorSchemeWatch::Impl {
  std::function<void(ColorScheme)> on_change;
  std::optional<std::string> address;
  int read_timeout_ms = 1000;
  int wake = -1;  // an eventfd the destructor signals
  std::atomic<bool> stop{false};
  std::thread thread;

  void run();
};

void ColorSchemeWatch::Impl::run() {
  sync_core::set_current_thread_name("ui-color-scheme");
  if (!address || address->empty()) return;  // empty would mean the session bus to the opener
  const auto opened = portal_core::open_private_bus(*address, &stop);  // a silent bus must not hold the destructor
  if (!opened) return;
  DBusConnection* bus = opened->get();
  std::optional<ColorScheme> last;
  const auto report = [&](ColorScheme s) {
    if (last == s) return;
    last = s;
    on_change(s);
  };
  // Subscribed before the first read, so a change between the two is not lost. No error
  // is asked for: that would wait for the bus's answer and could not be stopped.
  const std::string rule = std::string("type='signal',interface='") + kSettings +
                           "',member='SettingChanged',path='" + kPath + "',arg0='" + kNamespace + "',arg1='" + kKey + "'";
  dbus_bus_add_match(bus, rule.c_str(), nullptr);
  if (const auto first = read_setting(bus, read_timeout_ms)) report(*first);
  int fd = -1;
  if (!dbus_connection_get_unix_fd(bus, &fd)) return;
  while (!stop.load(std::memory_order_acquire)) {
    while (DBusMessage* m = dbus_connection_pop_message(bus)) {
      if (const auto s = changed_setting(m)) report(*s);
      dbus_message_unref(m);
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;  // interrupted
    if ((fds[1].revents & POLLIN) != 0) break;
    if (!dbus_connection_read_write(bus, 0)) break;  // the bus went away
  }
}

std::unique_ptr<ColorSchemeWatch> ColorSchemeWatch::start(std::function<void(ColorScheme)> on_change,
                                                          std::optional<std::string> bus_address,
                                                          int read_timeout_ms) {
  std::unique_ptr<ColorSchemeWatch> w(new ColorSchemeWatch());
  w->impl_ = std::make_unique<Impl>();
  Impl& m = *w->impl_;
  m.on_change = std::move(on_change);
  // libdbus takes -1 as its own 25 s and treats other negatives as a fatal misuse.
  m.read_timeout_ms = std::clamp(read_timeout_ms, 0, kMaxColorSchemeReadMs);
  // Read here, not on the thread: the environment may change once this returns.
  m.address = bus_address ? std::move(bus_address) : portal_core::session_bus_address();
  if (!m.address) return w;
  m.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m.wake < 0 || !m.on_change) return w;  // nothing to follow with; reports nothing
  m.thread = std::thread([&m] { m.run(); });
  return w;
}

ColorSchemeWatch::~ColorSchemeWatch() {
  if (!impl_) return;
  impl_->stop.store(true, std::memory_order_release);
  if (impl_->wake >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(impl_->wake, &one, sizeof one);
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->wake >= 0) ::close(impl_->wake);
}

}  // namespace ui_sdl_shell
