// Seeds of the self-update fuzz targets: release feed replies (up to date, a release, a
// repair address, near misses), preferences files written by our own encoder, and version
// pairs for the SemVer order.
#include <fmt/format.h>

#include "seed_files.hpp"
#include "update-core/update_prefs.hpp"

namespace corpus_gen {

namespace {

// 64 hex digits, the length of a SHA-256 digest. It fills the sha256 field and, in the repair
// seed, a path segment too, so the two agree.
constexpr std::string_view kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// `download` goes in unquoted and nothing is escaped, so it must already be JSON: the word null or
// the object from release().
std::string reply(std::string_view latest, bool available, std::string_view download) {
  return fmt::format(
      R"({{"product":"merrow","currentVersion":"0.1.0","latestVersion":"{}","channel":"stable","updateAvailable":{},"download":{}}})",
      latest, available, download);
}

// `url_path` is joined straight to the host, so it must start with a slash.
std::string release(std::string_view url_path) {
  return fmt::format(
      R"({{"version":"1.3.0","fileName":"merrow-1.3.0-linux-x64.AppImage","size":1234,"sha256":"{}","url":"https://downloads.merrow.test{}","platform":"linux-x64","arch":"x86_64","kind":"appimage"}})",
      kSha, url_path);
}

}  // namespace

void write_update_seeds(const std::filesystem::path& root) {
  const SeedDir feed(root, kUpdateFeedTarget);
  feed.write("up-to-date.json", reply("0.1.0", false, "null"));
  feed.write("available.json", reply("1.3.0", true, release("/downloads/merrow/merrow-1.3.0-linux-x64.AppImage")));
  feed.write("repair.json",
             reply("1.3.0", true,
                   release(fmt::format("/repairs/merrow/1.3.0/{}/merrow-1.3.0-linux-x64.AppImage", kSha))));
  // An update is announced with no download to go with it, and a pre-release version on the stable
  // channel.
  feed.write("pre-release.json", reply("1.3.0-beta.1", true, "null"));
  feed.write("duplicate-key.json", R"({"product":"merrow","product":"merrow"})");

  const SeedDir prefs(root, kUpdatePrefsTarget);
  prefs.write("default.json", update_core::encode_prefs({}));
  prefs.write("pending.json", update_core::encode_prefs({false, 1'700'000'000, "1.3.0"}));
  // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value; one more would overflow.
  prefs.write("any-order.json", R"({"pending":null,"x":[1,{"y":2}],"last_check":18446744073709551615,"automatic":true})");
  prefs.write("missing-key.json", R"({"automatic":true})");

  const SeedDir semver(root, kUpdateSemverTarget);
  // SemVer ranks numeric identifiers below alphanumeric ones, so alpha.1 precedes alpha.beta.
  semver.write("pre-release-order", "1.0.0-alpha.1\n1.0.0-alpha.beta");
  // SemVer precedence ignores build metadata, so neither version ranks higher.
  semver.write("build-order", "1.0.0+build.5\n1.0.0+build.10");
  semver.write("plain", "0.1.0\n1.3.0");
  semver.write("leading-zero", "01.2.3\n1.2.3");
}

}  // namespace corpus_gen
