#include "merrow-app/app_action.hpp"

#include <type_traits>

namespace merrow {

std::uint8_t AppAction::tag() const {
  return std::visit(
      [](const auto& action) -> std::uint8_t {
        using T = std::decay_t<decltype(action)>;
        if constexpr (std::is_same_v<T, CanvasEdit>) {
          return velt_pitch_kit::canvas_edit_kind(action.edit);
        } else {
          return T::tag;
        }
      },
      payload);
}

namespace {

// Little-endian, widened from however many bytes the record carries (at most `width`).
std::optional<std::uint64_t> read_unsigned(std::span<const std::uint8_t> payload, std::size_t width) {
  if (payload.empty() || payload.size() > width) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = payload.size(); i-- > 0;) value = (value << 8U) | payload[i];
  return value;
}

std::optional<std::uint8_t> read_byte(std::span<const std::uint8_t> payload) {
  if (payload.size() != 1) return std::nullopt;
  return payload[0];
}

}  // namespace

std::optional<AppAction> action_from_menu_record(std::uint8_t tag, std::span<const std::uint8_t> payload) {
  using A = AppAction;
  switch (tag) {
    case A::Undo::tag: return A::Undo{};
    case A::Redo::tag: return A::Redo{};
    case A::Save::tag: return A::Save{};
    case A::SaveAs::tag: return A::SaveAs{};
    case A::OpenFileDialog::tag:
      if (const auto kind = read_byte(payload)) return A::OpenFileDialog{*kind};
      return std::nullopt;
    case A::RequestFileAction::tag: {
      // Only the kinds without a path can come from a menu.
      const auto kind = read_unsigned(payload, 8);
      if (!kind) return std::nullopt;
      switch (*kind) {
        case 0: return A::RequestFileAction{{PendingFileAction::Kind::LoadDemo, {}}};
        case 3: return A::RequestFileAction{{PendingFileAction::Kind::Record, {}}};
        case 4: return A::RequestFileAction{{PendingFileAction::Kind::Quit, {}}};
        default: return std::nullopt;
      }
    }
    case A::Play::tag: return A::Play{};
    case A::Pause::tag: return A::Pause{};
    case A::Stop::tag: return A::Stop{};
    case A::ToggleLoop::tag: return A::ToggleLoop{};
    case A::SwitchCompare::tag: return A::SwitchCompare{};
    case A::ApplyPreset::tag:
      if (const auto index = read_byte(payload)) return A::ApplyPreset{*index};
      return std::nullopt;
    case A::OpenSavePresetModal::tag: return A::OpenSavePresetModal{};
    case A::TogglePitchClass::tag:
      if (const auto pc = read_unsigned(payload, 4)) return A::TogglePitchClass{static_cast<std::uint32_t>(*pc)};
      return std::nullopt;
    case A::ApplyKey::tag: return A::ApplyKey{};
    case A::SnapSelected::tag: return A::SnapSelected{};
    case A::DeleteNotes::tag: return A::DeleteNotes{};
    case A::ResetSelected::tag: return A::ResetSelected{};
    case A::ResetAll::tag: return A::ResetAll{};
    case A::SplitMid::tag: return A::SplitMid{};
    case A::GlueSelected::tag: return A::GlueSelected{};
    case A::Reanalyze::tag: return A::Reanalyze{};
    case A::CopyNotes::tag: return A::CopyNotes{};
    case A::PasteNotes::tag: return A::PasteNotes{};
    case A::ToggleRecording::tag: return A::ToggleRecording{};
    case A::ExportAudio::tag: return A::ExportAudio{};
    case A::ExportMidi::tag: return A::ExportMidi{};
    case A::SetAppearance::tag:
      if (const auto value = read_byte(payload)) return A::SetAppearance{*value};
      return std::nullopt;
    case A::SetAccent::tag:
      if (const auto value = read_byte(payload)) return A::SetAccent{*value};
      return std::nullopt;
    case A::SetLanguage::tag:
      if (const auto value = read_unsigned(payload, 4)) return A::SetLanguage{static_cast<std::uint32_t>(*value)};
      return std::nullopt;
    case A::DismissNotice::tag: return A::DismissNotice{};
    default: return std::nullopt;
  }
}

}  // namespace merrow
