// The libdbus functions portal-core calls, resolved at run time from libdbus-1.so.3 instead
// of linked. Only the plug-in module links this library: a host machine without libdbus still
// loads the module, and the file dialogs then fail with a plain message instead of the module
// failing to load. Programs that link libdbus themselves never link this.
//
// Without libdbus, opening a connection fails with "libdbus-1.so.3 is not available"; the
// error record functions still work (they only touch the record), so callers' checks run as
// usual, and nothing else is reached without a connection.
#include <dbus/dbus.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstring>

namespace {

// The static is set once, on the first call from any thread, and a failed load is remembered too:
// nothing tries again later in the process. The handle is never closed, because each forwarder
// keeps a function pointer into the library for good.
void* library() noexcept {
  // RTLD_NOW binds every symbol here, so a library that cannot be completed fails at this line and
  // not in the middle of a later call. RTLD_LOCAL keeps its names out of the global scope, where
  // they would meet the forwarders of the same name.
  static void* const handle = ::dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
  return handle;
}

// F is a function type taken with decltype from the declaration in dbus.h, so each pointer has the
// signature the header gives. The result is nullptr both when the library is absent and when it
// lacks this one symbol; a forwarder treats the two alike.
template <class F>
F* resolve(const char* name) noexcept {
  // The null check must stay: glibc reads a null handle as RTLD_DEFAULT, so dlsym would search the
  // global scope and could find the forwarder defined here, which would then call itself.
  void* h = library();
  return h == nullptr ? nullptr : reinterpret_cast<F*>(::dlsym(h, name));
}

// These go into a DBusError as bare pointers, so they need static storage and must never be passed
// to dbus_free.
constexpr const char* kUnavailableName = "org.freedesktop.DBus.Error.NotSupported";
constexpr const char* kUnavailableText = "libdbus-1.so.3 is not available";

}  // namespace

