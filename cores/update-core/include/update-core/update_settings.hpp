// Where the updater connects and how long it waits.
//
// The origins are fixed when the program is built (the CMake cache variables
// MERROW_UPDATE_SERVICE_ORIGIN and MERROW_UPDATE_DOWNLOAD_ORIGIN); there is no environment
// override. An origin that is empty (the default), not https, or whose host ends in
// ".invalid" is not configured: such a build sends no request. Tests pass their own record.
//
// Threads: plain values.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace update_core {

struct UpdateSettings {
  std::string service_origin;   // "https://host[:port]", no trailing slash
  std::string download_origin;  // the same form
  std::string ca_file;          // a PEM bundle to trust instead of the system store; empty: system
  std::vector<std::string> resolve;  // CURLOPT_RESOLVE entries "host:port:address" (tests)
  std::chrono::milliseconds connect_timeout{10'000};
  // The longest wait for more data on an open connection.
  std::chrono::milliseconds read_timeout{45'000};
  // From connecting until the whole feed reply has arrived.
  std::chrono::milliseconds feed_timeout{20'000};
  // A transfer averaging less than this over one window is abandoned.
  std::uint64_t min_bytes_per_second = 1024;
  std::chrono::seconds min_rate_window{60};
};

// The build's origins with the default time-outs.
UpdateSettings build_update_settings();

// An https origin whose host is not under ".invalid".
bool origin_configured(const std::string& origin);
bool origins_configured(const UpdateSettings& settings);

}  // namespace update_core
