/*
 * Runs one portal file dialog from request to answer over a connection of its own. run_file_dialog
 * checks the texts, opens the bus, works out the request path the portal should use, subscribes to
 * its Response signal and only then sends the call. One polling loop then handles the call's
 * reply, the signal, `cancel` and the loss of the bus. The reply must be seen before a signal can
 * be judged, since it tells who the portal is and which path it chose. The only state shared
 * between calls is the token counter.
 */
#include "portal-core/file_chooser.hpp"

#include <dbus/dbus.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string_view>

#include "portal-core/bus.hpp"
#include "portal-core/file_uri.hpp"
#include "request_path.hpp"

namespace portal_core {
namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
// Also the prefix of the request paths built in request_path.
constexpr const char* kObject = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr int kChooserPollMs = 50;                       // how often `cancel` is looked at
constexpr auto kCallTimeout = std::chrono::seconds(25);  // for the handle, not for the user
// The most a cancelled dialog can add to the caller's wait while the portal is told to close.
constexpr int kCloseTimeoutMs = 250;
// Bounds the answers held before the call's reply arrives; later ones are dropped, so a stream of
// signals cannot grow the list without end.
constexpr std::size_t kEarlyKept = 16;

using Result = std::expected<std::optional<std::filesystem::path>, PortalError>;

// Leaves `unavailable` false: the portal or the request failed, and the caller is not told to try
// another dialog. Use unavailable() below when there is no chooser to talk to.
std::unexpected<PortalError> fail(std::string text) { return std::unexpected(PortalError{std::move(text)}); }

std::unexpected<PortalError> unavailable(std::string_view why) {
  return std::unexpected(PortalError{"no file chooser is available on this desktop: " + std::string(why), true});
}

// libdbus treats a string that is not UTF-8 as a programming error and aborts the process.
bool valid_text(const std::string& s) {
  // The NUL test is needed because c_str() ends at the first NUL: "a", NUL, "b" would be checked
  // and sent as just "a".
  return s.find('\0') == std::string::npos && dbus_validate_utf8(s.c_str(), nullptr);
}

// Covers each string of the request that append_arguments may put in the message. A new text field
// has to be added here too; the token is left out because it is plain ASCII made below.
bool request_texts_valid(const FileDialogRequest& r) {
  if (!valid_text(r.title) || !valid_text(r.proposed_name) || !valid_text(r.parent_window)) return false;
  for (const FileFilter& f : r.filters) {
    if (!valid_text(f.name)) return false;
    for (const std::string& g : f.globs)
      if (!valid_text(g)) return false;
  }
  return true;
}

// Unique within the process; the connection's unique name makes the request path unique on the bus.
std::string request_token() {
  // In process 1234 the first tokens are "portal_core_1234_0" and "portal_core_1234_1". Relaxed
  // order is enough, as only the uniqueness of the number matters and no other data depends on it.
  static std::atomic<std::uint64_t> next{0};
  return "portal_core_" + std::to_string(::getpid()) + "_" +
         std::to_string(next.fetch_add(1, std::memory_order_relaxed));
}

// No reply is waited for: a silent bus would hold us inside libdbus. One connection keeps
// its messages in order, so the bus still sees the match before the call.
void add_response_match(DBusConnection* bus, const std::string& path) {
  const std::string rule = std::string("type='signal',sender='") + kService + "',interface='" + kRequest +
                           "',member='Response',path='" + path + "'";
  dbus_bus_add_match(bus, rule.c_str(), nullptr);
}

// Message building. Every step can fail only for lack of memory; the caller drops the message.
bool append_string(DBusMessageIter* it, const std::string& s) {
  // For a string, libdbus wants the address of the char pointer, not the pointer itself.
  const char* p = s.c_str();
  return dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &p) != 0;
}

