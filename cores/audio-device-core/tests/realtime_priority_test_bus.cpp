#include "realtime_priority_test_bus.hpp"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <system_error>

extern char** environ;

namespace audio_device_core::testing {
namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";
constexpr const char* kInterface = "org.freedesktop.RealtimeKit1";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

std::string bus_config(const std::filesystem::path& socket) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" +
         socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
}

// Reads the daemon's address line, giving up after five seconds.
std::string read_address(int fd) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (out.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return {};
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out.substr(0, out.find('\n'));
}

}  // namespace

PrivateBus::PrivateBus() {
  const auto config = dir_ / "system.conf";
  std::ofstream(config) << bus_config(dir_ / "system_bus_socket");

  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
  // Its complaints (it cannot raise the fd limit in a container, for one) go to a file that
  // a failure shows.
  const std::string log_path = (dir_ / "daemon.log").string();
  posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::string config_arg = "--config-file=" + config.string();
  std::string program = "dbus-daemon";
  std::string nofork = "--nofork";
  std::string nopid = "--nopidfile";
  std::string print = "--print-address=3";
  char* argv[] = {program.data(), config_arg.data(), nofork.data(), nopid.data(), print.data(),
                  nullptr};
  const int rc = ::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(pipe_fds[0]);
    ADD_FAILURE() << "could not run dbus-daemon (the dbus package): "
                  << std::error_code(rc, std::generic_category()).message();
    return;
  }
  address_ = read_address(pipe_fds[0]);
  ::close(pipe_fds[0]);
  if (address_.empty()) {
    std::ifstream log(log_path);
    const std::string said((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    ADD_FAILURE() << "dbus-daemon printed no address; it said: " << said;
  }
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

FakeRealtimeKit::FakeRealtimeKit(const std::string& bus_address, FakeServiceConfig config)
    : config_(std::move(config)) {
  DBusError err;
  dbus_error_init(&err);
  connection_ = dbus_connection_open_private(bus_address.c_str(), &err);
  if (connection_ == nullptr || !dbus_bus_register(connection_, &err)) {
    ADD_FAILURE() << "fake service could not connect: " << (err.message ? err.message : "");
    dbus_error_free(&err);
    if (connection_ != nullptr) {
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
      connection_ = nullptr;
    }
    return;
  }
  dbus_connection_set_exit_on_disconnect(connection_, FALSE);
  const int owned =
      dbus_bus_request_name(connection_, kService, DBUS_NAME_FLAG_DO_NOT_QUEUE, &err);
  if (owned != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    ADD_FAILURE() << "fake service could not own its name: " << (err.message ? err.message : "");
  }
  dbus_error_free(&err);
  thread_ = std::thread([this] { serve(); });
}

FakeRealtimeKit::~FakeRealtimeKit() {
  stop_.store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
  if (connection_ != nullptr) {
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
  }
}

std::vector<ThreadCall> FakeRealtimeKit::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeRealtimeKit::serve() {
  while (!stop_.load(std::memory_order_acquire)) {
    if (!dbus_connection_read_write(connection_, 10)) return;  // disconnected
    while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
      handle(message);
      dbus_message_unref(message);
    }
  }
}

void FakeRealtimeKit::handle(DBusMessage* message) {
  if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
  const auto until = std::chrono::steady_clock::now() + config_.reply_delay;
  while (std::chrono::steady_clock::now() < until && !stop_.load(std::memory_order_acquire)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  DBusMessage* reply = nullptr;
  DBusError err;
  dbus_error_init(&err);
  const bool ours = dbus_message_has_path(message, kPath);
  if (ours && dbus_message_is_method_call(message, kProperties, "Get")) {
    property_reads_.fetch_add(1, std::memory_order_acq_rel);
    const char* iface = nullptr;
    const char* name = nullptr;
    if (!dbus_message_get_args(message, &err, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name,
                               DBUS_TYPE_INVALID)) {
      reply = dbus_message_new_error(message, DBUS_ERROR_INVALID_ARGS, "bad arguments");
    } else {
      const std::string property = name;
      const FakeProperty* p = property == "MaxRealtimePriority" ? &config_.max_realtime_priority
                              : property == "MinNiceLevel"      ? &config_.min_nice_level
                              : property == "RTTimeUSecMax"     ? &config_.rttime_usec_max
                                                                : nullptr;
      if (std::string(iface) != kInterface || p == nullptr || p->type == 0) {
        reply = dbus_message_new_error(message, DBUS_ERROR_INVALID_ARGS, "No such property");
      } else {
        reply = dbus_message_new_method_return(message);
        DBusMessageIter top;
        DBusMessageIter variant;
        dbus_message_iter_init_append(reply, &top);
        const char signature[2] = {p->type, 0};
        dbus_message_iter_open_container(&top, DBUS_TYPE_VARIANT, signature, &variant);
        if (p->type == 'i') {
          const auto v = static_cast<dbus_int32_t>(p->value);
          dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT32, &v);
        } else if (p->type == 'u') {
          const auto v = static_cast<dbus_uint32_t>(p->value);
          dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT32, &v);
        } else if (p->type == 'x') {
          const dbus_int64_t v = p->value;
          dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT64, &v);
        } else {
          const char* text = "twenty";
          dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &text);
        }
        dbus_message_iter_close_container(&top, &variant);
      }
    }
  } else if (ours && (dbus_message_is_method_call(message, kInterface, "MakeThreadRealtime") ||
                      dbus_message_is_method_call(message, kInterface, "MakeThreadHighPriority"))) {
    const bool realtime = dbus_message_is_method_call(message, kInterface, "MakeThreadRealtime");
    dbus_uint64_t thread = 0;
    dbus_uint32_t priority = 0;
    dbus_int32_t nice = 0;
    const bool parsed =
        realtime ? dbus_message_get_args(message, &err, DBUS_TYPE_UINT64, &thread,
                                         DBUS_TYPE_UINT32, &priority, DBUS_TYPE_INVALID)
                 : dbus_message_get_args(message, &err, DBUS_TYPE_UINT64, &thread,
                                         DBUS_TYPE_INT32, &nice, DBUS_TYPE_INVALID);
    if (!parsed) {
      reply = dbus_message_new_error(message, DBUS_ERROR_INVALID_ARGS, "bad arguments");
    } else {
      ThreadCall call;
      call.method = realtime ? "MakeThreadRealtime" : "MakeThreadHighPriority";
      call.thread = thread;
      call.value = realtime ? std::int64_t{priority} : std::int64_t{nice};
      ::getrlimit(RLIMIT_RTTIME, &call.rttime);
      {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
      }
      const std::string& refusal = realtime ? config_.refuse_realtime : config_.refuse_release;
      reply = refusal.empty()
                  ? dbus_message_new_method_return(message)
                  : dbus_message_new_error(message, refusal.c_str(), "Operation not permitted");
    }
  } else {
    reply = dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_METHOD, "no such method");
  }
  dbus_error_free(&err);
  if (reply != nullptr) {
    dbus_connection_send(connection_, reply, nullptr);
    dbus_connection_flush(connection_);
    dbus_message_unref(reply);
  }
}

}  // namespace audio_device_core::testing
