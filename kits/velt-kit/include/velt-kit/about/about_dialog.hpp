// The About dialog on the dialog sheet: a centred identity block (logo tile, name, version
// badge with the build channel and platform, tagline, description, a button that copies the
// build information), a framed list of product facts with an optional folder row, and a
// footer with the maker's caption, the website and privacy links and up to two buttons.
//
// Also the small pieces the kit's dialogs share: the badge, the text link and the
// placeholder filler (`fill_placeholder`, in the catalogue header).
//
// Links show only the two addresses fixed when the kit is built (empty by default; a link
// without an address is not shown), and ask the frame to open only https addresses: the
// request leaves with the frame's output (FrameOutput::open_urls) and the shell opens it.
//
// Immediate mode: the caller rebuilds the value each frame and shows it while the dialog is
// open; at most one outcome per frame, latched under the dialog id with "decision" so a
// click in a discarded measuring pass is reported once. GUI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/texts/catalogue.hpp"
#include "velt-kit/texts/texts.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/theme.hpp"

namespace velt_kit {

struct AboutFact {
  std::string_view label;
  std::string_view value;
  bool monospace = false;
};

struct AboutLocation {
  std::string_view label;
  std::string_view path;
};

struct AboutDialog {
  std::optional<AboutLocation> location{};
  IconContent logo = IconId{132};
  std::optional<std::string_view> description{};
  std::string_view product_id;
  std::string_view display_name;
  std::string_view version;  // without a leading "v"
  std::string_view tagline;  // empty: hidden
  std::span<const AboutFact> facts{};
  std::optional<std::string_view> note{};  // under a divider after the facts, wrapped
  ui_core::Id id{};
  float width = 424.0f;
  bool notices = false;
  bool shortcuts = false;
  bool copy_info = true;  // the copy button; hidden where no clipboard reaches other programs
};

enum class AboutOutcome : std::uint8_t { None = 0, Closed = 1, Notices = 2, Shortcuts = 3, OpenLocation = 4, InfoCopied = 5 };

// The id defaults to the hash of ("velt-kit-dialogs-about", product_id).
AboutDialog about_dialog_new(std::string_view product_id, std::string_view display_name, std::string_view version,
                             std::string_view tagline);
// An empty text keeps the previous description.
AboutDialog about_dialog_description(AboutDialog dialog, std::string_view text);
// A finite width becomes at least 320; anything else leaves the width unchanged.
AboutDialog about_dialog_width(AboutDialog dialog, float width);

AboutOutcome show_about_dialog(const AboutDialog& dialog, ui_core::Context& ctx);

// "Linux · x86_64" on the target platform.
std::string_view about_platform_text();
// The plain-text summary the copy button puts on the clipboard, in the texts' language.
std::string about_info_text(const AboutDialog& dialog, DialogTexts texts);

// A small tinted pill with an optional icon and an optional pulsing dot.
ui_core::Response dialog_badge_ui(ui_core::Region& region, const Theme& theme, std::optional<IconId> icon,
                                  std::string_view text, Tone tone, float phase, bool pulse);

// A text link; activating it asks the frame to open `target` when it is an allowed address.
ui_core::Response dialog_link_ui(ui_core::Region& region, const Theme& theme, ui_core::Id id, std::string_view label,
                                 std::string_view target);

// The copy button: true in the frame in which the clipboard took the text ("Copied" then
// shows for 1.8 s). A clipboard that did not take the text shows nothing.
bool copy_info_button_ui(ui_core::Region& region, ui_core::Id id, DialogTexts texts, std::string_view label,
                         std::string_view text);

// Addresses: the product page and the privacy page fixed at build time (may be empty).
std::string_view about_website_address();
std::string_view about_privacy_address();
// An https address of printable ASCII without spaces, quotes or backslashes. Constant so the
// build-time addresses are checked when they are compiled in.
constexpr bool link_address_allowed(std::string_view address) {
  if (!address.starts_with("https://") || address.size() <= 8 || address.size() > 2048) return false;
  for (const char c : address) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == '"' || c == '\'' || c == '\\' || c == '`') return false;
  }
  return true;
}
// Opens the address with xdg-open through project-core's opener (argument vector, no shell,
// no inherited descriptors, the child reaped off the caller's thread), for a frame's owner
// without a shell of its own to carry out FrameOutput::open_urls; false when the address is
// not allowed or the program could not be started.
bool open_link_address(std::string_view address);

}  // namespace velt_kit
