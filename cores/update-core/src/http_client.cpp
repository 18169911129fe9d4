/*
 * Performs one blocking HTTPS GET and feeds the reply to the caller's exchange object as it
 * arrives. http_get keeps a Transfer on its stack and gives its address to three libcurl
 * callbacks: one gathers status and length and reports them when the headers end, one passes on
 * body pieces, and one watches for cancellation and slow transfers. A callback stops the transfer
 * through its return value, while the reason travels in the exchange's failure field, which is
 * read before libcurl's own result.
 */
#include "http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>

#include "update-core/release_feed.hpp"

namespace update_core {

// http_get calls this each time; call_once makes a thread that arrives during the first setup wait
// until it has finished.
void init_update_network() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace detail {

namespace {

// Borrows the exchange, settings and token, which must outlive the request; the token may be null.
// The rate window opens when this is built, so connecting counts towards the first one.
struct Transfer {
  HttpExchange* exchange = nullptr;
  const UpdateSettings* settings = nullptr;
  const sync_core::CancelToken* cancel = nullptr;
  long status = 0;
  std::optional<std::uint64_t> length;
  bool headers_done = false;
  std::chrono::steady_clock::time_point window_start = std::chrono::steady_clock::now();
  curl_off_t window_bytes = 0;
};

// Only `line` is folded to lower case, so `prefix` must be given in lower case.
bool ieq_prefix(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// " 1048576\r\n" gives 1048576, while an empty value, "-1" or "12, 12" gives nothing. A number
// beyond 64 bits becomes the maximum, so it reads as huge instead of wrapping to something small.
std::optional<std::uint64_t> parse_length(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t')) {
    v.remove_suffix(1);
  }
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(n, 10u, &n) || __builtin_add_overflow(n, static_cast<std::uint64_t>(c - '0'), &n)) {
      return std::numeric_limits<std::uint64_t>::max();
    }
  }
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // In "HTTP/1.1 200 OK" the digits after the first space build 2, 20, 200, and the next space
    // ends the loop. Status and length start afresh because an interim response may have come
    // before.
    const std::size_t sp = line.find(' ');
    t.status = 0;
    for (std::size_t i = sp == std::string_view::npos ? line.size() : sp + 1; i < line.size(); ++i) {
      // A status has three digits; a longer run is no status at all.
      if (line[i] < '0' || line[i] > '9' || t.status > 999) break;
      t.status = t.status * 10 + (line[i] - '0');
    }
    t.length.reset();
  } else if (ieq_prefix(line, "content-length:")) {
    t.length = parse_length(line.substr(15));
    // An unreadable length must not pass for an absent one, so the exchange sees the largest
    // value.
    if (!t.length) t.length = std::numeric_limits<std::uint64_t>::max();
  } else if (line == "\r\n" || line == "\n") {
    // Another header block follows a 1xx reply, so the exchange is not told of this one.
    if (t.status >= 100 && t.status < 200) return n;
    t.headers_done = true;
    // Returning a count other than the one received makes libcurl abort the transfer; on_write
    // relies on the same rule.
    if (!t.exchange->on_headers(t.status, t.length)) return 0;
  }
  return n;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t.exchange->on_body({reinterpret_cast<const std::uint8_t*>(data), n})) return 0;
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t now_bytes, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.cancel != nullptr && sync_core::is_cancelled(*t.cancel)) {
    t.exchange->failure = update_error(UpdateErrorKind::Cancelled, kCancelledText);
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  const auto window = t.settings->min_rate_window;
  if (window.count() > 0 && now - t.window_start >= window) {
    // With the default settings a window needs 1024 * 60 = 61440 bytes. Only bytes since the
    // window opened count, so a fast start cannot make up for a later crawl.
    const auto needed = static_cast<curl_off_t>(t.settings->min_bytes_per_second) *
                        static_cast<curl_off_t>(window.count());
    if (now_bytes - t.window_bytes < needed) {
      t.exchange->failure = update_error(UpdateErrorKind::Http, kTooSlowText);
      return 1;
    }
    t.window_start = now;
    t.window_bytes = now_bytes;
  }
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::expected<void, UpdateError> http_get(const UpdateSettings& settings, const std::string& url,
                                          GetOptions options, HttpExchange& exchange,
                                          const sync_core::CancelToken* cancel) {
  init_update_network();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(update_error(UpdateErrorKind::Http, "The HTTP client could not be created."));
  std::unique_ptr<curl_slist, SlistDeleter> resolve;
  for (const auto& entry : settings.resolve) {
    // A failed append leaves the old list owned by `resolve`. On success the pointer is released
    // before the reset, since `next` is normally the same list head and would otherwise be freed.
    curl_slist* next = curl_slist_append(resolve.get(), entry.c_str());
    if (next == nullptr) return std::unexpected(update_error(UpdateErrorKind::Http, "out of memory"));
    (void)resolve.release();
    resolve.reset(next);
  }
  Transfer t;
  t.exchange = &exchange;
  t.settings = &settings;
  t.cancel = cancel;
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  // 45000 ms gives 45 s; 500 ms would give 0, which turns the limit off in libcurl, so it is
  // raised to 1.
  const long low_speed_time = std::max<long>(1, static_cast<long>(settings.read_timeout.count() / 1000));
  CURLcode set = CURLE_OK;
  // The first failing option is remembered and later ones are skipped, so one test after the last
  // call covers them all.
  auto opt = [&](CURLoption o, auto v) {
    if (set == CURLE_OK) set = curl_easy_setopt(c, o, v);
  };
  opt(CURLOPT_URL, url.c_str());
  opt(CURLOPT_ERRORBUFFER, error_buffer);
  opt(CURLOPT_PROTOCOLS_STR, "https");
  opt(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // A 3xx reply therefore reaches on_headers as an ordinary status.
  opt(CURLOPT_FOLLOWLOCATION, 0L);
  opt(CURLOPT_SSL_VERIFYPEER, 1L);
  opt(CURLOPT_SSL_VERIFYHOST, 2L);
  opt(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  opt(CURLOPT_LOW_SPEED_LIMIT, 1L);
  opt(CURLOPT_LOW_SPEED_TIME, low_speed_time);
  if (options.feed) {
    // Only the feed has a cap on total time; a download is bounded by the stall and rate limits
    // instead.
    opt(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.feed_timeout.count()));
    opt(CURLOPT_FAILONERROR, 1L);
  }
  if (!settings.ca_file.empty()) opt(CURLOPT_CAINFO, settings.ca_file.c_str());
  if (resolve) opt(CURLOPT_RESOLVE, resolve.get());
  opt(CURLOPT_HEADERFUNCTION, &on_header);
  opt(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  opt(CURLOPT_WRITEFUNCTION, &on_write);
  opt(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  opt(CURLOPT_XFERINFOFUNCTION, &on_progress);
  opt(CURLOPT_XFERINFODATA, static_cast<void*>(&t));
  // libcurl calls the progress function only with this set to 0; without it, neither cancellation
  // nor the minimum rate would work.
  opt(CURLOPT_NOPROGRESS, 0L);
  if (set != CURLE_OK) return std::unexpected(update_error(UpdateErrorKind::Http, curl_easy_strerror(set)));
  const CURLcode rc = curl_easy_perform(c);
  // After a callback abort, libcurl's code says only that a callback stopped it, so the recorded
  // reason goes first.
  if (exchange.failure) return std::unexpected(std::move(*exchange.failure));
  if (rc != CURLE_OK) {
    const std::string text = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(rc);
    return std::unexpected(update_error(UpdateErrorKind::Http, text));
  }
  // Covers a transfer that succeeded without a final header block, so the exchange still gets to
  // judge the status.
  if (!t.headers_done && !exchange.on_headers(t.status, t.length)) {
    return std::unexpected(exchange.failure.value_or(update_error(UpdateErrorKind::Http, "no response")));
  }
  return {};
}

}  // namespace detail
}  // namespace update_core
