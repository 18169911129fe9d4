// The bodies of the window's three application modals: export choices, settings and saving
// a custom preset. Each edits its choices in the view state directly and queues an AppAction
// for everything the application does; none changes the project.
//
// Threads: GUI thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "merrow-app/app_action.hpp"
#include "merrow-views/shell/view_context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/texts/catalogue.hpp"

namespace merrow_views {

// The encodings in the order offered, and the sample rates.
struct ExportChoice {
  std::string_view label;
  std::uint32_t value = 0;
};
inline constexpr std::array<ExportChoice, 5> kExportEncodings{{
    {"WAV 24-bit PCM", 1},
    {"WAV 32-bit Float", 2},
    {"WAV 16-bit PCM", 0},
    {"FLAC 24-bit Lossless", 4},
    {"FLAC 16-bit Lossless", 3},
}};
inline constexpr std::array<ExportChoice, 3> kExportRates{{
    {"44.1 kHz", 44100},
    {"48.0 kHz", 48000},
    {"96.0 kHz", 96000},
}};
// What an export writes, as the catalogue names it: the mix playback plays (the lead, its
// harmony voices and effects), the lead alone, or a folder of the lead and one file per voice.
inline constexpr std::array<ExportChoice, 3> kExportScopes{{
    {"export.scope_full", 0},
    {"export.scope_lead", 1},
    {"export.scope_stems", 2},
}};
inline constexpr std::uint8_t kFloatEncoding = 2;  // no dither for float samples

// The position of a stored value in a list; 0 (the first entry) when it is not there.
std::size_t export_choice_index(std::span<const ExportChoice> choices, std::uint32_t value) noexcept;

// The export dialog's caption column, one width for every row: the longest caption at 12
// points and 10 more (some languages need more than the usual 96 points), at most 170. Each
// caption is a studio-kit label cell 24 high, centred on its row with the select.
inline constexpr float kExportCaptionMinWidth = 96.0f;
inline constexpr float kExportCaptionMaxWidth = 170.0f;
inline constexpr float kExportCaptionHeight = 24.0f;
inline constexpr float kExportCaptionPad = 10.0f;
// The modals' captions (the export rows', the preset name's) and the gap between a body's rows.
inline constexpr float kModalCaptionFont = 12.0f;
inline constexpr float kModalBodyGap = 10.0f;
float export_caption_width(ui_core::Context& ctx, std::span<const std::string_view> captions);

// Scope, encoding, sample rate, dither, then Export (only while the App is ready: clears the
// export flag and queues ExportAudio with the scope picked) and Close.
void show_export_modal_body(ui_core::Region& region, ui_core::Vec2 spacing, ViewState& state,
                            const velt_kit::Catalog& texts, const ViewContext& view,
                            std::vector<merrow::AppAction>& actions);

// Appearance, accent, interface language and the project's track engine. Appearance, accent
// and language are stored in the view state at once and queued; the engine is only queued.
void show_settings_modal_body(ui_core::Region& region, ui_core::Vec2 spacing, ViewState& state,
                              const velt_kit::Catalog& texts, const ViewContext& view,
                              std::vector<merrow::AppAction>& actions);
void appearance_buttons(ui_core::Region& region, std::uint8_t& current, const velt_kit::Catalog& texts,
                        std::vector<merrow::AppAction>& actions);
void accent_buttons(ui_core::Region& region, std::uint8_t& current, const velt_kit::Catalog& texts,
                    std::vector<merrow::AppAction>& actions);
void engine_buttons(ui_core::Region& region, std::uint8_t current, const velt_kit::Catalog& texts,
                    std::vector<merrow::AppAction>& actions);
void language_list(ui_core::Region& region, std::uint8_t& language, std::vector<merrow::AppAction>& actions);

// The name field and Save / Close. A save (the button, or Enter in the field) needs a name
// that is not blank: it queues SaveCustomPreset with the name trimmed and the project's
// knobs, and closes the modal. The typed text stays in the view state as typed.
void show_save_preset_modal_body(ui_core::Region& region, ui_core::Vec2 spacing, ViewState& state,
                                 const velt_kit::Catalog& texts, const ViewContext& view,
                                 std::vector<merrow::AppAction>& actions);
// The name trimmed of Unicode white space at both ends.
std::string_view trimmed_preset_name(std::string_view text) noexcept;

}  // namespace merrow_views