// (sa(us)): a filter's name and its globs, each as (0, glob).
bool append_filter(DBusMessageIter* it, const FileFilter& f) {
  DBusMessageIter filter;
  DBusMessageIter globs;
  if (!dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &filter)) return false;
  if (!append_string(&filter, f.name)) return false;
  if (!dbus_message_iter_open_container(&filter, DBUS_TYPE_ARRAY, "(us)", &globs)) return false;
  for (const std::string& g : f.globs) {
    DBusMessageIter entry;
    const dbus_uint32_t glob_kind = 0;
    if (!dbus_message_iter_open_container(&globs, DBUS_TYPE_STRUCT, nullptr, &entry) ||
        !dbus_message_iter_append_basic(&entry, DBUS_TYPE_UINT32, &glob_kind) || !append_string(&entry, g) ||
        !dbus_message_iter_close_container(&globs, &entry))
      return false;
  }
  // Containers are closed from the inside out; the parent cannot be appended to again until its
  // child is closed.
  return dbus_message_iter_close_container(&filter, &globs) && dbus_message_iter_close_container(it, &filter);
}

// One a{sv} entry; `write` fills the variant.
template <typename Write>
bool append_option(DBusMessageIter* dict, const char* key, const char* signature, Write write) {
  // `signature` has to describe exactly what `write` appends, since the variant is opened with it.
  // A dict entry takes no signature of its own, hence the null. Key and variant are appended in
  // that order, and a false from `write` ends the whole message.
  DBusMessageIter entry;
  DBusMessageIter variant;
  if (!dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) ||
      !dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) ||
      !dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant) || !write(&variant))
    return false;
  return dbus_message_iter_close_container(&entry, &variant) && dbus_message_iter_close_container(dict, &entry);
}

bool append_bool_option(DBusMessageIter* dict, const char* key, bool value) {
  return append_option(dict, key, "b", [value](DBusMessageIter* v) {
    // A D-Bus boolean is 32 bits wide, so it must be a dbus_bool_t; libdbus would read past a
    // one-byte C++ bool.
    const dbus_bool_t b = value ? TRUE : FALSE;
    return dbus_message_iter_append_basic(v, DBUS_TYPE_BOOLEAN, &b) != 0;
  });
}

bool append_string_option(DBusMessageIter* dict, const char* key, const std::string& value) {
  return append_option(dict, key, "s", [&value](DBusMessageIter* v) { return append_string(v, value); });
}

// Builds the arguments as parent window, title and an a{sv} of options, the order both OpenFile
// and SaveFile take. On false the message is half built and must not be sent.
bool append_arguments(DBusMessage* call, const FileDialogRequest& r, const std::string& token) {
  const bool save = r.mode == FileDialogMode::Save;
  DBusMessageIter args;
  DBusMessageIter dict;
  dbus_message_iter_init_append(call, &args);
  if (!append_string(&args, r.parent_window) || !append_string(&args, r.title) ||
      !dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict))
    return false;
  // The token asks the portal to end its request path with this text, which is what makes the path
  // computed in advance come true.
  if (!append_string_option(&dict, "handle_token", token) || !append_bool_option(&dict, "modal", true)) return false;
  // answer() accepts exactly one URI, so the two belong together.
  if (!save && !append_bool_option(&dict, "multiple", false)) return false;
  if (!save && r.directory && !append_bool_option(&dict, "directory", true)) return false;
  // Without filters both options are left out; front() below needs at least one element.
  if (!r.filters.empty()) {
    const bool filters_ok = append_option(&dict, "filters", "a(sa(us))", [&r](DBusMessageIter* v) {
      DBusMessageIter list;
      if (!dbus_message_iter_open_container(v, DBUS_TYPE_ARRAY, "(sa(us))", &list)) return false;
      for (const FileFilter& f : r.filters)
        if (!append_filter(&list, f)) return false;
      return dbus_message_iter_close_container(v, &list) != 0;
    });
    if (!filters_ok) return false;
    // Built by the same append_filter as the first entry of the list, so the two structures are
    // identical and the portal can match them.
    if (!append_option(&dict, "current_filter", "(sa(us))",
                       [&r](DBusMessageIter* v) { return append_filter(v, r.filters.front()); }))
      return false;
  }
  if (save && !r.proposed_name.empty() && !append_string_option(&dict, "current_name", r.proposed_name)) return false;
  return dbus_message_iter_close_container(&args, &dict) != 0;
}

