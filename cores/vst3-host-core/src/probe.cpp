/*
 * Loads VST3 bundles in a child process, so a plug-in that crashes or hangs does not take the host
 * with it. The parent starts the configured program with a mode argument in run_probe_child,
 * collects the reply over a socket until the child exits, and passes it to the parser for that
 * mode. The child enters at serve_probe_mode, does the plug-in work, writes one JSON reply and
 * exits at once. Both sides depend on the same reply shape, version 1 with a result of Ok or Err,
 * and on the same size limit, so writers and parsers have to change together.
 */
#include "vst3-host-core/probe.hpp"

#include "vst3-host-core/hosted_plugin.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "project-core/files/unique_fd.hpp"
#include "project-core/json/json_read.hpp"

// posix_spawn takes the environment explicitly; passing this gives the child the same one as the
// parent.
extern char** environ;

namespace vst3_host_core {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// The kind decides which other fields carry meaning: io for launch and I/O errors, text for
// replies, host for errors of the host itself.
std::string ScanError::display() const {
  switch (kind) {
    case ScanErrorKind::Host: return host.display();
    case ScanErrorKind::Launch:
      return fmt::format("could not launch VST3 scanner {}: {}", text, io.message());
    case ScanErrorKind::Io: return fmt::format("VST3 scanner I/O: {}", io.message());
    case ScanErrorKind::Exited: return fmt::format("VST3 scanner exited with {}", exit_status);
    case ScanErrorKind::TimedOut: {
      // Whole seconds are shown as seconds: 30000 ms reads "30s", while 1500 ms stays "1500ms".
      auto ms = timeout.count();
      return ms % 1000 == 0 ? fmt::format("VST3 scan timed out after {}s", ms / 1000)
                            : fmt::format("VST3 scan timed out after {}ms", ms);
    }
    case ScanErrorKind::Cancelled: return "VST3 scan cancelled";
    case ScanErrorKind::ReplyTooLarge:
      return fmt::format("VST3 scanner reply exceeded {} bytes", kProbeReplyLimit);
    case ScanErrorKind::InvalidReply: return fmt::format("invalid VST3 scanner reply: {}", text);
    case ScanErrorKind::InspectionFailed:
      return fmt::format("VST3 factory inspection failed: {}", text);
  }
  return {};
}

namespace {

ScanError scan_error(ScanErrorKind kind) {
  ScanError e;
  e.kind = kind;
  return e;
}
ScanError io_scan_error(int err) {
  ScanError e = scan_error(ScanErrorKind::Io);
  e.io = std::error_code(err, std::system_category());
  return e;
}
ScanError invalid_reply(std::string text) {
  ScanError e = scan_error(ScanErrorKind::InvalidReply);
  e.text = std::move(text);
  return e;
}

// si_status holds an exit code or a signal number depending on si_code, so the code is tested
// first. Results look like "exit status: 1" or "signal: 9 (SIGKILL)".
std::string exit_status_text(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return fmt::format("exit status: {}", info.si_status);
  const char* abbrev = sigabbrev_np(info.si_status);
  std::string text = abbrev != nullptr
                         ? fmt::format("signal: {} (SIG{})", info.si_status, abbrev)
                         : fmt::format("signal: {}", info.si_status);
  if (info.si_code == CLD_DUMPED) text += " (core dumped)";
  return text;
}

// Owns a spawned child: whatever happens, its group is killed and the child reaped.
struct ChildGuard {
  // Stays at -1 until a child exists, and must go back to -1 when the spawn fails.
  pid_t pid = -1;
  ~ChildGuard() {
    // Without this test a pid of 0 would signal the caller's own process group, and -1 would turn
    // into a signal to process 1.
    if (pid <= 0) return;
    kill(-pid, SIGKILL);  // the child leads its own group; helpers it started go too
    int status = 0;
    // Tries again when a signal interrupts the wait, since giving up would leave a zombie behind.
    // SIGKILL has been sent by now, so the wait is for the child's end and not for its work.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
};

// Reads what is available; false with an error set when the reply broke a rule.
std::optional<ScanError> read_probe_reply(int fd, std::vector<std::uint8_t>& buffer) {
  std::uint8_t chunk[16384];
  for (;;) {
    // The descriptor is non-blocking, so the loop empties the socket and comes back instead of
    // waiting for more.
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      auto count = static_cast<std::size_t>(n);
      // Checked before the bytes are added, so the buffer never grows past the limit. A reply of
      // exactly the limit is accepted.
      if (buffer.size() + count > kProbeReplyLimit) return scan_error(ScanErrorKind::ReplyTooLarge);
      buffer.insert(buffer.end(), chunk, chunk + count);
      continue;
    }
    // End of stream and "nothing yet" give the same answer, because run_probe_child decides from
    // the child's exit, not from the stream, when the reply is complete.
    if (n == 0) return std::nullopt;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    return io_scan_error(errno);
  }
}

// Strict JSON through the project's reader: a key given twice in one object is refused
// anywhere in the reply.
std::expected<json, std::string> parse_strict(std::string_view text) {
  // Takes the document as one buffered value and copies it to the frame's target, which is doc
  // below. The point of going through this reader is its check for repeated keys.
  static constexpr project_core::JsonBufferedDesc kWhole{
      [](const json& value, project_core::JsonFrame& frame, project_core::JsonReader&) {
        *static_cast<json*>(frame.target) = value;
        return project_core::JsonStep::Done;
      }};
  static constexpr project_core::JsonValueReader kWholeReader = project_core::json_buffered_reader(kWhole);
  json doc;
  if (auto r = project_core::read_json_text(text, kWholeReader, &doc); !r)
    return std::unexpected(r.error().message_text());
  return doc;
}

// Returns the complaint, or nothing when the object has every required key and no key outside the
// two lists. It looks at names only; the callers check the type of each value.
std::optional<std::string> check_fields(const json& object, const char* shape,
                                        std::initializer_list<const char*> required,
                                        std::initializer_list<const char*> optional) {
  if (!object.is_object()) return fmt::format("invalid type: expected {}", shape);
  // Unknown keys are looked for first, so a misspelt required key is reported as unknown and not
  // as missing.
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (const char* k : required) known = known || key == k;
    for (const char* k : optional) known = known || key == k;
    if (!known) return fmt::format("unknown field `{}` in {}", key, shape);
  }
  for (const char* k : required) {
    if (!object.contains(k)) return fmt::format("missing field `{}` in {}", k, shape);
  }
  return std::nullopt;
}

// The reply around an Ok value, or around the error's text.
template <class T, class OkFn>
std::string reply_text(const std::expected<T, HostError>& result, OkFn&& ok) {
  ojson reply = ojson::object();
  reply["version"] = 1;
  ojson body = ojson::object();
  if (result) {
    body["Ok"] = ok(*result);
  } else {
    body["Err"] = result.error().display();
  }
  reply["result"] = std::move(body);
  // Names from a plug-in may hold bytes that are not UTF-8. The replace handler substitutes them,
  // where the default handler would throw.
  std::string text = reply.dump(-1, ' ', false, ojson::error_handler_t::replace);
  // The parent gives up on a reply above this limit, so an oversized one is swapped for a short
  // Err that still arrives and says why.
  if (text.size() > kProbeReplyLimit)
    text = R"({"version":1,"result":{"Err":"VST3 factory metadata exceeds the reply size limit"}})";
  return text;
}

// The `result` object of a reply with version 1 holding one variant; an Err variant is the
// plug-in's own failure.
std::expected<json, ScanError> reply_result(std::span<const std::uint8_t> reply) {
  // Failures come in two kinds: InvalidReply when the text breaks the format, and InspectionFailed
  // when the child reported an error in good form.
  auto doc = parse_strict(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()));
  if (!doc) return std::unexpected(invalid_reply(doc.error()));
  if (auto bad = check_fields(*doc, "struct Reply", {"version", "result"}, {}))
    return std::unexpected(invalid_reply(*bad));
  const json& version = (*doc)["version"];
  // The range is tested before the value, so 300 is reported as a wrong type and 2 as an
  // unsupported version.
  if (!version.is_number_unsigned() || version.get<std::uint64_t>() > 255)
    return std::unexpected(invalid_reply("invalid type: expected u8 version"));
  if (version.get<std::uint64_t>() != 1)
    return std::unexpected(invalid_reply(fmt::format("unsupported version {}", version.get<std::uint64_t>())));
  json& result = (*doc)["result"];
  // Exactly one key is required, so a reply with both Ok and Err is refused.
  if (!result.is_object() || result.size() != 1)
    return std::unexpected(invalid_reply("invalid type: expected Ok or Err"));
  if (auto err = result.find("Err"); err != result.end()) {
    if (!err->is_string()) return std::unexpected(invalid_reply("invalid type: expected a string"));
    ScanError e = scan_error(ScanErrorKind::InspectionFailed);
    e.text = err->get<std::string>();
    return std::unexpected(e);
  }
  // Neither key may be present at this point, for instance with a misspelt variant, so the caller
  // still has to look for "Ok".
  return std::move(result);
}

}  // namespace

