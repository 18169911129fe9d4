/*
 * Gives a thread real-time scheduling, or lifts it out of a background nice level, by calling the
 * RealtimeKit service over D-Bus. promote_thread connects, reads the service's limits, checks the
 * buffer period against them, lowers RLIMIT_RTTIME and then asks for the priority. A successful
 * promotion owns its private connection until release() asks for a normal nice level and closes
 * it. RealtimeKitPriority wraps these functions for callers that want errors as text, and keeps
 * live promotions in held_, found again by thread id. Service calls block until a reply or the
 * timeout.
 */
#include "audio-device-core/realtime_priority.hpp"

#include <dbus/dbus.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace audio_device_core {
namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";
constexpr const char* kInterface = "org.freedesktop.RealtimeKit1";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// Lower rates are raised to this in period_usec, which also rules out a division by zero: 80
// frames at rate 0 count as 10000 us.
constexpr std::uint32_t kLowestPeriodRate = 8000;

RealtimeError error_of(RealtimeErrorKind kind) {
  RealtimeError e;
  e.kind = kind;
  return e;
}

// Copies the strings, because the DBusError passed in frees its own when the caller's ScopedError
// goes out of scope.
RealtimeError call_error(const char* method, const DBusError& err) {
  RealtimeError e = error_of(RealtimeErrorKind::Call);
  e.method = method;
  e.name = err.name != nullptr ? err.name : "";
  e.text = err.message != nullptr ? err.message : "";
  return e;
}

// Also reports a request that could not be built, with "out of memory" as its text.
RealtimeError bad_reply(const char* method, std::string text) {
  RealtimeError e = error_of(RealtimeErrorKind::BadReply);
  e.method = method;
  e.text = std::move(text);
  return e;
}

// Owns a DBusError so that every path frees its strings.
struct ScopedError {
  DBusError err;
  ScopedError() { dbus_error_init(&err); }
  ~ScopedError() { dbus_error_free(&err); }
  ScopedError(const ScopedError&) = delete;
  ScopedError& operator=(const ScopedError&) = delete;
};

// Owns one reference to a message. Null is accepted, so a libdbus result can be wrapped first and
// tested through msg afterwards.
struct MessageRef {
  DBusMessage* msg = nullptr;
  explicit MessageRef(DBusMessage* m) : msg(m) {}
  ~MessageRef() {
    if (msg != nullptr) dbus_message_unref(msg);
  }
  MessageRef(const MessageRef&) = delete;
  MessageRef& operator=(const MessageRef&) = delete;
};

void close_connection(DBusConnection* connection) {
  if (connection == nullptr) return;
  // Private connections must be closed before the last reference goes.
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
}

// Opens a private connection to the system bus, or to options.bus_address if that is set. The
// caller owns the result and must end it with close_connection or hand it to a RealtimePromotion.
std::expected<DBusConnection*, RealtimeError> connect(const RealtimeOptions& options) {
  // Automatic since libdbus 1.7; kept for older copies of the library.
  dbus_threads_init_default();
  ScopedError e;
  DBusConnection* connection = nullptr;
  if (options.bus_address.empty()) {
    // Private, so that closing it never disturbs a shared connection elsewhere in the
    // process.
    connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &e.err);
  } else {
    connection = dbus_connection_open_private(options.bus_address.c_str(), &e.err);
    // dbus_bus_get_private registers with the bus by itself, but a connection opened by address
    // does not, and the bus accepts no other calls before that.
    if (connection != nullptr && !dbus_bus_register(connection, &e.err)) {
      close_connection(connection);
      connection = nullptr;
    }
  }
  if (connection == nullptr) {
    RealtimeError err = error_of(RealtimeErrorKind::Connect);
    err.text = e.err.message != nullptr ? e.err.message : "unknown error";
    return std::unexpected(std::move(err));
  }
  // libdbus would otherwise call _exit() when the bus goes away.
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  return connection;
}