// One forwarder per function: the real function when libdbus is there, else `fallback`.
#define PORTAL_DBUS_FORWARD(ret, name, params, args, fallback) \
  extern "C" ret name params {                                 \
    static auto* const f = resolve<decltype(name)>(#name);     \
    if (f == nullptr) return fallback;                         \
    return f args;                                             \
  }

// Written out and not made with the macro, since its fallback has to change the record: all zero
// bytes leave name and message null, the state that dbus_error_is_set below reads as "no error".
extern "C" void dbus_error_init(DBusError* error) {
  static auto* const f = resolve<decltype(dbus_error_init)>("dbus_error_init");
  if (f != nullptr) return f(error);
  std::memset(error, 0, sizeof(*error));
}

// The fallback frees nothing and only clears, so a record can be freed twice, or tested after a
// free, and reads as not set.
extern "C" void dbus_error_free(DBusError* error) {
  static auto* const f = resolve<decltype(dbus_error_free)>("dbus_error_free");
  if (f != nullptr) return f(error);
  std::memset(error, 0, sizeof(*error));  // only our own constant texts can be in it
}

// The name alone marks an error as set. After the fallback of dbus_connection_open_private it
// points to kUnavailableName and this gives TRUE; after dbus_error_free it is null and this gives
// FALSE.
extern "C" dbus_bool_t dbus_error_is_set(const DBusError* error) {
  static auto* const f = resolve<decltype(dbus_error_is_set)>("dbus_error_is_set");
  if (f != nullptr) return f(error);
  return error->name != nullptr ? TRUE : FALSE;
}

// The null result is what keeps callers away from the functions that need a connection, and
// open_private_bus copies the message text from the record. As with libdbus, `error` may be null;
// then the null result is the only sign of failure.
extern "C" DBusConnection* dbus_connection_open_private(const char* address, DBusError* error) {
  static auto* const f = resolve<decltype(dbus_connection_open_private)>("dbus_connection_open_private");
  if (f != nullptr) return f(address, error);
  if (error != nullptr) {
    error->name = kUnavailableName;
    error->message = kUnavailableText;
  }
  return nullptr;
}

// A "..." list cannot be handed on to another "..." function, so this resolves the va_list
// variant, a different symbol from its own name. The FALSE fallback leaves the caller's output
// variables untouched.
extern "C" dbus_bool_t dbus_message_get_args(DBusMessage* message, DBusError* error, int first_arg_type, ...) {
  static auto* const f = resolve<decltype(dbus_message_get_args_valist)>("dbus_message_get_args_valist");
  if (f == nullptr) return FALSE;
  va_list args;
  va_start(args, first_arg_type);
  // `first_arg_type` is passed by itself because va_start begins after the last named parameter.
  // The result is held in `ok` since va_end has to run before the function returns.
  const dbus_bool_t ok = f(message, error, first_arg_type, args);
  va_end(args);
  return ok;
}

// Each forwarder looks its symbol up once, at its first call, and uses that result from then on. A
// fallback is the value callers already take for failure or for the end: a null message reads as
// out of memory, FALSE as a refused step, and DBUS_TYPE_INVALID stops a loop over an iterator.
// `void()` lets the macro's `return fallback;` compile in functions that return nothing. A libdbus
// function newly used by the library needs a line here as well.
PORTAL_DBUS_FORWARD(char*, dbus_address_escape_value, (const char* value), (value), nullptr)
PORTAL_DBUS_FORWARD(void, dbus_free, (void* memory), (memory), void())
PORTAL_DBUS_FORWARD(dbus_bool_t, dbus_validate_utf8, (const char* text, DBusError* error), (text, error), FALSE)
PORTAL_DBUS_FORWARD(dbus_bool_t, dbus_validate_path, (const char* path, DBusError* error), (path, error), FALSE)
PORTAL_DBUS_FORWARD(dbus_bool_t, dbus_set_error_from_message, (DBusError* error, DBusMessage* message),
                    (error, message), FALSE)

PORTAL_DBUS_FORWARD(void, dbus_connection_close, (DBusConnection* connection), (connection), void())
PORTAL_DBUS_FORWARD(void, dbus_connection_unref, (DBusConnection* connection), (connection), void())
PORTAL_DBUS_FORWARD(void, dbus_connection_set_exit_on_disconnect, (DBusConnection* connection, dbus_bool_t exit),
                    (connection, exit), void())
PORTAL_DBUS_FORWARD(dbus_bool_t, dbus_connection_send,
                    (DBusConnection* connection, DBusMessage* message, dbus_uint32_t* serial),
                    (connection, message, serial), FALSE)
PORTAL_DBUS_FORWARD(DBusMessage*, dbus_connection_send_with_reply_and_block,
                    (DBusConnection* connection, DBusMessage* message, int timeout_ms, DBusError* error),
                    (connection, message, timeout_ms, error), nullptr)
PORTAL_DBUS_FORWARD(dbus_bool_t, dbus_connection_read_write, (DBusConnection* connection, int timeout_ms),
                    (connection, timeout_ms), FALSE)
PORTAL_DBUS_FORWARD(DBusMessage*, dbus_connection_pop_message, (DBusConnection* connection), (connection), nullptr)

PORTAL_DBUS_FORWARD(dbus_bool_t, dbus_bus_register, (DBusConnection* connection, DBusError* error),
                    (connection, error), FALSE)
PORTAL_DBUS_FORWARD(dbus_bool_t, dbus_bus_set_unique_name, (DBusConnection* connection, const char* name),
                    (connection, name), FALSE)
PORTAL_DBUS_FORWARD(const char*, dbus_bus_get_unique_name, (DBusConnection* connection), (connection), nullptr)
PORTAL_DBUS_FORWARD(void, dbus_bus_add_match, (DBusConnection* connection, const char* rule, DBusError* error),
                    (connection, rule, error), void())

PORTAL_DBUS_FORWARD(DBusMessage*, dbus_message_new_method_call,
                    (const char* destination, const char* path, const char* iface, const char* method),
                    (destination, path, iface, method), nullptr)
PORTAL_DBUS_FORWARD(void, dbus_message_unref, (DBusMessage* message), (message), void())
PORTAL_DBUS_FORWARD(int, dbus_message_get_type, (DBusMessage* message), (message), DBUS_MESSAGE_TYPE_INVALID)
PORTAL_DBUS_FORWARD(dbus_bool_t, dbus_message_is_signal, (DBusMessage* message, const char* iface, const char* name),
                    (message, iface, name), FALSE)
PORTAL_DBUS_FORWARD(dbus_bool_t, dbus_message_has_signature, (DBusMessage* message, const char* signature),
                    (message, signature), FALSE)
PORTAL_DBUS_FORWARD(dbus_uint32_t, dbus_message_get_reply_serial, (DBusMessage* message), (message), 0)
PORTAL_DBUS_FORWARD(const char*, dbus_message_get_path, (DBusMessage* message), (message), nullptr)
PORTAL_DBUS_FORWARD(const char*, dbus_message_get_sender, (DBusMessage* message), (message), nullptr)

PORTAL_DBUS_FORWARD(dbus_bool_t, dbus_message_iter_init, (DBusMessage* message, DBusMessageIter* iter),
                    (message, iter), FALSE)
PORTAL_DBUS_FORWARD(void, dbus_message_iter_init_append, (DBusMessage* message, DBusMessageIter* iter),
                    (message, iter), void())
PORTAL_DBUS_FORWARD(int, dbus_message_iter_get_arg_type, (DBusMessageIter* iter), (iter), DBUS_TYPE_INVALID)
PORTAL_DBUS_FORWARD(int, dbus_message_iter_get_element_type, (DBusMessageIter* iter), (iter), DBUS_TYPE_INVALID)
PORTAL_DBUS_FORWARD(void, dbus_message_iter_recurse, (DBusMessageIter* iter, DBusMessageIter* sub), (iter, sub),
                    void())
PORTAL_DBUS_FORWARD(dbus_bool_t, dbus_message_iter_next, (DBusMessageIter* iter), (iter), FALSE)
PORTAL_DBUS_FORWARD(void, dbus_message_iter_get_basic, (DBusMessageIter* iter, void* value), (iter, value), void())
PORTAL_DBUS_FORWARD(dbus_bool_t, dbus_message_iter_append_basic, (DBusMessageIter* iter, int type, const void* value),
                    (iter, type, value), FALSE)
PORTAL_DBUS_FORWARD(dbus_bool_t, dbus_message_iter_open_container,
                    (DBusMessageIter* iter, int type, const char* signature, DBusMessageIter* sub),
                    (iter, type, signature, sub), FALSE)
PORTAL_DBUS_FORWARD(dbus_bool_t, dbus_message_iter_close_container, (DBusMessageIter* iter, DBusMessageIter* sub),
                    (iter, sub), FALSE)

#undef PORTAL_DBUS_FORWARD
