// Where the updater reports what it recovers from (a failed folder flush after the file is
// already in place). Standard error unless a sink is set.
//
// Threads: update_log may run on any thread; set the sink before jobs start.
#pragma once

#include <functional>
#include <string_view>

namespace update_core {

using UpdateLogSink = std::function<void(std::string_view line)>;

void update_log(std::string_view line);
// An empty sink restores standard error. Returns the previous sink.
UpdateLogSink set_update_log_sink(UpdateLogSink sink);

}  // namespace update_core
