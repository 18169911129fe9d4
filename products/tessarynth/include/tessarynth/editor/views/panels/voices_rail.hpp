// The left rail's voices page: the search field, the category chips, the save, import and
// export buttons, and the list of the user's voices ("YOURS") above the factory voices
// ("FACTORY"), both narrowed by the search text and the factory ones by the category too.
// A row loads its voice; a user voice's row also asks to delete it. Nothing changes here:
// every action is a request the editor carries out after the frame.
//
// The lower-cased names and the lists are kept between frames while the bank, the search
// text and the filter stay the same, so a steady frame allocates nothing.
//
// Threads: the editor thread, inside the frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessarynth/editor/editor_app.hpp"
#include "tessarynth/editor/editor_sync.hpp"
#include "tessarynth/editor/editor_ui_state.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth {

// The rail's two lists, kept between frames: the bank list last seen with its names in lower
// case and their categories, and the lists made for the last search text and filter. A
// refresh makes again only what changed, so a steady frame allocates nothing.
struct VoiceLists {
  std::vector<VoiceRef> voices;
  std::vector<std::string> folded;  // each name in lower case
  std::vector<std::uint8_t> categories;
  bool any_user = false;
  std::string search;         // as typed
  std::string folded_search;  // trimmed, in lower case
  std::uint8_t filter = kAllCategories;
  std::vector<std::size_t> user;     // indices into `voices`, in the bank list's order
  std::vector<std::size_t> factory;  // of the chosen category (kAllCategories: every category)
  bool lists_valid = false;

  // The search text trimmed, then both it and the names lower-cased by the full Unicode
  // table: an empty search lists every name, otherwise a name must contain it. The category
  // narrows only the factory voices.
  void refresh(std::span<const VoiceRef> bank, std::string_view search_text, std::uint8_t category);
  // The "YOURS" caption with "none yet": no user voice in the bank at all, no search text
  // after trimming, and every category shown.
  bool none_yet() const noexcept;
};

// The three action buttons: Save (BeginSaveVoice), Import, Export.
void show_voice_actions(ui_core::Region& region, std::vector<EditRequest>& requests, velt_kit::Language language);

// One list row (width at least 60, 27 high) and, when deletable, its delete button after it.
struct VoiceRowColours {
  ui_core::Color text, muted, accent_strong, hover_tint, subtle, danger;
};
VoiceRowColours voice_row_colours(const velt_kit::Theme& theme) noexcept;
void show_voice_row(ui_core::Region& region, const VoiceRef& entry, float width, bool current, bool deletable,
                    const VoiceRowColours& colours, std::vector<EditRequest>& requests);

// The whole page into `region` (the side panel below its tabs).
void show_voices_rail(ui_core::Region& region, const EditorViewModel& model, EditorUiState& ui_state,
                      std::vector<EditRequest>& requests, const velt_kit::Theme& theme);

}  // namespace tessarynth
