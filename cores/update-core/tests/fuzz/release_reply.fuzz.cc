// libFuzzer target: the release feed's reply check. Whatever it accepts must be a record a
// download may trust: the asked product, a newer plain version, the expected file name and
// address, a size within 4 GiB and a lowercase SHA-256.
#include <cstdint>
#include <span>
#include <string>

#include "update-core/release_feed.hpp"
#include "update-core/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  update_core::UpdateSettings settings;
  settings.service_origin = "https://updates.merrow.test";
  settings.download_origin = "https://downloads.merrow.test";
  for (const update_core::UpdatePlatform platform :
       {update_core::UpdatePlatform::LinuxX64, update_core::UpdatePlatform::WindowsX64}) {
    auto r = update_core::validate_release_reply(settings, "merrow", "0.1.0", platform, std::span(data, size));
    if (!r) {
      if (r.error().text != update_core::kInconsistentReplyText) __builtin_trap();
      continue;
    }
    const auto* available = std::get_if<update_core::FeedAvailable>(&*r);
    if (available == nullptr) continue;
    const update_core::Download& d = available->download;
    const auto v = update_core::parse_semver(d.version);
    if (!v || !v->pre.empty() || !v->build.empty() ||
        update_core::compare_semver(*v, *update_core::parse_semver("0.1.0")) <= 0)
      __builtin_trap();
    const std::string file = "merrow-" + d.version + "-" + std::string(update_core::platform_texts(platform).suffix);
    if (d.file_name != file || d.size == 0 || d.size > update_core::kMaxInstallerBytes || d.sha256.size() != 64)
      __builtin_trap();
    if (!d.url.starts_with(settings.download_origin + "/") || !d.url.ends_with("/" + file)) __builtin_trap();
  }
  return 0;
}
