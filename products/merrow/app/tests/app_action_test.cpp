#include "merrow-app/app_action.hpp"

#include <gtest/gtest.h>

#include "velt-kit/desktop/workspace_menus.hpp"

namespace merrow {
namespace {

namespace tag = velt_kit::menu_tag;

// The menus and the executor must agree on every tag the menus send.
static_assert(tag::undo == AppAction::Undo::tag && tag::redo == AppAction::Redo::tag);
static_assert(tag::save == AppAction::Save::tag && tag::save_as == AppAction::SaveAs::tag);
static_assert(tag::open_dialog == AppAction::OpenFileDialog::tag);
static_assert(tag::file_action == AppAction::RequestFileAction::tag);
static_assert(tag::play == AppAction::Play::tag && tag::pause == AppAction::Pause::tag &&
              tag::stop == AppAction::Stop::tag && tag::loop == AppAction::ToggleLoop::tag);
static_assert(tag::original_or_edited == AppAction::SwitchCompare::tag);
static_assert(tag::apply_preset == AppAction::ApplyPreset::tag);
static_assert(tag::save_preset_dialog == AppAction::OpenSavePresetModal::tag);
static_assert(tag::apply_key == AppAction::ApplyKey::tag);
static_assert(tag::snap_to_scale == AppAction::SnapSelected::tag && tag::delete_notes == AppAction::DeleteNotes::tag &&
              tag::reset_selected == AppAction::ResetSelected::tag && tag::reset_all == AppAction::ResetAll::tag);
static_assert(tag::split == AppAction::SplitMid::tag && tag::glue == AppAction::GlueSelected::tag &&
              tag::reanalyze == AppAction::Reanalyze::tag);
static_assert(tag::copy_notes == AppAction::CopyNotes::tag && tag::paste_notes == AppAction::PasteNotes::tag);
static_assert(tag::record == AppAction::ToggleRecording::tag && tag::export_midi == AppAction::ExportMidi::tag);
static_assert(tag::appearance == AppAction::SetAppearance::tag && tag::language == AppAction::SetLanguage::tag);

std::optional<AppAction> from(const velt_kit::MenuRecord& record) {
  return action_from_menu_record(record.tag, record.bytes());
}

TEST(AppAction, MenuRecordsBecomeTheirActions) {
  using velt_kit::MenuRecord;
  const MenuRecord plain[] = {MenuRecord::plain(tag::undo),         MenuRecord::plain(tag::save_as),
                              MenuRecord::plain(tag::split),        MenuRecord::plain(tag::record),
                              MenuRecord::plain(tag::export_midi),  MenuRecord::plain(tag::original_or_edited),
                              MenuRecord::with_byte(tag::apply_preset, 4), MenuRecord::with_byte(tag::appearance, 1),
                              MenuRecord::with_byte(tag::open_dialog, 1)};
  for (const auto& record : plain) {
    const auto action = from(record);
    ASSERT_TRUE(action.has_value()) << int{record.tag};
    EXPECT_EQ(action->tag(), record.tag);
  }
  EXPECT_EQ(std::get<AppAction::ApplyPreset>(from(MenuRecord::with_byte(tag::apply_preset, 4))->payload).index, 4);
  EXPECT_EQ(std::get<AppAction::OpenFileDialog>(from(MenuRecord::with_byte(tag::open_dialog, 1))->payload).kind, 1);
}

TEST(AppAction, OneByteLanguageIsWidenedUnchecked) {
  // The range check belongs to the executor, so a bad index still reaches it.
  const auto action = from(velt_kit::MenuRecord::with_byte(tag::language, 255));
  ASSERT_TRUE(action.has_value());
  EXPECT_EQ(std::get<AppAction::SetLanguage>(action->payload).language, 255U);
  const std::uint8_t four[] = {0x0a, 0x01, 0, 0};
  EXPECT_EQ(std::get<AppAction::SetLanguage>(action_from_menu_record(tag::language, four)->payload).language, 266U);
}

TEST(AppAction, MenuFileActionsWithoutPathOnly) {
  const struct {
    std::uint64_t kind;
    std::optional<PendingFileAction::Kind> expected;
  } cases[] = {{0, PendingFileAction::Kind::LoadDemo},
               {1, std::nullopt},
               {2, std::nullopt},
               {3, PendingFileAction::Kind::Record},
               {4, PendingFileAction::Kind::Quit},
               {5, std::nullopt}};
  for (const auto& c : cases) {
    const auto action = from(velt_kit::MenuRecord::with_u64(tag::file_action, c.kind));
    ASSERT_EQ(action.has_value(), c.expected.has_value()) << c.kind;
    if (action) {
      EXPECT_EQ(std::get<AppAction::RequestFileAction>(action->payload).action.kind, *c.expected);
    }
  }
}

TEST(AppAction, MalformedRecordsAreRefused) {
  const std::uint8_t two[] = {1, 2};
  EXPECT_FALSE(action_from_menu_record(tag::apply_preset, {}).has_value());
  EXPECT_FALSE(action_from_menu_record(tag::apply_preset, two).has_value());
  EXPECT_FALSE(action_from_menu_record(tag::open_dialog, {}).has_value());
  EXPECT_FALSE(action_from_menu_record(AppAction::SetCorrection::tag, {}).has_value());  // never from a menu
  EXPECT_FALSE(action_from_menu_record(19, {}).has_value());
}

TEST(AppAction, CanvasEditKeepsItsKind) {
  const AppAction split{AppAction::CanvasEdit{velt_pitch_kit::SplitNote{7, 1.5}}};
  EXPECT_EQ(split.tag(), 13);
  EXPECT_LT(split.tag(), 20);
}

}  // namespace
}  // namespace merrow
