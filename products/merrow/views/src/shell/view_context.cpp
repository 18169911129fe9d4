/*
 * Maps a scale kind to its text key and picks how note names are spelled for the current view. The
 * spelling follows the project's tuning scale when that scale maps to a major key, otherwise the
 * key held by the contour, and otherwise it is mixed. Both functions only read their input and
 * keep no state.
 */
#include "merrow-views/shell/view_context.hpp"

#include <array>
#include <optional>

namespace merrow_views {

std::string_view scale_name_key(std::uint16_t kind) noexcept {
  // The kind's number is the index, so the order is fixed: 1 gives scale.major, while 14 and above
  // fall back to scale.chromatic.
  static constexpr std::array<std::string_view, 14> kKeys = {
      "scale.chromatic", "scale.major",  "scale.minor",      "scale.harmonic_minor", "scale.melodic_minor",
      "scale.dorian",    "scale.phrygian", "scale.lydian",   "scale.mixolydian",     "scale.locrian",
      "scale.pentatonic", "scale.minor_pent", "scale.blues", "scale.custom"};
  return kind < kKeys.size() ? kKeys[kind] : kKeys[0];
}

velt_pitch_kit::Spelling note_spelling(const ViewContext& view) noexcept {
  // Semitones from a scale's tonic up to the tonic of the major key that shares its signature.
  const auto major_offset = [](harmony_core::ScaleKind kind) -> std::optional<int> {
    using K = harmony_core::ScaleKind;
    // A tonic of 2 in Dorian gives 2 + 10 = 12, a sum that is passed on unreduced.
    switch (kind) {
      case K::Major: case K::MajorPentatonic: return 0;
      case K::Minor: case K::HarmonicMinor: case K::MelodicMinor: case K::MinorPentatonic: case K::Blues: return 3;
      case K::Dorian: return 10;
      case K::Phrygian: return 8;
      case K::Lydian: return 7;
      case K::Mixolydian: return 5;
      case K::Locrian: return 1;
      // With no offset for these two, the contour's key decides instead.
      case K::Chromatic: case K::Custom: break;
    }
    return std::nullopt;
  };
  if (const merrow_engine::Project* project = view.project.project.get(); project != nullptr && project->tuning.rules) {
    const harmony_core::Scale& scale = project->tuning.rules->scale;
    if (const auto offset = major_offset(scale.kind))
      return velt_pitch_kit::major_key_spelling(static_cast<int>(scale.tonic) + *offset);
  }
  if (view.contour != nullptr) {
    const merrow_engine::ContourKey& key = view.contour->key;
    // Without a best key the first candidate stands in; an empty list leaves nothing chosen.
    const std::optional<merrow_engine::ContourKeyCandidate> chosen =
        key.best ? key.best : key.candidates.empty() ? std::nullopt : std::optional(key.candidates.front());
    if (chosen)
      return velt_pitch_kit::major_key_spelling(static_cast<int>(chosen->tonic) +
                                                (chosen->mode == harmony_core::KeyMode::Minor ? 3 : 0));
  }
  return velt_pitch_kit::Spelling::mixed;
}

}  // namespace merrow_views
