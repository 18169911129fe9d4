/*
 * Draws the voices rail from top to bottom: search field, category chips, action buttons, then a
 * scrolling list of user and factory voices. Clicks on voices and actions change nothing here;
 * they are queued as EditRequest entries for the caller. A RailMemo kept in the context's memory
 * carries the filtered lists between frames, and VoiceLists::refresh must run before the lists are
 * drawn, because the rows are indices into its copy of the bank. Refresh does its work again only
 * when the bank, the search text or the category differs from the last call.
 */
#include "tessarynth/editor/views/panels/voices_rail.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth/editor/plugin_catalog.hpp"
#include "tessarynth/editor/views/panels/category_chips.hpp"
#include "tessarynth/editor/views/panels/palette.hpp"
#include "tessarynth/editor/views/screens/value_text.hpp"
#include "tessarynth/editor/views/panels/voice_names.hpp"
#include "ui-core/area.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/plugin_small/plugin_fields.hpp"
#include "velt-kit/texts/catalogue.hpp"
#include "velt-kit/texts/lower_case.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"

namespace tessarynth {
namespace {

// Catalogue keys (English wording).
constexpr std::string_view kSearchHint = "Find a vocal preset";
constexpr std::string_view kYours = "YOURS";
constexpr std::string_view kYoursCount = "YOURS ({count})";
constexpr std::string_view kFactoryCount = "FACTORY ({count})";
constexpr std::string_view kNoneYet = "none yet";
constexpr std::string_view kNoMatch = "No voice matches \u201c{search}\u201d";
constexpr std::string_view kVoicesSave = "Save";
constexpr std::string_view kSaveHint = "Save current vocal chain to shared preset bank";
constexpr std::string_view kImportHint = "Import a .typreset.json file into your shared bank";
constexpr std::string_view kExportHint = "Export current vocal chain to a .typreset.json file";
constexpr std::string_view kVoicesDeleteVoice = "Delete voice";

constexpr float kVoicesRowHeight = 27.0f;
constexpr float kDeleteWidth = 22.0f;
constexpr float kDeleteHeight = 26.0f;
constexpr velt_kit::IconId kVoicesDeleteIcon = 81;

// A voice row: at least 60 wide, 2 from the next and from its delete button (the two take 24);
// radius 6, the name at 11.8 from 10 in, kept 8 from the right end and at least 24 wide.
constexpr float kMinRowWidth = 60.0f, kVoicesRowGap = 2.0f, kDeleteRoom = 24.0f;
constexpr std::uint8_t kRowRadius = 6;
constexpr float kVoicesNameFont = 11.8f, kVoicesNameLeft = 10.0f, kNameRight = 8.0f, kMinNameRight = 28.0f,
                kVoicesMinNameWidth = 24.0f;
constexpr std::uint8_t kDeleteRadius = 5;
constexpr float kDeleteIconInset = 5.0f;
// The lists: captions at 9.5 with 2 above and 3 below, notes at 11, 8 after each list.
constexpr float kVoicesCaptionFont = 9.5f, kAboveCaption = 2.0f, kBelowCaption = 3.0f;
constexpr float kVoicesNoteFont = 11.0f, kAfterList = 8.0f;
// The rail: the search field (at least 64 wide), the chips and the actions 6 apart; the actions
// one row 28 tall, 4 apart; the list scrolls in at least 120.
constexpr float kMinFieldWidth = 64.0f, kRailGap = 6.0f;
constexpr float kActionsHeight = 28.0f, kActionsGap = 4.0f;
constexpr float kMinListHeight = 120.0f;

// Both arguments must already be lower case, since the search is an exact substring test. An empty
// search matches every name.
bool contains_folded(std::string_view folded_name, std::string_view folded_search) noexcept {
  return folded_search.empty() || folded_name.find(folded_search) != std::string_view::npos;
}

// What the rail keeps between frames: its lists and the texts made for them.
struct RailMemo {
  VoiceLists lists;
  velt_kit::Language no_match_language = velt_kit::Language::en;
  // Built when first needed. Empty means it must be made again, which is how show_voices_rail
  // discards it after the search text changes.
  std::string no_match;
  std::array<char, 64> yours_caption{};
  std::array<char, 64> factory_caption{};
};

// The context's memory and the caller share ownership, so the memo stays alive for the caller even
// if the stored entry goes. The id is global: rails shown in one context would share the same
// memo.
std::shared_ptr<RailMemo> rail_memo(ui_core::Context& ctx) {
  const ui_core::Id id = ui_core::Id::global("tessarynth-voices-rail-memo");
  if (auto held = ctx.memory().get<std::shared_ptr<RailMemo>>(id)) return *held;
  auto memo = std::make_shared<RailMemo>();
  ctx.memory().insert(id, memo);
  return memo;
}

// A caption's "{count}" filled into the memo's buffer.
std::string_view caption_into(std::span<char> out, std::string_view text, std::size_t count) {
  // Room for the 20 digits of the largest 64-bit count.
  std::array<char, 24> number{};
  const auto n = fmt::format_to_n(number.data(), number.size(), "{}", count);
  return fill_placeholder_into(out, text, "{count}", {number.data(), std::min(number.size(), static_cast<std::size_t>(n.size))});
}

void show_label(ui_core::Region& region, std::string_view text, float size, ui_core::Color colour) {
  const velt_kit::TextLayout layout = velt_kit::layout_single_line(region.context(), text, ui_core::FontId{.size = size});
  // The id comes from the text, so two labels with the same text in one region would get the same
  // id. Space and the accessible description are given even when the label is scrolled out of
  // view; only the painting is skipped.
  const ui_core::Response r = region.allocate_response(layout->size, region.id().child(text), ui_core::Sense::hover());
  region.context().describe(r.id, ui_core::Role::label, text);
  if (!r.rect.intersect(region.clip_rect()).empty())
    velt_kit::paint_laid_out_text(region.painter(), layout, r.rect.min, colour);
}

void show_list_caption(ui_core::Region& region, std::string_view text, ui_core::Color colour) {
  velt_kit::dialog_space(region, kAboveCaption);
  show_label(region, text, kVoicesCaptionFont, colour);
  velt_kit::dialog_space(region, kBelowCaption);
}

// Needs a non-null model.bank, which show_voices_rail checks, and a memo refreshed in this frame.
void show_voice_lists(ui_core::Region& list, RailMemo& memo, const EditorViewModel& model,
                      std::vector<EditRequest>& requests, const velt_kit::Theme& theme) {
  const VoiceLists& lists = memo.lists;
  const velt_kit::Language language = velt_kit::active_language(list.context());
  const auto t = [language](std::string_view key) { return plugin_text(language, key); };
  // With no automatic vertical spacing, the explicit dialog_space calls alone set the gaps between
  // captions, rows and notes.
  list.set_spacing({list.spacing().x, 0.0f});
  const VoiceRowColours colours = voice_row_colours(theme);
  const std::optional<std::string>& selected = model.bank->selected;
  const std::optional<VoiceKind>& selected_kind = model.bank->selected_kind;
  const auto rows = [&](std::span<const std::size_t> indices) {
    for (const std::size_t i : indices) {
      const VoiceRef& entry = lists.voices[i];
      const bool user = entry.kind == VoiceKind::User;
      // Name and kind must both match, so a user voice and a factory voice of the same name are
      // not both marked as current.
      const bool current = selected && selected_kind && *selected_kind == entry.kind && *selected == entry.name;
      // User rows leave room for the delete button: in a list 240 wide the row takes 216, and 216
      // + 2 + 22 fills the line again. Factory rows take all 240.
      const float width = std::max(list.available_rect().width() - (user ? kDeleteRoom : 0.0f), kMinRowWidth);
      show_voice_row(list, entry, width, current, user, colours, requests);
      velt_kit::dialog_space(list, kVoicesRowGap);
    }
  };
  // The user section has three outcomes: a counted caption with rows, a "none yet" note when the
  // bank holds no user voice and nothing is filtered, or nothing at all when a filter hides them.
  if (!lists.user.empty()) {
    show_list_caption(list, caption_into(memo.yours_caption, t(kYoursCount), lists.user.size()), theme.text_muted);
    rows(lists.user);
    velt_kit::dialog_space(list, kAfterList);
  } else if (lists.none_yet()) {
    show_list_caption(list, t(kYours), theme.text_muted);
    show_label(list, t(kNoneYet), kVoicesNoteFont, theme.text_muted);
    velt_kit::dialog_space(list, kAfterList);
  }
  if (!lists.factory.empty()) {
    show_list_caption(list, caption_into(memo.factory_caption, t(kFactoryCount), lists.factory.size()),
                      theme.text_muted);
    rows(lists.factory);
  }
  if (lists.user.empty() && lists.factory.empty()) {
    // The text depends on the search and the language alone, so it is kept until either changes. A
    // change of category leaves it valid.
    if (memo.no_match.empty() || memo.no_match_language != language) {
      memo.no_match = velt_kit::fill_placeholder(t(kNoMatch), "search", trimmed_voice_name(lists.search));
      memo.no_match_language = language;
    }
    show_label(list, memo.no_match, kVoicesNoteFont, theme.text_muted);
  }
}

}  // namespace

// Works in stages: each input is compared with the copy held from the last call, whatever depends
// on it is rebuilt, and the index lists are remade at the end if anything differed. With nothing
// changed, the cost is the comparisons.
void VoiceLists::refresh(std::span<const VoiceRef> bank, std::string_view search_text, std::uint8_t category) {
  // Compares whole entries, so a rename or a reordering of the same length is noticed too.
  if (!std::equal(bank.begin(), bank.end(), voices.begin(), voices.end())) {
    voices.assign(bank.begin(), bank.end());
    // `folded` and `categories` run parallel to `voices`: entry i of each belongs to voice i, so
    // the three must be rebuilt together.
    folded.clear();
    categories.clear();
    any_user = false;
    for (const VoiceRef& v : voices) {
      folded.push_back(velt_kit::lower_case(v.name));
      // Looked up by name for user voices as well, to keep the indices aligned; the filter below
      // reads it for factory voices only.
      categories.push_back(static_cast<std::uint8_t>(tessarynth_engine::factory_voice_category(v.name)));
      any_user = any_user || v.kind == VoiceKind::User;
    }
    lists_valid = false;
  }
  // The raw text is compared but the trimmed, lower-case form is searched: " Warm " looks for
  // "warm" and finds "Warm Lead".
  if (search != search_text) {
    search = search_text;
    folded_search = velt_kit::lower_case(trimmed_voice_name(search));
    lists_valid = false;
  }
  if (filter != category) {
    filter = category;
    lists_valid = false;
  }
  if (lists_valid) return;
  // The vectors are cleared, not replaced, so their storage can be used again.
  user.clear();
  factory.clear();
  for (std::size_t i = 0; i < voices.size(); ++i) {
    if (!contains_folded(folded[i], folded_search)) continue;
    // User voices pass whatever the category, and only the search can hide them. For factory
    // voices a filter at or above kVoiceCategoryCount means every category.
    if (voices[i].kind == VoiceKind::User) {
      user.push_back(i);
    } else if (filter >= kVoiceCategoryCount || categories[i] == filter) {
      factory.push_back(i);
    }
  }
  lists_valid = true;
}

// True only when the bank has no user voice and neither the search nor the category narrows the
// list. Without the last two tests, a filtered list could be mistaken for an empty bank.
bool VoiceLists::none_yet() const noexcept {
  return !any_user && folded_search.empty() && filter >= kVoiceCategoryCount;
}

void show_voice_actions(ui_core::Region& region, std::vector<EditRequest>& requests, velt_kit::Language language) {
  // One row 28 high (the Save button's height); the icon buttons centre on it.
  const ui_core::Rect line{region.cursor(), {region.available_rect().max.x, region.cursor().y + kActionsHeight}};
  ui_core::Region row = region.child(ui_core::Layout::left_to_right(), line, region.id().child("voice-actions"));
  {
    row.set_spacing({kActionsGap, row.spacing().y});
    velt_kit::Button save = velt_kit::button_ghost(plugin_text(language, kVoicesSave));
    save.size = velt_kit::ControlSize::Medium;
    save.leading_icon = 65;
    const ui_core::Response s = velt_kit::button_ui(save, row);
    ui_core::hover_text(row.context(), s, plugin_text(language, kSaveHint));
    if (s.clicked) push_if_absent(requests, request::BeginSaveVoice{});
    const velt_kit::IconButton import{.label = plugin_text(language, kImportHint), .icon = 63, .kind = velt_kit::ButtonKind::Ghost,
                                      .size = velt_kit::ControlSize::Small};
    if (velt_kit::icon_button_ui_ref(import, row).clicked) push_if_absent(requests, request::StartImport{});
    // `export` is a reserved word in C++, hence the trailing underscore.
    const velt_kit::IconButton export_{.label = plugin_text(language, kExportHint), .icon = 64,
                                       .kind = velt_kit::ButtonKind::Ghost, .size = velt_kit::ControlSize::Small};
    if (velt_kit::icon_button_ui_ref(export_, row).clicked) push_if_absent(requests, request::StartExport{});
  }
  // The child region drew at the cursor; this takes the space it used from the parent, so what
  // follows is placed below it.
  region.allocate_rect(row.used_rect());
}

// Filled by position. As show_voice_row reads them, the accent tint fills the current row and the
// control colour, at 0.75, fills a hovered one.
VoiceRowColours voice_row_colours(const velt_kit::Theme& theme) noexcept {
  return {theme.text, theme.text_muted, theme.accent_strong, theme.accent_tint, theme.control, theme.danger};
}

void show_voice_row(ui_core::Region& region, const VoiceRef& entry, float width, bool current, bool deletable,
                    const VoiceRowColours& colours, std::vector<EditRequest>& requests) {
  ui_core::Context& ctx = region.context();
  const bool user = entry.kind == VoiceKind::User;
  // The finite test comes first because std::max(width, ...) would hand a NaN straight back.
  const float w = std::isfinite(width) ? std::max(width, kMinRowWidth) : kMinRowWidth;
  const ui_core::Rect line = ui_core::Rect::from_min_size(
      region.cursor(), {w + (deletable ? kVoicesRowGap + kDeleteWidth : 0.0f), kVoicesRowHeight});
  // Rows scrolled out of sight only take their place: a long list costs no text layout.
  if (line.intersect(region.clip_rect()).empty()) {
    // Takes the same size as a drawn row, so the content height and the scroll position do not
    // depend on which rows are visible. Such a row registers no id and gets no description.
    region.allocate(line.size());
    return;
  }
  ui_core::Region row = region.child(ui_core::Layout::left_to_right(), line, region.id().child("voice-line"));
  row.set_spacing({kVoicesRowGap, row.spacing().y});
  // Built from kind and name rather than position, so a voice keeps its id while filtering moves
  // it, and a user and a factory voice with one name stay apart.
  const ui_core::Id id = region.id().child("voice-row", user ? 1 : 0).child(entry.name);
  const ui_core::Response r = row.allocate_response({w, kVoicesRowHeight}, id, ui_core::Sense::clicks());
  ctx.describe(r.id, ui_core::Role::button, entry.name, {}, current);
  {
    ui_core::Painter p = row.painter();
    // The current row's tint takes precedence over the hover fill.
    if (current) {
      p.rect_filled(r.rect, ui_core::Radii::same(kRowRadius), colours.hover_tint);
    } else if (r.hovered) {
      p.rect_filled(r.rect, ui_core::Radii::same(kRowRadius), scale_linear(colours.subtle, 0.75f));
    }
    const float left = r.rect.min.x;
    // For a row 216 wide the name gets 216 - 8 - 10 = 198 before it is elided; at the minimum of
    // 60 it gets 42.
    const float text_width = std::max(
        std::max(r.rect.max.x - kNameRight, left + kMinNameRight) - (left + kVoicesNameLeft), kVoicesMinNameWidth);
    const velt_kit::ElidedText name =
        velt_kit::layout_elided(ctx, entry.name, ui_core::FontId{.size = kVoicesNameFont}, text_width);
    velt_kit::paint_laid_out_text(p.with_clip(r.rect), name.text,
                                  {left + kVoicesNameLeft, r.rect.center().y - name.text->size.y * 0.5f},
                                  current ? colours.accent_strong : colours.text);
  }
  // The held voice too: picked again it comes back over any edits, as from the host's menu
  // (asking first when edits would be lost).
  if (r.clicked) push_if_absent(requests, request::LoadVoice{entry});
  if (r.hovered) ctx.set_cursor_icon(ui_core::CursorIcon::pointing_hand);
  ui_core::hover_text(ctx, r, entry.name);
  if (deletable) {
    const ui_core::Id delete_id = region.id().child("voice-delete", user ? 1 : 0).child(entry.name);
    // Placed by the row's left-to-right layout, directly after the name with the row gap between
    // them. It senses clicks under its own id, apart from those of the name.
    const ui_core::Response d = row.allocate_response({kDeleteWidth, kDeleteHeight}, delete_id, ui_core::Sense::clicks());
    // "Delete " takes 7 bytes, leaving 313 for the name. A longer one is cut, and since n.size is
    // the uncut length, the view's size is capped below.
    std::array<char, 320> label{};
    const auto n = fmt::format_to_n(label.data(), label.size(), "Delete {}", entry.name);
    ctx.describe(d.id, ui_core::Role::button, {label.data(), std::min(label.size(), static_cast<std::size_t>(n.size))});
    ui_core::Painter p = row.painter();
    if (d.hovered) p.rect_filled(d.rect, ui_core::Radii::same(kDeleteRadius), colours.danger.multiplied(0.18f));
    const ui_core::Rect icon{{d.rect.min.x + kDeleteIconInset, d.rect.min.y + kDeleteIconInset},
                             {d.rect.max.x - kDeleteIconInset, d.rect.max.y - kDeleteIconInset}};
    velt_kit::paint_icon(kVoicesDeleteIcon, p, icon, d.hovered ? colours.danger : colours.muted);
    // The request carries the name without the kind, so it suits rows where the kind is settled:
    // show_voice_lists passes `deletable` for user voices only.
    if (d.clicked) push_if_absent(requests, request::AskDelete{entry.name});
    ui_core::hover_text(ctx, d, plugin_text(velt_kit::active_language(ctx), kVoicesDeleteVoice));
  }
  // Claims the full line rather than what the children used, since the delete button is 1 shorter
  // than the row.
  region.allocate_rect(line);
}

void show_voices_rail(ui_core::Region& region, const EditorViewModel& model, EditorUiState& ui_state,
                      std::vector<EditRequest>& requests, const velt_kit::Theme& theme) {
  const bool zh = model.ui_language_is_chinese;
  ui_core::Context& ctx = region.context();
  const velt_kit::Language language = velt_kit::active_language(ctx);
  // As in the lists, vertical gaps come only from the explicit spaces below.
  region.set_spacing({region.spacing().x, 0.0f});
  {
    velt_kit::TextField field;
    field.id = ui_core::Id::global("preset-filter");
    field.text = &ui_state.search_text;
    field.hint = plugin_text(language, kSearchHint);
    field.accessible_label = plugin_text(language, kSearchHint);
    field.width = std::max(region.available_rect().width(), kMinFieldWidth);
    const ui_core::Response r = velt_kit::text_field_ui(region, field);
    // Raised while the search field has focus, and never lowered here.
    if (r.has_focus) ui_state.keyboard_consumed = true;
  }
  velt_kit::dialog_space(region, kRailGap);
  show_category_chips(region, ui_state.category_filter, chip_palette(theme), zh);
  velt_kit::dialog_space(region, kRailGap);
  show_voice_actions(region, requests, language);
  velt_kit::dialog_space(region, kRailGap);

  const std::shared_ptr<RailMemo> memo = rail_memo(ctx);
  // A missing bank is treated as an empty one, so refresh drops any voices kept from before.
  const std::span<const VoiceRef> voices =
      model.bank != nullptr ? std::span<const VoiceRef>(model.bank->voices) : std::span<const VoiceRef>{};
  // Must come before refresh, which copies the new text into lists.search; afterwards the two
  // would always be equal and an outdated message would stay.
  if (memo->lists.search != ui_state.search_text) memo->no_match.clear();
  memo->lists.refresh(voices, ui_state.search_text, ui_state.category_filter);
  // Measured after the field, the chips and the actions have taken their space, so the list gets
  // what remains.
  const float height = std::max(region.available_rect().height(), kMinListHeight);
  ui_core::scroll_area(region, ui_core::Id::global("voices-rail-scroll"), height, [&](ui_core::Region& list) {
    // show_voice_lists dereferences the bank, so without one the scroll area stays empty.
    if (model.bank == nullptr) return;
    show_voice_lists(list, *memo, model, requests, theme);
  });
}

}  // namespace tessarynth