// The keys written here are the ones parse_probe_reply checks for. The bundle and module paths are
// not sent, because the parent knows them and fills them in itself.
std::string probe_reply_text(const std::expected<std::vector<DiscoveredClass>, HostError>& result) {
  return reply_text(result, [](const std::vector<DiscoveredClass>& found) {
    ojson classes = ojson::array();
    for (const auto& c : found) {
      ojson o = ojson::object();
      o["uid"] = c.uid;
      o["name"] = c.name;
      o["vendor"] = c.vendor;
      o["version"] = c.version;
      o["sub_categories"] = c.sub_categories;
      // The key is written even when there is no product id; the parser treats null and a missing
      // key alike.
      o["ostrel_product_id"] = c.product_id ? ojson(*c.product_id) : ojson(nullptr);
      classes.push_back(std::move(o));
    }
    return classes;
  });
}

namespace {

// A text passes when c_string_field gives it back unchanged. A NUL is ruled out first.
bool valid_utf8(const std::string& s) {
  return s.find('\0') == std::string::npos && c_string_field(s.data(), s.size()) == s;
}

// Reads decimal digits with an optional leading '+', so "+512" gives 512. Empty text, a lone "+",
// a minus sign or any other character gives nothing.
std::optional<std::size_t> parse_block_size(const std::string& s) {
  std::size_t i = s.starts_with('+') ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  std::size_t value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    // Both the multiplication and the addition are checked, so a number too large for size_t is
    // refused instead of wrapping round to a small block size.
    if (__builtin_mul_overflow(value, std::size_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<std::size_t>(s[i] - '0'), &value))
      return std::nullopt;
  }
  return value;
}

