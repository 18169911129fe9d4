/*
 * Asks an update service for the latest stable release of a product and accepts the answer only
 * when it agrees with the question. fetch_release_feed drives the path: it tests the configured
 * origins, composes the address, collects the body in a FeedExchange and hands the bytes to
 * validate_release_reply. The JSON tables turn those bytes into a Reply with an optional nested
 * Download. Contradictions share one error, built by inconsistent(), so a caller gets up to date,
 * a checked Download, or an error.
 */
#include "update-core/release_feed.hpp"

#include <algorithm>
#include <optional>

#include "http_client.hpp"
#include "project-core/json/json_read.hpp"
#include "update-core/semver.hpp"

namespace update_core {

namespace {

struct Reply {
  std::string product;
  std::string current_version;
  std::string latest_version;
  std::string channel;
  bool update_available = false;
  std::optional<Download> download;
};

constexpr project_core::JsonField kDownloadFields[] = {
    project_core::json_field<&Download::version>("version"), project_core::json_field<&Download::file_name>("fileName"),
    project_core::json_field<&Download::size>("size"),       project_core::json_field<&Download::sha256>("sha256"),
    project_core::json_field<&Download::url>("url"),         project_core::json_field<&Download::platform>("platform"),
    project_core::json_field<&Download::arch>("arch"),       project_core::json_field<&Download::kind>("kind"),
};
constexpr project_core::JsonRecord kDownloadRecord{
    "struct Download", kDownloadFields, project_core::JsonUnknownKeys::Skip, project_core::JsonRecordForms::ObjectOnly};

}  // namespace
}  // namespace update_core

// The specialization has to sit in a namespace that encloses project_core, which is why
// update_core is closed before it and reopened after. It must also come ahead of kReplyFields,
// whose download member holds this type.
template <>
struct project_core::JsonRead<update_core::Download> {
  static constexpr JsonValueReader reader = json_record_reader(update_core::kDownloadRecord);
};