// libdbus reads -1 as "use the default timeout", so zero and negative durations become 1 ms
// instead. Durations too long for an int are capped at INT_MAX, which libdbus takes as no timeout.
int timeout_ms(std::chrono::milliseconds timeout) {
  const auto count = timeout.count();
  if (count <= 0) return 1;
  if (count > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(count);
}

// Sends `call` and waits for its reply; a D-Bus error reply becomes a Call error.
std::expected<DBusMessage*, RealtimeError> call_service(DBusConnection* connection,
                                                        DBusMessage* call, const char* method,
                                                        std::chrono::milliseconds timeout) {
  ScopedError e;
  // The call message still belongs to the caller, and a returned reply carries a reference that
  // the caller must drop.
  DBusMessage* reply =
      dbus_connection_send_with_reply_and_block(connection, call, timeout_ms(timeout), &e.err);
  if (reply == nullptr) return std::unexpected(call_error(method, e.err));
  return reply;
}

// Reads one property through the standard Get method and widens it to 64 bits. Errors name the
// method as "Get " plus the property, so a failed read can be told from a failed thread call.
std::expected<std::int64_t, RealtimeError> read_integer_property(
    DBusConnection* connection, const char* property, std::chrono::milliseconds timeout) {
  const std::string method = std::string("Get ") + property;
  MessageRef call(dbus_message_new_method_call(kService, kPath, kProperties, "Get"));
  if (call.msg == nullptr) return std::unexpected(bad_reply(method.c_str(), "out of memory"));
  // libdbus wants the address of the string pointer, not the pointer itself, hence this local;
  // `property` is passed by address in the same way.
  const char* iface = kInterface;
  if (!dbus_message_append_args(call.msg, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &property,
                                DBUS_TYPE_INVALID)) {
    return std::unexpected(bad_reply(method.c_str(), "out of memory"));
  }
  auto reply = call_service(connection, call.msg, method.c_str(), timeout);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Takes over the reply's reference, so every return below frees it.
  MessageRef answer(*reply);

  DBusMessageIter top;
  // dbus_message_iter_init returns false for a reply without arguments, so the type test runs only
  // when there is an argument to look at.
  if (!dbus_message_iter_init(answer.msg, &top) ||
      dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_VARIANT) {
    return std::unexpected(bad_reply(method.c_str(), "expected a variant"));
  }
  DBusMessageIter inner;
  dbus_message_iter_recurse(&top, &inner);
  // The service publishes i, i and x; any integer type that holds the value is accepted.
  switch (dbus_message_iter_get_arg_type(&inner)) {
    case DBUS_TYPE_BYTE: {
      unsigned char v = 0;
      dbus_message_iter_get_basic(&inner, &v);
      return std::int64_t{v};
    }
    case DBUS_TYPE_INT16: {
      dbus_int16_t v = 0;
      dbus_message_iter_get_basic(&inner, &v);
      return std::int64_t{v};
    }
    case DBUS_TYPE_UINT16: {
      dbus_uint16_t v = 0;
      dbus_message_iter_get_basic(&inner, &v);
      return std::int64_t{v};
    }
    case DBUS_TYPE_INT32: {
      dbus_int32_t v = 0;
      dbus_message_iter_get_basic(&inner, &v);
      return std::int64_t{v};
    }
    case DBUS_TYPE_UINT32: {
      dbus_uint32_t v = 0;
      dbus_message_iter_get_basic(&inner, &v);
      return std::int64_t{v};
    }
    case DBUS_TYPE_INT64: {
      dbus_int64_t v = 0;
      dbus_message_iter_get_basic(&inner, &v);
      return std::int64_t{v};
    }
    case DBUS_TYPE_UINT64: {
      dbus_uint64_t v = 0;
      dbus_message_iter_get_basic(&inner, &v);
      // Saturates, because a plain cast would turn a huge value negative and promote_thread would
      // then take an RTTimeUSecMax like that for no usable limit.
      if (v > static_cast<dbus_uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::numeric_limits<std::int64_t>::max();
      }
      return static_cast<std::int64_t>(v);
    }
    default: return std::unexpected(bad_reply(method.c_str(), "expected an integer"));
  }
}

// Saturates instead of cutting off high bits: 4294967296 becomes 2147483647, where a bare cast
// would give 0 and read as no priority at all.
std::int32_t clamp_to_i32(std::int64_t v) {
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

// Makes three round trips and stops at the first failure. Each has its own timeout, so slow
// replies can add up to almost three times `timeout`.
std::expected<RealtimeLimits, RealtimeError> read_limits(DBusConnection* connection,
                                                         std::chrono::milliseconds timeout) {
  RealtimeLimits limits;
  auto priority = read_integer_property(connection, "MaxRealtimePriority", timeout);
  if (!priority) return std::unexpected(std::move(priority.error()));
  auto nice = read_integer_property(connection, "MinNiceLevel", timeout);
  if (!nice) return std::unexpected(std::move(nice.error()));
  auto rttime = read_integer_property(connection, "RTTimeUSecMax", timeout);
  if (!rttime) return std::unexpected(std::move(rttime.error()));
  limits.max_realtime_priority = clamp_to_i32(*priority);
  limits.min_nice_level = clamp_to_i32(*nice);
  limits.rttime_usec_max = *rttime;
  return limits;
}

// Microseconds of one buffer, rounded up.
std::int64_t period_usec(std::uint32_t buffer_frames, std::uint32_t sample_rate) {
  const std::uint64_t rate = sample_rate < kLowestPeriodRate ? kLowestPeriodRate : sample_rate;
  // At most 2^32 * 10^6 before the division: inside 64 bits.
  const std::uint64_t usec = (std::uint64_t{buffer_frames} * 1000000u + rate - 1) / rate;
  // 1024 frames at 44100 Hz are 23219.95 us and give 23220, while 480 frames at 48000 Hz give
  // exactly 10000. Rounding up keeps a period slightly over the service's limit from passing as
  // equal to it.
  return static_cast<std::int64_t>(usec);
}

// Soft and hard RLIMIT_RTTIME to at most `usec_max`; never raises either.
std::expected<void, RealtimeError> limit_rttime(std::int64_t usec_max) {
  // The limit applies to the whole process, not just the promoted thread, and an unprivileged
  // process cannot raise a hard limit again once it is lowered.
  rlimit current{};
  if (::getrlimit(RLIMIT_RTTIME, &current) != 0) {
    RealtimeError e = error_of(RealtimeErrorKind::ResourceLimit);
    e.value = errno;
    return std::unexpected(std::move(e));
  }
  // rlim_t is unsigned, so a negative usec_max would wrap to a huge cap. promote_thread rejects
  // zero and negative limits before calling.
  const auto cap = static_cast<rlim_t>(usec_max);
  rlimit wanted = current;
  if (wanted.rlim_max == RLIM_INFINITY || wanted.rlim_max > cap) wanted.rlim_max = cap;
  // Compared after the hard limit has been lowered, because setrlimit rejects a soft limit above
  // the hard one. With a cap of 200000, unlimited values both become 200000, while a soft 50000
  // and hard 100000 stay as they are.
  if (wanted.rlim_cur == RLIM_INFINITY || wanted.rlim_cur > wanted.rlim_max) {
    wanted.rlim_cur = wanted.rlim_max;
  }
  if (::setrlimit(RLIMIT_RTTIME, &wanted) != 0) {
    RealtimeError e = error_of(RealtimeErrorKind::ResourceLimit);
    e.value = errno;
    return std::unexpected(std::move(e));
  }
  return {};
}

// Calls a RealtimeKit method that takes a thread id and one more value. value_type must match what
// `value` points to, since libdbus reads through the pointer by that type: unsigned 32-bit for
// MakeThreadRealtime, signed 32-bit for MakeThreadHighPriority.
std::expected<void, RealtimeError> call_thread_method(DBusConnection* connection,
                                                      const char* method, ThreadId thread,
                                                      int value_type, const void* value,
                                                      std::chrono::milliseconds timeout) {
  MessageRef call(dbus_message_new_method_call(kService, kPath, kInterface, method));
  // RealtimeKit takes the id as an unsigned 64-bit value; callers pass only positive ids.
  const auto tid = static_cast<dbus_uint64_t>(thread);
  if (call.msg == nullptr || !dbus_message_append_args(call.msg, DBUS_TYPE_UINT64, &tid,
                                                       value_type, value, DBUS_TYPE_INVALID)) {
    return std::unexpected(bad_reply(method, "out of memory"));
  }
  auto reply = call_service(connection, call.msg, method, timeout);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // A reply that is not an error is all the success check needs, so its contents are not read.
  dbus_message_unref(*reply);
  return {};
}

std::string errno_text(std::int64_t code) {
  char buf[256] = {};
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = ::strerror_r(static_cast<int>(code), buf, sizeof buf);
  return text != nullptr ? text : "unknown error";
}

}  // namespace

// What `value` means depends on kind: a priority for NoPriority, microseconds for NoTimeLimit and
// PeriodTooLong, and an errno code for ResourceLimit.
std::string RealtimeError::display() const {
  switch (kind) {
    case RealtimeErrorKind::Connect: return "could not connect to the system bus: " + text;
    case RealtimeErrorKind::Call: return "RealtimeKit " + method + " failed: " + name + ": " + text;
    case RealtimeErrorKind::BadReply:
      return "RealtimeKit " + method + " gave an unexpected reply: " + text;
    case RealtimeErrorKind::NoPriority:
      return "RealtimeKit grants no real-time priority (MaxRealtimePriority " +
             std::to_string(value) + ")";
    case RealtimeErrorKind::NoTimeLimit:
      return "RealtimeKit gives no usable CPU time limit (RTTimeUSecMax " + std::to_string(value) +
             ")";
    case RealtimeErrorKind::PeriodTooLong:
      return "a buffer period of " + std::to_string(value) +
             " us is longer than RealtimeKit's CPU time limit of " + std::to_string(limit) + " us";
    case RealtimeErrorKind::ResourceLimit:
      return "could not set RLIMIT_RTTIME: " + errno_text(value);
    case RealtimeErrorKind::InvalidThread: return "the audio thread has no kernel thread id";
    case RealtimeErrorKind::NotHeld: return "the thread holds no real-time promotion";
  }
  return "RealtimeKit " + method + " failed: " + name + ": " + text;
}

// Only a query: it changes no thread and no resource limit, and closes its connection whether or
// not the read worked.
std::expected<RealtimeLimits, RealtimeError> read_realtime_limits(const RealtimeOptions& options) {
  auto connection = connect(options);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto limits = read_limits(*connection, options.call_timeout);
  close_connection(*connection);
  return limits;
}

// Ownership moves with the connection pointer. The source is left with null, so release() on it
// returns NotHeld and the thread is handed back only once.
RealtimePromotion::RealtimePromotion(RealtimePromotion&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)),
      thread_(other.thread_),
      priority_(other.priority_),
      limits_(other.limits_),
      call_timeout_(other.call_timeout_) {}