std::optional<double> parse_rate(const std::string& s) {
  // strtod skips leading white space by itself, so it has to be refused beforehand.
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s.c_str(), &end);
  // The whole text must be used up: "48000Hz" stops at the 'H' and is refused.
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

// Runs in the child. It loads the module, finds the class in its factory and builds a full
// instance, because the program lists are read from a live component and controller. The first
// step that fails supplies the error.
std::expected<std::vector<ProgramEntry>, HostError> list_presets(
    const std::string& bundle, const std::string& module_file, const std::string& uid_text,
    const std::string& host, double rate, std::size_t block) {
  auto uid = parse_class_uid(uid_text);
  if (!uid) return std::unexpected(uid.error());
  auto module = open_live_module(module_file);
  if (!module) return std::unexpected(module.error());
  auto classes = inspect_factory((*module)->module->factory, bundle, module_file, std::nullopt);
  if (!classes) return std::unexpected(classes.error());
  // Ids are compared in parsed form, and a class whose own id does not parse is passed over
  // instead of ending the search.
  auto it = std::find_if(classes->begin(), classes->end(), [&](const DiscoveredClass& c) {
    auto parsed = parse_class_uid(c.uid);
    return parsed && *parsed == *uid;
  });
  if (it == classes->end()) return std::unexpected(HostError::class_not_found(uid_text));
  InstanceConfig config;
  config.host_name = host;
  config.sample_rate = rate;
  config.max_block = block;
  auto instance = HostedPlugin::create(*module, *it, config);
  if (!instance) return std::unexpected(instance.error());
  // The entries hold their own copies of the names, so they stay valid when the instance is torn
  // down on return.
  return read_program_lists((*instance)->component(), (*instance)->controller(), kProbeProgramLimit);
}

}  // namespace

