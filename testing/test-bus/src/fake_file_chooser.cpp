/*
 * Decodes portal calls from raw D-Bus messages, records them and sends the scripted Response
 * signals. handle() runs on portal_'s thread and takes each call through read_call and
 * request_path to the reply and respond(), while a test reads the records from its own thread.
 * mutex_ guards the records and the queued answers; script_ is not reassigned after construction
 * and is read without it. handle() gives up the lock before it sends or sleeps, so a test can poll
 * during a long delay.
 */
#include "test-bus/fake_file_chooser.hpp"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <cstring>

namespace test_bus {
namespace {

constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";

// Anything but a string, the end of the arguments included, reads as "". The iterator stays where
// it is; callers step it on themselves.
std::string basic_string(DBusMessageIter* it) {
  const char* s = "";
  if (dbus_message_iter_get_arg_type(it) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(it, &s);
  return s;
}

// (sa(us))
RecordedFilter read_filter(DBusMessageIter* it) {
  RecordedFilter f;
  DBusMessageIter fields;
  dbus_message_iter_recurse(it, &fields);
  f.name = basic_string(&fields);
  dbus_message_iter_next(&fields);
  DBusMessageIter globs;
  dbus_message_iter_recurse(&fields, &globs);
  // At the end of an array the type is no longer STRUCT, so an empty list skips the loop. A filter
  // sent as ("Presets", [(0, "*.json")]) ends up with the name "Presets" and the single glob {0,
  // "*.json"}.
  for (; dbus_message_iter_get_arg_type(&globs) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&globs)) {
    DBusMessageIter glob;
    dbus_message_iter_recurse(&globs, &glob);
    dbus_uint32_t kind = 0;
    dbus_message_iter_get_basic(&glob, &kind);
    dbus_message_iter_next(&glob);
    f.globs.emplace_back(kind, basic_string(&glob));
  }
  return f;
}

// Matches the key together with its signature: a known key of the wrong type, such as "modal" sent
// as a string, falls through to the test failure instead of being misread. An option that was not
// sent stays nullopt, so a test can tell absent from false.
void read_option(RecordedCall& call, const std::string& key, DBusMessageIter* value) {
  const std::string signature = [&] {
    // libdbus allocates this string, so it is copied and then released with dbus_free.
    char* s = dbus_message_iter_get_signature(value);
    std::string out = s;
    dbus_free(s);
    return out;
  }();
  if ((key == "modal" || key == "multiple" || key == "directory") && signature == "b") {
    dbus_bool_t b = FALSE;
    dbus_message_iter_get_basic(value, &b);
    (key == "modal" ? call.modal : key == "multiple" ? call.multiple : call.directory) = b != 0;
  } else if ((key == "handle_token" || key == "current_name") && signature == "s") {
    (key == "handle_token" ? call.handle_token : call.current_name) = basic_string(value);
  } else if (key == "filters" && signature == "a(sa(us))") {
    // Done before the loop, so that an empty list is recorded as present and empty, not as absent.
    call.filters.emplace();
    DBusMessageIter list;
    dbus_message_iter_recurse(value, &list);
    for (; dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&list))
      call.filters->push_back(read_filter(&list));
  } else if (key == "current_filter" && signature == "(sa(us))") {
    call.current_filter = read_filter(value);
  } else {
    ADD_FAILURE() << "unexpected option " << key << " of type " << signature;
  }
}

RecordedCall read_call(DBusMessage* m) {
  RecordedCall call;
  call.method = dbus_message_get_member(m);
  EXPECT_TRUE(dbus_message_has_signature(m, "ssa{sv}")) << dbus_message_get_signature(m);
  DBusMessageIter it;
  // EXPECT_TRUE reports but does not return, so the signature is tested again before the arguments
  // are walked. The record then holds only the method, and handle() goes on with "missing" as its
  // token.
  if (!dbus_message_has_signature(m, "ssa{sv}") || !dbus_message_iter_init(m, &it)) return call;
  call.parent_window = basic_string(&it);
  dbus_message_iter_next(&it);
  call.title = basic_string(&it);
  dbus_message_iter_next(&it);
  DBusMessageIter dict;
  dbus_message_iter_recurse(&it, &dict);
  for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
    DBusMessageIter entry;
    dbus_message_iter_recurse(&dict, &entry);
    const std::string key = basic_string(&entry);
    // Stored before the option is interpreted, so unknown and repeated keys show up here too.
    call.option_names.push_back(key);
    dbus_message_iter_next(&entry);
    DBusMessageIter value;
    dbus_message_iter_recurse(&entry, &value);
    read_option(call, key, &value);
  }
  return call;
}

// For the sender ":1.42" and the token "t1" this gives
// "/org/freedesktop/portal/desktop/request/1_42/t1". The dots are replaced because an object path
// may not contain them.
std::string request_path(const char* sender, const std::string& token) {
  std::string s = sender + 1;  // without the ':'
  for (char& c : s)
    if (c == '.') c = '_';
  return "/org/freedesktop/portal/desktop/request/" + s + "/" + token;
}

}  // namespace

// Members are built in declaration order: script_ is filled before impostor_ looks at spoof, and
// portal_, whose thread may call handle() at once, comes after all the state handle() uses. The
// impostor has no handler and so no thread; it only sends.
FakeFileChooser::FakeFileChooser(const std::string& bus_address, FakeScript script)
    : script_(std::move(script)),
      impostor_(script_.spoof ? std::make_unique<test_bus::BusPeer>(bus_address, "", nullptr, "the impostor") : nullptr),
      portal_(bus_address, "org.freedesktop.portal.Desktop",
              [this](test_bus::BusPeer& portal, DBusMessage* m) { handle(portal, m); }, "fake file chooser") {}