RealtimePromotion& RealtimePromotion::operator=(RealtimePromotion&& other) noexcept {
  if (this != &other) {
    // The promotion already held must end before its connection is overwritten, or nothing could
    // hand that thread back or close the connection. An assignment cannot report the error, so it
    // is dropped.
    if (held()) (void)release();
    connection_ = std::exchange(other.connection_, nullptr);
    thread_ = other.thread_;
    priority_ = other.priority_;
    limits_ = other.limits_;
    call_timeout_ = other.call_timeout_;
  }
  return *this;
}

RealtimePromotion::~RealtimePromotion() {
  // This can block for up to the call timeout while the service answers, and a failure is dropped.
  // Call release() directly to see the error.
  if (held()) (void)release();
}

std::expected<void, RealtimeError> RealtimePromotion::release() {
  if (connection_ == nullptr) return std::unexpected(error_of(RealtimeErrorKind::NotHeld));
  // Cleared before the call, so the promotion counts as over even when the service refuses. A
  // second release() then returns NotHeld without contacting the service.
  DBusConnection* connection = std::exchange(connection_, nullptr);
  // Aims for the normal level 0, not the most favourable level on offer: a minimum of -15 gives 0,
  // and only a minimum above 0, such as 5, is sent as it is.
  const dbus_int32_t nice = limits_.min_nice_level > 0 ? limits_.min_nice_level : 0;
  auto result = call_thread_method(connection, "MakeThreadHighPriority", thread_,
                                   DBUS_TYPE_INT32, &nice, call_timeout_);
  close_connection(connection);
  return result;
}