namespace update_core {

namespace {

constexpr project_core::JsonField kReplyFields[] = {
    project_core::json_field<&Reply::product>("product"),
    project_core::json_field<&Reply::current_version>("currentVersion"),
    project_core::json_field<&Reply::latest_version>("latestVersion"),
    project_core::json_field<&Reply::channel>("channel"),
    project_core::json_field<&Reply::update_available>("updateAvailable"),
    project_core::json_field<&Reply::download>("download", project_core::JsonPresence::Optional),
};
constexpr project_core::JsonRecord kReplyRecord{"struct Reply", kReplyFields, project_core::JsonUnknownKeys::Skip,
                                                project_core::JsonRecordForms::ObjectOnly};
constexpr project_core::JsonValueReader kReplyReader = project_core::json_record_reader(kReplyRecord);

UpdateError inconsistent() { return update_error(UpdateErrorKind::Feed, kInconsistentReplyText); }

// The product becomes part of URLs and file names, so a slash or a dot, which could change the
// path, is refused along with uppercase letters.
bool valid_product(std::string_view p) {
  return !p.empty() && std::all_of(p.begin(), p.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Lowercase only: the digest is later compared as text, so an uppercase spelling of the same hash
// would be a different string.
bool valid_sha256(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes. The plus of a build
// suffix must be escaped because a bare plus stands for a space: 1.2.0+5 becomes 1.2.0%2B5.
void form_encode(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    // Unsigned, since a negative char would shift to a negative index into kHex. For '+', 0x2B,
    // the high half picks '2' and the low half, 11, picks 'B'.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

class FeedExchange final : public detail::HttpExchange {
 public:
  // Neither the status nor the announced length is judged here; on_body applies the limit to the
  // bytes that really arrive.
  bool on_headers(long, std::optional<std::uint64_t>) override { return true; }
  bool on_body(std::span<const std::uint8_t> piece) override {
    // Tested before the insert, so the body never grows past the limit; exactly kFeedMaxBytes
    // still passes.
    if (body.size() + piece.size() > kFeedMaxBytes) {
      failure = update_error(UpdateErrorKind::Feed, kFeedTooLargeText);
      return false;
    }
    body.insert(body.end(), piece.begin(), piece.end());
    return true;
  }
  std::vector<std::uint8_t> body;
};

}  // namespace

PlatformTexts platform_texts(UpdatePlatform platform) noexcept {
  switch (platform) {
    case UpdatePlatform::LinuxX64: return {"linux-x64", "x86_64", "appimage", "linux-x64.AppImage"};
    case UpdatePlatform::WindowsX64: return {"windows-x64", "x86_64", "nsis", "windows-x64-setup.exe"};
    case UpdatePlatform::MacosUniversal: return {"macos-universal", "universal", "dmg", "macos-universal.dmg"};
  }
  // Reached only by a value outside the enumerators, which is treated as Linux.
  return {"linux-x64", "x86_64", "appimage", "linux-x64.AppImage"};
}

UpdateSettings build_update_settings() {
  UpdateSettings s;
  s.service_origin = MERROW_UPDATE_SERVICE_ORIGIN;
  s.download_origin = MERROW_UPDATE_DOWNLOAD_ORIGIN;
  return s;
}

// Tells a usable origin from a placeholder, since the .invalid top-level domain is reserved and
// never resolves. A host part of Updates.invalid:8443 is cut at the colon, lowered to
// updates.invalid and refused.
bool origin_configured(const std::string& origin) {
  constexpr std::string_view scheme = "https://";
  if (!origin.starts_with(scheme)) return false;
  std::string_view host = std::string_view(origin).substr(scheme.size());
  host = host.substr(0, host.find_first_of(":/"));
  if (host.empty()) return false;
  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  // A trailing dot names the same host, so it must not hide the reserved suffix.
  if (lower.ends_with(".")) lower.pop_back();
  return lower != "invalid" && !lower.ends_with(".invalid");
}

bool origins_configured(const UpdateSettings& settings) {
  return origin_configured(settings.service_origin) && origin_configured(settings.download_origin);
}

std::string release_feed_url(const UpdateSettings& settings, std::string_view product,
                             std::string_view running_version, UpdatePlatform platform) {
  const PlatformTexts p = platform_texts(platform);
  std::string url = settings.service_origin + "/api/products/";
  form_encode(url, product);
  url += "/updates/latest?currentVersion=";
  form_encode(url, running_version);
  url += "&platform=";
  form_encode(url, p.platform);
  url += "&arch=";
  form_encode(url, p.arch);
  url += "&channel=stable";
  return url;
}

std::expected<FeedResult, UpdateError> validate_release_reply(const UpdateSettings& settings,
                                                              std::string_view product,
                                                              std::string_view running_version,
                                                              UpdatePlatform platform,
                                                              std::span<const std::uint8_t> body) {
  Reply reply;
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  if (!project_core::read_json_text(text, kReplyReader, &reply)) return std::unexpected(inconsistent());
  const auto latest = parse_semver(reply.latest_version);
  const auto running = parse_semver(running_version);
  if (!latest || !running) return std::unexpected(inconsistent());
  if (!valid_product(product)) return std::unexpected(inconsistent());
  if (reply.product != product || reply.channel != "stable" || reply.current_version != running_version) {
    return std::unexpected(inconsistent());
  }
  // Only a plain release may be offered: 1.4.0-rc.1 or 1.4.0+7 as the latest version is refused.
  if (!latest->pre.empty() || !latest->build.empty()) return std::unexpected(inconsistent());
  // Covers the same version and a running version ahead of the feed; the reply must then offer
  // nothing. Running 1.4.0-rc.1 against latest 1.4.0 is older and goes on below.
  if (compare_semver(*latest, *running) <= 0) {
    if (reply.update_available || reply.download) return std::unexpected(inconsistent());
    return FeedUpToDate{};
  }
  if (!reply.download || !reply.update_available) return std::unexpected(inconsistent());
  const Download& d = *reply.download;
  const PlatformTexts p = platform_texts(platform);
  // parse_semver refuses leading zeros, so this text equals the reply's own spelling. For product
  // app at 1.4.0 on Linux, the file is app-1.4.0-linux-x64.AppImage.
  const std::string version = latest->text();
  const std::string file = std::string(product) + "-" + version + "-" + std::string(p.suffix);
  const std::string plain_url = settings.download_origin + "/downloads/" + std::string(product) + "/" + file;
  const std::string repair_url = settings.download_origin + "/repairs/" + std::string(product) + "/" + version +
                                 "/" + d.sha256 + "/" + file;
  // The address must equal one built here from the configured download origin. The repair form,
  // with the digest in its path, is accepted for Linux alone.
  const bool url_ok = d.url == plain_url || (platform == UpdatePlatform::LinuxX64 && d.url == repair_url);
  // Size and digest are bounded here because download_release uses them as the exact measure of
  // the file it stores.
  if (d.version != reply.latest_version || d.file_name != file || !url_ok || d.platform != p.platform ||
      d.kind != p.kind || d.arch != p.arch || d.size < 1 || d.size > kMaxInstallerBytes ||
      !valid_sha256(d.sha256)) {
    return std::unexpected(inconsistent());
  }
  return FeedAvailable{d};
}

std::expected<FeedResult, UpdateError> fetch_release_feed(const UpdateSettings& settings,
                                                          std::string_view product,
                                                          std::string_view running_version,
                                                          UpdatePlatform platform,
                                                          const sync_core::CancelToken* cancel) {
  // Checked first, so no request goes out while either origin is a placeholder.
  if (!origins_configured(settings)) return std::unexpected(update_error(UpdateErrorKind::NotAvailable, kNotAvailableText));
  FeedExchange exchange;
  const std::string url = release_feed_url(settings, product, running_version, platform);
  if (auto got = detail::http_get(settings, url, {.feed = true}, exchange, cancel); !got) {
    return std::unexpected(std::move(got.error()));
  }
  return validate_release_reply(settings, product, running_version, platform, exchange.body);
}

}  // namespace update_core