// A Response signal as it came: who sent it on which path, its code and the URIs of its results.
struct Response {
  // Strings are copies, because an early answer outlives the message it was read from.
  std::string sender;
  std::string path;
  std::uint32_t code = 0;
  std::vector<std::string> uris;
  // When set, the code and URIs may be missing or partial; answer() tests this first.
  bool malformed = false;
};

Response read_response(DBusMessage* m) {
  Response out;
  out.sender = dbus_message_get_sender(m) != nullptr ? dbus_message_get_sender(m) : "";
  out.path = dbus_message_get_path(m) != nullptr ? dbus_message_get_path(m) : "";
  // Set before any reading and cleared only after the whole dictionary has been walked, so each
  // early return below reports an unreadable answer.
  out.malformed = true;
  DBusMessageIter it;
  // The signature check is what allows the untested reads that follow: the first argument is
  // surely a uint32, and the second an array of entries with string keys.
  if (!dbus_message_has_signature(m, "ua{sv}") || !dbus_message_iter_init(m, &it)) return out;
  dbus_uint32_t code = 0;
  dbus_message_iter_get_basic(&it, &code);
  out.code = code;
  dbus_message_iter_next(&it);
  DBusMessageIter dict;
  dbus_message_iter_recurse(&it, &dict);
  for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
    DBusMessageIter entry;
    dbus_message_iter_recurse(&dict, &entry);
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    // Other results are skipped. For "uris" the test itself moves `entry` from the key to its
    // variant, so the second half must not run before the name matches.
    if (std::strcmp(key, "uris") != 0 || !dbus_message_iter_next(&entry)) continue;
    if (enter_variants(&entry) != DBUS_TYPE_ARRAY || dbus_message_iter_get_element_type(&entry) != DBUS_TYPE_STRING)
      return out;
    DBusMessageIter uris;
    dbus_message_iter_recurse(&entry, &uris);
    // An empty array adds nothing and is not malformed; answer() then reports that no file was
    // returned.
    for (; dbus_message_iter_get_arg_type(&uris) == DBUS_TYPE_STRING; dbus_message_iter_next(&uris)) {
      const char* uri = nullptr;
      dbus_message_iter_get_basic(&uris, &uri);
      out.uris.emplace_back(uri);
    }
  }
  out.malformed = false;
  return out;
}

// The code is judged before the URIs, so a dismissed dialog (code 1), which brings no files, gives
// nullopt and not the "no file" error. A code of 2 gives "the file chooser failed (response 2)".
Result answer(const Response& r) {
  if (r.malformed) return fail("the file chooser sent an answer that could not be read");
  if (r.code == 1) return std::nullopt;
  if (r.code != 0) return fail("the file chooser failed (response " + std::to_string(r.code) + ")");
  if (r.uris.empty()) return fail("the file chooser returned no file");
  if (r.uris.size() > 1) return fail("the file chooser returned more than one file");
  auto path = file_path_from_uri(r.uris.front());
  if (!path) return std::unexpected(std::move(path.error()));
  return std::optional(std::move(*path));
}

