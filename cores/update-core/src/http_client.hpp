// One GET through libcurl's easy interface with the updater's client settings: https only
// (requests and redirects), redirects never followed, TLS 1.2 or later with peer and name
// verification, no content decoding, connect time-out, the read time-out as a low-speed
// limit, and a minimum average rate per window. Runs on the calling thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "sync-core/cancel_token.hpp"
#include "update-core/update_error.hpp"
#include "update-core/update_settings.hpp"

namespace update_core::detail {

class HttpExchange {
 public:
  virtual ~HttpExchange() = default;
  // The final response's status and declared length, before any body byte. Returning
  // false stops the transfer; `failure` says why.
  virtual bool on_headers(long status, std::optional<std::uint64_t> length) = 0;
  virtual bool on_body(std::span<const std::uint8_t> piece) = 0;
  std::optional<UpdateError> failure;
};

struct GetOptions {
  bool feed = false;  // total time-out and HTTP errors (status >= 400) as failures
};

std::expected<void, UpdateError> http_get(const UpdateSettings& settings, const std::string& url,
                                          GetOptions options, HttpExchange& exchange,
                                          const sync_core::CancelToken* cancel);

}  // namespace update_core::detail
