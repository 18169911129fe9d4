/*
 * Answers D-Bus calls in place of the realtime service, so that a test can choose the answers and
 * see afterwards what was asked. The bus peer hands each message to the handler, which waits out
 * the configured delay, picks a branch by path, interface and member, and sends one reply.
 * Property reads are served from the configuration and counted in an atomic, while thread calls go
 * into a list under the mutex. The test reads both from its own thread while the peer may still be
 * serving.
 */
#include "realtime_priority_test_bus.hpp"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

namespace audio_device_core::test_support {
namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";
constexpr const char* kInterface = "org.freedesktop.RealtimeKit1";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

}  // namespace

// The configuration is moved into place before the peer is built, since the handler it is given
// reads that configuration through this.
FakeRealtimeKit::FakeRealtimeKit(const std::string& bus_address, FakeServiceConfig config)
    : config_(std::move(config)),
      peer_(bus_address, kService, [this](test_bus::BusPeer& peer, DBusMessage* m) { handle(peer, m); },
            "fake service") {}

FakeRealtimeKit::~FakeRealtimeKit() = default;

// Returns a copy made under the lock, so the caller can go through it while the handler appends
// further calls.
std::vector<ThreadCall> FakeRealtimeKit::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeRealtimeKit::handle(test_bus::BusPeer& peer, DBusMessage* message) {
  // Signals and replies also travel over a bus connection, and they take no answer.
  if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
  const auto until = std::chrono::steady_clock::now() + config_.reply_delay;
  // Sleeping in 5 ms slices lets a long delay end soon after the peer is told to stop; with a zero
  // delay the loop body does not run.
  while (std::chrono::steady_clock::now() < until && !peer.stopping()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  DBusMessage* reply = nullptr;
  DBusError err;
  dbus_error_init(&err);
  const bool ours = dbus_message_has_path(message, kPath);
  if (ours && dbus_message_is_method_call(message, kProperties, "Get")) {
    // Counted before the arguments are parsed, so a read that ends in an error counts too.
    property_reads_.fetch_add(1, std::memory_order_acq_rel);
    const char* iface = nullptr;
    const char* name = nullptr;
    if (!dbus_message_get_args(message, &err, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name,
                               DBUS_TYPE_INVALID)) {
      reply = dbus_message_new_error(message, DBUS_ERROR_INVALID_ARGS, "bad arguments");
    } else {
      // Copied into a string so that the comparisons below go by content and not by pointer.
      const std::string property = name;
      const FakeProperty* p = property == "MaxRealtimePriority" ? &config_.max_realtime_priority
                              : property == "MinNiceLevel"      ? &config_.min_nice_level
                              : property == "RTTimeUSecMax"     ? &config_.rttime_usec_max
                                                                : nullptr;
      // An unpublished property (type 0) gets the same error as an unknown name, so a client
      // cannot tell them apart.
      if (std::string(iface) != kInterface || p == nullptr || p->type == 0) {
        reply = dbus_message_new_error(message, DBUS_ERROR_INVALID_ARGS, "No such property");
      } else {
        reply = dbus_message_new_method_return(message);
        DBusMessageIter top;
        DBusMessageIter variant;
        dbus_message_iter_init_append(reply, &top);
        // libdbus takes the variant's content signature as a C string, hence the terminating zero.
        // The value appended below must have this same type.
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
          // For type 's' the configured number is ignored and this text is sent, which gives a
          // client a value that is not an integer.
          const char* text = "twenty";
          dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &text);
        }
        dbus_message_iter_close_container(&top, &variant);
      }
    }
  } else if (ours && (dbus_message_is_method_call(message, kInterface, "MakeThreadRealtime") ||
                      dbus_message_is_method_call(message, kInterface, "MakeThreadHighPriority"))) {
    // The method decides the second argument's type: unsigned for a priority, signed for a nice
    // level. The variable of the other method stays 0.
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
      // Both fit in 64 signed bits, so a priority of 20 and a nice level of -15 are each kept
      // unchanged.
      call.value = realtime ? std::int64_t{priority} : std::int64_t{nice};
      ::getrlimit(RLIMIT_RTTIME, &call.rttime);
      {
        // Recorded before the reply is sent, so a client that has its answer already finds the
        // call in the list, even if the answer is a refusal.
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
  peer.send(reply);
}

}  // namespace audio_device_core::test_support
