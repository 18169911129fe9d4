// Construction of clips and the name and asset checks of the project tree.
#include "merrow-engine/document/project_tree.hpp"

#include <cstdint>

#include "project-core/json/json_write.hpp"

namespace merrow_engine {

namespace {

// Decodes the code point at `i` of text already known to be valid UTF-8 and advances `i`.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  // Plain char may be signed, so each byte goes through uint8_t; otherwise a lead byte such as
  // 0xC3 could compare as negative and be taken for ASCII.
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) {
    i += 1;
    return lead;
  }
  // Continuation bytes are read without a check, which is why the text must be validated first. C2
  // A0 gives (0x02 << 6) | 0x20 = 0xA0, the no-break space.
  if (lead < 0xE0) {
    const char32_t cp = (char32_t{lead & 0x1Fu} << 6) | (byte(i + 1) & 0x3Fu);
    i += 2;
    return cp;
  }
  if (lead < 0xF0) {
    const char32_t cp = (char32_t{lead & 0x0Fu} << 12) | (char32_t{byte(i + 1) & 0x3Fu} << 6) |
                        (byte(i + 2) & 0x3Fu);
    i += 3;
    return cp;
  }
  const char32_t cp = (char32_t{lead & 0x07u} << 18) | (char32_t{byte(i + 1) & 0x3Fu} << 12) |
                      (char32_t{byte(i + 2) & 0x3Fu} << 6) | (byte(i + 3) & 0x3Fu);
  i += 4;
  return cp;
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Tab, line feed and 0x85 are controls as well as white space, so the order of the two tests in
// validate_name matters for them.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

Clip new_clip(const AudioAsset& asset, std::string name, std::uint64_t position) {
  Clip clip;
  clip.id = new_clip_id();
  clip.asset = asset.id;
  clip.name = std::move(name);
  clip.position = position;
  // The map starts as the identity over the asset's full length in source frames.
  clip.time_map = resample_core::time_map_identity(asset.source_frames);
  clip.warp_transients = WarpTransients::Recording;
  clip.voice_warp_transients = WarpTransients::Recording;
  return clip;
}

std::expected<void, ProjectError> validate_name(std::string_view name) {
  const auto refuse = [] { return std::unexpected(ProjectError::invalid(std::string(kNameText))); };
  // The limit counts bytes, not characters: 85 three-byte characters just fit. The UTF-8 check
  // must come before the loop, because next_code_point trusts the lead byte and reads up to three
  // bytes past it.
  if (name.size() > 255 || !project_core::is_valid_utf8(name)) return refuse();
  bool visible = false;
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = next_code_point(name, i);
    if (is_control(c)) return refuse();
    if (!is_white_space(c)) visible = true;
  }
  // An empty name never enters the loop and is refused here, like one made of spaces only.
  if (!visible) return refuse();
  return {};
}

std::expected<void, ProjectError> validate_audio_asset(const AudioAsset& asset) {
  const std::string& path = asset.path.native();
  // The order matters: front() on an empty path would be undefined.
  const bool ok = !asset.id.uuid.is_nil() && !path.empty() && path.front() == '/' &&
                  is_sha256_hex(asset.fingerprint) && asset.source_frames > 0 &&
                  (asset.channels == 1 || asset.channels == 2) &&
                  asset.sample_rate >= kMinProjectSampleRate &&
                  asset.sample_rate <= kMaxProjectSampleRate;
  if (!ok) return std::unexpected(ProjectError::invalid(std::string(kAudioAssetText)));
  return {};
}

}  // namespace merrow_engine
