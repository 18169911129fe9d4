// The release feed: one HTTPS GET on the update service, then a strict check of the reply,
// so that a download only ever fetches an address, file name, size and SHA-256 accepted here.
//
// The reply carries no signature (it is the service's format). What protects the download
// is TLS with peer and host-name verification against the system CA store, https-only
// origins fixed at build time, no redirects, and the size and SHA-256 check of the file.
//
// Threads: fetch_release_feed blocks on the network; run it on a job thread, after
// init_update_network. validate_release_reply is pure.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "sync-core/cancel_token.hpp"
#include "update-core/update_error.hpp"
#include "update-core/update_settings.hpp"

namespace update_core {

enum class UpdatePlatform { LinuxX64, WindowsX64, MacosUniversal };

struct PlatformTexts {
  std::string_view platform;
  std::string_view arch;
  std::string_view kind;
  std::string_view suffix;  // installer file name suffix
};
PlatformTexts platform_texts(UpdatePlatform platform) noexcept;

// The release record of the newest installer.
struct Download {
  std::string version;
  std::string file_name;
  std::uint64_t size = 0;
  std::string sha256;
  std::string url;
  std::string platform;
  std::string arch;
  std::string kind;
  friend bool operator==(const Download&, const Download&) = default;
};

struct FeedUpToDate {
  friend bool operator==(const FeedUpToDate&, const FeedUpToDate&) = default;
};
struct FeedAvailable {
  Download download;
  friend bool operator==(const FeedAvailable&, const FeedAvailable&) = default;
};
using FeedResult = std::variant<FeedUpToDate, FeedAvailable>;

inline constexpr std::uint64_t kFeedMaxBytes = 131'072;
inline constexpr std::uint64_t kMaxInstallerBytes = 4'294'967'296;

// Calls curl_global_init once; call it before the first job thread starts.
void init_update_network();

// The feed's address: service origin, "/api/products/<product>/updates/latest" and the
// form-encoded query currentVersion, platform, arch, channel=stable.
std::string release_feed_url(const UpdateSettings& settings, std::string_view product,
                             std::string_view running_version, UpdatePlatform platform);

std::expected<FeedResult, UpdateError> validate_release_reply(const UpdateSettings& settings,
                                                              std::string_view product,
                                                              std::string_view running_version,
                                                              UpdatePlatform platform,
                                                              std::span<const std::uint8_t> body);

std::expected<FeedResult, UpdateError> fetch_release_feed(const UpdateSettings& settings,
                                                          std::string_view product,
                                                          std::string_view running_version,
                                                          UpdatePlatform platform,
                                                          const sync_core::CancelToken* cancel = nullptr);

}  // namespace update_core
