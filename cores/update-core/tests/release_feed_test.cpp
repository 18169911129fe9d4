/*
 * Checks the release feed client at two levels. The ReleaseReply tests pass JSON straight to the
 * validator, starting from one consistent reply and altering parts of it, so no network is
 * involved. The ReleaseFeed tests run the whole fetch against a loopback HTTPS server, scripting
 * its response first and then looking at both the result and the requests the server recorded.
 * That record shows what the result alone cannot, such as a redirect that was followed or a
 * request sent by an unconfigured build.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "loopback.hpp"
#include "update-core/release_feed.hpp"

namespace update_core {
namespace {

// Sixteen digits repeated four times, giving the 64 lowercase hex digits of a SHA-256.
constexpr const char* kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The server's responses are registered under the path alone; the query appears only in its
// recorded requests.
constexpr const char* kFeedPath = "/api/products/merrow/updates/latest";

UpdateSettings plain_settings() {
  UpdateSettings s;
  s.service_origin = "https://updates.merrow.test";
  s.download_origin = "https://downloads.merrow.test";
  return s;
}

// A reply for running 0.1.0, changed by `edit` (JSON member text replacements).
struct ReplyFields {
  // Each text field holds raw JSON, quotes included, so an edit can change a value's type as well
  // as its content: 1234 without quotes is a number, with them a string.
  std::string product = R"("merrow")";
  std::string current = R"("0.1.0")";
  std::string latest = R"("1.3.0")";
  std::string channel = R"("stable")";
  std::string available = "true";
  std::string version = R"("1.3.0")";
  std::string file = R"("merrow-1.3.0-linux-x64.AppImage")";
  std::string size = "1234";
  std::string sha = std::string("\"") + kSha + "\"";
  std::string url = R"("https://downloads.merrow.test/downloads/merrow/merrow-1.3.0-linux-x64.AppImage")";
  std::string platform = R"("linux-x64")";
  std::string arch = R"("x86_64")";
  std::string kind = R"("appimage")";
  bool with_download = true;

  // Doubled braces are fmt's escape for literal ones. The members "notes" and "extra" are there so
  // that accepted replies also prove unknown members are tolerated, both inside the download and
  // at the top level.
  std::string json() const {
    std::string d = with_download
                        ? fmt::format(R"({{"version":{},"fileName":{},"size":{},"sha256":{},"url":{},"platform":{},"arch":{},"kind":{},"notes":"x"}})",
                                      version, file, size, sha, url, platform, arch, kind)
                        : "null";
    return fmt::format(R"({{"product":{},"currentVersion":{},"latestVersion":{},"channel":{},"updateAvailable":{},"download":{},"extra":1}})",
                       product, current, latest, channel, available, d);
  }
};

// The defaults match the unedited ReplyFields: product merrow, running 0.1.0 on Linux x64. The
// body is viewed, not copied, so it must outlive the call.
std::expected<FeedResult, UpdateError> validate(const std::string& body, UpdatePlatform platform = UpdatePlatform::LinuxX64,
                                                const char* product = "merrow", const char* running = "0.1.0") {
  return validate_release_reply(plain_settings(), product, running, platform,
                                std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

TEST(ReleaseReply, AcceptsAConsistentRelease) {
  auto r = validate(ReplyFields{}.json());
  ASSERT_TRUE(r) << r.error().text;
  const auto& d = std::get<FeedAvailable>(*r).download;
  EXPECT_EQ(d.file_name, "merrow-1.3.0-linux-x64.AppImage");
  EXPECT_EQ(d.size, 1234u);
  // A second address form is accepted on Linux: /repairs/ with the product, the version and the
  // record's own hash as path parts.
  ReplyFields repair;
  repair.url = fmt::format(R"("https://downloads.merrow.test/repairs/merrow/1.3.0/{}/merrow-1.3.0-linux-x64.AppImage")", kSha);
  EXPECT_TRUE(validate(repair.json()));
  ReplyFields big;
  // Exactly 4 GiB, 4 × 1024³ bytes. The limit is inclusive; one byte more is among the refused
  // cases below.
  big.size = "4294967296";
  EXPECT_TRUE(validate(big.json()));
  ReplyFields same;
  same.latest = R"("0.1.0")";
  same.available = "false";
  same.with_download = false;
  // Comparing with a plain FeedResult is false when the validator returned an error, so this
  // checks success and value together.
  EXPECT_EQ(validate(same.json()), FeedResult{FeedUpToDate{}});
  std::string missing = same.json();
  // The 16 characters are the comma, the quoted key, the colon and null. An absent download must
  // count the same as a null one when there is no update.
  missing.replace(missing.find(R"(,"download":null)"), 16, "");
  EXPECT_EQ(validate(missing), FeedResult{FeedUpToDate{}});
  // A feed behind the running version, 0.0.9 against 0.1.0, means up to date and is not an error.
  ReplyFields older = same;
  older.latest = R"("0.0.9")";
  EXPECT_EQ(validate(older.json()), FeedResult{FeedUpToDate{}});
  ReplyFields windows;
  windows.file = R"("merrow-1.3.0-windows-x64-setup.exe")";
  windows.url = R"("https://downloads.merrow.test/downloads/merrow/merrow-1.3.0-windows-x64-setup.exe")";
  windows.platform = R"("windows-x64")";
  windows.kind = R"("nsis")";
  EXPECT_TRUE(validate(windows.json(), UpdatePlatform::WindowsX64));
}

TEST(ReleaseReply, RefusesEveryInconsistency) {
  using Edit = void (*)(ReplyFields&);
  // An edit breaks the agreement between members and leaves the JSON well formed, so the refusal
  // has to come from the checks and not from the parser. Where latest becomes a pre-release or
  // build version, version follows it, so those two members still agree.
  const std::pair<const char*, Edit> cases[] = {
      {"same version but available", [](ReplyFields& f) { f.latest = f.current; f.with_download = false; }},
      {"same version with a download", [](ReplyFields& f) { f.latest = f.current; f.available = "false"; }},
      {"newer but not available", [](ReplyFields& f) { f.available = "false"; }},
      {"newer without download", [](ReplyFields& f) { f.with_download = false; }},
      {"pre-release latest", [](ReplyFields& f) { f.latest = R"("1.3.0-beta.1")"; f.version = f.latest; }},
      {"build metadata latest", [](ReplyFields& f) { f.latest = R"("1.3.0+build5")"; f.version = f.latest; }},
      {"latest not semver", [](ReplyFields& f) { f.latest = R"("1.3")"; }},
      {"channel Stable", [](ReplyFields& f) { f.channel = R"("Stable")"; }},
      {"product in capitals", [](ReplyFields& f) { f.product = R"("MERROW")"; }},
      {"other current version", [](ReplyFields& f) { f.current = R"("0.1.1")"; }},
      {"version differs", [](ReplyFields& f) { f.version = R"("1.3.1")"; }},
      {"file name differs", [](ReplyFields& f) { f.file = R"("merrow-1.3.0.AppImage")"; }},
      {"url on another origin", [](ReplyFields& f) { f.url = R"("https://evil.test/downloads/merrow/merrow-1.3.0-linux-x64.AppImage")"; }},
      {"url over http", [](ReplyFields& f) { f.url = R"("http://downloads.merrow.test/downloads/merrow/merrow-1.3.0-linux-x64.AppImage")"; }},
      {"url with a query", [](ReplyFields& f) { f.url = R"("https://downloads.merrow.test/downloads/merrow/merrow-1.3.0-linux-x64.AppImage?x")"; }},
      {"platform differs", [](ReplyFields& f) { f.platform = R"("windows-x64")"; }},
      {"arch differs", [](ReplyFields& f) { f.arch = R"("aarch64")"; }},
      {"kind differs", [](ReplyFields& f) { f.kind = R"("deb")"; }},
      // Moved in whole: GCC 12 takes copying a one-character literal over the old text for an
      // overlapping copy (-Wrestrict).
      {"size 0", [](ReplyFields& f) { f.size = std::string(1, '0'); }},
      {"size above 4 GiB", [](ReplyFields& f) { f.size = "4294967297"; }},
      {"size negative", [](ReplyFields& f) { f.size = "-1"; }},
      {"size as text", [](ReplyFields& f) { f.size = R"("1234")"; }},
      {"sha256 in capitals", [](ReplyFields& f) { f.sha = "\"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef\""; }},
      {"sha256 of 63 digits", [](ReplyFields& f) { f.sha = "\"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde\""; }},
      {"updateAvailable as text", [](ReplyFields& f) { f.available = R"("true")"; }},
  };
  for (const auto& [name, edit] : cases) {
    // A fresh reply for each case keeps one edit from leaking into the next.
    ReplyFields f;
    edit(f);
    auto r = validate(f.json());
    // Must be an ASSERT: reading error() from a result that holds a value is undefined.
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text, kInconsistentReplyText) << name;
  }
  // The same address form that passed for Linux above, with the file, platform and kind all
  // correct for Windows, so the repairs path is what remains to refuse.
  ReplyFields windows_repair;
  windows_repair.file = R"("merrow-1.3.0-windows-x64-setup.exe")";
  windows_repair.url = fmt::format(R"("https://downloads.merrow.test/repairs/merrow/1.3.0/{}/merrow-1.3.0-windows-x64-setup.exe")", kSha);
  windows_repair.platform = R"("windows-x64")";
  windows_repair.kind = R"("nsis")";
  EXPECT_FALSE(validate(windows_repair.json(), UpdatePlatform::WindowsX64)) << "repairs is for Linux only";
  const std::string good = ReplyFields{}.json();
  // These break the document itself. In the first, substr(1) drops the opening brace, so product
  // appears twice with the same value; even an agreeing duplicate is refused.
  const std::pair<const char*, std::string> raw[] = {
      {"duplicate key", R"({"product":"merrow",)" + good.substr(1)},
      {"trailing text", good + " x"},
      {"not an object", "[]"},
      {"empty", ""},
  };
  for (const auto& [name, body] : raw) EXPECT_FALSE(validate(body)) << name;
  // Trailing white space is allowed, unlike other trailing text. The body size test relies on this
  // when it pads a reply with spaces.
  EXPECT_TRUE(validate(good + " \n\t"));
  // The reply is good here and the caller's arguments vary: a product in capitals, then a running
  // version with a leading v, which strict SemVer does not allow.
  EXPECT_FALSE(validate(good, UpdatePlatform::LinuxX64, "Merrow"));
  EXPECT_FALSE(validate(good, UpdatePlatform::LinuxX64, "merrow", "v0.1.0"));
}

TEST(ReleaseFeed, UnconfiguredBuildSendsNoRequest) {
  test::Loopback lo;
  UpdateSettings s = lo.settings;
  s.service_origin = "https://updates.merrow.invalid";
  EXPECT_FALSE(origins_configured(build_update_settings())) << "the default build names no origin";
  // Three ways to be unconfigured: the build's defaults, a host under .invalid, and plain http.
  // The last one points at the live server's port, so a connection attempt would be counted.
  const UpdateSettings unconfigured[] = {
      build_update_settings(),
      s,
      [&] { auto h = lo.settings; h.service_origin = "http://updates.merrow.test:" + std::to_string(lo.server.port()); return h; }(),
  };
  for (const auto& settings : unconfigured) {
    auto r = fetch_release_feed(settings, "merrow", "0.1.0", UpdatePlatform::LinuxX64);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, kNotAvailableText);
  }
  // Counts connections and not just requests, so even a handshake that failed would show up.
  EXPECT_EQ(lo.server.connections(), 0u);
}

TEST(ReleaseFeed, AsksWithTheQueryAndReadsTheReply) {
  test::Loopback lo;
  ReplyFields f;
  // The loopback download origin includes a port. The default address has none and would be
  // refused as belonging to another origin.
  f.url = "\"" + lo.settings.download_origin + "/downloads/merrow/merrow-1.3.0-linux-x64.AppImage\"";
  lo.server.set_response(kFeedPath, https_test_server::Response{.body = f.json()});
  auto r = fetch_release_feed(lo.settings, "merrow", "0.1.0", UpdatePlatform::LinuxX64);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(std::holds_alternative<FeedAvailable>(*r));
  ASSERT_EQ(lo.server.requests().size(), 1u);
  EXPECT_EQ(lo.server.requests()[0],
            "/api/products/merrow/updates/latest?currentVersion=0.1.0&platform=linux-x64&arch=x86_64&channel=stable");
}

TEST(ReleaseFeed, BodySizeLimitAndStatuses) {
  test::Loopback lo;
  ReplyFields same;
  same.latest = same.current;
  same.available = "false";
  same.with_download = false;
  const std::string reply = same.json();
  // Pads a valid reply with spaces to exactly kFeedMaxBytes, so the sizes on either side of the
  // limit differ only by one space. The reply must be shorter than the limit, or the unsigned
  // subtraction wraps.
  const std::string exact = reply + std::string(kFeedMaxBytes - reply.size(), ' ');
  struct Case {
    const char* name;
    https_test_server::Response response;
    std::string error;  // empty: UpToDate; "*": any error text
  };
  // The oversized body is sent with and without a declared length, so the limit has to hold on the
  // bytes received too. The 404 carries a valid reply to show that the status decides, while a 201
  // with the same body is accepted.
  const Case cases[] = {
      {"131,072 bytes", https_test_server::Response{.body = exact}, ""},
      {"131,073 bytes", https_test_server::Response{.body = exact + " "}, std::string(kFeedTooLargeText)},
      {"131,073 bytes without a length", https_test_server::Response{.body = exact + " ", .send_length = false},
       std::string(kFeedTooLargeText)},
      {"404", https_test_server::Response{.status = 404, .body = reply}, "The requested URL returned error: 404"},
      {"503", https_test_server::Response{.status = 503}, "The requested URL returned error: 503"},
      {"302 to the same host",
       https_test_server::Response{
           .status = 302, .headers = {{"Location", lo.settings.service_origin + "/elsewhere"}}, .body = "moved"},
       std::string(kInconsistentReplyText)},
      {"302 to another host",
       https_test_server::Response{
           .status = 302,
           .headers = {{"Location", "https://other.merrow.test:" + std::to_string(lo.server.port()) + "/x"}}},
       std::string(kInconsistentReplyText)},
      {"201 with the reply", https_test_server::Response{.status = 201, .body = reply}, ""},
      {"truncated", https_test_server::Response{.body = reply, .truncate_after = 10}, "*"},
  };
  for (const auto& c : cases) {
    lo.server.set_response(kFeedPath, c.response);
    // Both redirect targets serve a good reply, so following a redirect would turn the expected
    // error into a success and add a request.
    lo.server.set_response("/elsewhere", https_test_server::Response{.body = reply});
    lo.server.set_response("/x", https_test_server::Response{.body = reply});
    // The server's request list grows across the cases, so each one is measured against the count
    // before it.
    const std::size_t before = lo.server.requests().size();
    auto r = fetch_release_feed(lo.settings, "merrow", "0.1.0", UpdatePlatform::LinuxX64);
    EXPECT_EQ(lo.server.requests().size(), before + 1) << c.name << ": one request, redirects not followed";
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().text);
    } else {
      ASSERT_FALSE(r) << c.name;
      // For the truncated body only the error kind is checked, not its wording.
      if (c.error != "*") {
        EXPECT_EQ(r.error().text, c.error) << c.name;
      } else {
        EXPECT_EQ(r.error().kind, UpdateErrorKind::Http) << c.name << ": " << r.error().text;
      }
    }
  }
}

TEST(ReleaseFeed, RefusesUntrustedServers) {
  const auto& pki = test::test_pki();
  const std::pair<const char*, const https_test_server::Certificate*> cases[] = {
      {"unknown CA", &pki.unknown_ca},
      {"wrong name", &pki.wrong_name},
      {"expired", &pki.expired},
  };
  for (const auto& [name, cert] : cases) {
    // The client settings still name the test CA whichever certificate the server presents, so
    // only the server side differs between the cases.
    test::Loopback lo(*cert);
    lo.server.set_response(kFeedPath, https_test_server::Response{.body = "{}"});
    auto r = fetch_release_feed(lo.settings, "merrow", "0.1.0", UpdatePlatform::LinuxX64);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind, UpdateErrorKind::Http) << name << ": " << r.error().text;
    EXPECT_TRUE(lo.server.requests().empty()) << name << ": no request after a failed handshake";
  }
}

TEST(ReleaseFeed, StallsEndAtTheTimeOuts) {
  test::Loopback lo;
  // First stall: no body bytes arrive, and the shortened read timeout is the one under test.
  lo.settings.read_timeout = std::chrono::milliseconds(1000);
  lo.server.set_response(kFeedPath, https_test_server::Response{.body = std::string(100, ' '), .stall_after = 0});
  auto r = fetch_release_feed(lo.settings, "merrow", "0.1.0", UpdatePlatform::LinuxX64);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, UpdateErrorKind::Http) << r.error().text;
  // Second stall: the read timeout goes up to 45 s and the server pauses for 60 s, so the 1 s
  // limit on the whole feed request is the first to expire.
  lo.settings.read_timeout = std::chrono::milliseconds(45'000);
  lo.settings.feed_timeout = std::chrono::milliseconds(1000);
  lo.server.set_response(
      kFeedPath, https_test_server::Response{.body = "{}", .pause_before_body = std::chrono::milliseconds(60'000)});
  r = fetch_release_feed(lo.settings, "merrow", "0.1.0", UpdatePlatform::LinuxX64);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, UpdateErrorKind::Http) << r.error().text;
}

}  // namespace
}  // namespace update_core