std::expected<RealtimePromotion, RealtimeError> promote_thread(ThreadId thread,
                                                               std::uint32_t buffer_frames,
                                                               std::uint32_t sample_rate,
                                                               const RealtimeOptions& options) {
  // Also protects the cast in call_thread_method, where a negative id would turn into a huge
  // unsigned one.
  if (thread <= 0) return std::unexpected(error_of(RealtimeErrorKind::InvalidThread));
  auto connected = connect(options);
  if (!connected) return std::unexpected(std::move(connected.error()));
  DBusConnection* connection = *connected;
  // The raw connection has no owner until the promotion takes it at the end, so every failure from
  // here on must go through this to close it.
  auto fail = [connection](RealtimeError e) {
    close_connection(connection);
    return std::unexpected(std::move(e));
  };

  auto limits = read_limits(connection, options.call_timeout);
  if (!limits) return fail(std::move(limits.error()));
  if (limits->max_realtime_priority < 1) {
    RealtimeError e = error_of(RealtimeErrorKind::NoPriority);
    e.value = limits->max_realtime_priority;
    return fail(std::move(e));
  }
  if (limits->rttime_usec_max <= 0) {
    RealtimeError e = error_of(RealtimeErrorKind::NoTimeLimit);
    e.value = limits->rttime_usec_max;
    return fail(std::move(e));
  }
  const std::int64_t period = period_usec(buffer_frames, sample_rate);
  // RLIMIT_RTTIME counts CPU time spent without a blocking call, and the kernel signals a process
  // that goes over it. A thread busy for one whole period must fit: 48000 frames at 48000 Hz last
  // 1000000 us and are refused against a limit of 200000.
  if (period > limits->rttime_usec_max) {
    RealtimeError e = error_of(RealtimeErrorKind::PeriodTooLong);
    e.value = period;
    e.limit = limits->rttime_usec_max;
    return fail(std::move(e));
  }
  // RealtimeKit refuses processes whose RLIMIT_RTTIME is above its maximum, so this has to come
  // before MakeThreadRealtime. The lower limit stays in place if that call fails, and release()
  // does not undo it either.
  if (auto limited = limit_rttime(limits->rttime_usec_max); !limited) {
    return fail(std::move(limited.error()));
  }

  // Zero or a negative number asks for the highest priority allowed, and a request that is too
  // high falls back to it. With a maximum of 20, a request of 10 stays 10, while 0 and 25 both
  // become 20.
  const std::int32_t priority =
      options.priority <= 0 || options.priority > limits->max_realtime_priority
          ? limits->max_realtime_priority
          : options.priority;
  const dbus_uint32_t wire_priority = static_cast<dbus_uint32_t>(priority);
  if (auto made = call_thread_method(connection, "MakeThreadRealtime", thread,
                                     DBUS_TYPE_UINT32, &wire_priority, options.call_timeout);
      !made) {
    return fail(std::move(made.error()));
  }

  RealtimePromotion promotion;
  // From here the promotion owns the connection, which stays open so that release() can use it and
  // then close it.
  promotion.connection_ = connection;
  promotion.thread_ = thread;
  promotion.priority_ = priority;
  promotion.limits_ = *limits;
  promotion.call_timeout_ = options.call_timeout;
  return promotion;
}