// Writes what the preset record further down reads, with the same key names. The catalogue is an
// object and not a bare list, to match the record that holds "presets".
std::string presets_reply_text(const std::expected<std::vector<ProgramEntry>, HostError>& result) {
  return reply_text(result, [](const std::vector<ProgramEntry>& programs) {
    ojson list = ojson::array();
    for (const auto& p : programs) {
      ojson o = ojson::object();
      o["index"] = p.index;
      o["listId"] = p.list_id;
      o["name"] = p.name;
      // Left out when empty; the reading side marks this field as defaulted, so an absent key is
      // accepted.
      if (!p.category.empty()) o["category"] = p.category;
      o["isUser"] = p.is_user;
      list.push_back(std::move(o));
    }
    ojson catalog = ojson::object();
    catalog["presets"] = std::move(list);
    return catalog;
  });
}

namespace {

// A person who types a probe mode learns in one line what it is; the program's own children
// have their standard error on /dev/null.
void say_probe_mode_is_internal(const std::string& mode) {
  const std::string line = std::string(program_invocation_short_name) + ": " + mode +
                           " is internal: the program starts itself with it to load a plug-in in a "
                           "separate process, and it is not for use by hand\n";
  // A write may take only part of the text or be interrupted, so the rest is sent again from where
  // it stopped. Any other failure is dropped, as there is nowhere left to report it.
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(2, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

// Returns nothing when the arguments name no probe mode, so the program can start normally, and 2
// when the mode is named with unusable arguments. With usable arguments it does not return: the
// process ends here.
std::optional<int> serve_probe_mode(std::span<const std::string> args) {
  if (args.empty()) return std::nullopt;
  const bool presets = args[0] == "--vst3-presets";
  if (!presets && args[0] != "--vst3-probe") return std::nullopt;
  // The count includes the mode itself. The presets mode adds bundle, module, class id, host name,
  // sample rate and block size; the plain probe has bundle and module only.
  if (args.size() != (presets ? 7u : 3u)) {
    say_probe_mode_is_internal(args[0]);
    return 2;
  }
  std::optional<double> rate;
  std::optional<std::size_t> block;
  if (presets) {
    // The text is checked before the number is parsed. The rate and block size are then known to
    // be present when they are dereferenced below.
    rate = valid_utf8(args[5]) ? parse_rate(args[5]) : std::nullopt;
    block = valid_utf8(args[6]) ? parse_block_size(args[6]) : std::nullopt;
    if (!valid_utf8(args[3]) || !valid_utf8(args[4]) || !rate || !block) {
      say_probe_mode_is_internal(args[0]);
      return 2;
    }
  }

  // The reply goes through a copy of descriptor 0 numbered 3 or higher and marked close-on-exec,
  // so programs the plug-in starts do not inherit this copy.
  int channel = fcntl(0, F_DUPFD_CLOEXEC, 3);
  struct stat st{};
  // run_probe_child puts a socket on standard input. A terminal, file or pipe there means that
  // something else started this mode, and no plug-in is loaded.
  if (channel < 0 || fstat(channel, &st) != 0 || !S_ISSOCK(st.st_mode)) {
    say_probe_mode_is_internal(args[0]);
    _exit(1);
  }

  // The whole reply is built before the first byte is sent, so a plug-in that crashes while
  // loading leaves no partial reply.
  std::string text =
      presets ? presets_reply_text(list_presets(args[1], args[2], args[3], args[4], *rate, *block))
              : probe_reply_text(load_and_inspect_bundle(fs::path(args[1]), fs::path(args[2])));
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = write(channel, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A status other than 0 makes the parent discard whatever it has already received.
    if (n <= 0) _exit(1);
    written += static_cast<std::size_t>(n);
  }
  close(channel);
  // Straight out: no static destructors of a plug-in get a chance to crash after the reply.
  _exit(0);
}

// Returns the raw reply only when the child exits with status 0 within the time limit. On every
// other way out the guard kills the child's process group and reaps the child.
std::expected<std::vector<std::uint8_t>, ScanError> run_probe_child(
    const ScannerConfig& config, const std::vector<std::string>& args,
    const sync_core::CancelToken& cancel) {
  if (sync_core::is_cancelled(cancel)) return std::unexpected(scan_error(ScanErrorKind::Cancelled));
  int pair[2];
  // Close-on-exec keeps both ends out of unrelated children that other threads may start at the
  // same time.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return std::unexpected(io_scan_error(errno));
  project_core::UniqueFd parent(pair[0]);
  project_core::UniqueFd child_end(pair[1]);
  // Only the parent's end is non-blocking. The child's end still blocks, so the child can write a
  // reply larger than the socket buffer while the parent drains it.
  if (fcntl(parent.get(), F_SETFL, fcntl(parent.get(), F_GETFL) | O_NONBLOCK) != 0)
    return std::unexpected(io_scan_error(errno));

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The copy made by dup2 does not carry the close-on-exec flag, so the socket survives the exec
  // as standard input.
  posix_spawn_file_actions_adddup2(&actions, child_end.get(), 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Closes everything from 3 upwards, so the plug-in sees none of the parent's files, including
  // those opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec. Setting SIGPIPE back to its default lets the
  // child die when it writes to a parent that has gone.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // 0 makes the child the leader of a new group whose id equals its pid. ChildGuard relies on this
  // when it signals the negative pid.
  posix_spawnattr_setpgroup(&attr, 0);
  // The mask, the defaults and the group set above take effect only when their flags are given
  // here.
  posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                     POSIX_SPAWN_SETSIGDEF));

  std::string program = config.program.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  // argv needs writable character pointers, so the arguments are copied. The copy must not change
  // after its pointers are taken and has to outlive the spawn call.
  std::vector<std::string> owned(args);
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  auto start = std::chrono::steady_clock::now();
  ChildGuard child;
  int rc = posix_spawn(&child.pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent drops its copy of the child's end; otherwise the stream could not end while the
  // parent still held it open.
  child_end.reset();
  // posix_spawn returns the error number itself and does not use errno. The pid is reset because
  // its value after a failure is not defined, and the guard would otherwise act on it.
  if (rc != 0) {
    child.pid = -1;
    ScanError e = scan_error(ScanErrorKind::Launch);
    e.text = program;
    e.io = std::error_code(rc, std::system_category());
    return std::unexpected(e);
  }

  std::vector<std::uint8_t> buffer;
  for (;;) {
    // Looked at on every round before anything else, so a cancelled scan ends after about one
    // short sleep.
    if (sync_core::is_cancelled(cancel))
      return std::unexpected(scan_error(ScanErrorKind::Cancelled));
    // Cleared each time: with WNOHANG a child that is still running leaves si_pid at 0, which is
    // how the two cases are told apart.
    siginfo_t info{};
    // WNOWAIT: the child stays a zombie, so its group id stays ours until the guard reaps it.
    if (waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_scan_error(errno));
    }
    bool exited = info.si_pid == child.pid;
    // A crash or a non-zero status wins over any bytes received, so a reply from such a child is
    // not parsed.
    if (exited && !(info.si_code == CLD_EXITED && info.si_status == 0)) {
      ScanError e = scan_error(ScanErrorKind::Exited);
      e.exit_status = exit_status_text(info);
      return std::unexpected(e);
    }
    // The exit is tested before this read on purpose. Once the child has exited, everything it
    // wrote is already in the socket, so one more drain completes the reply; in the other order,
    // bytes written between the two steps would be lost.
    if (auto err = read_probe_reply(parent.get(), buffer)) return std::unexpected(*err);
    if (exited) return buffer;
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Tested after the exit check, so a child that finishes just as time runs out still delivers
    // its reply.
    if (elapsed >= config.timeout) {
      ScanError e = scan_error(ScanErrorKind::TimedOut);
      e.timeout = config.timeout;
      return std::unexpected(e);
    }
    auto remaining = config.timeout - elapsed;
    // Waits at most 4 ms and never past the deadline: with 1 ms left it sleeps 1 ms.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        remaining, std::chrono::milliseconds(4)));
  }
}

// Turns the probe reply into classes, all or nothing: one malformed entry rejects the whole list.
std::expected<std::vector<DiscoveredClass>, ScanError> parse_probe_reply(
    std::span<const std::uint8_t> reply, const std::string& bundle_path,
    const std::string& module_file) {
  auto result = reply_result(reply);
  if (!result) return std::unexpected(result.error());
  if (!result->contains("Ok")) return std::unexpected(invalid_reply("unknown variant, expected Ok or Err"));
  const json& list = (*result)["Ok"];
  if (!list.is_array()) return std::unexpected(invalid_reply("invalid type: expected a sequence"));
  // Keeps a reply that fits the byte limit from still producing an unreasonable number of entries.
  if (list.size() > kProbeClassLimit) return std::unexpected(invalid_reply("too many classes"));
  std::vector<DiscoveredClass> out;
  for (const json& c : list) {
    if (auto bad = check_fields(c, "struct FactoryClass",
                                {"uid", "name", "vendor", "version", "sub_categories"},
                                {"ostrel_product_id"}))
      return std::unexpected(invalid_reply(*bad));
    DiscoveredClass d;
    // Pairs each key with the member it fills, so the five text fields share one type check and
    // one error message.
    for (auto [key, field] : {std::pair{"uid", &d.uid}, {"name", &d.name}, {"vendor", &d.vendor},
                              {"version", &d.version}, {"sub_categories", &d.sub_categories}}) {
      // check_fields has already shown that the key exists, which indexing a const object
      // requires.
      if (!c[key].is_string())
        return std::unexpected(invalid_reply(fmt::format("invalid type for `{}`: expected a string", key)));
      *field = c[key].get<std::string>();
    }
    if (auto it = c.find("ostrel_product_id"); it != c.end() && !it->is_null()) {
      if (!it->is_string())
        return std::unexpected(invalid_reply("invalid type for `ostrel_product_id`: expected a string"));
      d.product_id = it->get<std::string>();
    }
    // Parsed only as a check. The text is kept as the child sent it, but callers can count on it
    // being a readable id.
    if (auto uid = parse_class_uid(d.uid); !uid) return std::unexpected(invalid_reply(uid.error().display()));
    // The reply has no category, so the same one is set for every class. The two paths come from
    // the parent's own arguments, not from the child.
    d.category = "Audio Module Class";
    d.bundle_path = bundle_path;
    d.module_file = module_file;
    out.push_back(std::move(d));
  }
  return out;
}

std::expected<std::vector<DiscoveredClass>, ScanError> probe_bundle(
    const ScannerConfig& config, const fs::path& bundle, const sync_core::CancelToken& cancel) {
  if (sync_core::is_cancelled(cancel)) return std::unexpected(scan_error(ScanErrorKind::Cancelled));
  std::error_code ec;
  fs::path absolute = fs::absolute(bundle, ec);
  // An empty path is refused as ENOENT before anything is looked up, unless making it absolute has
  // already given an error of its own.
  if (ec || bundle.empty()) return std::unexpected(io_scan_error(ec ? ec.value() : ENOENT));
  // The binary inside the bundle is located before a child is started, so a bundle without a
  // usable one costs no process.
  auto module = bundle_binary_path(absolute);
  if (!module) {
    ScanError e = scan_error(ScanErrorKind::Host);
    e.host = module.error();
    return std::unexpected(e);
  }
  auto reply = run_probe_child(config, {"--vst3-probe", absolute.string(), module->string()}, cancel);
  if (!reply) return std::unexpected(reply.error());
  return parse_probe_reply(*reply, absolute.string(), module->string());
}

namespace {

// The presets reply as written: read straight from the text, keys in text order, a repeated
// key refused, and every error in the reader's words with its line and column.
struct PresetReply {
  // Starts at 0, which is not an accepted version, so a record that was never filled in cannot
  // pass for a valid reply.
  std::uint8_t version = 0;
  // "Ok": the catalogue; "Err": the child's error text.
  std::variant<PluginPresetCatalog, std::string> result;
};

}  // namespace
}  // namespace vst3_host_core

namespace project_core {
// Only declared here, because the field tables below refer to these readers while the readers are
// built from those same tables. The definitions follow once the tables exist.
template <>
struct JsonRead<vst3_host_core::ProgramEntry> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<vst3_host_core::PluginPresetCatalog> {
  static const JsonValueReader reader;
};
}  // namespace project_core

namespace vst3_host_core {
namespace {

// Category and isUser may be absent from the reply; index, listId and name have to be there.
constexpr project_core::JsonField kPresetFields[] = {
    project_core::json_field<&ProgramEntry::index>("index", project_core::JsonPresence::Required,
                                                   project_core::json_usize_reader),
    project_core::json_field<&ProgramEntry::list_id>("listId"),
    project_core::json_field<&ProgramEntry::name>("name"),
    project_core::json_field<&ProgramEntry::category>("category", project_core::JsonPresence::Defaulted),
    project_core::json_field<&ProgramEntry::is_user>("isUser", project_core::JsonPresence::Defaulted),
};
// A newer child may describe presets further: those keys are skipped.
constexpr project_core::JsonRecord kPresetRecord{"struct PluginPresetInfo", kPresetFields,
                                                 project_core::JsonUnknownKeys::Skip};

constexpr project_core::JsonField kCatalogFields[] = {
    project_core::json_field<&PluginPresetCatalog::presets>("presets"),
};
constexpr project_core::JsonRecord kCatalogRecord{"struct PluginPresetCatalog", kCatalogFields};

using ReplyResult = std::variant<PluginPresetCatalog, std::string>;
// The numbers select the alternative of the variant, so this order has to match the one in
// PresetReply::result: 0 is the catalogue, 1 the error text.
constexpr project_core::JsonVariant kResultVariants[] = {
    {"Ok", &project_core::JsonRead<PluginPresetCatalog>::reader, project_core::kJsonExpectNewtypeVariant,
     &project_core::json_select_alternative<ReplyResult, 0>},
    {"Err", &project_core::JsonRead<std::string>::reader, project_core::kJsonExpectNewtypeVariant,
     &project_core::json_select_alternative<ReplyResult, 1>},
};
constexpr project_core::JsonChoice kResultChoice{kResultVariants};
constexpr project_core::JsonValueReader kResultReader = project_core::json_choice_reader(kResultChoice);

constexpr project_core::JsonField kReplyFields[] = {
    project_core::json_field<&PresetReply::version>("version"),
    project_core::json_field<&PresetReply::result>("result", project_core::JsonPresence::Required, kResultReader),
};
constexpr project_core::JsonRecord kReplyRecord{"struct Reply", kReplyFields};
constexpr project_core::JsonValueReader kReplyReader = project_core::json_record_reader(kReplyRecord);

}  // namespace
}  // namespace vst3_host_core

namespace project_core {
// constinit demands that the reader is ready before any code runs, so other static objects can use
// it whatever the order of initialisation.
constinit const JsonValueReader JsonRead<vst3_host_core::ProgramEntry>::reader =
    json_record_reader(vst3_host_core::kPresetRecord);
constinit const JsonValueReader JsonRead<vst3_host_core::PluginPresetCatalog>::reader =
    json_record_reader(vst3_host_core::kCatalogRecord);
}  // namespace project_core

namespace vst3_host_core {

// Decodes the full text first and compares the version afterwards, so a reply that breaks the
// format is reported with the reader's message even when its version is also unsupported.
std::expected<PluginPresetCatalog, ScanError> parse_presets_reply(std::span<const std::uint8_t> reply) {
  PresetReply decoded;
  const std::string_view text(reinterpret_cast<const char*>(reply.data()), reply.size());
  if (auto read = project_core::read_json_text(text, kReplyReader, &decoded); !read)
    return std::unexpected(invalid_reply(read.error().display()));
  if (decoded.version != 1) return std::unexpected(invalid_reply(fmt::format("unsupported version {}", decoded.version)));
  if (auto* err = std::get_if<std::string>(&decoded.result)) {
    ScanError e = scan_error(ScanErrorKind::InspectionFailed);
    e.text = std::move(*err);
    return std::unexpected(e);
  }
  return std::move(std::get<PluginPresetCatalog>(decoded.result));
}

// Lists the presets of one known class. The id and both paths are checked here, so bad input is
// reported without starting a child.
std::expected<PluginPresetCatalog, ScanError> probe_presets(
    const ScannerConfig& config, const DiscoveredClass& cls, const std::string& host_name,
    std::size_t block_size, double sample_rate, const sync_core::CancelToken& cancel) {
  if (auto uid = parse_class_uid(cls.uid); !uid) {
    ScanError e = scan_error(ScanErrorKind::Host);
    e.host = uid.error();
    return std::unexpected(e);
  }
  if (cls.bundle_path.empty() || cls.module_file.empty()) return std::unexpected(io_scan_error(ENOENT));
  std::error_code ec;
  fs::path bundle = fs::absolute(cls.bundle_path, ec);
  if (ec) return std::unexpected(io_scan_error(ec.value()));
  fs::path module = fs::absolute(cls.module_file, ec);
  if (ec) return std::unexpected(io_scan_error(ec.value()));
  // The order has to match the positions serve_probe_mode reads: bundle, module, id, host, rate,
  // block. The rate is written in the shortest form that reads back as the same double.
  auto reply = run_probe_child(config,
                               {"--vst3-presets", bundle.string(), module.string(), cls.uid,
                                host_name, fmt::format("{}", sample_rate),
                                std::to_string(block_size)},
                               cancel);
  if (!reply) return std::unexpected(reply.error());
  return parse_presets_reply(*reply);
}

// Supplies the probe as the step that scan_plugin_roots_with runs on a bundle, and flattens each
// ScanError to its display text, the error type that callback returns. The cancel token goes to
// both, so it can stop a running child as well as the walk.
ScanReport scan_plugin_roots(const std::vector<fs::path>& roots,
                             const sync_core::CancelToken& cancel, const ScannerConfig& config) {
  return scan_plugin_roots_with(
      roots, cancel,
      [&](const fs::path& bundle) -> std::expected<std::vector<DiscoveredClass>, std::string> {
        auto classes = probe_bundle(config, bundle, cancel);
        if (!classes) return std::unexpected(classes.error().display());
        return *std::move(classes);
      });
}

}  // namespace vst3_host_core