// The portal's refusal of the call itself.
std::unexpected<PortalError> call_error(DBusMessage* reply) {
  DBusError err;
  dbus_error_init(&err);
  dbus_set_error_from_message(&err, reply);
  // Both texts are copied before the record is freed. An empty message falls back to the error's
  // name, so the user still sees something.
  const std::string name = err.name != nullptr ? err.name : "";
  const std::string text = err.message != nullptr && *err.message != 0 ? err.message : name;
  dbus_error_free(&err);
  // These names mean that nobody on the bus offers the file chooser, so the caller may try another
  // dialog. Any other refusal came from a chooser that exists.
  for (const char* missing : {DBUS_ERROR_SERVICE_UNKNOWN, DBUS_ERROR_NAME_HAS_NO_OWNER, DBUS_ERROR_UNKNOWN_METHOD,
                              DBUS_ERROR_UNKNOWN_INTERFACE, DBUS_ERROR_UNKNOWN_OBJECT})
    if (name == missing) return unavailable(text);
  if (name == DBUS_ERROR_NO_REPLY || name == DBUS_ERROR_TIMEOUT) return fail("the file chooser did not answer");
  return fail("the file chooser could not be opened: " + text);
}

// Best effort: the dialog goes away; a portal that does not answer in time changes nothing for us.
void close_request(DBusConnection* bus, const std::string& path) {
  DBusMessage* call = dbus_message_new_method_call(kService, path.c_str(), kRequest, "Close");
  if (call == nullptr) return;
  DBusError err;
  dbus_error_init(&err);
  // Waiting for the reply also gets the call onto the socket before the caller returns and closes
  // the connection. An error reply comes back as null with `err` filled, which is freed and
  // otherwise ignored.
  if (DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kCloseTimeoutMs, &err))
    dbus_message_unref(reply);
  dbus_error_free(&err);
  dbus_message_unref(call);
}

// Drops one reference at the end of its scope, so the returns and `continue`s of the loop below
// need no cleanup. It must not be copied: each copy would drop the same reference again.
struct MessageRef {
  DBusMessage* m;
  ~MessageRef() {
    if (m != nullptr) dbus_message_unref(m);
  }
};

}  // namespace

namespace detail {

// For ":1.42" and "portal_core_7_0" the result is
// "/org/freedesktop/portal/desktop/request/1_42/portal_core_7_0": the leading ':' goes and '.'
// becomes '_', the portal's own rule for these paths.
std::optional<std::string> request_path(std::string_view unique_name, std::string_view token) {
  if (unique_name.starts_with(':')) unique_name.remove_prefix(1);
  std::string out = std::string(kObject) + "/request/";
  const std::size_t start = out.size();
  out += unique_name;
  out += '/';
  out += token;
  // Starts after the fixed prefix. The skipped index is the '/' between name and token: with
  // "1.42", four characters long, it is start + 4. A '/' anywhere else in the two parts becomes
  // '_'.
  for (std::size_t i = start; i < out.size(); ++i) {
    const char c = out[i];
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain && i != start + unique_name.size()) out[i] = '_';
  }
  // An empty name or token leaves an empty path element, which is not a valid object path and
  // gives nullopt.
  if (!dbus_validate_path(out.c_str(), nullptr)) return std::nullopt;
  return out;
}

}  // namespace detail