RealtimeKitPriority::RealtimeKitPriority(RealtimeOptions options) : options_(std::move(options)) {}

// Brings a thread with a positive nice level back towards 0, directly if the kernel permits it and
// through RealtimeKit otherwise. The service connection is closed before returning, so there is
// nothing to release later.
std::expected<void, RealtimeError> leave_background_priority(ThreadId thread,
                                                             const RealtimeOptions& options) {
  // A larger id would be cut short by the cast to id_t and could name a different thread.
  if (thread <= 0 || thread > std::numeric_limits<id_t>::max()) {
    return std::unexpected(error_of(RealtimeErrorKind::InvalidThread));
  }
  const auto who = static_cast<id_t>(thread);
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, who);
  // Levels of 0 and below are not background, so nothing is done. getpriority returns -1 on
  // failure, so a failed lookup ends here as success too.
  if (nice <= 0 || errno != 0) return {};
  // On Linux, PRIO_PROCESS with a thread id changes that thread alone. Lowering a nice level
  // normally needs privilege, so a refusal leads on to the service.
  if (::setpriority(PRIO_PROCESS, who, 0) == 0) return {};
  auto connected = connect(options);
  if (!connected) return std::unexpected(std::move(connected.error()));
  DBusConnection* connection = *connected;
  auto limits = read_limits(connection, options.call_timeout);
  if (!limits) {
    close_connection(connection);
    return std::unexpected(std::move(limits.error()));
  }
  // Follows the same rule as release(): a minimum of -15 gives 0 and a minimum of 5 gives 5.
  const dbus_int32_t level = std::max(limits->min_nice_level, 0);
  auto result = call_thread_method(connection, "MakeThreadHighPriority", thread, DBUS_TYPE_INT32,
                                   &level, options.call_timeout);
  close_connection(connection);
  return result;
}