FakeFileChooser::~FakeFileChooser() = default;

std::vector<RecordedCall> FakeFileChooser::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// handle() takes the front list when a call arrives, so an answer must be queued before its call.
// An empty list is an answer too: its Response carries no uris.
void FakeFileChooser::queue_answer(std::vector<std::string> uris) {
  std::lock_guard lock(mutex_);
  queued_.push_back(std::move(uris));
}

bool FakeFileChooser::wait_for_calls(std::size_t count, std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  // Each look takes and releases the lock, so handle() can add records between looks. The count is
  // tested before the deadline: calls already recorded satisfy even a zero limit.
  while (calls().size() < count) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::string> FakeFileChooser::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::string FakeFileChooser::last_request_path() const {
  std::lock_guard lock(mutex_);
  return last_request_path_;
}

bool FakeFileChooser::wait_for_close(std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (!closed().empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A last look catches a Close that arrived during the final sleep, and makes a zero limit a
  // plain check.
  return !closed().empty();
}

void FakeFileChooser::respond(const test_bus::BusPeer& from, const std::string& path, const char* destination,
                              std::uint32_t code, const std::vector<std::string>& uris) {
  DBusMessage* signal = dbus_message_new_signal(path.c_str(), kRequest, "Response");
  // Without a destination the bus passes the signal to peers whose match rules fit; with one it
  // goes to that peer even if it never subscribed.
  if (destination != nullptr) dbus_message_set_destination(signal, destination);
  DBusMessageIter it;
  DBusMessageIter dict;
  dbus_message_iter_init_append(signal, &it);
  const dbus_uint32_t c = code;
  dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &c);
  dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
  // The dictionary is opened and closed even when it stays empty, so the signature is ua{sv} with
  // or without files.
  if (!uris.empty()) {
    DBusMessageIter entry;
    DBusMessageIter variant;
    DBusMessageIter list;
    const char* key = "uris";
    // A dict entry takes no signature of its own; its types follow from the "{sv}" of the array
    // around it.
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &list);
    for (const std::string& u : uris) {
      const char* s = u.c_str();
      dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &s);
    }
    dbus_message_iter_close_container(&variant, &list);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&dict, &entry);
  }
  dbus_message_iter_close_container(&it, &dict);
  from.send(signal);
}

void FakeFileChooser::handle(test_bus::BusPeer& portal, DBusMessage* m) {
  // Signals from the bus itself, such as NameAcquired, also reach this handler and expect no
  // reply.
  if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
  const char* sender = dbus_message_get_sender(m);
  if (dbus_message_is_method_call(m, kRequest, "Close")) {
    {
      std::lock_guard lock(mutex_);
      closed_.emplace_back(dbus_message_get_path(m));
    }
    // Close is acknowledged but brings no Response. Messages are handled one at a time, so a Close
    // sent while an earlier call sits in its delay is recorded only after that call's Response.
    portal.send(dbus_message_new_method_return(m));
    return;
  }
  if (!dbus_message_is_method_call(m, kFileChooser, "OpenFile") &&
      !dbus_message_is_method_call(m, kFileChooser, "SaveFile")) {
    portal.send(dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_METHOD, "no such method"));
    return;
  }
  RecordedCall call = read_call(m);
  const std::string expected = request_path(sender, call.handle_token.value_or("missing"));
  // The script's files are the fallback. A queued list replaces them and is used up by this call,
  // even when the script is silent.
  std::vector<std::string> uris = script_.uris;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    last_request_path_ = expected;
    if (!queued_.empty()) {
      uris = std::move(queued_.front());
      queued_.pop_front();
    }
  }
  const std::string handle = script_.handle.value_or(expected);
  // Same caller, other token: a client that accepts a Response without comparing its path would
  // pick up this file.
  if (script_.decoy)
    respond(portal, request_path(sender, "someone_else"), sender, 0, {"file:///decoy.typreset.json"});
  if (impostor_) {
    respond(*impostor_, expected, sender, 0, {"file:///spoofed.typreset.json"});
    // Messages of two peers keep no order between them; give the impostor's a head start.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Picks when the real answer goes out; silent rules out all of them. A scripted handle puts it
  // after the reply on that handle, a delay puts it after the reply and the wait, and otherwise it
  // precedes the reply. With a delay of 250 ms and no handle, delayed is true and answer_first
  // false, so the caller has its reply at least 250 ms before the Response.
  const bool delayed = script_.delay.count() > 0 && !script_.silent;
  const bool answer_first = !script_.silent && !script_.handle && !delayed;
  if (answer_first) respond(portal, expected, nullptr, script_.response, uris);
  DBusMessage* reply = dbus_message_new_method_return(m);
  const char* handle_path = handle.c_str();
  dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &handle_path, DBUS_TYPE_INVALID);
  portal.send(reply);
  if (!script_.silent && script_.handle) respond(portal, handle, sender, script_.response, uris);
  if (delayed && !script_.handle) {
    // The user takes a while: the caller waits on its request path meanwhile.
    std::this_thread::sleep_for(script_.delay);
    while (script_.hold && script_.hold->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    respond(portal, expected, nullptr, script_.response, uris);
  }
}

}  // namespace test_bus