Result run_file_dialog(const FileDialogRequest& request, const std::atomic<bool>& cancel, const std::string& bus_address) {
  if (cancel.load(std::memory_order_acquire)) return std::nullopt;
  if (!request_texts_valid(request)) return fail("the file dialog's texts are not valid UTF-8");
  auto opened = open_private_bus(bus_address, &cancel);
  if (!opened) {
    // The flag is asked, not the error text, so any failure that coincides with a cancel also
    // counts as a dismissed dialog.
    if (cancel.load(std::memory_order_acquire)) return std::nullopt;
    return unavailable(opened.error());
  }
  // Borrowed: `opened` stays the owner and closes the connection on every return below.
  DBusConnection* bus = opened->get();

  // The same token goes into the expected path and the call's options; two different ones would
  // leave us listening on the wrong path.
  const std::string token = request_token();
  const char* unique_name = dbus_bus_get_unique_name(bus);
  const auto request_object = detail::request_path(unique_name != nullptr ? unique_name : "", token);
  if (!request_object) return unavailable("the bus gave this connection a name no request path can hold");
  const std::string& expected = *request_object;
  // Subscribed before calling: a quick answer may come before the call's reply.
  add_response_match(bus, expected);

  dbus_uint32_t serial = 0;
  {
    // Our reference ends with this block; once sent, the queue holds its own. `serial` is what
    // later ties the reply to this call.
    const MessageRef call{dbus_message_new_method_call(kService, kObject, kFileChooser,
                                                       request.mode == FileDialogMode::Save ? "SaveFile" : "OpenFile")};
    if (call.m == nullptr || !append_arguments(call.m, request, token) || !dbus_connection_send(bus, call.m, &serial))
      return fail("the file chooser could not be asked: out of memory");
  }

  // Any peer may send us a signal: only the portal's answer on our request's path counts.
  // Answers that come before the call's reply wait until it names the portal and the handle.
  std::optional<std::string> handle;  // the request path the portal returned
  std::string portal;                 // the unique name that returned it
  std::vector<Response> early;
  // Dereferences `handle`, so it may be called only after the reply has set it. Signals carry the
  // sender's unique name, such as ":1.7", never the well-known one, so they are compared with the
  // name the reply came from.
  const auto ours = [&](const Response& r) { return r.sender == portal && (r.path == expected || r.path == *handle); };
  // Limits only the wait for the reply. Once there is a handle the user may take any time.
  const auto call_deadline = std::chrono::steady_clock::now() + kCallTimeout;
  for (;;) {
    while (DBusMessage* popped = dbus_connection_pop_message(bus)) {
      const MessageRef m{popped};
      if (dbus_message_is_signal(m.m, DBUS_INTERFACE_LOCAL, "Disconnected"))
        return fail("the connection to the file chooser was lost");
      // Signals have a reply serial of 0, which no sent message has, so they cannot pass for the
      // reply.
      if (!handle && dbus_message_get_reply_serial(m.m) == serial) {
        if (dbus_message_get_type(m.m) == DBUS_MESSAGE_TYPE_ERROR) return call_error(m.m);
        const char* path = nullptr;
        if (dbus_message_get_type(m.m) != DBUS_MESSAGE_TYPE_METHOD_RETURN || !dbus_message_has_signature(m.m, "o") ||
            !dbus_message_get_args(m.m, nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID))
          return fail("the file chooser sent an answer that could not be read");
        // Copied, since `path` points into the message that is dropped at the end of this pass.
        handle = path;
        portal = dbus_message_get_sender(m.m) != nullptr ? dbus_message_get_sender(m.m) : "";
        // Older portals ignore the token and choose the path themselves.
        if (*handle != expected) add_response_match(bus, *handle);
        // Runs after both `handle` and `portal` are set. The kept answers are tried in order of
        // arrival and the first that fits ends the call.
        for (const Response& r : early)
          if (ours(r)) return answer(r);
        early.clear();
        continue;
      }
      if (!dbus_message_is_signal(m.m, kRequest, "Response")) continue;
      Response r = read_response(m.m);
      if (!handle) {
        if (early.size() < kEarlyKept) early.push_back(std::move(r));
      } else if (ours(r)) {
        return answer(r);
      }
    }
    // Looked at after the queue is empty, so an answer already received wins over a cancel. Before
    // the reply the portal's path is unknown and the expected one is closed instead.
    if (cancel.load(std::memory_order_acquire)) {
      close_request(bus, handle.value_or(expected));
      return std::nullopt;
    }
    if (!handle && std::chrono::steady_clock::now() > call_deadline) return fail("the file chooser did not answer");
    // Waits up to 50 ms for traffic and also sends what is queued, so the match and the call leave
    // from here at the latest.
    if (!dbus_connection_read_write(bus, kChooserPollMs))
      return fail("the connection to the file chooser was lost");
  }
}

}  // namespace portal_core