// Adds nothing to held_, so it needs no matching demote().
std::expected<void, std::string> RealtimeKitPriority::leave_background(ThreadId thread_id) {
  auto left = leave_background_priority(thread_id, options_);
  if (!left) return std::unexpected(left.error().display());
  return {};
}

std::expected<PriorityGrant, std::string> RealtimeKitPriority::promote(ThreadId thread_id,
                                                                       std::uint32_t buffer_frames,
                                                                       std::uint32_t sample_rate) {
  auto promotion = promote_thread(thread_id, buffer_frames, sample_rate, options_);
  if (!promotion) return std::unexpected(promotion.error().display());
  // Storing the promotion keeps it alive, because its destructor would hand the thread back at the
  // end of this function. The grant carries just the thread id that demote() searches for.
  held_.push_back(std::move(*promotion));
  return PriorityGrant{thread_id};
}

// Releases the first entry with the grant's thread id. If the same thread was promoted twice, each
// call ends one of the two promotions.
std::expected<void, std::string> RealtimeKitPriority::demote(const PriorityGrant& grant) {
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->thread() != grant.thread_id) continue;
    // Moved out and erased before the service call, so the entry is gone even if release() fails.
    // The erase invalidates the iterator, which is fine because both paths below return.
    RealtimePromotion promotion = std::move(*it);
    held_.erase(it);
    if (auto released = promotion.release(); !released) {
      return std::unexpected(released.error().display());
    }
    return {};
  }
  return std::unexpected(error_of(RealtimeErrorKind::NotHeld).display());
}

}  // namespace audio_device_core
