/*
 * Sends update log lines to the installed sink, or to stderr while none is set. One mutex guards
 * both functions, so a sink must not call them.
 */
#include "update-core/update_log.hpp"

#include <cstdio>
#include <mutex>
#include <utility>

namespace update_core {

namespace {
std::mutex g_mutex;
UpdateLogSink g_sink;
}  // namespace

void update_log(std::string_view line) {
  std::lock_guard lock(g_mutex);
  if (g_sink) {
    g_sink(line);
  } else {
    std::fprintf(stderr, "merrow update: %.*s\n", static_cast<int>(line.size()), line.data());
  }
}

UpdateLogSink set_update_log_sink(UpdateLogSink sink) {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_sink, std::move(sink));
}

}  // namespace update_core
